// Hostile text pasted into every number box of kal_ini: whatever arrives, the
// box ends on a whole number within its limits and the settings hold that
// number; nothing crashes.
#include "hauptrig.h"
#include "secondaryforms.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTest>

namespace {

// A fixed seed gives the same text on every run. The length is counted in UTF-16 units, so a code
// point above U+FFFF adds two and the result can be one unit longer than count.
QString randomCodePoints(int count, quint32 seed)
{
    QRandomGenerator gen(seed);
    QString s;
    while (s.size() < count) {
        // The range starts at 1 to leave out NUL, which has a row of its own, and ends just past
        // the last code point U+10FFFF.
        char32_t cp = char32_t(gen.bounded(1, 0x110000));
        // Surrogate code points are skipped because fromUcs4 cannot build a character from them; a
        // lone surrogate has its own row.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        s += QString::fromUcs4(&cp, 1);
    }
    return s;
}

// Leaves the box the way a user does: the focus moves on.
bool leave(QLineEdit* edit, QWidget* next)
{
    // False when the box never had the focus, so the test fails instead of checking a box that saw
    // no focus change.
    if (!edit->hasFocus())
        return false;
    next->setFocus(Qt::TabFocusReason);
    // True only if the focus actually moved away; a box that refuses to give it up counts as a
    // failure.
    return !edit->hasFocus();
}

bool wholeNumberIn(const QString& text, int lo, int hi, int* value = nullptr)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (value)
        *value = v;
    // Comparing with QString::number(v) accepts only the canonical spelling of v, so text like
    // "042", "+5" or " 42" fails even where toInt would read it.
    return ok && v >= lo && v <= hi && QString::number(v) == text;
}

} // namespace

class TstRobustInputBoxes : public QObject {
    Q_OBJECT

private slots:
    // hostileText sets the default locale for each row; resetting it here keeps a de_DE row from
    // affecting the next test.
    void cleanup() { QLocale::setDefault(QLocale::c()); }
    void hostileText_data();
    void hostileText();
};

void TstRobustInputBoxes::hostileText_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");

    // The NUL is built from an array with an explicit length of three, because a string literal
    // would end at it.
    const char16_t nulInside[] = {u'4', u'\0', u'2'};
    const QList<QPair<const char*, QString>> texts = {
        {"64 KB of nines", QString(65536, QLatin1Char('9'))},
        {"1e400", QStringLiteral("1e400")},
        {"-1e400", QStringLiteral("-1e400")},
        {"nan", QStringLiteral("nan")},
        {"inf", QStringLiteral("inf")},
        {"infinity sign", QStringLiteral("\u221E")},
        {"Unicode minus sign", QStringLiteral("\u22125")},
        {"Arabic-Indic digits", QStringLiteral("\u0663\u0660")},
        {"fullwidth digits", QStringLiteral("\uFF13\uFF10")},
        {"right-to-left mark after a number", QStringLiteral("30\u200F")},
        {"left-to-right override around a number", QStringLiteral("\u202D42\u202C")},
        {"emoji", QStringLiteral("\U0001F50B")},
        {"NUL inside a number", QString::fromUtf16(nulInside, 3)},
        {"German thousands separators", QStringLiteral("1.000.000")},
        {"hexadecimal", QStringLiteral("0x1F")},
        {"blanks and a tab around a number", QStringLiteral(" \t42 ")},
        {"decimal comma with exponent", QStringLiteral("4,2e1")},
        {"lone surrogate", QString(QChar(0xD83D))},
        {"only a comma", QStringLiteral(",")},
        {"only a minus", QStringLiteral("-")},
        {"10000 random characters", randomCodePoints(10000, 4711)},
    };
    // Each of the 21 texts runs once under C and once under de_DE, where the comma is the decimal
    // sign and the dot groups thousands, which gives 42 rows.
    for (const char* locale : {"C", "de_DE"})
        for (const auto& t : texts)
            QTest::addRow("%s, %s", locale, t.first) << QString::fromLatin1(locale) << t.second;
}

void TstRobustInputBoxes::hostileText()
{
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale(locale));

    // The two delay boxes of the main form.
    HauptRig rig;
    // Records 1 and 2 hold the two delays under test, 60 and 20. Both start inside their limits,
    // so any later value out of range comes from the pasted text.
    rig.writeIni(IniImage().setInt(1, 60).setInt(2, 20).setInt(3, 1).setInt(4, 1).setInt(5, 1).bytes);
    Haupt& h = rig.load();
    QVERIFY(rig.activate());
    const struct {
        const char* box;
        int16_t* var;
        int hi;
    } delays[] = {{"txtNetz_verz", &h.vars().intNetz_verz, 600}, {"txtBatt_verz", &h.vars().intBatt_verz, 120}};
    for (const auto& d : delays) {
        QLineEdit* edit = rig.edit(d.box);
        edit->setFocus(Qt::TabFocusReason);
        edit->setText(text);
        // Checked right after setText and before the focus leaves, so the field must already be in
        // range while the box still shows the raw text.
        QVERIFY2(*d.var >= 1 && *d.var <= d.hi, d.box);
        QVERIFY(leave(edit, rig.combo()));
        int shown = 0;
        // Only the first 40 characters go into the failure message, which keeps the 64 KB and
        // 10000-character rows out of the log.
        QVERIFY2(wholeNumberIn(edit->text(), 1, d.hi, &shown), qPrintable(QString::fromLatin1(d.box) + ": " + edit->text().left(40)));
        // The settings hold exactly the number the box shows after it lost the focus.
        QCOMPARE(int(*d.var), shown);
    }

    // The pulse box of the expert form: refused, or a pulse of 2 to 31 s.
    QWidget owner;
    SettingsRecord vars;
    vars.intShut_Puls = 6;
    // A QPointer becomes null if the form deletes itself, which is why the form is checked again
    // before close().
    QPointer<QWidget> expert = openExpert(vars, &owner);
    QVERIFY(expert);
    auto* pulse = expert->findChild<QLineEdit*>(QStringLiteral("txtShut_Puls"));
    QVERIFY(pulse);
    pulse->setText(text);
    // After the click the pulse must be in 2 to 31 seconds. The start value of 6 lies inside that
    // range, so a refused text passes only if it leaves the field alone.
    QTest::mouseClick(expert->findChild<QPushButton*>(QStringLiteral("cmdUeber")), Qt::LeftButton);
    QVERIFY2(vars.intShut_Puls >= 2 && vars.intShut_Puls <= 31, qPrintable(QString::number(vars.intShut_Puls)));
    if (expert)
        expert->close();

    // The delay box of the mains-failure program form.
    SettingsRecord progVars;
    progVars.intNetz_verz = 60;
    progVars.intStart_Netz_Prg = 10;
    progVars.intNetz_Datei = 1; // the delay box takes input only then
    FakeMessageBoxes boxes;
    QPointer<QWidget> netz = openNetzDatei(progVars, &owner, boxes);
    QVERIFY(netz);
    QLineEdit* delay = nullptr;
    // The box is found by its name prefix; if several boxes matched, the loop would keep the last
    // one.
    for (QLineEdit* e : netz->findChildren<QLineEdit*>())
        if (e->objectName().startsWith(QLatin1String("txtStart")))
            delay = e;
    QVERIFY(delay && delay->isEnabled());
    // Focus can only be set in an active window, and leave() fails unless the box really has the
    // focus.
    QVERIFY(QTest::qWaitForWindowActive(netz));
    delay->setFocus(Qt::TabFocusReason);
    delay->setText(text);
    auto* other = netz->findChild<QPushButton*>(QStringLiteral("cmdVerw"));
    QVERIFY(other);
    QVERIFY(leave(delay, other));
    // The lower limit here is 0, not 1 as in the main form's delay boxes.
    QVERIFY2(wholeNumberIn(delay->text(), 0, 55), qPrintable(delay->text().left(40)));
    if (netz)
        netz->close();
}

QTEST_MAIN(TstRobustInputBoxes)
#include "tst_robust_inputboxes.moc"
