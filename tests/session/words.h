#pragma once
// The words the launcher's titles take on Linux ("Ver archivos de esta computadora").
#include "platform/words.h"

namespace nubrio::session::testing {

inline platform::Words desktopWords() {
    platform::Words words;
    words.thisComputer = "esta computadora";
    return words;
}

}  // namespace nubrio::session::testing
