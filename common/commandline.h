#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kal {

// What one program accepts besides -h/--help and -v/--version.
struct CommandLineRules {
    QString program;                   // "kal_con"
    QString summary;                   // German: what the program does, for the help text
    QList<QCommandLineOption> options; // options without values, German descriptions
    // A wrong call is reported on stderr; true: the program runs anyway (the
    // monitor protects the machine), false: it ends with kWrongCallExitCode.
    bool runsDespiteWrongCall = false;
};

inline constexpr int kWrongCallExitCode = 2;

// The outcome of one command line.
struct CommandLine {
    bool endNow = false; // help, version or a refused wrong call
    int exitCode = 0;    // when endNow
    QString out;         // for stdout: help or version
    QString err;         // for stderr: what was wrong with the call
    QStringList given;   // first name of each option of the rules found on the line
    bool isSet(const QString& name) const { return given.contains(name); }
};

// arguments starts with the program's own name, as argv does. --help or
// --version anywhere answers and ends, whatever else stands on the line.
CommandLine parseCommandLine(const CommandLineRules& rules, const QStringList& arguments);

// Before the application object: answers --help and --version, which need no
// display, and returns the exit code. Everything else waits for
// readCommandLine, after the application has taken its own options (-platform ...).
std::optional<int> answerHelpOrVersion(const CommandLineRules& rules, int argc, char** argv);

// Parses the application's arguments and writes what the call produced to
// stdout and stderr.
CommandLine readCommandLine(const CommandLineRules& rules);

// The help text of a program with these rules.
QString helpText(const CommandLineRules& rules);

} // namespace kal
