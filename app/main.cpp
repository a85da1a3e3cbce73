#include "MediaSystem.h"
#include "ReportCommand.h"
#include "Unit_main.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// A station run by systemd or from a terminal ends on SIGTERM or Ctrl+C as
// the close box ends it: the camera released, the broker told "offline".
void closeOnTerminate(TForm_main *form)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, form);
    QObject::connect(notifier, &QSocketNotifier::activated, form, [form, notifier] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        form->close();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    // Read before any application object exists: help, a wrong option and a
    // report need no display.
    const CommandLine command = readCommandLine(argumentList(argc, argv));
    if (command.exitCode)
        return *command.exitCode;
    if (command.options.report) {
        QCoreApplication app(argc, argv);
        return printReport(command.options);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lampwatch"));
    QApplication::setDesktopFileName(QStringLiteral("lampwatch"));
    // The window hides in the tray and error boxes come and go: only closing
    // the main window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    initMediaSystem(&argc, &argv);

    TForm_main Form_main(nullptr, command.options);
    closeOnTerminate(&Form_main);
    showAtStart(&Form_main, command.options);
    return app.exec();
}
