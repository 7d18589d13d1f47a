#pragma once

#include "programlauncher.h"

// Starts programs with QProcess::startDetached: no shell, no PATH search.
class LinuxProgramLauncher : public ProgramLauncher {
public:
    bool startInFolder(const QString& folder, const QString& fileName) override;
    bool startInFolder(const std::string& folder, const QString& fileName,
                       const QStringList& arguments) override;
};
