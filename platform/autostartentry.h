#pragma once

#include <QString>

#include <string>

// The per-user autostart entry that starts the monitor at login.
class AutostartEntry {
public:
    virtual ~AutostartEntry() = default;

    // The autostart folder's own name (last path component), empty when unknown.
    virtual QString folderName() = 0;

    // Creates or replaces the entry `name` that starts the program at
    // targetPath (as the file system spells it) with no arguments. False when
    // it cannot be written.
    virtual bool create(const QString& name, const std::string& targetPath) = 0;
};
