/*
 * Turns SIGTERM and SIGINT into a Qt signal. The handler just counts and writes one byte to a
 * socket pair; a QSocketNotifier on the other end wakes the event loop, where ordinary Qt code may
 * run. The second signal arms an alarm whose handler ends the process without needing the event
 * loop.
 */
#include "app/ShutdownSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t signalsSeen = 0;

void onTerminate(int)
{
    // Both signals are blocked while either handler runs: no count is lost.
    signalsSeen = signalsSeen + 1;
    if (signalsSeen == 1) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    } else if (signalsSeen == 2) {
        // Armed once: more signals must not push the end further away.
        ::alarm(ShutdownSignals::graceSeconds);
    }
}

void onGraceOver(int)
{
    // write and _exit are async-signal-safe, unlike stdio and exit. sizeof counts the terminating
    // null, hence the minus one.
    static const char message[] = "lampwatch: the shutdown did not finish after a second signal; ending now\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(EXIT_FAILURE);
}

} // namespace

ShutdownSignals::ShutdownSignals(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning("cannot watch for SIGTERM and SIGINT: %s", strerror(errno));
        // Without the pair no handler is installed, so both signals keep the disposition they had.
        return;
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        m_notifier->setEnabled(false);
        m_requested = true;
        Q_EMIT shutdownRequested();
    });

    // SIGALRM gets its handler before SIGTERM and SIGINT get theirs, so an alarm armed by a second
    // signal already finds onGraceOver.
    struct sigaction grace = {};
    grace.sa_handler = onGraceOver;
    sigemptyset(&grace.sa_mask);
    sigaction(SIGALRM, &grace, nullptr);

    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
