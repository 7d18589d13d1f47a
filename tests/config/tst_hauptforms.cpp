// Haupt with the real secondary forms: they open as windows of their own that
// can be used while Haupt is disabled, and what they accept is what apply writes.
#include "hauptrig.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTest>

namespace {

// Only a visible top-level widget counts, so a form that was closed but not yet deleted is
// reported as absent; returns null when nothing matches.
QWidget* openWindow(const QString& name)
{
    for (auto* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible())
            return w;
    }
    return nullptr;
}

void settle()
{
    // Processes only pending deferred deletions, so widgets closed via deleteLater are gone before
    // the next check, while other posted events stay queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int16_t recordAt(const QByteArray& file, int record)
{
    // Records are 1-based and 128 bytes each, holding a little-endian int16 at their start; record
    // 20 reads bytes 2432 and 2433, and a file too short for both bytes yields 0.
    const int at = (record - 1) * 128;
    return file.size() < at + 2 ? 0 : int16_t(uint8_t(file[at]) | (uint8_t(file[at + 1]) << 8));
}

void openExpertByCode(HauptRig& rig)
{
    Haupt& h = *rig.haupt;
    h.cmdUeber_MouseDown(Qt::LeftButton);
    for (int i = 0; i < 20; ++i)
        h.tmrExpert_Timer();
    h.cmdUeber_MouseUp(Qt::LeftButton);
    for (const QChar c : QStringLiteral("3917"))
        h.cmdUeber_KeyPress(c);
}

} // namespace

class TestHauptForms : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs after every test function, so forms left open by a failing check are still deleted
    // before the next row.
    void cleanup() { settle(); }

    void formsAreUsableWhileHauptIsDisabled_data();
    void formsAreUsableWhileHauptIsDisabled();
    void expertAcceptedIsWrittenByApply_data();
    void expertAcceptedIsWrittenByApply();
};

void TestHauptForms::formsAreUsableWhileHauptIsDisabled_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("Expert") << "Expert";
    QTest::newRow("Netz_Datei") << "Netz_Datei";
    QTest::newRow("Batt_Datei") << "Batt_Datei";
}

void TestHauptForms::formsAreUsableWhileHauptIsDisabled()
{
    QFETCH(QString, form);
    HauptRig rig;
    rig.realForms = true;
    rig.writeIni(IniImage().setInt(1, 60).setInt(2, 15).setInt(3, 1).setInt(4, 1).setInt(5, 1).bytes);
    rig.load();

    if (form == QLatin1String("Expert"))
        openExpertByCode(rig);
    else
        QTest::mouseClick(rig.button(form == QLatin1String("Netz_Datei") ? "cmdNetz_D" : "cmdBatt_D"),
                          Qt::LeftButton);

    QWidget* w = openWindow(form);
    QVERIFY(w);
    QVERIFY(w->isWindow());
    // While a form is open Haupt is disabled, yet the form, being its own window, must stay
    // enabled.
    QVERIFY(!rig.haupt->isEnabled());
    QVERIFY2(w->isEnabled(), "a form owned by the disabled Haupt could not be used");

    w->close(); // the close box discards
    // Haupt is only expected to be enabled again after the deferred deletion has run.
    settle();
    QVERIFY(rig.haupt->isEnabled());
    QVERIFY(rig.haupt->isVisible());
}

void TestHauptForms::expertAcceptedIsWrittenByApply_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted: written") << true;
    QTest::newRow("discarded: the loaded values are written") << false;
}

void TestHauptForms::expertAcceptedIsWrittenByApply()
{
    QFETCH(bool, accept);
    HauptRig rig;
    rig.realForms = true;
    rig.writeIni(IniImage().setInt(1, 60).setInt(2, 15).setInt(3, 1).setInt(23, 6).setInt(24, 1).bytes);
    rig.load();
    openExpertByCode(rig);
    QWidget* expert = openWindow(QStringLiteral("Expert"));
    QVERIFY(expert);

    // The image leaves record 20 at 0 and sets record 24 to 1; after toggling both boxes,
    // accepting expects 1 and 2 there, discarding the loaded 0 and 1.
    QTest::mouseClick(expert->findChild<QCheckBox*>(QStringLiteral("chkAuto_Verk")), Qt::LeftButton);
    QTest::mouseClick(expert->findChild<QCheckBox*>(QStringLiteral("chkBetrieb2")), Qt::LeftButton);
    if (accept)
        QTest::mouseClick(expert->findChild<QPushButton*>(QStringLiteral("cmdUeber")), Qt::LeftButton);
    else
        QTest::mouseClick(expert->findChild<QPushButton*>(QStringLiteral("cmdVerw")), Qt::LeftButton);
    settle();
    QVERIFY(!openWindow(QStringLiteral("Expert")));
    QVERIFY(rig.haupt->isEnabled());

    rig.haupt->ApplySettings();
    // One native start is expected either way; an autostart entry only when accepted.
    rig.haupt->tmrKAL_Start_Timer();
    const QByteArray file = rig.readIni();
    QCOMPARE(recordAt(file, 20), int16_t(accept ? 1 : 0));
    QCOMPARE(recordAt(file, 24), int16_t(accept ? 2 : 1));
    QCOMPARE(int(rig.autostart.created.size()), accept ? 1 : 0);
    QCOMPARE(int(rig.launcher.nativeStarts.size()), 1);
}

QTEST_MAIN(TestHauptForms)
#include "tst_hauptforms.moc"
