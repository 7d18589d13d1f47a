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
    // '/' or control characters; a target that is relative, not UTF-8 or has
    // control characters) or the file cannot be written.
    bool create(const QString& name, const std::string& targetPath) override;

    QString folderPath() const;

    // The Exec value for a program path with no arguments, quoted and escaped
    // as freedesktop's desktop entry rules ask. GLib drops an entry whose first
    // word, taken before "%%" becomes "%", names no program, so a path with
    // "%" is started through /bin/sh instead.
    static QString execValue(const QString& programPath);

private:
    QString m_folder;
};
