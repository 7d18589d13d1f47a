#pragma once

#include "statefile.h"

// Writes a temporary file in the same folder, sets mode 0640 on it and renames
// it over the old one. The folder must be in memory (tmpfs, or /run, which a
// booting system always empties): a stale "forced shutdown" on a disk would
// shut the other machines down again after every reboot. In a set-group-ID
// folder the file takes the folder's group, which is how the reading service
// gets its access.
class LinuxStateFile : public StateFile {
public:
    explicit LinuxStateFile(const QString& path);

    QString path() const override { return m_path; }
    bool write(const QByteArray& content) override;
    bool remove() override;
    QString errorText() const override { return m_error; }

private:
    QString folderProblem() const;

    QString m_path;
    QString m_error;
};
