#include "haupt.h"

#include "autostartentry.h"
#include "buttonkeys.h"
#include "eventlog.h"
#include "flagcheckbox.h"
#include "hauptevents.h"
#include "messageboxes.h"
#include "monitorchannel.h"
#include "numberinput.h"
#include "programcommandlines.h"
#include "programlauncher.h"
#include "secondaryforms.h"
#include "settingsfile.h"
#include "versionlabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>

#include <algorithm>

namespace {

const QString kCaptionNormal = QStringLiteral("Übernehmen");
const QString kCaptionExpert = QStringLiteral("Expert.");
const QString kAccessCode = QStringLiteral("3917");
constexpr int16_t kCountdownTicks = 20;
constexpr int16_t kNetzMax = 600;
constexpr int16_t kBattMax = 120;
const QString kMonitorFile = QStringLiteral("kal_con");
// kal_con shows its window minimized when restarted from here.
const QString kMinimizedOption = QStringLiteral("--") + QLatin1String(kal::kMinimizedOption);

// Form positions are kept in twips; 15 twips are one pixel at 96 dpi.
QRect twips(int left, int top, int width, int height)
{
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

// The fixed rectangles were made for a narrower font than most systems have:
// a wrapped caption that would be cut off gets a smaller font instead.
void shrinkToFit(QWidget* w, const QString& text, int reservedWidth = 0)
{
    QFont f = w->font();
    const QRect room(0, 0, w->width() - reservedWidth, 10000);
    while (f.pointSizeF() > 6) {
        const QRect need = QFontMetrics(f).boundingRect(room, Qt::TextWordWrap, text);
        if (need.width() <= room.width() && need.height() <= w->height())
            break;
        f.setPointSizeF(f.pointSizeF() - 0.5);
    }
    w->setFont(f);
}

// A check box whose caption wraps inside its rectangle, as the narrow two-line
// boxes of the form need; the whole rectangle takes the click.
class WrapCheckBox : public kal::FlagCheckBox {
public:
    using kal::FlagCheckBox::FlagCheckBox;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

    void paintEvent(QPaintEvent*) override
    {
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const QString caption = opt.text;
        opt.text.clear();

        QStyleOptionButton indicator = opt;
        indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
        indicator.rect.moveTop((height() - indicator.rect.height()) / 2);
        p.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);

        QRect textRect = rect();
        textRect.setLeft(indicator.rect.right() + 1 +
                         style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, this));
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
        p.drawItemText(textRect, flags, palette(), isEnabled(), caption, QPalette::WindowText);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = p.boundingRect(textRect, flags, caption).adjusted(-1, 0, 1, 0) & rect();
            p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }
};

// A focus loss counts only when the focus went on to another control of the
// form: not to another window, a popup list or menu, or nowhere because the
// form was disabled for a secondary form.
bool focusMovedWithin(const QWidget* form, const QWidget* from)
{
    const QWidget* now = QApplication::focusWidget();
    return now && now->window() == form && now != from && !from->isAncestorOf(now) &&
           !now->isAncestorOf(from);
}

} // namespace

HauptForms HauptForms::real(MessageBoxes& boxes)
{
    return {[](SettingsRecord& v, QWidget* h) { return openExpert(v, h); },
            [&boxes](SettingsRecord& v, QWidget* h) { return openNetzDatei(v, h, boxes); },
            [&boxes](SettingsRecord& v, QWidget* h, const QCheckBox* c) {
                return openBattDatei(v, h, c, boxes);
            }};
}

Haupt::Haupt(HauptServices services, QWidget* parent) : QWidget(parent), m_services(std::move(services))
{
    if (!m_services.forms.expert)
        m_services.forms = HauptForms::real(m_services.boxes);
    setObjectName(QStringLiteral("Haupt"));
    setWindowTitle(QStringLiteral("RUDUzezava Initialisierung"));
    buildControls();
}

Haupt::~Haupt() = default;

void Haupt::buildControls()
{
    setFixedSize(5475 / 15, 5415 / 15);
    // The positions are laid out for the classic 8 pt dialog font; the system's
    // family is kept, its size would not fit the boxes.
    QFont dialogFont = font();
    dialogFont.setPointSizeF(8);
    setFont(dialogFont);

    auto label = [this](const char* name, const QString& text, QRect geometry) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(geometry);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    };
    auto check = [this](const char* name, const QString& text, QRect geometry, bool checked) {
        auto* c = new WrapCheckBox(text, this);
        c->setObjectName(QLatin1String(name));
        c->setGeometry(geometry);
        c->setValue(checked ? 1 : 0);
        QStyleOptionButton opt;
        opt.initFrom(c);
        shrinkToFit(c, text,
                    c->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, c).width() +
                        c->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, c));
        return c;
    };
    auto edit = [this](const char* name, const QString& text, QRect geometry) {
        auto* e = new QLineEdit(text, this);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(geometry);
        return e;
    };
    auto button = [this](const char* name, const QString& text, QRect geometry) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(geometry);
        return b;
    };

    // Created first so that it lies behind the two evaluation rows it frames.
    Label4 = label("Label4", QString(), twips(120, 720, 5235, 1575));
    Label4->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    Label3 = label("Label3", QStringLiteral("USV verbunden mit"), twips(240, 240, 2055, 255));
    shrinkToFit(Label3, Label3->text(), (240 + 2055 - 1800) / 15); // the port box covers its right end
    cboCom = new QComboBox(this);
    cboCom->setObjectName(QStringLiteral("cboCom"));
    cboCom->setGeometry(twips(1800, 180, 855, 315));
    cboCom->setEditable(true);
    // The list is fixed; typed text is neither added to it nor completed from it.
    cboCom->setInsertPolicy(QComboBox::NoInsert);
    cboCom->setCompleter(nullptr);
    cboCom->setEditText(QStringLiteral("Com1"));

    chkNetz = check("chkNetz", QStringLiteral("Netzausfall auswerten ?"), twips(240, 900, 1215, 495), true);
    txtNetz_verz = edit("txtNetz_verz", QStringLiteral("60"), twips(2160, 1020, 495, 285));
    Label1[0] = label("Label1", QStringLiteral("Verzögerungszeit bis zum Shutdown (1 - 600 Sec.)"),
                      twips(2880, 900, 1335, 615));
    cmdNetz_D = button("cmdNetz_D", QStringLiteral("Datei ..."), twips(4500, 900, 735, 495));

    chkBatt = check("chkBatt", QStringLiteral("Geringe Restkapazität auswerten ?"),
                    twips(240, 1620, 1695, 615), true);
    txtBatt_verz = edit("txtBatt_verz", QStringLiteral("15"), twips(2160, 1740, 495, 285));
    Label1[1] = label("Label1", QStringLiteral("Verzögerungszeit bis zum Shutdown (1 - 120 Sec.)"),
                      twips(2880, 1620, 1335, 615));
    cmdBatt_D = button("cmdBatt_D", QStringLiteral("Datei ..."), twips(4500, 1680, 735, 495));
    for (int i = 0; i < 2; ++i) {
        Label1[i]->setProperty("index", i);
        Label1[i]->setWordWrap(true);
        shrinkToFit(Label1[i], Label1[i]->text());
    }

    chkShutdown =
        check("chkShutdown", QStringLiteral("Shutdown Signal erzeugen ?"), twips(240, 2640, 1935, 495), true);
    chkHintergrund = check("chkHintergrund", QStringLiteral("Überwachung im Hintergrund ?"),
                           twips(2160, 2640, 1695, 495), false);
    chkSignal = check("chkSignal", QStringLiteral("Warnton erzeugen ?"), twips(4080, 2640, 1215, 495), true);
    chkN_Meldung = check("chkN_Meldung", QStringLiteral("Meldung \"Netzausfall\" ausgeben ?"),
                         twips(240, 3360, 1335, 615), true);
    chkB_Meldung = check("chkB_Meldung", QStringLiteral("Meldung \"Geringe Restkapazität\" ausgeben ?"),
                         twips(2160, 3360, 1815, 615), true);

    lblVersion = label("lblVersion", QStringLiteral("Version:"), twips(240, 4440, 1335, 255));
    cmdVerw = button("cmdVerw", QStringLiteral("Verwerfen"), twips(2160, 4320, 1215, 495));
    cmdUeber = button("cmdUeber", kCaptionNormal, twips(4020, 4320, 1215, 495));

    Label2 = label("Label2", QStringLiteral("Shutdown-Software für DC-USV"), twips(0, 5040, 5475, 375));
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label2->setAutoFillBackground(true);
    QPalette companyColours = Label2->palette();
    companyColours.setColor(QPalette::Window, companyColours.color(QPalette::Highlight));
    companyColours.setColor(QPalette::WindowText, companyColours.color(QPalette::HighlightedText));
    Label2->setPalette(companyColours);
    QFont companyFont(QStringLiteral("MS Sans Serif"));
    companyFont.setPointSizeF(13.5);
    Label2->setFont(companyFont);

    kal::enterPressesFocusedButton(this);
    // The apply button's keys feed the expert access code, so Enter is a
    // typed character there and presses nothing.
    cmdUeber->setAutoDefault(false);

    // Tab order by the controls' tab index; the labels take no focus.
    QWidget* const order[] = {cboCom,       chkNetz,   txtNetz_verz, cmdNetz_D,      chkBatt,
                              txtBatt_verz, cmdBatt_D, chkShutdown,  chkHintergrund, chkN_Meldung,
                              chkSignal,    cmdVerw,   cmdUeber,     chkB_Meldung};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    tmrExpert = new QTimer(this);
    tmrExpert->setObjectName(QStringLiteral("tmrExpert"));
    tmrExpert->setInterval(200);
    tmrExpert->setTimerType(Qt::PreciseTimer);
    connect(tmrExpert, &QTimer::timeout, this, &Haupt::tmrExpert_Timer);

    tmrKAL_Start = new QTimer(this);
    tmrKAL_Start->setObjectName(QStringLiteral("tmrKAL_Start"));
    tmrKAL_Start->setInterval(1000);
    tmrKAL_Start->setSingleShot(true);
    tmrKAL_Start->setTimerType(Qt::PreciseTimer);
    connect(tmrKAL_Start, &QTimer::timeout, this, &Haupt::tmrKAL_Start_Timer);

    // Check boxes run their rule on every change of value, by the user or by code.
    // Two stored values other than 0 and 1 give the same rule result, so the
    // shown state changing is enough.
    connect(chkNetz, &QCheckBox::stateChanged, this, &Haupt::chkNetz_Click);
    connect(chkBatt, &QCheckBox::stateChanged, this, &Haupt::chkBatt_Click);
    connect(chkShutdown, &QCheckBox::stateChanged, this, &Haupt::chkShutdown_Click);
    connect(txtNetz_verz, &QLineEdit::textChanged, this,
            [this] { delayChange(txtNetz_verz, m_vars.intNetz_verz, kNetzMax); });
    connect(txtBatt_verz, &QLineEdit::textChanged, this,
            [this] { delayChange(txtBatt_verz, m_vars.intBatt_verz, kBattMax); });
    connect(cmdNetz_D, &QPushButton::clicked, this, &Haupt::cmdNetz_D_Click);
    connect(cmdBatt_D, &QPushButton::clicked, this, &Haupt::cmdBatt_D_Click);
    connect(cmdVerw, &QPushButton::clicked, this, &Haupt::cmdVerw_Click);
    // cmdUeber deliberately has no clicked() connection: only its mouse and key
    // rules act, so Space or Enter on it neither apply nor open anything.
    cmdUeber->installEventFilter(this);
    txtNetz_verz->installEventFilter(this);
    txtBatt_verz->installEventFilter(this);
    // The combo box or its line edit holds the focus, depending on the style.
    cboCom->installEventFilter(this);
    cboCom->lineEdit()->installEventFilter(this);
}

void Haupt::Form_Load()
{
    tmrExpert->start();
    show();

    const auto loaded = settingsfile::Load(m_services.programFolder, m_vars);
    m_saved = m_vars;

    // Each assignment runs the box's change rule, which brings the value into range.
    txtNetz_verz->setText(QString::number(m_vars.intNetz_verz));
    txtBatt_verz->setText(QString::number(m_vars.intBatt_verz));

    // Order matters: each rule sees the boxes after it still in their design state.
    chkNetz->setValue(m_vars.intNetz);
    chkBatt->setValue(m_vars.intBatt);
    chkShutdown->setValue(m_vars.intShutdown);
    chkN_Meldung->setValue(m_vars.intN_Meldung);
    chkB_Meldung->setValue(m_vars.intB_Meldung);
    chkHintergrund->setValue(m_vars.intHintergrund);

    for (int i = 0; i < 8; ++i)
        cboCom->addItem(QStringLiteral("Com") + QString::number(i + 1));
    cboCom->setEditText(QStringLiteral("Com") + QString::number(m_vars.intCom).right(1));

    chkSignal->setValue(m_vars.intSignal);
    lblVersion->setText(kal::versionLabel());
    shrinkToFit(lblVersion, lblVersion->text());
    cboCom->setFocus(Qt::OtherFocusReason);

    if (!loaded.ok) {
        hauptevents::settingsUnreadable(eventLog(), iniPath(), loaded);
        QString text = QStringLiteral("Die Einstellungen konnten nicht gelesen werden.");
        if (!loaded.error.empty())
            text += QLatin1Char('\n') + QString::fromStdString(loaded.error);
        m_services.boxes.show(this, text, QStringLiteral("Fehler"), MessageBoxes::Critical);
    }
}

// The rules compare values, not the shown state: a stored 2 counts as on where
// the test is "not 0" and as off where it is "is 1".
void Haupt::chkNetz_Click()
{
    if (chkNetz->value() == 0) {
        chkBatt->setValue(1);
        txtNetz_verz->setEnabled(false);
        cmdNetz_D->setEnabled(false);
    } else {
        cmdNetz_D->setEnabled(true);
        if (chkShutdown->value() == 1)
            txtNetz_verz->setEnabled(true);
    }
}

void Haupt::chkBatt_Click()
{
    if (chkBatt->value() == 0) {
        chkNetz->setValue(1);
        txtBatt_verz->setEnabled(false);
        cmdBatt_D->setEnabled(false);
    } else {
        cmdBatt_D->setEnabled(true);
        if (chkShutdown->value() == 1)
            txtBatt_verz->setEnabled(true);
    }
}

void Haupt::chkShutdown_Click()
{
    if (chkShutdown->value() == 0) {
        txtNetz_verz->setEnabled(false);
        txtBatt_verz->setEnabled(false);
        chkHintergrund->setEnabled(false);
        chkHintergrund->setValue(0);
    }
    if (chkShutdown->value() == 1) {
        chkHintergrund->setEnabled(true);
        if (chkNetz->value() == 1)
            txtNetz_verz->setEnabled(true);
        if (chkBatt->value() == 1)
            txtBatt_verz->setEnabled(true);
    }
}

void Haupt::delayChange(QLineEdit* box, int16_t& v, int16_t upper)
{
    const QString text = box->text();
    if (text.isEmpty()) {
        v = 1; // an emptied box counts as 1 and stays empty until it loses the focus
        return;
    }
    // QLocale() is the user's locale unless a test set another default. A number
    // beyond 16 bits (pasted) lands on the nearest limit.
    if (const auto n = kal::parseRoundedInt16(text, 1, upper, QLocale()))
        v = *n;
    v = std::clamp<int16_t>(v, 1, upper);
    const QString shown = QString::number(v);
    if (text != shown)
        box->setText(shown);
}

void Haupt::delayLostFocus(QLineEdit* box, int16_t v)
{
    const QString shown = QString::number(v);
    if (box->text() != shown)
        box->setText(shown);
}

void Haupt::cboCom_LostFocus()
{
    const QString lower = cboCom->currentText().toLower();
    for (int i = 1; i <= 8; ++i) {
        if (lower == QStringLiteral("com") + QString::number(i))
            return; // kept exactly as typed, "COM5" included
    }
    cboCom->setEditText(QStringLiteral("Com1"));
}

void Haupt::cmdNetz_D_Click()
{
    setEnabled(false);
    showOpened(m_services.forms.netzDatei(m_vars, this));
}

void Haupt::cmdBatt_D_Click()
{
    setEnabled(false);
    showOpened(m_services.forms.battDatei(m_vars, this, chkNetz));
}

void Haupt::showOpened(QWidget* form)
{
    m_openForm = form;
    if (!form)
        setEnabled(true); // nothing opened that could enable the form again
}

void Haupt::cmdVerw_Click()
{
    close();
}

void Haupt::ApplySettings()
{
    if (m_ending)
        return;

    m_vars.intNetz = chkNetz->value();
    m_vars.intBatt = chkBatt->value();
    m_vars.intShutdown = chkShutdown->value();
    m_vars.intN_Meldung = chkN_Meldung->value();
    m_vars.intB_Meldung = chkB_Meldung->value();
    m_vars.intHintergrund = chkHintergrund->value();

    // The port number is the last character of the port text when it is a digit.
    const QString port = cboCom->currentText();
    const QChar last = port.isEmpty() ? QChar() : port.back();
    m_vars.intCom = (last >= QLatin1Char('0') && last <= QLatin1Char('9')) ? last.unicode() - u'0' : 0;

    m_vars.intSignal = chkSignal->value();

    const auto saved = settingsfile::Save(m_services.programFolder, m_vars);
    if (!saved.ok()) {
        // Nothing is stopped or started: the running monitor keeps its settings
        // and the user keeps everything entered here. A restart already armed
        // by an earlier apply stays armed, since that monitor was asked to close.
        const QString reason = saved.error.empty()
                                   ? QStringLiteral("ZOZE.INI konnte nicht geschrieben werden.")
                                   : QString::fromStdString(saved.error);
        hauptevents::saveRefused(eventLog(), iniPath(), saved, reason);
        m_services.boxes.show(this, QStringLiteral("Die Einstellungen wurden nicht gespeichert.\n") + reason,
                              QStringLiteral("Fehler"), MessageBoxes::Critical);
        return;
    }
    hauptevents::settingsSaved(eventLog(), iniPath(), m_saved, m_vars);
    m_saved = m_vars;

    // Asked on every apply, also within the second: a monitor that came up
    // since the last request must not run beside the new one. Restarting the
    // delay keeps a full second between the last close request and the start.
    hauptevents::closeRequest(eventLog(), m_services.closer.requestClose());
    tmrKAL_Start->start();
}

void Haupt::tmrKAL_Start_Timer()
{
    if (m_ending)
        return;
    restartMonitor();
    close();
}

void Haupt::restartMonitor()
{
    m_ending = true;
    tmrKAL_Start->stop();
    // A form opened during the last second is discarded, so that the boxes
    // below have an enabled owner.
    if (m_openForm)
        m_openForm->close();
    setEnabled(true);

    const std::string& folder = m_services.programFolder;
    const std::string target = folder + (folder.ends_with('/') ? "" : "/") + kMonitorFile.toStdString();
    const QString shownTarget = QFile::decodeName(QByteArray::fromStdString(target));
    if (m_vars.intAuto_Verk == 1) {
        const bool written = CreateAutostartLink(target, QStringLiteral("DODAra"));
        hauptevents::autostart(eventLog(), written, QStringLiteral("DODAra"), shownTarget);
        if (!written)
            m_services.boxes.show(this, QStringLiteral("Verknüpfung konnte nicht erstellt werden."),
                                  QStringLiteral("Fehler"), MessageBoxes::Critical);
    }

    // By its name in the program folder, which becomes the current folder, so
    // the folder's name never has to pass through text. The settings are saved
    // and the old monitor is asked to close: a monitor that fails to start must
    // not go unnoticed.
    const bool started = m_services.launcher.startInFolder(folder, kMonitorFile, {kMinimizedOption});
    hauptevents::monitorLaunch(eventLog(), started, shownTarget);
    if (!started)
        m_services.boxes.show(this, shownTarget + QStringLiteral(" konnte nicht gestartet werden."),
                              QStringLiteral("Fehler"), MessageBoxes::Critical);
}

bool Haupt::CreateAutostartLink(const std::string& target, const QString& name)
{
    return m_services.autostart.create(name, target);
}

EventLog& Haupt::eventLog()
{
    static NullEventLog none;
    return m_services.log ? *m_services.log : none;
}

QString Haupt::iniPath() const
{
    return QDir(QFile::decodeName(QByteArray::fromStdString(m_services.programFolder)))
        .filePath(QLatin1String(settingsfile::kFileName));
}

void Haupt::closeEvent(QCloseEvent* event)
{
    if (!m_ending && tmrKAL_Start->isActive()) {
        // Closing within the second after an apply still restarts the monitor,
        // which has already been asked to close.
        restartMonitor();
    } else if (!m_ending && !isEnabled()) {
        // A secondary form is open; it decides when Haupt is usable again.
        event->ignore();
        return;
    }
    tmrExpert->stop();
    event->accept();
}

void Haupt::tmrExpert_Timer()
{
    if (intHalte_Zeit > 0) {
        --intHalte_Zeit;
        if (intHalte_Zeit == 1) {
            cmdUeber->setText(kCaptionExpert);
            strCode_Eingabe.clear();
        }
    }
    if (intCode_Zeit > 0) {
        --intCode_Zeit;
        if (intCode_Zeit == 1) {
            cmdUeber->setText(kCaptionNormal);
            strCode_Eingabe.clear();
        }
    }
}

void Haupt::cmdUeber_MouseDown(Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        intHalte_Zeit = kCountdownTicks;
}

void Haupt::cmdUeber_MouseUp(Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    if (intHalte_Zeit != 0) {
        ApplySettings();
    } else {
        cmdUeber->setText(kCaptionExpert);
        strCode_Eingabe.clear();
    }
    intCode_Zeit = kCountdownTicks;
}

void Haupt::cmdUeber_KeyPress(QChar key)
{
    if (cmdUeber->text() == kCaptionExpert)
        strCode_Eingabe += key;
    if (strCode_Eingabe == kAccessCode) {
        setEnabled(false);
        showOpened(m_services.forms.expert(m_vars, this));
    }
}

void Haupt::cmdUeber_LostFocus()
{
    cmdUeber->setText(kCaptionNormal);
    strCode_Eingabe.clear();
}

bool Haupt::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == cmdUeber) {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: // the second press of a double click
            cmdUeber_MouseDown(static_cast<QMouseEvent*>(event)->button());
            break;
        case QEvent::MouseButtonRelease:
            cmdUeber_MouseUp(static_cast<QMouseEvent*>(event)->button());
            break;
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Tab moves the focus and is no typed character.
            if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) {
                for (const QChar c : key->text())
                    cmdUeber_KeyPress(c);
            }
            break;
        }
        case QEvent::FocusOut:
            if (focusMovedWithin(this, cmdUeber))
                cmdUeber_LostFocus();
            break;
        default:
            break;
        }
    } else if (type == QEvent::FocusOut && focusMovedWithin(this, static_cast<QWidget*>(watched))) {
        if (watched == txtNetz_verz)
            delayLostFocus(txtNetz_verz, m_vars.intNetz_verz);
        else if (watched == txtBatt_verz)
            delayLostFocus(txtBatt_verz, m_vars.intBatt_verz);
        else if (watched == cboCom || watched == cboCom->lineEdit())
            cboCom_LostFocus();
    }
    return QWidget::eventFilter(watched, event);
}
