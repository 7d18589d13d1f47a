#pragma once

#include "nutsettings.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

// kal_nutcheck: does upsd see the state that kal_con hands to Network UPS
// Tools, and if not, why not? The probes gather facts, judge() turns them into
// German lines; both are kept apart so the verdicts can be tested row by row.
namespace nutcheck {

// One run of upsc: exit code, standard output and error. Not started: upsc is missing.
struct UpscRun {
    bool started = false;
    int exitCode = -1;
    QString out;
    QString err;
};
using Upsc = std::function<UpscRun(const QStringList& args)>;

// What upsd says about the source.
struct Source {
    enum class State {
        NoUpsc,             // upsc is not installed
        NoServer,           // upsd does not answer on that host
        NotFound,           // upsd serves no UPS whose port is the state file
        DriverNotConnected, // upsd knows the UPS, its driver is not running
        DataStale,          // the driver stopped answering
        Seen,               // upsd serves the state
        Failed,             // anything else; error holds upsc's words
    };
    State state = State::Failed;
    QString name;         // "kal@localhost"
    QString status;       // ups.status as served
    QString mode;         // driver.parameter.mode
    QString error;        // upsc's message, for the record
    bool guessed = false; // not matched by its port: the only UPS whose driver is not connected
};

// Finds the source on server ("localhost", "host:3493"): the UPS whose
// driver.parameter.port is stateFile, or ups when given ("kal").
Source findSource(const Upsc& upsc, const QString& server, const QString& stateFile, const QString& ups);

// Why user (with its groups) cannot read path: the first folder it cannot
// enter or the file it cannot read, with mode, owner and group. Empty: it can.
// Only the mode bits count (no ACLs).
struct Account {
    QString name;
    uid_t uid = 0;
    std::vector<gid_t> groups; // primary group first
};
QString accessProblem(const QString& path, const Account& user);
// The account the driver runs as; nullopt when there is no such user.
std::optional<Account> account(const QString& name);

// The status words of a state file's content; empty when there is no status line.
QString statusInFile(const QByteArray& content);

struct Facts {
    QString iniPath;
    NutBridgeSettings settings;
    bool monitorRunning = false;
    bool fileExists = false;
    QString fileStatus; // status words in the file
    QString driverUser; // "nut"
    bool driverUserExists = false;
    QString accessProblem; // why the driver's user cannot read the file; empty: it can
    Source source;
};

struct Verdict {
    QStringList lines;
    int exitCode = 0; // 0 upsd sees the state, 1 a problem, 3 the bridge is off
};

Verdict judge(const Facts& f);

} // namespace nutcheck
