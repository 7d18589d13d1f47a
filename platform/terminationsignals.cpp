/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal using a self-pipe. The handler only writes one
 * byte to the pipe. A QSocketNotifier on the read end calls drain from the event loop, and drain
 * emits terminationRequested. Because the pipe and the saved previous handlers are globals,
 * install refuses while a pipe is open, and the destructor restores the old handlers before
 * closing it.
 */
#include "terminationsignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// Self-pipe: the handler may only do async-signal-safe work.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[kSignals.size()];

void onSignal(int)
{
    // errno is saved and restored so the interrupted code sees it unchanged. A failed write on the
    // full non-blocking pipe is ignored, since a byte already waiting will wake drain anyway.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}

TerminationSignals::~TerminationSignals()
{
    if (!m_installed)
        return;
    // Handlers are restored before the pipe closes, so no late signal writes to a closed
    // descriptor.
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

bool TerminationSignals::install()
{
    if (m_installed)
        return true;
    // g_pipe[0] != -1 means another instance already owns the pipe. Non-blocking ends keep both
    // the handler's write and drain's read from ever blocking.
    if (g_pipe[0] != -1 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        // If installing signal i fails, signals 0..i-1 get their previous handlers back and the
        // pipe is closed, leaving nothing behind.
        if (::sigaction(kSignals[i], &sa, &g_previous[i]) != 0) {
            for (size_t j = 0; j < i; ++j)
                ::sigaction(kSignals[j], &g_previous[j], nullptr);
            ::close(g_pipe[0]);
            ::close(g_pipe[1]);
            g_pipe[0] = g_pipe[1] = -1;
            return false;
        }
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    m_installed = true;
    return true;
}

void TerminationSignals::drain()
{
    char buf[16];
    bool any = false;
    // Reads until the pipe is empty, so several signals arriving together yield a single
    // terminationRequested.
    while (::read(g_pipe[0], buf, sizeof buf) > 0)
        any = true;
    if (any)
        emit terminationRequested();
}
