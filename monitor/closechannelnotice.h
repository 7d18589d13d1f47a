#pragma once

#include <QObject>
#include <QString>

class EventLog;
class MessageBoxes;
class QWidget;

// The one place where the monitor says that kal_ini cannot close it because
// its close channel cannot be set up: on stderr, in the journal and in a box,
// since settings applied in kal_ini will not reach this monitor until it is
// restarted.
class CloseChannelNotice : public QObject {
    Q_OBJECT
public:
    CloseChannelNotice(MessageBoxes& boxes, EventLog& log, QWidget* owner, QObject* parent = nullptr);

    // reason: what failed, in German.
    void report(const QString& reason);

    static QString text(const QString& reason);

private:
    MessageBoxes& m_boxes;
    EventLog& m_log;
    QWidget* m_owner;
};
