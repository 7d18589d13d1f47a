#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (logout, system shutdown, Ctrl+C) into
// terminationRequested() on the thread that owns this object, so the program
// can end the orderly way. One instance at a time; the previous handlers come
// back when it is destroyed.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the handlers could not be set up (or another instance has them).
    bool install();

signals:
    void terminationRequested();

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};
