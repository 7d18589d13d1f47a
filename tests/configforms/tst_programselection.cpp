/*
 * Tests ProgramSelectionForm in its two kinds, Kind::Netz and Kind::Batt, where a program is
 * picked through a drive combo box, a folder list and a file list, a start delay is entered, and
 * the choice is written into a SettingsRecord. Tree builds a temporary folder tree whose folders
 * are handed to the form as drives, and its environment() gives the form the program folder, a
 * drive-list callback and FakeMessageBoxes that record any box the form shows. Form builds the
 * form, finds its controls by object name and calls load(), so each test starts from the state the
 * record describes. Tests also cover kal::driveOf and the openNetzDatei and openBattDatei entry
 * points.
 */
#include "drivelist.h"
#include "fakes.h"
#include "folderlists.h"
#include "formtestutil.h"
#include "programselectionform.h"
#include "secondaryforms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using Kind = ProgramSelectionForm::Kind;

namespace {

// Two fake drives (folders of a temp tree) and a third that does not exist:
//   drvA/prog/kal_ini               the program folder
//   drvA/rootfile, drvA/b.txt       files in a drive root, one without a dot
//   drvA/progs/run.sh, zeta.bin
//   drvA/Prüfung/x.sh, drvA/badΩ/y.sh, drvA/.local/bin/tool.sh
//   drvA/<name> folders whose full path is 126 or 127 bytes long
//   drvB/top.txt, drvB/other/o.sh
class Tree {
public:
    // Builds the tree inside a QTemporaryDir, which removes it again when the Tree is destroyed.
    // gone is listed as a drive but never created, so it serves as a drive that cannot be read.
    Tree()
    {
        // Cleaned so the paths built here compare equal to those the form reports.
        root = QDir::cleanPath(tmp.path());
        drvA = root + "/drvA";
        drvB = root + "/drvB";
        gone = root + "/gone";
        prog = drvA + "/prog";
        file("drvA/prog/kal_ini");
        file("drvA/rootfile");
        file("drvA/b.txt");
        file("drvA/progs/run.sh");
        file("drvA/progs/zeta.bin");
        file(QString::fromUtf8("drvA/Prüfung/x.sh"));
        file(QString::fromUtf8("drvA/badΩ/y.sh"));
        file(QString::fromUtf8("drvA/progs/Ωmega.sh"));
        // This file name and the next are used by refusesWhatCannotBeStored for the 126 and 127
        // byte limit on file names.
        file("drvA/progs/" + QString(122, 'f') + ".txt"); // 126 bytes
        file("drvA/progs/" + QString(123, 'f') + ".txt"); // 127 bytes
        file("drvA/.local/bin/tool.sh");
        file("drvB/top.txt");
        file("drvB/other/o.sh");
        // Folder name length chosen so drvA + "/" + name is exactly 126 UTF-8 bytes: if drvA is 40
        // bytes, free = 126 - 40 - 1 = 85, giving 40 + 1 + 85 = 126. long127 adds one more letter.
        const int free = 126 - int(drvA.toUtf8().size()) - 1;
        long126 = "drvA/" + QString(free, 'a');
        long127 = "drvA/" + QString(free + 1, 'a');
        // 126 bytes in Windows-1252, 127 in UTF-8.
        umlaut126 = "drvA/" + QString::fromUtf8("ü") + QString(free - 1, 'a');
        for (const QString& folder : {long126, long127, umlaut126})
            file(folder + "/p.sh");
    }

    // An empty rel gives root itself, which restoresTheStoredProgram relies on for the "!" row.
    QString path(const QString& rel) const { return rel.isEmpty() ? root : root + '/' + rel; }
    QStringList drives() const { return {drvA, drvB, gone}; }
    // An empty list means the default three drives; tests pass their own list to change which
    // folders count as mount points. The callback captures a copy, so it keeps returning the same
    // list however often the form asks.
    SelectionEnvironment environment(QStringList driveList = {}) const
    {
        if (driveList.isEmpty())
            driveList = drives();
        return {prog, [driveList] { return driveList; }, &boxes};
    }
    // Creates any missing parent folders, then an empty file; an open failure is recorded as a
    // test failure.
    void file(const QString& rel) const
    {
        const QString full = path(rel);
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    // Removed with all its contents when the Tree is destroyed.
    QTemporaryDir tmp;
    QString root, drvA, drvB, gone, prog;
    // mutable because environment(), a const method, hands the form a non-const pointer to it.
    mutable FakeMessageBoxes boxes; // what the forms report in boxes
    QString long126, long127, umlaut126;
};

// Only the two main delays are set; every other field keeps SettingsRecord's defaults, and each
// test sets the fields of the kind it tests.
SettingsRecord storedVars()
{
    SettingsRecord vars;
    vars.intNetz_verz = 60;
    vars.intBatt_verz = 15;
    return vars;
}

// A form of either kind with the controls the tests drive.
struct Form {
    // The switch and the delay box have different object names per kind; the other controls share
    // theirs. load() runs last, so every test sees the controls already filled from the record.
    Form(Kind kind, SettingsRecord& vars, QWidget* haupt, const QCheckBox* chkNetz, const Tree& tree,
         const QStringList& drives = {})
        : guard(new ProgramSelectionForm(kind, vars, haupt, chkNetz, tree.environment(drives)))
    {
        // guard holds a plain QWidget pointer; the cast recovers the type created in the
        // initializer above.
        form = static_cast<ProgramSelectionForm*>(guard.get());
        const bool batt = kind == Kind::Batt;
        sw = form->findChild<QCheckBox*>(batt ? "chkBatt_datei" : "chkNetz_datei");
        // Only battOnlyWithMainsFailure uses this, and only for Kind::Batt.
        battNetz = form->findChild<QCheckBox*>("chkBatt_Netz");
        delay = form->findChild<QLineEdit*>(batt ? "txtStart_Batt_Prg" : "txtStart_Netz_Prg");
        label = form->findChild<QLabel*>("Label1");
        drive = form->findChild<QComboBox*>("drvLaufwerk");
        dir = form->findChild<kal::FolderList*>("dirVerz");
        fil = form->findChild<kal::FileList*>("filDatei");
        pathBox = form->findChild<QLineEdit*>("txtPath");
        ueber = form->findChild<QPushButton*>("cmdUeber");
        verw = form->findChild<QPushButton*>("cmdVerw");
        form->load();
    }
    // Texts of the file list's entries in row order; tests check names with contains, so order
    // does not matter to them.
    QStringList files() const
    {
        QStringList names;
        for (int row = 0; row < fil->count(); ++row)
            names << fil->item(row)->text();
        return names;
    }

    // Declared first so it is built before the body runs; the raw pointers below all point into
    // the form it holds and are only valid while it does.
    FormGuard guard;
    ProgramSelectionForm* form;
    QCheckBox* sw;
    QCheckBox* battNetz;
    QLineEdit* delay;
    QLabel* label;
    QComboBox* drive;
    kal::FolderList* dir;
    kal::FileList* fil;
    QLineEdit* pathBox;
    QPushButton* ueber;
    QPushButton* verw;
};

} // namespace

class TestProgramSelection : public QObject {
    Q_OBJECT

private slots:
    // Runs before every data row, so rows using de_DE through LocaleScope cannot leave that locale
    // to the next row.
    void init() { QLocale::setDefault(QLocale::c()); }

    void driveOfAPath_data();
    void driveOfAPath();

    void restoresTheStoredProgram_data();
    void restoresTheStoredProgram();
    void switchEnablesTheFiveControls_data();
    void switchEnablesTheFiveControls();
    void openingFoldersSetsThePath();
    void singleClickRereadsTheFolder();
    void hiddenFoldersCanBeChosen();
    void choosingADrive_data();
    void choosingADrive();
    void folderOnAnotherMountPointMovesTheDriveList();
    void delayRules_data();
    void delayRules();
    void labelShowsTheBound_data();
    void labelShowsTheBound();
    void accept_data();
    void accept();
    void refusesWhatCannotBeStored_data();
    void refusesWhatCannotBeStored();
    void battOnlyWithMainsFailure_data();
    void battOnlyWithMainsFailure();
    void everyWayOfClosingEnablesHaupt_data();
    void everyWayOfClosingEnablesHaupt();
    void openedThroughTheContract();
    void programFolderNotUtf8StartsAtHome();
    void closesWhenHauptGoes();
};

// driveOf picks, among the given mount points, the longest one that holds the cleaned path as a
// whole segment prefix; "/" holds everything else. A relative, Windows-style or empty path has no
// drive and yields "".
void TestProgramSelection::driveOfAPath_data()
{
    QTest::addColumn<QStringList>("drives");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("drive");

    const QStringList mounts{"/", "/mnt/a", "/mnt/a/inner", "/media/usb"};
    QTest::newRow("the root holds what no other drive holds") << mounts << "/home/user/bin"
                                                              << "/";
    QTest::newRow("the longest mount point wins") << mounts << "/mnt/a/inner/x"
                                                  << "/mnt/a/inner";
    QTest::newRow("a mount point holds itself") << mounts << "/media/usb"
                                                << "/media/usb";
    // "/mnt/a" is not a prefix of "/mnt/ab/x" at a segment boundary, so only "/" holds it.
    QTest::newRow("a name sharing the prefix is another folder") << mounts << "/mnt/ab/x"
                                                                 << "/";
    // The path cleans to "/mnt/a/x", so "/mnt/a/inner" no longer matches and "/mnt/a" wins.
    QTest::newRow("dot segments are resolved first") << mounts << "/mnt/a/inner/../x"
                                                     << "/mnt/a";
    QTest::newRow("a relative path has no drive") << mounts << "mnt/a"
                                                  << "";
    QTest::newRow("a Windows path has no drive") << mounts << "C:\\Programme"
                                                 << "";
    QTest::newRow("an empty path has no drive") << mounts << ""
                                                << "";
    // With no "/" in the list, nothing holds /srv.
    QTest::newRow("without the root a foreign path has no drive") << QStringList{"/mnt/a"} << "/srv"
                                                                  << "";
}

void TestProgramSelection::driveOfAPath()
{
    QFETCH(QStringList, drives);
    QFETCH(QString, path);
    QFETCH(QString, drive);
    QCOMPARE(kal::driveOf(path, drives), drive);
}

// folder is the expected path of both the folder list and the file list, drive the combo's text,
// selected the selected file name, and pathBox the path box text. A stored folder that exists
// opens as is. A missing one falls back to the program folder when it lies on the program folder's
// drive, to the root of its own drive when that drive is readable, and to the program folder when
// the drive cannot be read or the path has none.
void TestProgramSelection::restoresTheStoredProgram_data()
{
    QTest::addColumn<QString>("stored"); // relative to the tree; "!" prefix: taken literally
    QTest::addColumn<QString>("storedFile");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("pathBox");

    QTest::newRow("file in a nested folder") << "drvA/progs"
                                             << "run.sh"
                                             << "drvA/progs"
                                             << "drvA"
                                             << "run.sh"
                                             << "drvA/progs/run.sh";
    QTest::newRow("file in the drive's root folder") << "drvA"
                                                     << "rootfile"
                                                     << "drvA"
                                                     << "drvA"
                                                     << "rootfile"
                                                     << "drvA/rootfile";
    QTest::newRow("folder on another drive") << "drvB/other"
                                             << "o.sh"
                                             << "drvB/other"
                                             << "drvB"
                                             << "o.sh"
                                             << "drvB/other/o.sh";
    // With the stored file missing, nothing is selected and the path box shows the folder with a
    // trailing "/" and no name.
    QTest::newRow("stored file gone: nothing selected") << "drvA/progs"
                                                        << "old.exe"
                                                        << "drvA/progs"
                                                        << "drvA"
                                                        << ""
                                                        << "drvA/progs/";
    QTest::newRow("stored folder with a trailing slash") << "drvA/progs/"
                                                         << "run.sh"
                                                         << "drvA/progs"
                                                         << "drvA"
                                                         << "run.sh"
                                                         << "drvA/progs/run.sh";
    // "!" alone stores an empty path; the fallback rows show the folder in the path box without a
    // trailing "/".
    QTest::newRow("empty stored folder: program folder") << "!"
                                                         << ""
                                                         << "drvA/prog"
                                                         << "drvA"
                                                         << ""
                                                         << "drvA/prog";
    QTest::newRow("missing folder on the current drive: program folder") << "drvA/gone"
                                                                         << "x.sh"
                                                                         << "drvA/prog"
                                                                         << "drvA"
                                                                         << ""
                                                                         << "drvA/prog";
    QTest::newRow("missing folder on another drive: that drive's root") << "drvB/gone"
                                                                        << "x.sh"
                                                                        << "drvB"
                                                                        << "drvB"
                                                                        << ""
                                                                        << "drvB";
    // gone is in the drive list but does not exist on disk.
    QTest::newRow("unreadable drive: program folder") << "gone/sub"
                                                      << "x.sh"
                                                      << "drvA/prog"
                                                      << "drvA"
                                                      << ""
                                                      << "drvA/prog";
    // driveOf gives no drive for a Windows path (see driveOfAPath), so the form uses the program
    // folder.
    QTest::newRow("Windows path from an old file: program folder") << "!C:\\Programme"
                                                                   << "x.exe"
                                                                   << "drvA/prog"
                                                                   << "drvA"
                                                                   << ""
                                                                   << "drvA/prog";
}

void TestProgramSelection::restoresTheStoredProgram()
{
    QFETCH(QString, stored);
    QFETCH(QString, storedFile);
    QFETCH(QString, folder);
    QFETCH(QString, drive);
    QFETCH(QString, selected);
    QFETCH(QString, pathBox);

    Tree tree;
    QWidget haupt;
    SettingsRecord vars = storedVars();
    vars.intNetz_Datei = 1;
    // A '!' prefix stores the rest verbatim; anything else is made absolute inside the tree.
    vars.strNetz_Path = (stored.startsWith('!') ? stored.mid(1) : tree.path(stored)).toStdString();
    vars.strNetz_File = storedFile.toStdString();
    const SettingsRecord before = vars;
    Form f(Kind::Netz, vars, &haupt, nullptr, tree);

    QCOMPARE(f.dir->path(), tree.path(folder));
    QCOMPARE(f.drive->currentText(), tree.path(drive));
    QCOMPARE(f.fil->path(), tree.path(folder));
    QCOMPARE(f.fil->fileName(), selected);
    QCOMPARE(f.pathBox->text(), tree.path(pathBox));
    // Loading alone must leave the record untouched.
    QCOMPARE(vars, before);
}

// Only a stored 1 counts as on; a stored 2 opens with the five controls disabled.
void TestProgramSelection::switchEnablesTheFiveControls_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("stored off") << 0 << false;
    QTest::newRow("stored on") << 1 << true;
    QTest::newRow("a stored 2 is not on") << 2 << false;
}

void TestProgramSelection::switchEnablesTheFiveControls()
{
    QFETCH(int, stored);
    QFETCH(bool, enabled);

    Tree tree;
    QWidget haupt;
    SettingsRecord vars = storedVars();
    vars.intNetz_Datei = int16_t(stored);
    vars.intStart_Netz_Prg = 20;
    vars.strNetz_Path = tree.path("drvA/progs").toStdString();
    vars.strNetz_File = "run.sh";
    Form f(Kind::Netz, vars, &haupt, nullptr, tree);
    // The five controls the switch turns on and off; the switch itself stays enabled either way.
    const QList<QWidget*> five{f.delay, f.drive, f.dir, f.fil, f.pathBox};
    const auto allEnabled = [&](bool on) {
        return std::all_of(five.begin(), five.end(), [on](QWidget* w) { return w->isEnabled() == on; });
    };
    QVERIFY(allEnabled(enabled));
    QVERIFY(f.sw->isEnabled());

    // Two clicks return to the starting state; each click must flip only the enabled state,
    // leaving the delay, the path text and the selected file as they were.
    for (int click = 0; click < 2; ++click) {
        clickBox(f.sw);
        enabled = !enabled;
        QVERIFY(allEnabled(enabled));
        // Contents stay as they are.
        QCOMPARE(f.delay->text(), QString("20"));
        QCOMPARE(f.pathBox->text(), tree.path("drvA/progs/run.sh"));
        QCOMPARE(f.fil->fileName(), QString("run.sh"));
    }
}

// Entries of the folder list include the folders above the current one; a double click opens one.
// After opening, the path box shows the folder followed by a single "/", ready for a file name,
// and a single click on a file adds its name.
void TestProgramSelection::openingFoldersSetsThePath()
{
    Tree tree;
    QWidget haupt;
    SettingsRecord vars = storedVars();
    vars.intNetz_Datei = 1;
    vars.strNetz_Path = tree.path("drvA/progs").toStdString();
    vars.strNetz_File = "run.sh";
    Form f(Kind::Netz, vars, &haupt, nullptr, tree);

    // Up through the parent chain to the drive's root: one "/" before the file name.
    clickRow(f.dir, f.dir->rowOf(tree.drvA), true);
    QCOMPARE(f.dir->path(), tree.drvA);
    QCOMPARE(f.pathBox->text(), tree.drvA + "/");
    // The file list then holds the root's own files; the subfolder progs is not listed as a file.
    QVERIFY(f.files().contains("rootfile"));
    QVERIFY(f.files().contains("b.txt"));
    QVERIFY(!f.files().contains("progs"));
    clickRow(f.fil, f.fil->rowOf("rootfile"));
    QCOMPARE(f.pathBox->text(), tree.drvA + "/rootfile");

    // Down into a subfolder: the folder with one trailing "/".
    clickRow(f.dir, f.dir->rowOf(tree.path("drvA/progs")), true);
    QCOMPARE(f.pathBox->text(), tree.path("drvA/progs/"));
    QCOMPARE(f.fil->path(), tree.path("drvA/progs"));

    // The file system root already ends with "/".
    clickRow(f.dir, f.dir->rowOf("/"), true);
    // "/" is offered as the top of the parent chain.
    QCOMPARE(f.dir->path(), QString("/"));
    QCOMPARE(f.pathBox->text(), QString("/"));
}

// new.sh is created after loading, so it is missing until the file list is read again.
void TestProgramSelection::singleClickRereadsTheFolder()
{
    Tree tree;
    QWidget haupt;
    SettingsRecord vars = storedVars();
    vars.intNetz_Datei = 1;
    vars.strNetz_Path = tree.path("drvA/progs").toStdString();
    vars.strNetz_File = "run.sh";
    Form f(Kind::Netz, vars, &haupt, nullptr, tree);
    tree.file("drvA/progs/new.sh");
    QVERIFY(!f.files().contains("new.sh"));

    // Selecting the parent entry does not open it.
    clickRow(f.dir, f.dir->rowOf(tree.drvA));
    // A single click only selects the parent entry: the folder stays the same, but the file list
    // is reread, so new.sh now appears; the selected file is cleared and the path box shows the
    // folder without a trailing "/".
    QCOMPARE(f.dir->path(), tree.path("drvA/progs"));
    QVERIFY(f.files().contains("new.sh"));
    QCOMPARE(f.fil->fileName(), QString());
    QCOMPARE(f.pathBox->text(), tree.path("drvA/progs"));
}

// Folders whose names start with a dot are listed, can be opened, and a file in them can be
// accepted and stored.
void TestProgramSelection::hiddenFoldersCanBeChosen()
{
    Tree tree;
    QWidget haupt;
    SettingsRecord vars = storedVars();
    vars.intNetz_Datei = 1;
    vars.strNetz_Path = tree.drvA.toStdString();
    Form f(Kind::Netz, vars, &haupt, nullptr, tree);

    clickRow(f.dir, f.dir->rowOf(tree.path("drvA/.local")), true);
    clickRow(f.dir, f.dir->rowOf(tree.path("drvA/.local/bin")), true);
    clickRow(f.fil, f.fil->rowOf("tool.sh"));
    f.ueber->click();
    QCOMPARE(QString::fromStdString(vars.strNetz_Path), tree.path("drvA/.local/bin"));
    QCOMPARE(vars.strNetz_File, std::string("tool.sh"));
}

// A readable drive opens at its root with "drvB/" in the path box. Choosing gone, which cannot be
// read, sets the combo back to drvA and leaves the folder, the file list and the path box as they
// were.
void TestProgramSelection::choosingADrive_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("pathBox");

    QTest::newRow("a readable drive opens its root") << "drvB"
                                                     << "drvB"
                                                     << "drvB"
                                                     << "drvB/";
    QTest::newRow("an unreadable drive returns to the drive of the folder") << "gone"
                                                                            << "drvA"
                                                                            << "drvA/progs"
                                                                            << "drvA/progs/run.sh";
}

void TestProgramSelection::choosingADrive()
{
    QFETCH(QString, chosen);
    QFETCH(QString, drive);
    QFETCH(QString, folder);
    QFETCH(QString, pathBox);

    Tree tree;
    QWidget haupt;
    SettingsRecord vars = storedVars();
    vars.intNetz_Datei = 1;
    vars.strNetz_Path = tree.path("drvA/progs").toStdString();
    vars.strNetz_File = "run.sh";
    Form f(Kind::Netz, vars, &haupt, nullptr, tree);

    // Changes the combo through its current index, which emits currentIndexChanged as a pick from
    // the list would.
    f.drive->setCurrentIndex(f.drive->findText(tree.path(chosen)));
    QCOMPARE(f.drive->currentText(), tree.path(drive));
    QCOMPARE(f.dir->path(), tree.path(folder));
    QCOMPARE(f.fil->path(), tree.path(folder));
    QCOMPARE(f.pathBox->text(), tree.path(pathBox));
}

// The nested mount is passed as a drive of its own, so opening it must switch the combo to it, the
// longest matching mount point. Going up must land in drvA/x with drvA selected, not at drvA's
// root.
void TestProgramSelection::folderOnAnotherMountPointMovesTheDriveList()
{
    Tree tree;
    tree.file("drvA/x/mnt/m.sh");
    const QString mount = tree.path("drvA/x/mnt");
    QWidget haupt;
    SettingsRecord vars = storedVars();
    vars.intNetz_Datei = 1;
    vars.strNetz_Path = tree.path("drvA/x").toStdString();
    Form f(Kind::Netz, vars, &haupt, nullptr, tree, {tree.drvA, mount});

    clickRow(f.dir, f.dir->rowOf(mount), true);
    QCOMPARE(f.drive->currentText(), mount);
    QCOMPARE(f.dir->path(), mount);
    // Going up lands in the parent folder, not in the root of the outer drive.
    clickRow(f.dir, f.dir->rowOf(tree.path("drvA/x")), true);
    QCOMPARE(f.drive->currentText(), tree.drvA);
    QCOMPARE(f.dir->path(), tree.path("drvA/x"));
    QCOMPARE(f.pathBox->text(), tree.path("drvA/x/"));
}

// mainDelay sets the delay of the chosen kind, stored the start delay it loads. While editing, the
// box keeps the delay within 0 to 300, rounding half to even, and brings back the previous value
// for text that is not a number. The bound mainDelay - 5 applies only when the focus leaves: with
// 60, 100 stays until then and becomes 55. With 3 the bound is -2, so any delay becomes 0.
void TestProgramSelection::delayRules_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("mainDelay");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("entry"); // "keys:" typed, "=" untouched, otherwise pasted
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("afterFocusLoss");

    QTest::newRow("letters bring back the previous value") << "C" << 60 << 20 << "20x"
                                                           << "20"
                                                           << "20";
    QTest::newRow("typed letter brings back the previous value") << "C" << 60 << 20 << "keys:x"
                                                                 << "20"
                                                                 << "20";
    QTest::newRow("-5 becomes 0") << "C" << 60 << 20 << "-5"
                                  << "0"
                                  << "0";
    QTest::newRow("450 becomes 300") << "C" << 600 << 20 << "450"
                                     << "300"
                                     << "300";
    QTest::newRow("typing 450 stops at 300") << "C" << 600 << 0 << "keys:450"
                                             << "300"
                                             << "300";
    // Values beyond the int range are clamped like any other: 40000 and 1e9 give 300, -40000 gives
    // 0.
    QTest::newRow("pasted 40000 counts as the upper limit") << "C" << 600 << 20 << "40000"
                                                            << "300"
                                                            << "300";
    QTest::newRow("pasted -40000 counts as 0") << "C" << 600 << 20 << "-40000"
                                               << "0"
                                               << "0";
    QTest::newRow("pasted 1e9 counts as the upper limit") << "C" << 600 << 20 << "1e9"
                                                          << "300"
                                                          << "300";
    QTest::newRow("2.5 ties to even 2") << "C" << 60 << 20 << "2.5"
                                        << "2"
                                        << "2";
    QTest::newRow("3.5 ties to even 4") << "C" << 60 << 20 << "3.5"
                                        << "4"
                                        << "4";
    QTest::newRow("German 2,5 ties to even 2") << "de_DE" << 60 << 20 << "2,5"
                                               << "2"
                                               << "2";
    // An emptied box is allowed while editing; intPrg_Verz reads it as 0 and leaving the box
    // writes 0.
    QTest::newRow("emptied box shows 0 after losing the focus") << "C" << 60 << 20 << ""
                                                                << ""
                                                                << "0";
    QTest::newRow("main delay 60 bounds 100 to 55") << "C" << 60 << 20 << "100"
                                                    << "100"
                                                    << "55";
    QTest::newRow("the bound itself stays") << "C" << 60 << 20 << "55"
                                            << "55"
                                            << "55";
    QTest::newRow("main delay 3 turns any delay into 0") << "C" << 3 << 20 << "10"
                                                         << "10"
                                                         << "0";
    QTest::newRow("main delay 3 turns an emptied box into 0") << "C" << 3 << 20 << ""
                                                              << ""
                                                              << "0";
    // With 600 the bound is 595, above 300, so 300 stays the limit.
    QTest::newRow("main delay above 305: the box still stops at 300") << "C" << 600 << 20 << "350"
                                                                      << "300"
                                                                      << "300";
    // Stored delays go through the same rules: 100 is shown until the focus leaves, 400 is shown
    // as 300 and -7 as 0.
    QTest::newRow("stored delay above the bound is kept until the focus leaves") << "C" << 60 << 100 << "="
                                                                                 << "100"
                                                                                 << "55";
    QTest::newRow("stored delay above 300 is shown as 300") << "C" << 600 << 400 << "="
                                                            << "300"
                                                            << "300";
    QTest::newRow("stored negative delay is shown as 0") << "C" << 600 << -7 << "="
                                                         << "0"
                                                         << "0";
}

void TestProgramSelection::delayRules()
{
    QFETCH(QString, locale);
    QFETCH(int, mainDelay);
    QFETCH(int, stored);
    QFETCH(QString, entry);
    QFETCH(QString, shown);
    QFETCH(QString, afterFocusLoss);
    LocaleScope scope{QLocale(locale)};

    Tree tree;
    QWidget haupt;
    // Every row runs for both kinds with the same tree and haupt; each Form is destroyed at the
    // end of its pass.
    for (Kind kind : {Kind::Netz, Kind::Batt}) {
        SettingsRecord vars = storedVars();
        vars.intNetz_Datei = vars.intBatt_Datei = 1;
        vars.intNetz_verz = vars.intBatt_verz = int16_t(mainDelay);
        vars.intStart_Netz_Prg = vars.intStart_Batt_Prg = int16_t(stored);
        Form f(kind, vars, &haupt, nullptr, tree);
        // The form must be the active window so that moving the focus away later delivers the
        // focus-out that applies the bound.
        QVERIFY(activate(f.form));
        f.delay->setFocus();
        if (entry.startsWith("keys:")) {
            // Puts the caret after the loaded text, so typed keys append to it: "20" then "x".
            f.delay->end(false);
            QTest::keyClicks(f.delay, entry.mid(5));
        } else if (entry != "=") {
            f.delay->setText(entry);
        }
        QCOMPARE(f.delay->text(), shown);
        // intPrg_Verz follows the box at once and reads an empty box as 0.
        QCOMPARE(QString::number(f.form->intPrg_Verz()), shown.isEmpty() ? QString("0") : shown);

        // Moving the focus to cmdVerw is what applies the bound.
        f.verw->setFocus();
        QCOMPARE(f.delay->text(), afterFocusLoss);
        QCOMPARE(QString::number(f.form->intPrg_Verz()), afterFocusLoss);
    }
}

// The caption ends with "(0 - bound)", where bound is the main delay minus 5 without any clamping:
// 60 → 55, 3 → -2, 600 → 595, and for Kind::Batt 15 → 10.
void TestProgramSelection::labelShowsTheBound_data()
{
    QTest::addColumn<bool>("batt");
    QTest::addColumn<int>("mainDelay");
    QTest::addColumn<QString>("caption");

    QTest::newRow("mains failure, 60") << false << 60 << "Verzögerungszeit nach Netzausfall (0 - 55)";
    QTest::newRow("mains failure, 3 gives a negative bound")
        << false << 3 << "Verzögerungszeit nach Netzausfall (0 - -2)";
    QTest::newRow("mains failure, 600 shows more than 300")
        << false << 600 << "Verzögerungszeit nach Netzausfall (0 - 595)";
    QTest::newRow("low capacity, 15")
        << true << 15 << "Verzögerungszeit nach Signal \"Geringe Restkapazität\" (0 - 10)";
}

void TestProgramSelection::labelShowsTheBound()
{
    QFETCH(bool, batt);
    QFETCH(int, mainDelay);
    QFETCH(QString, caption);

    Tree tree;
    QWidget haupt;
    SettingsRecord vars = storedVars();
    (batt ? vars.intBatt_verz : vars.intNetz_verz) = int16_t(mainDelay);
    Form f(batt ? Kind::Batt : Kind::Netz, vars, &haupt, nullptr, tree);
    QCOMPARE(f.label->text(), caption);
}

// With the switch on, a file must be selected before accept writes anything; with it off, accept
// writes with an empty file name. A name without a dot counts as a file.
void TestProgramSelection::accept_data()
{
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<QString>("clickedFile");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("switch on, no file: notice, nothing written") << true << "" << false;
    QTest::newRow("switch off, no file: written with an empty name") << false << "" << true;
    QTest::newRow("switch on with a file: written") << true << "zeta.bin" << true;
    QTest::newRow("file without a dot can be chosen") << true << "rootfile" << true;
}

void TestProgramSelection::accept()
{
    QFETCH(bool, switchOn);
    QFETCH(QString, clickedFile);
    QFETCH(bool, accepted);

    Tree tree;
    QWidget haupt;
    haupt.setEnabled(false);
    SettingsRecord vars = storedVars();
    vars.intNetz_Datei = switchOn ? 1 : 0;
    vars.intStart_Netz_Prg = 12;
    // rootfile lies in drvA, the other files in drvA/progs.
    const QString folder = tree.path(clickedFile == "rootfile" ? "drvA" : "drvA/progs");
    vars.strNetz_Path = folder.toStdString();
    // none.sh does not exist in the tree, so after loading no file is selected and the path box
    // shows the folder with a trailing "/".
    vars.strNetz_File = "none.sh";
    const SettingsRecord before = vars;
    Form f(Kind::Netz, vars, &haupt, nullptr, tree);
    if (!clickedFile.isEmpty())
        clickRow(f.fil, f.fil->rowOf(clickedFile));
    // With no file clicked this is just the folder followed by "/".
    QCOMPARE(f.pathBox->text(), folder + '/' + clickedFile);
    QTest::mouseClick(f.ueber, Qt::LeftButton);

    if (!accepted) {
        // The notice replaces the path box text, and the form stays open with the record
        // unchanged.
        QCOMPARE(f.pathBox->text(), QString("Bitte wählen Sie ein File aus !"));
        QCOMPARE(vars, before);
        QVERIFY(f.form->isVisible());
        QVERIFY(!haupt.isEnabled());
        // Choosing a file replaces the notice by the path.
        clickRow(f.fil, f.fil->rowOf("run.sh"));
        QCOMPARE(f.pathBox->text(), folder + "/run.sh");
        return;
    }
    SettingsRecord expected = before;
    // The folder and file name are written even when the name is empty, as in the switch-off row.
    expected.strNetz_Path = folder.toStdString();
    expected.strNetz_File = clickedFile.toStdString();
    QCOMPARE(vars, expected);
    QVERIFY(!f.form->isVisible());
    QVERIFY(haupt.isEnabled());
}

// Folder paths and file names must each fit in 126 bytes when encoded in Windows-1252 and hold
// only characters that encoding has. The folder checks also apply with the switch off; there the
// file column is empty.
void TestProgramSelection::refusesWhatCannotBeStored_data()
{
    QTest::addColumn<QString>("folder"); // member of Tree or a path relative to it
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("notice"); // empty: stored

    const QString tooLong = "Pfad zu lang (höchstens 126 Zeichen) – bitte anderen Ordner wählen";
    const QString badPath = "Pfad enthält Zeichen, die nicht gespeichert werden können";
    QTest::newRow("folder path of 126 bytes is stored") << "long126"
                                                        << "p.sh"
                                                        << "";
    QTest::newRow("folder path of 127 bytes is refused") << "long127"
                                                         << "p.sh" << tooLong;
    // ü takes one byte in Windows-1252, so this path counts as 126 bytes although it is 127 in
    // UTF-8.
    QTest::newRow("umlaut takes one byte in the file: 126 bytes are stored") << "umlaut126"
                                                                             << "p.sh"
                                                                             << "";
    QTest::newRow("folder with an umlaut is stored") << QString::fromUtf8("drvA/Prüfung") << "x.sh"
                                                     << "";
    QTest::newRow("folder with a character outside Windows-1252 is refused")
        << QString::fromUtf8("drvA/badΩ") << "y.sh" << badPath;
    QTest::newRow("file name with a character outside Windows-1252 is refused")
        << "drvA/progs" << QString::fromUtf8("Ωmega.sh")
        << "Dateiname enthält Zeichen, die nicht gespeichert werden können";
    QTest::newRow("file name of 126 bytes is stored") << "drvA/progs" << QString(122, 'f') + ".txt"
                                                      << "";
    QTest::newRow("file name of 127 bytes is refused")
        << "drvA/progs" << QString(123, 'f') + ".txt"
        << "Dateiname zu lang (höchstens 126 Zeichen) – bitte andere Datei wählen";
    QTest::newRow("switch off: an unstorable folder is still refused") << "long127"
                                                                       << "" << tooLong;
    QTest::newRow("switch off: a folder outside Windows-1252 is still refused")
        << QString::fromUtf8("drvA/badΩ") << "" << badPath;
}

void TestProgramSelection::refusesWhatCannotBeStored()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(QString, notice);

    Tree tree;
    // Maps the three Tree member names to the paths computed in Tree's constructor; anything else
    // is a path inside the tree.
    const QString rel = folder == "long126"     ? tree.long126
                        : folder == "long127"   ? tree.long127
                        : folder == "umlaut126" ? tree.umlaut126
                                                : folder;
    const QString full = tree.path(rel);
    QWidget haupt;
    haupt.setEnabled(false);
    SettingsRecord vars = storedVars();
    // An empty file column means a row with the switch off.
    vars.intNetz_Datei = file.isEmpty() ? 0 : 1;
    vars.strNetz_Path = tree.path("drvA/progs").toStdString();
    vars.strNetz_File = "run.sh";
    const SettingsRecord before = vars;
    Form f(Kind::Netz, vars, &haupt, nullptr, tree);

    // Opens the folder directly rather than through clicks; setPath returns whether the folder
    // could be opened.
    QVERIFY(f.dir->setPath(full));
    if (!file.isEmpty())
        clickRow(f.fil, f.fil->rowOf(file));
    QCOMPARE(f.fil->fileName(), file);
    f.ueber->click();

    if (notice.isEmpty()) {
        QCOMPARE(QString::fromStdString(vars.strNetz_Path), full);
        QCOMPARE(QString::fromStdString(vars.strNetz_File), file);
        QVERIFY(haupt.isEnabled());
    } else {
        QCOMPARE(f.pathBox->text(), notice);
        QCOMPARE(vars, before);
        QVERIFY(f.form->isVisible());
        QVERIFY(!haupt.isEnabled());
    }
    // With the switch off the path box is greyed out: the reason shows in a box.
    const bool switchOn = !file.isEmpty();
    QCOMPARE(f.pathBox->isEnabled(), switchOn);
    if (notice.isEmpty() || switchOn) {
        QVERIFY(tree.boxes.shown.empty());
    } else {
        QCOMPARE(tree.boxes.texts(), QStringList{notice});
        QCOMPARE(tree.boxes.shown.front().title, QString("Fehler"));
        QCOMPARE(tree.boxes.shown.front().style, int(MessageBoxes::Critical));
    }
}

// chkNetz is the state of haupt's check box passed to the form; action is what the test does after
// loading. afterAction is intBatt_Netz_Datei right after that, atEnd after closing with cmdUeber
// when acceptAtEnd, else cmdVerw. chkBatt_Netz is enabled only when both the switch and chkNetz
// are checked. With chkNetz off, an on switch sets the field to 0 at once, and cmdVerw does not
// bring it back; cmdUeber writes the box's state again.
void TestProgramSelection::battOnlyWithMainsFailure_data()
{
    QTest::addColumn<bool>("chkNetz");
    QTest::addColumn<int>("storedSwitch");
    QTest::addColumn<int>("storedOnlyWithMains");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("boxEnabled");
    QTest::addColumn<bool>("boxChecked");
    QTest::addColumn<int>("afterAction");
    QTest::addColumn<bool>("acceptAtEnd");
    QTest::addColumn<int>("atEnd");

    QTest::newRow("switch on, chkNetz off: 0 at once, also when discarded")
        << false << 1 << 1 << "" << false << false << 0 << false << 0;
    QTest::newRow("switch on, chkNetz on: box enabled with its value")
        << true << 1 << 1 << "" << true << true << 1 << false << 1;
    QTest::newRow("switch off, chkNetz off: stored 1 shown checked and disabled")
        << false << 0 << 1 << "" << false << true << 1 << true << 1;
    QTest::newRow("chkNetz off: checking the switch sets 0, accept writes the box again")
        << false << 0 << 1 << "check switch" << false << true << 0 << true << 1;
    QTest::newRow("chkNetz off: checking the switch then discarding leaves 0")
        << false << 0 << 1 << "check switch" << false << true << 0 << false << 0;
    QTest::newRow("chkNetz on: checking the switch enables the box")
        << true << 0 << 0 << "check switch" << true << false << 0 << false << 0;
    QTest::newRow("chkNetz on: unchecking the switch disables the box, its value is written")
        << true << 1 << 1 << "uncheck switch" << false << true << 1 << true << 1;
    QTest::newRow("chkNetz on: the user unchecks the box")
        << true << 1 << 1 << "click box" << true << false << 1 << true << 0;
    // The form reads chkNetz when the switch is clicked, not only while loading: checking it after
    // load and then the switch enables chkBatt_Netz.
    QTest::newRow("chkNetz is read when the switch is clicked")
        << false << 0 << 1 << "chkNetz on, check switch" << true << true << 1 << true << 1;
}

void TestProgramSelection::battOnlyWithMainsFailure()
{
    QFETCH(bool, chkNetz);
    QFETCH(int, storedSwitch);
    QFETCH(int, storedOnlyWithMains);
    QFETCH(QString, action);
    QFETCH(bool, boxEnabled);
    QFETCH(bool, boxChecked);
    QFETCH(int, afterAction);
    QFETCH(bool, acceptAtEnd);
    QFETCH(int, atEnd);

    Tree tree;
    QWidget haupt;
    // The form reads this box's checked state; tests set it directly.
    QCheckBox hauptChkNetz;
    hauptChkNetz.setChecked(chkNetz);
    SettingsRecord vars = storedVars();
    vars.intBatt_Datei = int16_t(storedSwitch);
    vars.intBatt_Netz_Datei = int16_t(storedOnlyWithMains);
    vars.strBatt_Path = tree.path("drvA/progs").toStdString();
    vars.strBatt_File = "run.sh";
    Form f(Kind::Batt, vars, &haupt, &hauptChkNetz, tree);
    QVERIFY(f.battNetz);
    QCOMPARE(f.battNetz->text(), QString("Datei nur in Verbindung mit Netzausfall starten"));

    if (action.startsWith("chkNetz on"))
        hauptChkNetz.setChecked(true);
    // Matches "check switch", "uncheck switch" and "chkNetz on, check switch"; a single click
    // toggles whatever state the switch was loaded with.
    if (action.endsWith("check switch"))
        clickBox(f.sw);
    if (action == "click box")
        clickBox(f.battNetz);

    QCOMPARE(f.battNetz->isEnabled(), boxEnabled);
    QCOMPARE(f.battNetz->isChecked(), boxChecked);
    QCOMPARE(int(vars.intBatt_Netz_Datei), afterAction);

    (acceptAtEnd ? f.ueber : f.verw)->click();
    QVERIFY(!f.form->isVisible());
    QCOMPARE(int(vars.intBatt_Netz_Datei), atEnd);
    // Accept writes the switch as 1 or 0 from its box.
    if (acceptAtEnd)
        QCOMPARE(int(vars.intBatt_Datei), f.sw->isChecked() ? 1 : 0);
}

// Five ways of closing for each kind; addRow formats the kind's name into the row name.
void TestProgramSelection::everyWayOfClosingEnablesHaupt_data()
{
    QTest::addColumn<bool>("batt");
    QTest::addColumn<QString>("how");

    QTest::addColumn<QString>("press");

    for (bool batt : {false, true}) {
        const char* name = batt ? "Batt_Datei" : "Netz_Datei";
        QTest::addRow("%s: Übernehmen", name) << batt << "cmdUeber"
                                              << "click";
        QTest::addRow("%s: Return on the focused Übernehmen", name) << batt << "cmdUeber"
                                                                    << "Return";
        QTest::addRow("%s: Verwerfen", name) << batt << "cmdVerw"
                                             << "click";
        QTest::addRow("%s: keypad Enter on the focused Verwerfen", name) << batt << "cmdVerw"
                                                                         << "Enter";
        QTest::addRow("%s: close box", name) << batt << "close box"
                                             << "";
    }
}

void TestProgramSelection::everyWayOfClosingEnablesHaupt()
{
    QFETCH(bool, batt);
    QFETCH(QString, how);
    QFETCH(QString, press);

    Tree tree;
    QWidget haupt;
    haupt.setEnabled(false);
    QCheckBox hauptChkNetz;
    hauptChkNetz.setChecked(true);
    SettingsRecord vars = storedVars();
    vars.intNetz_Datei = vars.intBatt_Datei = 1;
    vars.intStart_Netz_Prg = vars.intStart_Batt_Prg = 5;
    vars.strNetz_Path = vars.strBatt_Path = tree.path("drvA/progs").toStdString();
    vars.strNetz_File = vars.strBatt_File = "run.sh";
    const SettingsRecord before = vars;
    // Held in a unique_ptr so the Form can be destroyed after the form has deleted itself; its
    // FormGuard then finds a null pointer and deletes nothing.
    auto f = std::make_unique<Form>(batt ? Kind::Batt : Kind::Netz, vars, &haupt, &hauptChkNetz, tree);
    QPointer<QWidget> form = f->form;
    // Two changes that only cmdUeber writes: the delay 9 and the file zeta.bin.
    f->delay->setText("9");
    clickRow(f->fil, f->fil->rowOf("zeta.bin"));

    if (how == "close box")
        form->close();
    else
        pressButton(form->findChild<QPushButton*>(how), press);

    QVERIFY(haupt.isEnabled());
    runDeferredDeletes();
    QVERIFY(form.isNull());
    // Destroyed only after the null check, so the form's own deletion is what the check sees.
    f.reset();
    SettingsRecord expected = before;
    if (how == "cmdUeber") {
        (batt ? expected.strBatt_File : expected.strNetz_File) = "zeta.bin";
        (batt ? expected.intStart_Batt_Prg : expected.intStart_Netz_Prg) = 9;
    }
    QCOMPARE(vars, expected);
}

// openNetzDatei and openBattDatei take the current folder as the program folder, so it is set to
// tree.prog while opening and restored right after; the path box must then show tree.prog. The
// netz form is closed before the batt form opens, and each must disable haupt while open and
// enable it on close.
void TestProgramSelection::openedThroughTheContract()
{
    Tree tree;
    const QString oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tree.prog));
    QWidget haupt;
    QCheckBox hauptChkNetz;
    SettingsRecord vars = storedVars();
    FakeMessageBoxes boxes;
    FormGuard netz(openNetzDatei(vars, &haupt, boxes));
    QVERIFY(QDir::setCurrent(oldCurrent));

    QVERIFY(!haupt.isEnabled());
    QCOMPARE(netz.get()->objectName(), QString("Netz_Datei"));
    QCOMPARE(netz.get()->windowTitle(), QString("RUDUzezava Initialisierung"));
    QCOMPARE(netz.get()->findChild<QCheckBox*>("chkNetz_datei")->text(),
             QString("Bei Netzausfall Datei ausführen"));
    QCOMPARE(netz.get()->findChild<QLineEdit*>("txtPath")->text(), tree.prog);
    // The real drive list is used here, which always holds "/".
    QVERIFY(netz.get()->findChild<QComboBox*>("drvLaufwerk")->findText("/") >= 0);
    QVERIFY(activate(netz.get()));
    auto* first = netz.get()->findChild<QWidget*>("chkNetz_datei");
    QCOMPARE(QApplication::focusWidget(), first);
    QCOMPARE(tabOrder(first), (QStringList{"chkNetz_datei", "txtStart_Netz_Prg", "drvLaufwerk", "dirVerz",
                                           "filDatei", "cmdVerw", "cmdUeber", "txtPath"}));
    netz.get()->close();
    QVERIFY(haupt.isEnabled());

    FormGuard batt(openBattDatei(vars, &haupt, &hauptChkNetz, boxes));
    QVERIFY(!haupt.isEnabled());
    QCOMPARE(batt.get()->objectName(), QString("Batt_Datei"));
    QCOMPARE(batt.get()->findChild<QCheckBox*>("chkBatt_datei")->text(),
             QString("Bei \"Geringer Restkapazität\"  Datei ausführen"));
    auto* battFirst = batt.get()->findChild<QWidget*>("chkBatt_datei");
    // The batt form's Tab order ends with chkBatt_Netz, the control the netz form lacks.
    QCOMPARE(tabOrder(battFirst).last(), QString("chkBatt_Netz"));
    batt.get()->close();
    QVERIFY(haupt.isEnabled());
}

// The current folder's name contains a byte that is not valid UTF-8; the form must then open at
// the home folder, a folder that exists, with that path in the path box.
void TestProgramSelection::programFolderNotUtf8StartsAtHome()
{
    Tree tree;
    // encodeName gives the local 8-bit bytes of the path; mkdir and chdir take the raw bytes so
    // the invalid byte reaches the file system unchanged.
    const QByteArray folder = QFile::encodeName(tree.prog) + "/kal\xff";
    QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    const QString oldCurrent = QDir::currentPath();
    QVERIFY(::chdir(folder.constData()) == 0);
    QWidget haupt;
    SettingsRecord vars = storedVars();
    FakeMessageBoxes boxes;
    FormGuard netz(openNetzDatei(vars, &haupt, boxes));
    // Restored before the folder is removed, so later tests do not run inside a deleted folder.
    QVERIFY(QDir::setCurrent(oldCurrent));
    ::rmdir(folder.constData()); // QTemporaryDir cannot remove a name it cannot spell

    // The lists show a folder that exists, so another one can be chosen from there.
    auto* dir = netz.get()->findChild<kal::FolderList*>("dirVerz");
    QCOMPARE(dir->path(), QDir::homePath());
    QCOMPARE(netz.get()->findChild<QLineEdit*>("txtPath")->text(), QDir::homePath());
}

// Destroying haupt, after its chkNetz, must close the form of either kind: at once it is deleted
// or hidden, and after the deferred deletes it must be gone.
void TestProgramSelection::closesWhenHauptGoes()
{
    Tree tree;
    for (Kind kind : {Kind::Netz, Kind::Batt}) {
        auto haupt = std::make_unique<QWidget>();
        auto chkNetz = std::make_unique<QCheckBox>();
        SettingsRecord vars = storedVars();
        vars.intBatt_Datei = 0;
        // Built directly rather than through Form, whose FormGuard would delete the form itself;
        // only the QPointer watches it, so only the form's own deletion can null it.
        QPointer<QWidget> form =
            new ProgramSelectionForm(kind, vars, haupt.get(), chkNetz.get(), tree.environment());
        static_cast<ProgramSelectionForm*>(form.data())->load();
        chkNetz.reset();
        haupt.reset();
        QVERIFY(form.isNull() || !form->isVisible());
        runDeferredDeletes();
        QVERIFY(form.isNull());
    }
}

// Called by main, which takes ownership of the returned object.
QObject* makeProgramSelectionTest()
{
    return new TestProgramSelection;
}

#include "tst_programselection.moc"
