/*
 * Queues journal entries from any thread and sends them on one detached sender thread through a
 * replaceable Sink. record() turns an event into FIELD=value items with entry(), then appends them
 * under the shared mutex or, when the queue is full, only counts the loss. Shared::run() sends one
 * entry at a time with the lock released, reports the loss count once the queue is empty, and ends
 * when stopping is set and nothing is left. The destructor sets stopping and waits a bounded time
 * for run() to finish.
 */
#include "eventlog_journal.h"

// CODE_FILE and CODE_LINE would name this writer, not the event's source.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/uio.h>

// The sender thread owns a reference to this, so a thread left stuck in the
// journal at the program's end never touches freed memory.
struct JournalEventLog::Shared {
    QByteArray identifier;
    Sink sink;
    std::size_t capacity = 0;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<std::vector<QByteArray>> queue;
    // Events dropped since the last EventsLost entry; run() resets it to zero when it reports
    // them.
    std::size_t lost = 0;
    bool stopping = false;
    // Set by run() on its way out, or by the constructor when no thread started, so the
    // destructor's wait ends at once in that case.
    bool finished = false;

    void run();
};

namespace {

// Journal field names: upper-case letters, digits and '_', not starting with
// '_' (trusted fields) or a digit. Anything else would be dropped by journald.
QByteArray fieldName(const QByteArray& raw)
{
    QByteArray name = raw.toUpper();
    for (char& c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            c = '_';
    }
    // E.g. "seconds-left" becomes SECONDS_LEFT, "_PID" becomes F_PID, "2ND" becomes F2ND and an
    // empty name becomes F.
    if (name.isEmpty() || name.front() == '_' || (name.front() >= '0' && name.front() <= '9'))
        name.prepend("F");
    return name.left(64);
}

} // namespace

void JournalEventLog::Shared::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return !queue.empty() || lost > 0 || stopping; });
        if (!queue.empty()) {
            std::vector<QByteArray> next = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            // The lock is released while the sink runs, so record() can keep queuing, or counting
            // losses, while sd_journal_sendv blocks.
            sink(next);
            lock.lock();
        } else if (lost > 0) {
            const std::size_t n = lost;
            lost = 0;
            lock.unlock();
            sink(entry(identifier, EventKind::EventsLost,
                       QStringLiteral("%1 Ereignisse verloren: das Journal hat nicht gelesen").arg(n),
                       {{"LOST_EVENTS", QString::number(n)}}));
            lock.lock();
        } else {
            // Reached only with an empty queue, no loss pending and stopping set, so everything
            // queued before the destructor ran has been handed to the sink.
            finished = true;
            drained.notify_all();
            return;
        }
    }
}

JournalEventLog::JournalEventLog(const QByteArray& identifier, Sink sink, std::size_t capacity)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->identifier = identifier;
    m_shared->sink = std::move(sink);
    m_shared->capacity = capacity;
    try {
        // The thread holds its own copy of the shared_ptr, so Shared outlives this object while
        // the sender is still inside the sink.
        std::thread(&Shared::run, m_shared).detach();
    } catch (const std::system_error&) {
        m_shared->finished = true; // no sender: events fill the queue and are lost
    }
}

JournalEventLog::~JournalEventLog()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->wake.notify_one();
    m_shared->drained.wait_for(lock, std::chrono::milliseconds(kFlushTimeoutMs),
                               [this] { return m_shared->finished; });
}

void JournalEventLog::record(EventKind kind, const QString& message, const EventFields& fields)
{
    // Built before taking the lock: the sender holds it only briefly.
    std::vector<QByteArray> item = entry(m_shared->identifier, kind, message, fields);
    const std::lock_guard lock(m_shared->mutex);
    // With the default capacity of 256, an event arriving while 256 entries wait unsent is counted
    // in lost instead of queued.
    if (m_shared->queue.size() >= m_shared->capacity) {
        ++m_shared->lost;
        return;
    }
    m_shared->queue.push_back(std::move(item));
    m_shared->wake.notify_one();
}

std::vector<QByteArray> JournalEventLog::entry(const QByteArray& identifier, EventKind kind,
                                               const QString& message, const EventFields& fields)
{
    const EventKindInfo& info = eventInfo(kind);
    std::vector<QByteArray> out;
    out.reserve(4 + fields.size());
    out.push_back(QByteArray("MESSAGE_ID=") + info.messageId);
    out.push_back("PRIORITY=" + QByteArray::number(static_cast<int>(info.priority)));
    out.push_back("SYSLOG_IDENTIFIER=" + identifier);
    out.push_back("MESSAGE=" + message.toUtf8());
    for (const EventField& f : fields)
        out.push_back(fieldName(f.name) + '=' + f.value.toUtf8());
    return out;
}

JournalEventLog::Sink JournalEventLog::journalSink()
{
    return [](const std::vector<QByteArray>& entry) {
        std::vector<iovec> items;
        items.reserve(entry.size());
        for (const QByteArray& item : entry)
            items.push_back({const_cast<char*>(item.constData()), static_cast<std::size_t>(item.size())});
        return sd_journal_sendv(items.data(), static_cast<int>(items.size()));
    };
}
