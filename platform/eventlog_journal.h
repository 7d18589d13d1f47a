#pragma once

#include "eventlog.h"

#include <cstddef>
#include <functional>
#include <memory>

// Writes events to the systemd journal with libsystemd's sd_journal_sendv.
// That call blocks while journald does not read (the socket queues only a few
// datagrams), so a worker thread sends and record() only queues. A full queue
// drops new events and counts them; the count is recorded once the journal
// reads again. Without a journal every entry is dropped, silently.
class JournalEventLog : public EventLog {
public:
    // Sends one entry of "FIELD=value" items; 0 or a negative errno.
    using Sink = std::function<int(const std::vector<QByteArray>& entry)>;

    static constexpr std::size_t kQueueCapacity = 256;
    static constexpr int kFlushTimeoutMs = 1000;

    // identifier becomes SYSLOG_IDENTIFIER ("kal_con", "kal_ini").
    explicit JournalEventLog(const QByteArray& identifier, Sink sink = journalSink(),
                             std::size_t capacity = kQueueCapacity);
    // Waits up to kFlushTimeoutMs for queued events to reach the journal, then
    // leaves a stuck sender behind rather than hang the program's end.
    ~JournalEventLog() override;

    void record(EventKind kind, const QString& message, const EventFields& fields = {}) override;

    // The entry as sent: MESSAGE_ID, PRIORITY, SYSLOG_IDENTIFIER, MESSAGE, then
    // the fields in order, each name reduced to what the journal accepts.
    static std::vector<QByteArray> entry(const QByteArray& identifier, EventKind kind, const QString& message,
                                         const EventFields& fields);

    // sd_journal_sendv.
    static Sink journalSink();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
