#include "form1.h"

#include "beeper.h"
#include "linewiring.h"
#include "messageboxes.h"
#include "programlauncher.h"
#include "settingsfile.h"
#include "systemshutdown.h"
#include "versionlabel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <climits>

namespace {

const QString kTitle = QStringLiteral("RUDUzezava");

// Sets a flag for the duration of a handler.
class Busy {
public:
    explicit Busy(bool& flag) : m_flag(flag) { m_flag = true; }
    ~Busy() { m_flag = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    bool& m_flag;
};

// 16-bit counters stop at their limits instead of wrapping.
void decrement(int16_t& v)
{
    if (v > INT16_MIN)
        --v;
}

void increment(int16_t& v)
{
    if (v < INT16_MAX)
        ++v;
}

// The form was designed in twips, 15 to a pixel.
QRect twips(int left, int top, int width, int height)
{
    return {left / 15, top / 15, width / 15, height / 15};
}

// Setting a text box, even to the text it holds, resets the input method and
// sends an accessibility update; an idle monitor would do that every second.
void setTextIfChanged(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

// An indicator check box: the evaluation sets it, the user cannot, and its
// caption wraps onto a second line like the original design expects.
class IndicatorCheckBox : public QCheckBox {
public:
    IndicatorCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent)
    {
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // A click must not change what the evaluation reads back.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override
    {
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        QStyleOptionButton indicator = opt;
        indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
        p.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);
        const QRect textRect = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this);
        style()->drawItemText(&p, textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, opt.palette,
                              isEnabled(), text(), QPalette::WindowText);
    }
};

} // namespace

Form1::Form1(const Platform& platform, QWidget* parent)
    : QWidget(parent), tmrOPENCOM(this), tmrSek(this), tmrMeldung(this), tmrShutdown(this),
      m_platform(platform), m_com(platform.serialPort),
      m_events(platform.eventLog ? *platform.eventLog : m_noEventLog), m_queuedBoxTimer(this),
      m_pulseWakeup(this)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kTitle);

    const struct {
        QTimer* timer;
        const char* name;
        int interval;
        void (Form1::*handler)();
    } timers[] = {
        {&tmrOPENCOM, "tmrOPENCOM", 100, &Form1::tmrOPENCOM_Timer},
        {&tmrSek, "tmrSek", 1000, &Form1::tmrSek_Timer},
        {&tmrMeldung, "tmrMeldung", 500, &Form1::tmrMeldung_Timer},
        {&tmrShutdown, "tmrShutdown", 6000, &Form1::tmrShutdown_Timer},
    };
    for (const auto& t : timers) {
        t.timer->setObjectName(QString::fromLatin1(t.name));
        // Precise timers keep their schedule: a coarse one may be 5% off.
        t.timer->setTimerType(Qt::PreciseTimer);
        t.timer->setInterval(t.interval);
        connect(t.timer, &QTimer::timeout, this, t.handler);
    }

    m_queuedBoxTimer.setObjectName(QStringLiteral("queuedBoxTimer"));
    m_queuedBoxTimer.setSingleShot(true);
    m_queuedBoxTimer.setInterval(0);
    connect(&m_queuedBoxTimer, &QTimer::timeout, this, &Form1::showQueuedBoxes);
    // The kernel may stretch a long poll() timeout by 0.1 % (30 ms on a 30 s
    // pulse); waking every second keeps the pulse within a millisecond.
    m_pulseWakeup.setObjectName(QStringLiteral("pulseWakeup"));
    m_pulseWakeup.setTimerType(Qt::PreciseTimer);
    m_pulseWakeup.setInterval(1000);

    buildControls();
}

Form1::~Form1() = default;

void Form1::buildControls()
{
    chkNetz = new IndicatorCheckBox(QStringLiteral("Netzausfall"), this);
    chkNetz->setObjectName(QStringLiteral("chkNetz"));
    chkNetz->setGeometry(twips(240, 0, 1215, 495));

    chkBatt = new IndicatorCheckBox(QStringLiteral("Geringe Restkapazität"), this);
    chkBatt->setObjectName(QStringLiteral("chkBatt"));
    chkBatt->setGeometry(twips(240, 600, 1335, 495));

    // Text boxes only display; nothing typed there may feed the evaluation.
    auto makeText = [this](const char* name, QRect geometry) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setGeometry(geometry);
        edit->setReadOnly(true);
        return edit;
    };
    txtNetz_verz = makeText("txtNetz_verz", twips(1680, 120, 495, 285));
    txtBatt_verz = makeText("txtBatt_verz", twips(1680, 720, 495, 285));
    txtVerz = makeText("txtVerz", twips(240, 1320, 375, 285));

    Label1 = new QLabel(QStringLiteral("Verbleibende Zeit bis zum Stoppen des Systems"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twips(720, 1320, 1695, 615));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    lblVersion = new QLabel(QStringLiteral("Version:"), this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setGeometry(twips(240, 2040, 1935, 255));

    Label2 = new QLabel(QStringLiteral("Shutdown-Software für DC-USV"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(twips(0, 2400, 2655, 255));
    Label2->setAutoFillBackground(true);
    QPalette pal = Label2->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Highlight));
    pal.setColor(QPalette::WindowText, pal.color(QPalette::HighlightedText));
    Label2->setPalette(pal);

    // No picture; it keeps its place beside the delays.
    Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(twips(2280, 120, 360, 900));

    // Only the text boxes take the focus; labels and indicators are skipped.
    setTabOrder(txtNetz_verz, txtBatt_verz);
    setTabOrder(txtBatt_verz, txtVerz);

    // Label2 is the full-width band at the bottom.
    setFixedSize(twips(0, 0, 2655, 2655).size());
}

void Form1::fitFontToLayout()
{
    // The layout was drawn for a small dialog font; desktop fonts are wider.
    // Shrink the font until every caption fits its box (words may wrap where
    // the box has room for two lines).
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, chkNetz) +
                          style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, chkNetz);
    auto longestWord = [](const QFontMetrics& fm, const QString& text) {
        int widest = 0;
        for (const QString& word : text.split(QLatin1Char(' ')))
            widest = std::max(widest, fm.horizontalAdvance(word));
        return widest;
    };
    auto fits = [&](const QFont& f) {
        const QFontMetrics fm(f);
        return indicator + longestWord(fm, chkNetz->text()) <= chkNetz->width() &&
               indicator + longestWord(fm, chkBatt->text()) <= chkBatt->width() &&
               longestWord(fm, Label1->text()) <= Label1->width() &&
               fm.horizontalAdvance(kal::versionLabel()) <= lblVersion->width() &&
               fm.horizontalAdvance(Label2->text()) <= Label2->width();
    };
    QFont f = font();
    int pixels = QFontInfo(f).pixelSize();
    while (pixels > 9 && !fits(f))
        f.setPixelSize(--pixels);
    setFont(f);
}

void Form1::Form_Load()
{
    SettingsRecord rec;
    const auto loaded = settingsfile::Load(m_platform.programFolder, rec);
    if (!loaded.ok) {
        m_events.settingsUnreadable(QFile::decodeName(QByteArray::fromStdString(m_platform.programFolder)) +
                                        QLatin1Char('/') + QLatin1String(settingsfile::kFileName),
                                    QString::fromStdString(loaded.error));
        // The monitor would otherwise run on all-zero settings without saying why.
        TopMsgBox(QString::fromStdString(loaded.error), QString::fromLatin1(kMonitorAppTitle), MessageBoxes::OkOnly);
        // Closed while the box was open: nothing may start any more.
        if (m_unloaded)
            return;
    }

    intNetz_verz = rec.intNetz_verz;
    intBatt_verz = rec.intBatt_verz;
    intNetz = rec.intNetz;
    intBatt = rec.intBatt;
    intShutdown = rec.intShutdown;
    intN_Meldung = rec.intN_Meldung;
    intB_Meldung = rec.intB_Meldung;
    intHintergrund = rec.intHintergrund;
    intCom = rec.intCom;
    intSignal = rec.intSignal;
    strNetz_Path = QString::fromStdString(rec.strNetz_Path);
    strNetz_File = QString::fromStdString(rec.strNetz_File);
    intNetz_Datei = rec.intNetz_Datei;
    intStart_Netz_Prg = rec.intStart_Netz_Prg;
    strBatt_Path = QString::fromStdString(rec.strBatt_Path);
    strBatt_File = QString::fromStdString(rec.strBatt_File);
    intBatt_Datei = rec.intBatt_Datei;
    intBatt_Netz_Datei = rec.intBatt_Netz_Datei;
    intStart_Batt_Prg = rec.intStart_Batt_Prg;
    intAuto_Verk = rec.intAuto_Verk;
    intForce_Shut = rec.intForce_Shut;
    intInvert_Shut = rec.intInvert_Shut;
    intShut_Puls = rec.intShut_Puls;
    intBetrieb = rec.intBetrieb;

    if (intBetrieb == 2) {
        if (intNetz_verz < 10)
            intNetz_verz = 10;
        if (intBatt_verz < 10)
            intBatt_verz = 10;
    }
    // A delay of 0 would signal at once without any condition, a negative one
    // never: the countdown must meet 0 exactly, so at least one second.
    if (intNetz_verz < 1)
        intNetz_verz = 1;
    if (intBatt_verz < 1)
        intBatt_verz = 1;

    // Any positive pulse gives that many seconds; 0 or less never fires, so
    // tmrShutdown is then never started.
    tmrShutdown.setInterval(intShut_Puls > 0 ? int(intShut_Puls) * 1000 : 0);

    // Only low capacity evaluated: a condition present at the first tick
    // counts its own delay, not the (up to 600 s) mains delay.
    intRestzeit = intNetz != 1 && intBatt == 1 ? intBatt_verz : intNetz_verz;

    m_events.started({portName(), intBetrieb, intNetz_verz, intBatt_verz, intNetz, intBatt, intShutdown,
                      intSignal, intHintergrund, intNetz_Datei, intBatt_Datei, intForce_Shut, intInvert_Shut,
                      intShut_Puls});

    if (intHintergrund == 1)
        hide();

    tmrOPENCOM.start();
}

void Form1::tmrOPENCOM_Timer()
{
    if (m_inOpenCom || m_unloaded)
        return;
    Busy busy(m_inOpenCom);

    const QString strPort = portName();
    if (m_com.OpenCom(strPort) > 0) {
        applyIdleLevels();
        tmrOPENCOM.stop();
        tmrSek.start();
        tmrMeldung.start();
        m_events.portOpened(strPort);
    } else {
        tmrOPENCOM.setInterval(500);
        increment(intCom_Versuche);
        m_events.portOpenFailed(strPort, intCom_Versuche);
    }

    if (intCom_Versuche == 5) {
        m_events.comInterfaceError(strPort, intCom_Versuche);
        // Attempts falling due while this box is open are skipped by the guard.
        TopMsgBox(QStringLiteral("COM Interface Error"), QString::fromLatin1(kMonitorAppTitle),
                  MessageBoxes::OkOnly);
        close();
    }
}

QString Form1::portName() const
{
    // Only the last character of the number survives: 10 gives COM0, -3 COM3.
    return QStringLiteral("COM") + QString::number(intCom).right(1);
}

void Form1::applyIdleLevels()
{
    const auto* wiring = linewiring::forMode(intBetrieb);
    if (!wiring)
        return;
    m_com.SetBreak(0);
    m_com.SetRTS(linewiring::idleLevel(*wiring, linewiring::Output::Rts, intInvert_Shut));
    m_com.SetDTR(linewiring::idleLevel(*wiring, linewiring::Output::Dtr, intInvert_Shut));
}

int16_t Form1::readInput(linewiring::Input input)
{
    if (input == linewiring::Input::Cts)
        return *(m_lines.cts = m_com.GetCTS());
    return *(m_lines.dcd = m_com.GetDCD());
}

bool Form1::mainsFailureReading()
{
    const auto* w = linewiring::forMode(intBetrieb);
    return w && readInput(w->mainsInput) == w->mainsLevel;
}

bool Form1::lowCapacityReading()
{
    const auto* w = linewiring::forMode(intBetrieb);
    return w && readInput(w->lowInput) == w->lowLevel;
}

void Form1::tmrSek_Timer()
{
    if (m_inSek || m_unloaded || m_signalRaised)
        return;
    Busy busy(m_inSek);

    if (intShutdown == 0) {
        txtNetz_verz->setEnabled(false);
        txtBatt_verz->setEnabled(false);
        txtVerz->setEnabled(false);
    }

    // Program countdowns run before the lines are read, so a start due in the
    // tick in which the mains returns still happens.
    if (blnNetz_Prg) {
        decrement(intNetz_Prg_Zeit);
        if (intNetz_Prg_Zeit <= 0)
            StartNetzPrg();
    }
    if (blnBatt_Prg) {
        decrement(intBatt_Prg_Zeit);
        if (intBatt_Prg_Zeit <= 0)
            StartBattPrg();
    }

    if (intNetz == 1 && intBatt == 1)
        CheckNetzBatt();
    else if (intNetz == 1 && intBatt == 0)
        CheckNetz();
    else if (intNetz == 0 && intBatt == 1)
        CheckBatt();

    // Latches, also in the tick that raised the signal.
    if (intNetz_Status == 0 && chkNetz->isChecked()) {
        intNetz_Status = 1;
        if (intNetz_Datei == 1) {
            blnNetz_Prg = -1;
            intNetz_Prg_Zeit = intStart_Netz_Prg;
        }
    }
    if (intNetz_Status == 1 && !chkNetz->isChecked()) {
        intNetz_Status = 0;
        blnNetz_Prg = 0;
    }

    if (intBatt_Status == 0 && chkBatt->isChecked() &&
        (intBatt_Netz_Datei == 0 || intNetz == 0 || chkNetz->isChecked())) {
        intBatt_Status = 1;
        if (intBatt_Datei == 1) {
            blnBatt_Prg = -1;
            intBatt_Prg_Zeit = intStart_Batt_Prg;
        }
    }
    if (intBatt_Status == 1 && !chkBatt->isChecked()) {
        intBatt_Status = 0;
        blnBatt_Prg = 0;
    }
    publishState();
}

MonitorSnapshot Form1::snapshot() const
{
    MonitorSnapshot s;
    s.mainsFailure = chkNetz->isChecked();
    s.lowCapacity = chkBatt->isChecked();
    // The indicator that BeepAndCount follows in the procedure these settings select.
    if (intNetz == 1 && (intBatt == 1 || intBatt == 0))
        s.countedCondition = s.mainsFailure;
    else if (intNetz == 0 && intBatt == 1)
        s.countedCondition = s.lowCapacity;
    s.secondsLeft = intRestzeit;
    s.shutdownEnabled = intShutdown == 1;
    s.signalRaised = m_signalRaised;
    return s;
}

void Form1::publishState()
{
    // Nothing is known before the first tick has read the lines, and nothing
    // is said any more once the form has unloaded.
    if (m_unloaded || (!m_published && !m_inSek))
        return;
    const MonitorSnapshot now = snapshot();
    if (m_published == now)
        return;
    m_events.stateChanged(m_published, now, m_lines);
    m_published = now;
    emit stateChanged(now);
}

void Form1::CheckNetzBatt()
{
    if (!linewiring::forMode(intBetrieb))
        return;

    const bool latched = intNetz_Status == 2 || intBatt_Status == 2;
    followLine(chkNetz, mainsFailureReading(), latched, intNetz_verz);
    // One reading serves both tests: the same instant, and one status read
    // less in every idle second.
    const bool low = lowCapacityReading();
    if (!latched && !low)
        chkBatt->setChecked(false);
    if (low) {
        chkBatt->setChecked(true);
        if (intRestzeit > intBatt_verz && chkNetz->isChecked())
            intRestzeit = intBatt_verz;
    }
    if (chkNetz->isChecked())
        BeepAndCount();
    showCountdown(chkNetz->isChecked());
    if (intRestzeit == 0)
        RaiseShutdownSignal();
}

void Form1::CheckNetz()
{
    if (!linewiring::forMode(intBetrieb))
        return;

    chkBatt->setEnabled(false);
    txtBatt_verz->setEnabled(false);
    followLine(chkNetz, mainsFailureReading(), intNetz_Status == 2, intNetz_verz);
    if (chkNetz->isChecked())
        BeepAndCount();
    showCountdown(chkNetz->isChecked());
    if (intRestzeit == 0)
        RaiseShutdownSignal();
}

void Form1::CheckBatt()
{
    if (!linewiring::forMode(intBetrieb))
        return;

    txtNetz_verz->setEnabled(false);
    chkNetz->setEnabled(false);
    followLine(chkBatt, lowCapacityReading(), intBatt_Status == 2, intBatt_verz);
    if (chkBatt->isChecked())
        BeepAndCount();
    showCountdown(chkBatt->isChecked());
    if (intRestzeit == 0)
        RaiseShutdownSignal();
}

void Form1::followLine(QCheckBox* indicator, bool present, bool latched, int16_t reload)
{
    if (present) {
        indicator->setChecked(true);
        return;
    }
    // A program started during the condition makes the shutdown final: the
    // box stays checked and the time left runs on. A clear box is never held
    // clear, or a later condition would go unseen.
    if (latched && indicator->isChecked())
        return;
    indicator->setChecked(false);
    intRestzeit = reload;
}

void Form1::showCountdown(bool conditionPresent)
{
    setTextIfChanged(txtVerz,
                     intShutdown == 0 || !conditionPresent ? QString() : QString::number(intRestzeit));
}

void Form1::BeepAndCount()
{
    if (intSignal == 1) {
        increment(intPiep_Zaehler);
        if (intPiep_Zaehler >= 4) {
            intPiep_Zaehler = 0;
            m_platform.beeper.beep();
        }
    }
    if (intShutdown == 1)
        decrement(intRestzeit);
}

void Form1::RaiseShutdownSignal()
{
    const auto* wiring = linewiring::forMode(intBetrieb);
    if (!wiring)
        return;
    const int16_t level = linewiring::signalLevel(*wiring, intInvert_Shut);
    if (wiring->signalOutput == linewiring::Output::Rts)
        m_com.SetRTS(level);
    else
        m_com.SetDTR(level);

    tmrSek.stop();
    tmrMeldung.stop();
    m_signalRaised = true;
    m_events.signalRaised(wiring->signalOutput == linewiring::Output::Rts ? QStringLiteral("RTS")
                                                                          : QStringLiteral("DTR"),
                          level, intShut_Puls);
    if (intShut_Puls > 0) {
        tmrShutdown.start();
        m_pulseWakeup.start();
    }
}

void Form1::StartNetzPrg()
{
    // Counts as the one start even when it fails.
    intNetz_Status = 2;
    blnNetz_Prg = 0;
    const bool started = m_platform.programLauncher.startInFolder(strNetz_Path, strNetz_File);
    m_events.program(MonitorEvents::Condition::Mains, strNetz_Path, strNetz_File, started);
    if (!started)
        reportStartFailure();
}

void Form1::StartBattPrg()
{
    blnBatt_Prg = 0;
    // Not tied to the mains: the program may run again at the next event.
    if (intBatt_Netz_Datei == 1 || intNetz == 0)
        intBatt_Status = 2;
    const bool started = m_platform.programLauncher.startInFolder(strBatt_Path, strBatt_File);
    m_events.program(MonitorEvents::Condition::LowCapacity, strBatt_Path, strBatt_File, started);
    if (!started)
        reportStartFailure();
}

void Form1::reportStartFailure()
{
    m_platform.beeper.beep();
    // A box opened inside tmrSek_Timer would hold the countdown until someone
    // clicks; it is shown once this tick has finished.
    m_queuedBoxes.push_back(QStringLiteral("Datei nicht gefunden!"));
    m_queuedBoxTimer.start();
}

void Form1::showQueuedBoxes()
{
    if (m_showingQueuedBoxes)
        return;
    Busy busy(m_showingQueuedBoxes);
    while (!m_queuedBoxes.empty() && !m_unloaded) {
        const QString text = m_queuedBoxes.front();
        m_queuedBoxes.pop_front();
        TopMsgBox(text, kTitle, MessageBoxes::OkOnly);
    }
}

void Form1::tmrMeldung_Timer()
{
    if (m_inMeldung || m_unloaded || m_signalRaised)
        return;
    Busy busy(m_inMeldung);

    bool faultFound = false;
    if (linewiring::forMode(intBetrieb)) {
        // No connection: the lines read as mains failure and low capacity at once.
        // The state is tested first, so once the check is over the lines are
        // not read twice a second for nothing.
        auto noConnection = [this] { return mainsFailureReading() && lowCapacityReading(); };

        if (intVerbindung == 2 && !noConnection()) {
            intVerbindung = 1;
            m_events.connectionReturned();
            const int answer = TopMsgBox(QStringLiteral("Verbindung VOLTANO - PC o.k.\rSystem-Shutdown freigeben ?"),
                                         kTitle, MessageBoxes::YesNo);
            if (answer == MessageBoxes::Yes)
                intShutdown = 1;
            m_events.shutdownAnswer(answer == MessageBoxes::Yes ? MonitorEvents::Answer::SwitchedOn
                                                                : MonitorEvents::Answer::KeptOff);
            publishState();
            if (answer == MessageBoxes::Yes || tickEnded())
                return;
        }
        if (intVerbindung == 0 && intShutdown == 1 && noConnection()) {
            faultFound = true;
            m_events.connectionFault(true);
            const int answer = TopMsgBox(
                QStringLiteral("Überprüfen Sie die Verbindung VOLTANO - PC\rSystem-Shutdown durchführen ?"), kTitle,
                MessageBoxes::YesNo);
            if (answer == MessageBoxes::No) {
                intShutdown = 0;
                intVerbindung = 2;
                m_events.shutdownAnswer(MonitorEvents::Answer::SwitchedOff);
                publishState();
                return;
            }
            m_events.shutdownAnswer(MonitorEvents::Answer::KeptOn);
            if (tickEnded())
                return;
        }
        if (intVerbindung == 0 && intShutdown == 0 && noConnection()) {
            faultFound = true;
            m_events.connectionFault(false);
            TopMsgBox(QStringLiteral("Überprüfen Sie die Verbindung VOLTANO - PC"), kTitle, MessageBoxes::OkOnly);
            if (tickEnded())
                return;
        }
    }
    if (intVerbindung == 0) {
        intVerbindung = 1;
        if (!faultFound && linewiring::forMode(intBetrieb))
            m_events.connectionOk();
    }

    struct Notices {
        int16_t enabled;
        QCheckBox* indicator;
        int16_t& reported;
        QString begins;
        QString ends;
    };
    const Notices notices[] = {
        {intN_Meldung, chkNetz, intN_Gemeldet, QStringLiteral("Netzausfall"), QStringLiteral("Netzbetrieb")},
        {intB_Meldung, chkBatt, intB_Gemeldet, QStringLiteral("Geringe Restkapazität"),
         QStringLiteral("Ladezustand o.k.")},
    };
    for (const auto& n : notices) {
        if (n.enabled == 0)
            continue;
        if (n.indicator->isChecked() && txtVerz->text().isEmpty() && n.reported == 0) {
            TopMsgBox(n.begins, kTitle, MessageBoxes::OkOnly);
            n.reported = 1;
            if (tickEnded())
                return;
        }
        if (n.indicator->isChecked() && n.reported == 0) {
            TopMsgBox(n.begins + QStringLiteral(": Shutdown in ") + txtVerz->text() + QStringLiteral(" Sek."), kTitle,
                      MessageBoxes::OkOnly);
            n.reported = 1;
            if (tickEnded())
                return;
        }
        if (n.reported == 1 && !n.indicator->isChecked()) {
            TopMsgBox(n.ends, kTitle, MessageBoxes::OkOnly);
            n.reported = 0;
            if (tickEnded())
                return;
        }
    }
}

int Form1::TopMsgBox(const QString& text, const QString& title, int32_t style)
{
    return m_platform.messageBoxes.show(this, text, title, style);
}

void Form1::tmrShutdown_Timer()
{
    if (m_inShutdown || m_unloaded)
        return;
    Busy busy(m_inShutdown);
    // Not stopped: a refused request is repeated every pulse length.
    ShutdownSystem(intForce_Shut == 1 ? 5 : 1);
}

void Form1::ShutdownSystem(int32_t lngFlags)
{
    if (IsSystemNT())
        m_platform.systemShutdown.enablePrivilege();
    const bool forced = (lngFlags & 4) != 0;
    // The answer comes from the event loop; the form may be gone by then.
    QPointer<Form1> self(this);
    const ShutdownOutcome outcome =
        m_platform.systemShutdown.requestShutdown(forced, [self](const ShutdownOutcome& answer) {
            if (self)
                self->m_events.powerOffAnswered(answer);
        });
    m_events.powerOffRequested(forced, outcome);
}

int16_t Form1::IsSystemNT()
{
    return m_platform.systemShutdown.needsPrivilege() ? -1 : 0;
}

void Form1::Form_Paint()
{
    setTextIfChanged(txtNetz_verz, QString::number(intNetz_verz));
    setTextIfChanged(txtBatt_verz, QString::number(intBatt_verz));
    setTextIfChanged(lblVersion, kal::versionLabel());
}

void Form1::showEvent(QShowEvent* event)
{
    // Measuring captions shapes text; a hidden monitor never needs it.
    if (!m_fontFitted) {
        m_fontFitted = true;
        fitFontToLayout();
    }
    QWidget::showEvent(event);
}

void Form1::paintEvent(QPaintEvent* event)
{
    Form_Paint();
    QWidget::paintEvent(event);
}

void Form1::closeEvent(QCloseEvent* event)
{
    Form_Unload();
    event->accept();
}

void Form1::Form_Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    // The form is gone: none of its timers may touch the closed port.
    tmrOPENCOM.stop();
    tmrSek.stop();
    tmrMeldung.stop();
    tmrShutdown.stop();
    m_pulseWakeup.stop();
    m_queuedBoxTimer.stop();
    m_com.CloseCom();
    m_events.ended(m_signalRaised);
    emit unloaded();
}
