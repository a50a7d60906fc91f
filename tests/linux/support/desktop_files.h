#pragma once
// A folder of XDG configuration and data of the test's own, with the desktops' themes as they ship
// them: for the readers of the panels' settings and for following their changes.
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_home.h"

namespace nubrio::testing {

// User folders first, then system ones.
class DesktopFiles {
public:
    std::filesystem::path configHome() const { return home_.configHome(); }
    std::filesystem::path dataHome() const { return home_.dataHome(); }
    std::filesystem::path systemConfig() const { return home_.path() / "xdg-config-dirs"; }
    std::filesystem::path systemData() const { return home_.path() / "xdg-data-dirs"; }
    QStringList configDirs() const { return {path(configHome()), path(systemConfig())}; }
    QStringList dataDirs() const { return {path(dataHome()), path(systemData())}; }
    void write(const std::filesystem::path& file, const std::string& text) const {
        writeFile(file, text);
    }

    // Plasma theme folders as Plasma ships them: one with colours of its own, one following the scheme.
    void installPlasmaThemes() const {
        write(systemData() / "plasma/desktoptheme/breeze-dark/colors",
              "[Colors:Window]\nBackgroundAlternate=49,54,59\nBackgroundNormal=42,46,50\n");
        write(systemData() / "plasma/desktoptheme/default/metadata.json", "{}\n");
    }
    // LXQt themes as LXQt ships them.
    void installLxqtThemes() const {
        write(systemData() / "lxqt/themes/Clearlooks/lxqt-panel.qss",
              "LXQtPanel #BackgroundWidget {\n    background-color: #edeceb;\n    border: 0px solid #1a1a1a;\n}\n");
        write(systemData() / "lxqt/themes/dark/lxqt-panel.qss",
              "/* dark */\nLXQtPanel #BackgroundWidget {\n    background: rgba(0, 0, 0, 50%);\n}\n");
        write(systemData() / "lxqt/themes/system/lxqt-panel.qss",
              "LXQtPanel #BackgroundWidget {\n    background: palette(window);\n}\n");
    }

private:
    static QString path(const std::filesystem::path& folder) { return QString::fromStdString(folder.string()); }
    TempHome home_;
};

}  // namespace nubrio::testing
