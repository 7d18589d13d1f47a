#pragma once

#include "autostartentry.h"
#include "beeper.h"
#include "eventlog.h"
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
#include <string>
#include <vector>

// A serial port whose inputs a test sets and whose outputs it inspects.
class FakeSerialPort : public SerialPort {
public:
    // Each open() call pops the next answer; when none are queued it succeeds.
    std::deque<bool> openAnswers;
    bool failStatusRead = false;
    Inputs inputs{true, true, false, false};
    int statusReads = 0; // readInputs calls, failed ones too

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
    std::vector<Start> starts; // startInFolder calls with a text folder
    struct NativeStart {
        std::string folder;
        QString file;
        QStringList arguments;
    };
    std::vector<NativeStart> nativeStarts; // startInFolder calls with a byte folder
    bool succeed = true;

    bool startInFolder(const QString& folder, const QString& fileName) override;
    bool startInFolder(const std::string& folder, const QString& fileName,
                       const QStringList& arguments) override;
};

class FakeSystemShutdown : public SystemShutdown {
public:
    bool privilegeNeeded = false;
    // "privilege", "shutdown", "forced" in call order.
    QStringList calls;
    // What every request returns (default: Sent).
    ShutdownOutcome outcome;
    // The answer handlers of Sent requests not yet answered, oldest first.
    std::deque<AnswerHandler> unanswered;

    bool needsPrivilege() override { return privilegeNeeded; }
    void enablePrivilege() override { calls << QStringLiteral("privilege"); }
    ShutdownOutcome requestShutdown(bool force, AnswerHandler answered = {}) override;
    // The system answers the oldest unanswered request.
    void answer(const ShutdownOutcome& answer);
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
        std::string target;
    };
    std::vector<Created> created;

    QString folderName() override { return folder; }
    bool create(const QString& name, const std::string& targetPath) override
    {
        created.push_back({name, targetPath});
        return succeed;
    }
};

// Keeps every event; tests compare kinds, messages and fields.
class RecordingEventLog : public EventLog {
public:
    struct Entry {
        EventKind kind;
        QString message;
        EventFields fields;
        // The value of the named field; a null string when it is absent.
        QString field(const char* name) const;
        bool has(const char* name) const;
    };
    std::vector<Entry> entries;

    void record(EventKind kind, const QString& message, const EventFields& fields = {}) override
    {
        entries.push_back({kind, message, fields});
    }
    // The short catalog names in order, readable in a failed comparison.
    QStringList names() const;
    QStringList messages() const;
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
