#pragma once
// The desktop layer's texts that a user reads beyond the core's and the command line's.
#include <string>

#include "platform/launcher.h"

namespace nubrio::session::texts {

// `nubrio --version`: the bundle's version, when it has one.
inline std::string versionLine(const std::string& version) {
    return version.empty() ? "Nubrio\n" : "Nubrio " + version + "\n";
}

}  // namespace nubrio::session::texts

namespace nubrio::session::texts {

// Where no tray shows the status item. GNOME shows a body's first line and cuts the rest (its message
// list after about 40 characters): the instruction comes first, whole in that.
inline constexpr const char* NoTraySummary = "Nubrio sigue procesando en segundo plano";
inline constexpr const char* NoTrayBody = "Sus comandos: clic derecho en Nubrio en tus apps.";

// The state of start at login where no check mark shows it; short enough for GNOME's message list,
// which shows some 25 characters of a summary.
inline constexpr const char* LoginSummary = "Nubrio";
inline constexpr const char* LoginOn = "Se abrirá al iniciar sesión.";
inline constexpr const char* LoginOff = "No se abrirá al iniciar sesión.";

}  // namespace nubrio::session::texts

namespace nubrio::session::texts {

// The application entry's words.
inline platform::LauncherTexts launcher() {
    return {"Procesamiento de videos", "Procesa tus videos en esta computadora y abre el editor de Nubrio.",
            "video;clips;editor;procesamiento;", "El editor de Nubrio"};
}

}  // namespace nubrio::session::texts
