// The floor the hidden monitor is measured against: a Qt Widgets program with
// a hidden widget and the monitor's two idle timers (1000 ms and 500 ms,
// precise), doing nothing else. Ends on SIGTERM like the monitor.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdlib>
#include <utility>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::signal(SIGTERM, [](int) { std::_Exit(0); });

    QWidget hidden;
    QTimer second(&hidden);
    QTimer half(&hidden);
    for (auto [timer, ms] : {std::pair{&second, 1000}, std::pair{&half, 500}}) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(ms);
        QObject::connect(timer, &QTimer::timeout, &hidden, [] {});
        timer->start();
    }
    return app.exec();
}
