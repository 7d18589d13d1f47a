#pragma once

#include "programlauncher.h"

// Starts programs with QProcess::startDetached by absolute path: no shell, no
// PATH search, no arguments.
class LinuxProgramLauncher : public ProgramLauncher {
public:
    bool startInFolder(const QString& folder, const QString& fileName) override;
    bool startDetached(const QString& absolutePath) override;
};
