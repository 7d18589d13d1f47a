// The floor the hidden monitor is measured against: a Qt Widgets program with
// a hidden widget and the monitor's two idle timers (1000 ms and 500 ms,
// precise), doing nothing else. Ends on SIGTERM like the monitor.
//   kal_bench_bareqt [--phase MS] [DEVICE READS]
// --phase starts the timers when the wall clock's milliseconds modulo 500 are
// MS, so that its wake-ups fall between another program's: a process woken
// right after another one running the same Qt code finds it in the caches
// and pays less. With a device it also reads that port's modem lines READS
// times in each 1000 ms tick, as the monitor does: run on the simulated cable,
// it shows how much of the reads' cost the cable's own account (shim_cpu_ns)
// leaves out.
#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::signal(SIGTERM, [](int) { std::_Exit(0); });

    int arg = 1;
    int phase = -1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--phase") == 0) {
        phase = std::atoi(argv[arg + 1]) % 500;
        arg += 2;
    }
    const int fd = arg + 1 < argc ? ::open(argv[arg], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    const int reads = fd >= 0 ? std::atoi(argv[arg + 1]) : 0;

    QWidget hidden;
    QTimer second(&hidden);
    QTimer half(&hidden);
    QObject::connect(&second, &QTimer::timeout, &hidden, [fd, reads] {
        int bits = 0;
        for (int i = 0; i < reads; ++i)
            ::ioctl(fd, TIOCMGET, &bits);
    });
    QObject::connect(&half, &QTimer::timeout, &hidden, [] {});
    auto start = [&] {
        for (auto [timer, ms] : {std::pair{&second, 1000}, std::pair{&half, 500}}) {
            timer->setTimerType(Qt::PreciseTimer);
            timer->setInterval(ms);
            timer->start();
        }
    };
    if (phase >= 0) {
        const int now = int(QDateTime::currentMSecsSinceEpoch() % 500);
        QTimer::singleShot((phase - now + 500) % 500, Qt::PreciseTimer, &hidden, start);
    } else {
        start();
    }
    return app.exec();
}
