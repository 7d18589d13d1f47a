/*
 * Implements the test doubles declared in fakes.h. Each one records the calls it gets in public
 * fields that a test inspects, and answers from queues that the test fills beforehand, with a
 * fixed default when a queue is empty. The shutdown fake keeps the handlers of sent requests until
 * the test calls answer, so the test decides when the system's reply arrives. RecordingEventLog
 * turns its entries into plain string lists that read well in a failed comparison.
 */
#include "fakes.h"

bool FakeSerialPort::open(const QString& comName)
{
    openedNames << comName;
    bool ok = true;
    // An empty queue means success, so a test that never fills openAnswers gets a port that always
    // opens; opened follows the answer, so a failed open leaves isOpen false.
    if (!openAnswers.empty()) {
        ok = openAnswers.front();
        openAnswers.pop_front();
    }
    opened = ok;
    return ok;
}

void FakeSerialPort::close()
{
    ++closeCount;
    opened = false;
}

void FakeSerialPort::setDtr(bool on)
{
    dtr = on;
    outputLog << QStringLiteral("DTR=%1").arg(on ? 1 : 0);
}

void FakeSerialPort::setRts(bool on)
{
    rts = on;
    outputLog << QStringLiteral("RTS=%1").arg(on ? 1 : 0);
}

void FakeSerialPort::setBreak(bool on)
{
    brk = on;
    outputLog << QStringLiteral("BREAK=%1").arg(on ? 1 : 0);
}

std::optional<SerialPort::Inputs> FakeSerialPort::readInputs()
{
    ++statusReads;
    if (failStatusRead)
        return std::nullopt;
    return inputs;
}

int FakeMessageBoxes::show(QWidget*, const QString& text, const QString& title, int style)
{
    shown.push_back({text, title, style});
    // openNow stays raised while whileOpen runs, so code run from it sees the box as open; a box
    // shown from inside whileOpen raises it to 2.
    ++openNow;
    if (whileOpen)
        whileOpen(text);
    --openNow;
    // The default depends on style: a YesNo box answers Yes and every other style answers Ok. A
    // queued answer overrides either.
    int answer = style == YesNo ? Yes : Ok;
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    return answer;
}

QStringList FakeMessageBoxes::texts() const
{
    QStringList out;
    for (const auto& s : shown)
        out << s.text;
    return out;
}

bool FakeProgramLauncher::startInFolder(const QString& folder, const QString& fileName)
{
    starts.push_back({folder, fileName});
    return succeed;
}

bool FakeProgramLauncher::startInFolder(const std::string& folder, const QString& fileName,
                                        const QStringList& arguments)
{
    nativeStarts.push_back({folder, fileName, arguments});
    return succeed;
}

ShutdownOutcome FakeSystemShutdown::requestShutdown(bool force, AnswerHandler answered)
{
    calls << (force ? QStringLiteral("forced") : QStringLiteral("shutdown"));
    // Only Sent requests wait for an answer; for any other outcome the handler is dropped and
    // never called.
    if (outcome.result == ShutdownOutcome::Sent)
        unanswered.push_back(std::move(answered));
    return outcome;
}

void FakeSystemShutdown::answer(const ShutdownOutcome& answer)
{
    // Answering with nothing pending does nothing; an empty handler is still popped but not
    // called.
    if (unanswered.empty())
        return;
    AnswerHandler handler = std::move(unanswered.front());
    unanswered.pop_front();
    if (handler)
        handler(answer);
}

QString RecordingEventLog::Entry::field(const char* name) const
{
    for (const EventField& f : fields) {
        // The first field with the name wins, so a later duplicate is never returned.
        if (f.name == name)
            return f.value;
    }
    return {};
}

bool RecordingEventLog::Entry::has(const char* name) const
{
    for (const EventField& f : fields) {
        if (f.name == name)
            return true;
    }
    return false;
}

QStringList RecordingEventLog::names() const
{
    QStringList out;
    for (const Entry& e : entries)
        out << QLatin1String(eventInfo(e.kind).name);
    return out;
}

QStringList RecordingEventLog::messages() const
{
    QStringList out;
    for (const Entry& e : entries)
        out << e.message;
    return out;
}
