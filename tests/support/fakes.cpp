#include "fakes.h"

bool FakeSerialPort::open(const QString& comName)
{
    openedNames << comName;
    bool ok = true;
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
    if (failStatusRead)
        return std::nullopt;
    return inputs;
}

int FakeMessageBoxes::show(QWidget*, const QString& text, const QString& title, int style)
{
    shown.push_back({text, title, style});
    ++openNow;
    if (whileOpen)
        whileOpen(text);
    --openNow;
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
