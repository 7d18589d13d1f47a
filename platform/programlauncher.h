#pragma once

#include <QString>

// Starts programs detached, never through a shell or PATH.
class ProgramLauncher {
public:
    virtual ~ProgramLauncher() = default;

    // Makes folder the current directory, then starts the file of that name in
    // it as one file name (blanks and quotes are part of the name), no
    // arguments, not waited for. False when the folder cannot be entered or the
    // file is missing or cannot be executed.
    virtual bool startInFolder(const QString& folder, const QString& fileName) = 0;

    // Starts the program at this absolute path, detached, no arguments.
    virtual bool startDetached(const QString& absolutePath) = 0;
};
