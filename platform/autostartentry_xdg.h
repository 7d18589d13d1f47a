#pragma once

#include "autostartentry.h"

#include <QString>

// A Desktop Entry file "<name>.desktop" in the XDG autostart folder,
// $XDG_CONFIG_HOME/autostart (by default ~/.config/autostart).
class XdgAutostartEntry : public AutostartEntry {
public:
    // An empty folder means the user's XDG autostart folder.
    explicit XdgAutostartEntry(const QString& folder = {});

    QString folderName() override;
    // False when name or targetPath cannot be written as an entry (name with
    // '/' or control characters, relative target, control characters in the
    // target) or the file cannot be written.
    bool create(const QString& name, const QString& targetPath) override;

    QString folderPath() const;

    // The Exec value for a program path with no arguments, quoted and escaped
    // as the Desktop Entry Specification asks.
    static QString execValue(const QString& programPath);

private:
    QString m_folder;
};
