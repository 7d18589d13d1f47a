#pragma once

#include <QString>
#include <QStringList>

#include <string>

// Starts programs detached, never through a shell or PATH.
class ProgramLauncher {
public:
    virtual ~ProgramLauncher() = default;

    // Makes folder the current directory, then starts the file of that name in
    // it as one file name (blanks and quotes are part of the name), no
    // arguments, not waited for. False when the folder cannot be entered or the
    // file is missing or cannot be executed.
    virtual bool startInFolder(const QString& folder, const QString& fileName) = 0;

    // The same for a folder given as the file system spells it (any bytes, no
    // text conversion on the way), and with arguments for the program.
    virtual bool startInFolder(const std::string& folder, const QString& fileName,
                               const QStringList& arguments) = 0;
};
