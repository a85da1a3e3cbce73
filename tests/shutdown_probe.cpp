// Not a test: a program whose shutdown hangs for good, for the test of the
// second signal. Prints "ready" once the signals are watched and "shutting
// down" when the first one arrives, then never returns from its close.
#include "app/ShutdownSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ShutdownSignals signalWatch;
    QObject::connect(&signalWatch, &ShutdownSignals::shutdownRequested, [] {
        std::fputs("shutting down\n", stdout);
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    QTimer::singleShot(0, [] {
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    });
    return app.exec();
}
