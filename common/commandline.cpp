/*
 * Builds and parses the programs' command lines in German. Each program's rules add value-less
 * options to the shared -h/--help and -v/--version, and parseCommandLine turns one call into a
 * CommandLine holding help text, version text or German fault messages. answerHelpOrVersion runs
 * before the application object exists and answers only help and version. readCommandLine runs
 * after Qt has removed its own options and reports everything. The option objects are
 * function-local statics, so the parser and the help text share the same names and descriptions.
 */
#include "commandline.h"

#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace kal {

namespace {

const QCommandLineOption& helpOption()
{
    static const QCommandLineOption o({QStringLiteral("h"), QStringLiteral("help")},
                                      QStringLiteral("Zeigt diese Hilfe an und beendet das Programm."));
    return o;
}

const QCommandLineOption& versionOption()
{
    static const QCommandLineOption o({QStringLiteral("v"), QStringLiteral("version")},
                                      QStringLiteral("Zeigt die Version an und beendet das Programm."));
    return o;
}

QString dashed(const QString& name)
{
    // One-letter names get one dash and longer ones two: "h" gives "-h", "help" gives "--help".
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The option as the user typed it: "-hv" stays "-hv", "--x=1" becomes "--x".
QString asTyped(const QString& name, const QStringList& arguments)
{
    for (const QString& arg : arguments.mid(1)) {
        // Only the part before "=" is compared, so "--x=1" matches name "x". The first matching
        // argument wins; without one the dashed form is used.
        const QString option = arg.section(QLatin1Char('='), 0, 0);
        if (option == QLatin1Char('-') + name || option == QStringLiteral("--") + name)
            return option;
    }
    return dashed(name);
}

QString quoted(const QString& s)
{
    return QStringLiteral("„") + s + QStringLiteral("“");
}

// Words filled into lines of at most width characters; later lines indented.
QString wrapped(const QString& text, int indent, int width)
{
    QString out;
    int column = 0;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A word is never broken: one wider than the line still goes at column indent, so a line
        // can exceed width. With indent 2 and width 8, "aa bb cc" gives "  aa bb" and then "  cc".
        if (column > indent && column + 1 + word.size() > width) {
            out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = indent;
        } else if (column > 0) {
            out += QLatin1Char(' ');
            ++column;
        }
        // The first word gets the indent too. helpText cuts it off again with mid(indent), because
        // its head already fills those columns.
        if (column == 0) {
            out += QString(indent, QLatin1Char(' '));
            column = indent;
        }
        out += word;
        column += int(word.size());
    }
    return out;
}

// Qt's own parser messages are English; these name the same faults in German.
QStringList faults(const QCommandLineParser& parser, const QStringList& arguments)
{
    QStringList out;
    for (const QString& name : parser.unknownOptionNames())
        out << QStringLiteral("Unbekannte Option %1.").arg(quoted(asTyped(name, arguments)));
    // Unknown options already explain the parser's failure, so the "=value" search and the
    // catch-all message run only when none were found.
    if (out.isEmpty() && !parser.errorText().isEmpty()) {
        // None of the options takes a value, so the only other fault is "--name=value".
        for (const QString& arg : arguments.mid(1)) {
            const qsizetype eq = arg.indexOf(QLatin1Char('='));
            if (arg.startsWith(QLatin1Char('-')) && eq > 0)
                out << QStringLiteral("Die Option %1 erwartet keinen Wert.").arg(quoted(arg.left(eq)));
        }
        if (out.isEmpty())
            out << QStringLiteral("Ungültiger Aufruf.");
    }
    // No positional argument is declared, so each one is reported, on top of any option fault.
    for (const QString& arg : parser.positionalArguments())
        out << QStringLiteral("Unerwartetes Argument %1.").arg(quoted(arg));
    return out;
}

void write(FILE* stream, const QString& text)
{
    if (text.isEmpty())
        return;
    // Converted to the locale's encoding and flushed at once, so the text appears even if the
    // program ends right after.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

QString helpText(const CommandLineRules& rules)
{
    QList<QCommandLineOption> options{helpOption(), versionOption()};
    options += rules.options;
    QStringList names;
    int nameWidth = 0;
    for (const QCommandLineOption& o : options) {
        QStringList dashedNames;
        for (const QString& n : o.names())
            dashedNames << dashed(n);
        names << dashedNames.join(QStringLiteral(", "));
        // The widest entry such as "-v, --version" (13 characters) sets the column where all
        // descriptions start: indent = 2 + 13 + 2 = 17.
        nameWidth = qMax(nameWidth, int(names.constLast().size()));
    }
    constexpr int width = 79;
    const int indent = 2 + nameWidth + 2;
    QString text = QStringLiteral("Aufruf: %1 [Optionen]\n\n").arg(rules.program);
    text += wrapped(rules.summary, 0, width) + QStringLiteral("\n\nOptionen:\n");
    for (int i = 0; i < options.size(); ++i) {
        const QString head = QStringLiteral("  ") + names[i].leftJustified(nameWidth) + QStringLiteral("  ");
        text += head + wrapped(options[i].description(), indent, width).mid(indent) + QLatin1Char('\n');
    }
    return text;
}

CommandLine parseCommandLine(const CommandLineRules& rules, const QStringList& arguments)
{
    QCommandLineParser parser;
    // "-minimiert" means "--minimiert", not eight one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(helpOption());
    parser.addOption(versionOption());
    for (const QCommandLineOption& o : rules.options)
        parser.addOption(o);
    // The parser skips the first element as the program's name, so an empty list gets the program
    // name in that place.
    const bool parsed = parser.parse(arguments.isEmpty() ? QStringList{rules.program} : arguments);

    CommandLine result;
    // Help is checked before version, so a line with both prints the help.
    if (parser.isSet(helpOption())) {
        result.endNow = true;
        result.out = helpText(rules);
        return result;
    }
    if (parser.isSet(versionOption())) {
        result.endNow = true;
        result.out = QStringLiteral("%1 %2\n%3 – %4\n")
                         .arg(rules.program, QString::fromUtf8(kVersionString),
                              QString::fromUtf8(kProductName), QString::fromUtf8(kDescription));
        return result;
    }
    // Each option found is recorded under its first name only, which is what CommandLine::isSet
    // compares against.
    for (const QCommandLineOption& o : rules.options)
        if (parser.isSet(o))
            result.given << o.names().constFirst();

    // A clean parse with no positional arguments skips the fault search entirely.
    const QStringList wrong =
        parsed && parser.positionalArguments().isEmpty() ? QStringList{} : faults(parser, arguments);
    if (wrong.isEmpty())
        return result;
    for (const QString& line : wrong)
        result.err += rules.program + QStringLiteral(": ") + line + QLatin1Char('\n');
    // A program that runs anyway keeps endNow false and exit code 0; the extra line tells the user
    // why it starts despite the errors.
    if (rules.runsDespiteWrongCall) {
        result.err +=
            rules.program + QStringLiteral(": startet trotzdem, damit der Rechner geschützt bleibt.\n");
    } else {
        result.endNow = true;
        result.exitCode = kWrongCallExitCode;
    }
    result.err += QStringLiteral("Hilfe: %1 --help\n").arg(rules.program);
    return result;
}

std::optional<int> answerHelpOrVersion(const CommandLineRules& rules, int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine call = parseCommandLine(rules, arguments);
    // Only help and version here: Qt's own options still stand on the line.
    if (!call.endNow || call.out.isEmpty())
        return std::nullopt;
    write(stdout, call.out);
    return call.exitCode;
}

CommandLine readCommandLine(const CommandLineRules& rules)
{
    // Uses QCoreApplication::arguments, so this must run after the application object exists.
    const CommandLine call = parseCommandLine(rules, QCoreApplication::arguments());
    write(stdout, call.out);
    write(stderr, call.err);
    return call;
}

} // namespace kal
