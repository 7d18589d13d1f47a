// Which settings differ between two records: what kal_ini's journal reports
// as changed by a save.
#include "settingschanges.h"

#include <QStringList>
#include <QTest>

namespace {

// Formats each change as its name, "(text)" for text fields, then before>after. For example,
// intCom going from 9 to 0 gives "intCom 9>0", and a text field going from empty to "a b" gives
// "strNetz_File(text) >a b". The name is read as Latin-1.
QStringList describe(const std::vector<settingsfile::SettingChange>& changes)
{
    QStringList out;
    for (const auto& c : changes)
        out << QStringLiteral("%1%2 %3>%4")
                   .arg(QLatin1String(c.name), c.isText ? QStringLiteral("(text)") : QString(),
                        QString::fromStdString(c.before), QString::fromStdString(c.after));
    return out;
}

} // namespace

class TestSettingsChanges : public QObject {
    Q_OBJECT
private slots:
    void equalRecordsHaveNoChange();
    void everyFieldOnceInFileOrder();
};

void TestSettingsChanges::equalRecordsHaveNoChange()
{
    // Some fields are non-zero, so an empty result shows that equal values, not default values,
    // give no change.
    SettingsRecord a;
    a.intNetz_verz = 60;
    a.strBatt_File = "halt";
    QVERIFY(settingsfile::changedSettings(a, a).empty());
}

void TestSettingsChanges::everyFieldOnceInFileOrder()
{
    // Every field differs, so a field missing from the table or listed twice shows.
    SettingsRecord after;
    // Each listed integer field gets its own value, 1 to 20 in list order, so every expected line
    // identifies exactly one field.
    int16_t n = 1;
    for (int16_t* f :
         {&after.intNetz_verz,  &after.intBatt_verz,       &after.intNetz,           &after.intBatt,
          &after.intShutdown,   &after.intN_Meldung,       &after.intB_Meldung,      &after.intHintergrund,
          &after.intCom,        &after.intSignal,          &after.intNetz_Datei,     &after.intStart_Netz_Prg,
          &after.intBatt_Datei, &after.intBatt_Netz_Datei, &after.intStart_Batt_Prg, &after.intAuto_Verk,
          &after.intForce_Shut, &after.intInvert_Shut,     &after.intShut_Puls,      &after.intBetrieb})
        *f = n++;
    // This overwrites the 20 the loop gave intBetrieb, so the output also shows a negative value
    // with its sign.
    after.intBetrieb = -2;
    after.strNetz_Path = "/opt/Übung";
    after.strNetz_File = "a b";
    after.strBatt_Path = "/x";
    after.strBatt_File = "y";

    // The four text fields fall between intSignal and intNetz_Datei and between intStart_Netz_Prg
    // and intBatt_Datei: the result follows the file's record order, not the order of the loop
    // above. Their before value is empty, hence "(text) >".
    QCOMPARE(describe(settingsfile::changedSettings(SettingsRecord{}, after)),
             QStringList({"intNetz_verz 0>1",
                          "intBatt_verz 0>2",
                          "intNetz 0>3",
                          "intBatt 0>4",
                          "intShutdown 0>5",
                          "intN_Meldung 0>6",
                          "intB_Meldung 0>7",
                          "intHintergrund 0>8",
                          "intCom 0>9",
                          "intSignal 0>10",
                          "strNetz_Path(text) >/opt/Übung",
                          "strNetz_File(text) >a b",
                          "intNetz_Datei 0>11",
                          "intStart_Netz_Prg 0>12",
                          "strBatt_Path(text) >/x",
                          "strBatt_File(text) >y",
                          "intBatt_Datei 0>13",
                          "intBatt_Netz_Datei 0>14",
                          "intStart_Batt_Prg 0>15",
                          "intAuto_Verk 0>16",
                          "intForce_Shut 0>17",
                          "intInvert_Shut 0>18",
                          "intShut_Puls 0>19",
                          "intBetrieb 0>-2"}));
    // Only what differs: the same record with one field back.
    SettingsRecord one = after;
    one.intCom = 0;
    // The first argument is the before record: going from after to one reports 9>0 and nothing
    // else.
    QCOMPARE(describe(settingsfile::changedSettings(after, one)), QStringList{"intCom 9>0"});
}

// Runs the tests without creating any application object.
QTEST_APPLESS_MAIN(TestSettingsChanges)
#include "tst_settingschanges.moc"
