#pragma once

#include "autostartentry.h"
#include "beeper.h"
#include "messageboxes.h"
#include "monitorchannel.h"
#include "programlauncher.h"
#include "serialport.h"
#include "statefile.h"
#include "systemshutdown.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

// A serial port whose inputs a test sets and whose outputs it inspects.
class FakeSerialPort : public SerialPort {
public:
    // Each open() call pops the next answer; when none are queued it succeeds.
    std::deque<bool> openAnswers;
    bool failStatusRead = false;
    Inputs inputs{true, true, false, false};

    QStringList openedNames;
    bool opened = false;
    int closeCount = 0;
    bool dtr = false, rts = false, brk = false;
    // Every output change in order, e.g. "RTS=1", "DTR=0", "BREAK=0".
    QStringList outputLog;

    bool open(const QString& comName) override;
    void close() override;
    bool isOpen() const override { return opened; }
    void setDtr(bool on) override;
    void setRts(bool on) override;
    void setBreak(bool on) override;
    std::optional<Inputs> readInputs() override;

    void setLines(bool cts, bool dcd) { inputs.cts = cts; inputs.dcd = dcd; }
};

// Records every box; answers from a queue (default: Ok / Yes) and can run code
// while the box is "open", e.g. further timer ticks.
class FakeMessageBoxes : public MessageBoxes {
public:
    struct Shown {
        QString text;
        QString title;
        int style;
    };
    std::vector<Shown> shown;
    std::deque<int> answers;
    // Called while a box is open, before it answers; gets the box's text.
    std::function<void(const QString&)> whileOpen;
    int openNow = 0; // boxes currently open (nesting depth)

    int show(QWidget* owner, const QString& text, const QString& title, int style) override;
    QStringList texts() const;
};

class FakeBeeper : public Beeper {
public:
    int count = 0;
    void beep() override { ++count; }
};

class FakeProgramLauncher : public ProgramLauncher {
public:
    struct Start {
        QString folder;
        QString file;
    };
    std::vector<Start> starts;          // startInFolder calls
    QStringList detached;               // startDetached calls
    bool succeed = true;

    bool startInFolder(const QString& folder, const QString& fileName) override;
    bool startDetached(const QString& absolutePath) override;
};

class FakeSystemShutdown : public SystemShutdown {
public:
    bool privilegeNeeded = false;
    // "privilege", "shutdown", "forced" in call order.
    QStringList calls;

    bool needsPrivilege() override { return privilegeNeeded; }
    void enablePrivilege() override { calls << QStringLiteral("privilege"); }
    void requestShutdown(bool force) override { calls << (force ? QStringLiteral("forced") : QStringLiteral("shutdown")); }
};

class FakeMonitorCloser : public MonitorCloser {
public:
    int requests = 0;
    bool monitorRunning = true;
    bool requestClose() override
    {
        ++requests;
        return monitorRunning;
    }
};

class FakeAutostartEntry : public AutostartEntry {
public:
    bool succeed = true;
    QString folder = QStringLiteral("autostart");
    struct Created {
        QString name;
        QString target;
    };
    std::vector<Created> created;

    QString folderName() override { return folder; }
    bool create(const QString& name, const QString& targetPath) override
    {
        created.push_back({name, targetPath});
        return succeed;
    }
};

// Keeps the state file in memory; a test makes writes fail and reads back
// every content in order.
class FakeStateFile : public StateFile {
public:
    QString filePath = QStringLiteral("/run/kal/kal.dev");
    bool failWrites = false;
    QString failureText = QStringLiteral("Keine Schreibrechte im Ordner /run/kal.");
    std::vector<QByteArray> writes; // successful writes in order
    int failedWrites = 0;
    int removals = 0;
    bool exists = false;

    QString path() const override { return filePath; }
    bool write(const QByteArray& content) override
    {
        if (failWrites) {
            ++failedWrites;
            return false;
        }
        writes.push_back(content);
        exists = true;
        return true;
    }
    bool remove() override
    {
        ++removals;
        exists = false;
        return true;
    }
    QString errorText() const override { return failWrites ? failureText : QString(); }
};
