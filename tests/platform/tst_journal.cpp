// The journal writer: the entry it sends, that a journal that does not read
// never holds the program up, and, where a journal runs, what journalctl reads
// back. platform.journal_private runs the last two cases against a private
// systemd-journald of their own.
#include "eventlog_journal.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <csignal>
#include <unistd.h>

namespace {

// Native socket of systemd-journald; when it is missing, realJournal skips because no journal runs
// here.
const char kSocket[] = "/run/systemd/journal/socket";

// A sink that holds every sender in it until released, like a journald that
// has stopped reading.
struct Gate {
    // Guards every field below; the sink thread and the test thread both use them.
    std::mutex mutex;
    std::condition_variable changed;
    // Stays false until release(); while it is false, every sink call waits.
    bool open = false;
    // Counts the sink calls that have arrived, raised before they start waiting, so waitEntered
    // can tell that the sender is now stuck.
    int entered = 0;
    // Entries that have passed the gate, in the order they passed.
    std::vector<std::vector<QByteArray>> sent;

    // The lambda holds its own shared_ptr, so the Gate outlives a sender thread that is still
    // blocked after the test's scope has ended; it returns 0 once the entry is stored.
    JournalEventLog::Sink sink(const std::shared_ptr<Gate>& self)
    {
        return [self](const std::vector<QByteArray>& entry) {
            std::unique_lock lock(self->mutex);
            ++self->entered;
            // Notifying before the wait wakes waitEntered; the wait then gives up the mutex so
            // that release() can take it.
            self->changed.notify_all();
            self->changed.wait(lock, [&] { return self->open; });
            self->sent.push_back(entry);
            return 0;
        };
    }
    // Once open, later sink calls pass without waiting, so a test that releases first never
    // blocks.
    void release()
    {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void waitEntered()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered > 0; });
    }
};

// Matching on name plus '=' keeps "MESSAGE" from matching "MESSAGE_ID=..."; the first match wins,
// and a missing field gives an empty array.
QByteArray value(const std::vector<QByteArray>& entry, const QByteArray& name)
{
    for (const QByteArray& item : entry) {
        if (item.startsWith(name + '='))
            return item.mid(name.size() + 1);
    }
    return {};
}

// Entries carrying FIELD=marker, as journalctl prints them; empty while it finds none.
QList<QJsonObject> readBack(const QByteArray& field, const QString& marker)
{
    // --output=json prints one JSON object per line; if journalctl takes more than 10 s, the
    // result is empty and callers simply poll again.
    QProcess journalctl;
    journalctl.start(QStringLiteral("journalctl"),
                     {QStringLiteral("--output=json"), QStringLiteral("--no-pager"),
                      QString::fromLatin1(field) + QLatin1Char('=') + marker});
    QList<QJsonObject> out;
    if (!journalctl.waitForFinished(10000))
        return out;
    for (const QByteArray& line : journalctl.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    }
    return out;
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT
private slots:
    void catalogIsTheReadmesTable();
    void entry_data();
    void entry();
    void sendsEveryEventInOrder();
    void neverWaitsForAJournalThatDoesNotRead();
    void endsWithoutWaitingForAStuckJournal();
    void realJournal();
    void stoppedJournald();
};

// Administrators filter by these ids: the README's table must be the catalog,
// and no id may serve two kinds.
void TestJournal::catalogIsTheReadmesTable()
{
    // Indexed by the numeric syslog priority, 2 for crit up to 6 for info; 0 and 1 have no word,
    // so a kind at those priorities could never match a README row.
    const char* const priorityWord[] = {"", "", "crit", "err", "warning", "notice", "info"};
    QStringList catalog;
    QSet<QString> ids;
    for (const EventKindInfo& info : kEventCatalog) {
        const QString id = QLatin1String(info.messageId);
        // Each id has to be 32 lower-case hex digits, the form of a journal MESSAGE_ID; the id's
        // kind name is the failure message.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch(), info.name);
        QVERIFY2(!ids.contains(id), info.name);
        ids.insert(id);
        catalog << QStringLiteral("%1 %2 %3")
                       .arg(QLatin1String(info.name), id, QLatin1String(priorityWord[int(info.priority)]));
    }

    // The README path comes from the KAL_README macro.
    QFile readme(QStringLiteral(KAL_README));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    // Table rows such as "| `name` | `id` | word |" are reduced to "name id word"; lines of any
    // other shape are ignored, and the comparison is ordered, so the table must list the kinds in
    // catalog order.
    const QRegularExpression row(QStringLiteral("^\\| `([a-z-]+)` \\| `([0-9a-f]+)` \\| (\\w+) \\|"),
                                 QRegularExpression::MultilineOption);
    QStringList listed;
    for (auto it = row.globalMatch(QString::fromUtf8(readme.readAll())); it.hasNext();) {
        const auto m = it.next();
        listed << m.captured(1) + QLatin1Char(' ') + m.captured(2) + QLatin1Char(' ') + m.captured(3);
    }
    QCOMPARE(listed, catalog);
}

void TestJournal::entry_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("sentAs");
    QTest::newRow("upper case kept") << QByteArray("SECONDS_LEFT") << QByteArray("SECONDS_LEFT");
    QTest::newRow("lower case raised") << QByteArray("port") << QByteArray("PORT");
    QTest::newRow("blank and dash become _") << QByteArray("line-level x") << QByteArray("LINE_LEVEL_X");
    // journald keeps fields that start with _ for values it sets itself, so the sender's field
    // gets an F prefix.
    QTest::newRow("leading _ would claim a trusted field") << QByteArray("_PID") << QByteArray("F_PID");
    // Journal field names may not start with a digit, so an F prefix is added here as well.
    QTest::newRow("leading digit") << QByteArray("2ND") << QByteArray("F2ND");
}

void TestJournal::entry()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, sentAs);
    // entry() builds the fields without sending them; the value with a newline and non-ASCII
    // letters is expected raw in UTF-8, after a fixed head of MESSAGE_ID, PRIORITY,
    // SYSLOG_IDENTIFIER and MESSAGE, with the extra fields following in the order given.
    const auto e = JournalEventLog::entry(
        "kal_con", EventKind::MainsFailureBegan, QStringLiteral("Netzausfall: Shutdown in 59 Sek."),
        {{name, QStringLiteral("Größe\nzwei Zeilen")}, {"MODE", QStringLiteral("1")}});
    const std::vector<QByteArray> expected{
        "MESSAGE_ID=0d873d026a1c42d6ac3e3c71d2145e6b",
        "PRIORITY=4",
        "SYSLOG_IDENTIFIER=kal_con",
        "MESSAGE=Netzausfall: Shutdown in 59 Sek.",
        sentAs + "=" + QStringLiteral("Größe\nzwei Zeilen").toUtf8(),
        "MODE=1",
    };
    QCOMPARE(e, expected);
}

void TestJournal::sendsEveryEventInOrder()
{
    auto gate = std::make_shared<Gate>();
    // Opened beforehand so the sink never waits; this case checks only the order and that
    // destroying the log sends everything still queued.
    gate->release();
    {
        JournalEventLog log("kal_ini", gate->sink(gate));
        log.record(EventKind::SettingsSaved, QStringLiteral("eins"));
        log.record(EventKind::CloseRequestSent, QStringLiteral("zwei"));
        log.record(EventKind::MonitorLaunched, QStringLiteral("drei"),
                   {{"PROGRAM_PATH", QStringLiteral("/opt")}});
    } // the end of the log waits for what is queued
    QCOMPARE(gate->sent.size(), size_t(3));
    QCOMPARE(value(gate->sent[0], "MESSAGE"), QByteArray("eins"));
    QCOMPARE(value(gate->sent[1], "MESSAGE"), QByteArray("zwei"));
    QCOMPARE(value(gate->sent[2], "MESSAGE"), QByteArray("drei"));
    QCOMPARE(value(gate->sent[2], "PROGRAM_PATH"), QByteArray("/opt"));
    QCOMPARE(value(gate->sent[2], "SYSLOG_IDENTIFIER"), QByteArray("kal_ini"));
}

void TestJournal::neverWaitsForAJournalThatDoesNotRead()
{
    auto gate = std::make_shared<Gate>();
    const std::size_t capacity = 8;
    {
        JournalEventLog log("kal_con", gate->sink(gate), capacity);
        // Event 0 is taken by the sender, which then hangs in the closed gate, so it occupies no
        // slot in the queue.
        log.record(EventKind::MainsFailureBegan, QStringLiteral("0"));
        gate->waitEntered(); // the sender now hangs in the journal with event 0
        // Every call returns while the sender hangs; what does not fit is counted.
        for (int i = 1; i <= 20; ++i)
            log.record(EventKind::CountdownStarted, QString::number(i));
        // Nothing has passed yet, which shows that the record() calls above returned while the
        // sender was stuck.
        QCOMPARE(gate->sent.size(), size_t(0));
        gate->release();
    }
    QStringList messages;
    for (const auto& e : gate->sent)
        messages << QString::fromUtf8(value(e, "MESSAGE"));
    // Worked numbers: event 0 is in the sink, the 8 slots hold events 1 to 8, and events 9 to 20
    // are dropped; after release that gives 1 + 8 entries plus one EventsLost entry, 10 in all.
    QCOMPARE(messages.size(), 1 + int(capacity) + 1);
    QCOMPARE(messages.mid(0, 9), QStringList({"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
    const auto& lost = gate->sent.back();
    QCOMPARE(value(lost, "MESSAGE_ID"), QByteArray(eventInfo(EventKind::EventsLost).messageId));
    // 12 events, 9 to 20, did not fit.
    QCOMPARE(value(lost, "LOST_EVENTS"), QByteArray("12"));
}

void TestJournal::endsWithoutWaitingForAStuckJournal()
{
    auto gate = std::make_shared<Gate>();
    {
        JournalEventLog log("kal_con", gate->sink(gate));
        log.record(EventKind::MonitorEnded, QStringLiteral("Ende"));
        gate->waitEntered();
    } // returns after its flush time although the sender still hangs
    QCOMPARE(gate->sent.size(), size_t(0));
    // Lets the sender thread that was left behind finish; its copy of the shared_ptr keeps the
    // gate alive.
    gate->release(); // the sender left behind finishes on its own
}

void TestJournal::realJournal()
{
    if (!QFile::exists(QLatin1String(kSocket))) {
        QSKIP(
            "No systemd journal on this machine (/run/systemd/journal/socket is missing): the journal writer "
            "is not checked against a real journal here. platform.journal_private checks it against a "
            "private "
            "systemd-journald where a mount namespace can be made.");
    }
    // A new UUID each run, so readBack finds only this run's entries among everything already in
    // the journal.
    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        JournalEventLog log("kal_journal_test");
        log.record(EventKind::MainsFailureBegan, QStringLiteral("Test des Journals: Netzausfall"),
                   {{"KAL_TEST_RUN", marker}, {"PORT", QStringLiteral("COM2")}, {"SECONDS_LEFT", "59"}});
        log.record(EventKind::PowerOffBlocked,
                   QStringLiteral("Test des Journals: Sperre von „Brennprogramm“"),
                   {{"KAL_TEST_RUN", marker}, {"BLOCKED_BY", QStringLiteral("Brennprogramm")}});
    }
    QList<QJsonObject> entries;
    QDeadlineTimer deadline(10000);
    // journald stores entries asynchronously, so both are polled for every 100 ms for up to 10 s.
    while ((entries = readBack("KAL_TEST_RUN", marker)).size() < 2 && !deadline.hasExpired())
        QTest::qWait(100);
    // Without the systemd-journal group, journalctl shows a normal user no entries from other
    // processes; root sees them all, so for root an empty result counts as a failure.
    if (entries.isEmpty() && ::geteuid() != 0)
        QSKIP("Written, but journalctl shows this user nothing: add the user to the group systemd-journal.");
    QCOMPARE(entries.size(), 2);

    const QJsonObject& first = entries[0];
    QCOMPARE(first.value("MESSAGE").toString(), QStringLiteral("Test des Journals: Netzausfall"));
    QCOMPARE(first.value("MESSAGE_ID").toString(),
             QLatin1String(eventInfo(EventKind::MainsFailureBegan).messageId));
    QCOMPARE(first.value("PRIORITY").toString(), QStringLiteral("4"));
    QCOMPARE(first.value("SYSLOG_IDENTIFIER").toString(), QStringLiteral("kal_journal_test"));
    QCOMPARE(first.value("PORT").toString(), QStringLiteral("COM2"));
    QCOMPARE(first.value("SECONDS_LEFT").toString(), QStringLiteral("59"));
    // _PID is set by journald from the socket peer, so it has to match this process.
    QCOMPARE(first.value("_PID").toString(), QString::number(::getpid()));
    QVERIFY(!first.contains("CODE_FILE")); // it would only name the writer

    const QJsonObject& second = entries[1];
    QCOMPARE(second.value("MESSAGE").toString(),
             QStringLiteral("Test des Journals: Sperre von „Brennprogramm“"));
    // PowerOffBlocked is sent as priority 3 (err), MainsFailureBegan as 4.
    QCOMPARE(second.value("PRIORITY").toString(), QStringLiteral("3"));
    QCOMPARE(second.value("BLOCKED_BY").toString(), QStringLiteral("Brennprogramm"));
    // journalctl MESSAGE_ID=... finds exactly this kind.
    const auto byId = readBack("MESSAGE_ID", QLatin1String(eventInfo(EventKind::PowerOffBlocked).messageId));
    QVERIFY(std::any_of(byId.begin(), byId.end(),
                        [&](const QJsonObject& o) { return o.value("KAL_TEST_RUN").toString() == marker; }));
}

void TestJournal::stoppedJournald()
{
    // Only against the private journald, which this test may stop.
    const pid_t journald = qEnvironmentVariableIntValue("KAL_TEST_JOURNALD_PID");
    if (journald <= 0)
        QSKIP("Needs the private systemd-journald of platform.journal_private.");

    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // 100 more events than the queue holds, so some have to be dropped while journald is stopped.
    const int total = int(JournalEventLog::kQueueCapacity) + 100;
    {
        JournalEventLog log("kal_journal_test");
        // Stopped only after the log exists, so that only the records below run into the stopped
        // journald.
        QCOMPARE(::kill(journald, SIGSTOP), 0);
        // journald's socket holds only a few datagrams: sd_journal_sendv now
        // blocks the sender thread, never this one.
        for (int i = 0; i < total; ++i)
            log.record(EventKind::CountdownStarted, QString::number(i), {{"KAL_TEST_RUN", marker}});
        // journald resumes before the log is destroyed, so the flush at the end of the scope can
        // deliver what is queued.
        QCOMPARE(::kill(journald, SIGCONT), 0);
    }
    QList<QJsonObject> entries;
    QTRY_VERIFY_WITH_TIMEOUT(
        (entries = readBack("KAL_TEST_RUN", marker)).size() >= int(JournalEventLog::kQueueCapacity), 10000);
    // The first event has to arrive whatever is dropped later.
    QCOMPARE(entries.constFirst().value("MESSAGE").toString(), QStringLiteral("0"));
    // The overflow is counted and reported once journald reads again.
    QList<QJsonObject> lost;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(lost = readBack("MESSAGE_ID", QLatin1String(eventInfo(EventKind::EventsLost).messageId))).isEmpty(),
        10000);
    // Every event either arrived or was counted: entries plus LOST_EVENTS must equal total.
    // journalctl lists oldest first, so constLast is the newest EventsLost report.
    QCOMPARE(entries.size() + lost.constLast().value("LOST_EVENTS").toString().toInt(), total);
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
