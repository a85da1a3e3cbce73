#include "qovdspack/MediaSystem.h"
#include "app/FindLampsCommand.h"
#include "app/InterfaceLanguage.h"
#include "app/ReportCommand.h"
#include "settings/Settings.h"
#include "app/ShutdownSignals.h"
#include "desktop/SingleInstance.h"
#include "desktop/SystemdNotifier.h"
#include "app/Unit_main.h"

#include <QApplication>
#include <QDialog>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdio>

Q_LOGGING_CATEGORY(lcStart, "lampwatch.start")

int main(int argc, char **argv)
{
    // Read before any application object exists: help, a wrong option and a
    // report need no display.
    const CommandLine command = readCommandLine(argumentList(argc, argv));
    if (command.exitCode)
        return *command.exitCode;
    if (command.options.report) {
        QCoreApplication app(argc, argv);
        // The table for people follows the interface's language; its CSV
        // has keys of its own, the same in every language.
        InterfaceLanguage::installFromSettings();
        return printReport(command.options);
    }
    if (command.options.findLamps) {
        // Like the report: no display, and no claim on the settings file, so
        // it runs beside a station (on another camera).
        QCoreApplication app(argc, argv);
        InterfaceLanguage::installFromSettings();
        initMediaSystem(&argc, &argv);
        return findLamps(command.options);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lampwatch"));
    QApplication::setDesktopFileName(QStringLiteral("lampwatch"));
    // The window hides in the tray and error boxes come and go: only closing
    // the main window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before any text is made: the window, its boxes and the tray take
    // their texts as they are made.
    InterfaceLanguage::installFromSettings();

    // Two copies on one settings file would watch the same camera, write the
    // same journal and take each other's place at the broker.
    SingleInstance instance(Settings::defaultPath());
    QString detail;
    const SingleInstance::Claim claim = instance.claim(&detail);
    switch (claim) {
    case SingleInstance::Claim::OtherRaised:
        qCInfo(lcStart, "%s; this start ends", qUtf8Printable(detail));
        return 0;
    case SingleInstance::Claim::OtherSilent:
        qCCritical(lcStart, "%s; this start ends", qUtf8Printable(detail));
        std::fprintf(stderr, "%s\n",
                     qUtf8Printable(QCoreApplication::translate(
                         "main", "lampwatch 已在运行（同一设置文件），但没有响应；本次启动结束")));
        return 1;
    case SingleInstance::Claim::Unchecked: qCWarning(lcStart, "%s", qUtf8Printable(detail)); break;
    case SingleInstance::Claim::Claimed: qCInfo(lcStart, "%s", qUtf8Printable(detail)); break;
    }

    // Installed before the window exists: a signal during the start is not lost.
    ShutdownSignals shutdownSignals;
    initMediaSystem(&argc, &argv);

    // The window's start may ask the update question, in an event loop of
    // its own, before there is a window to close: a signal then answers it
    // "no", and the window closes as soon as it is made.
    const QMetaObject::Connection duringStart =
        QObject::connect(&shutdownSignals, &ShutdownSignals::shutdownRequested, &app, [] {
            if (auto *question = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                question->reject();
        });
    TForm_main Form_main(nullptr, command.options);
    QObject::disconnect(duringStart);
    // A station run by systemd or from a terminal ends on SIGTERM or Ctrl+C
    // as the close box ends it, and so does the end of the desktop session
    // (the session manager's "die" quits the event loop): monitoring is
    // recorded as stopped, the camera released, the broker told "offline".
    // Not on commitDataRequest: the user may still cancel the logout.
    QObject::connect(&shutdownSignals, &ShutdownSignals::shutdownRequested, &Form_main, &QWidget::close);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &Form_main, &QWidget::close);
    QObject::connect(&instance, &SingleInstance::raiseRequested, &Form_main,
                     [&Form_main] { Form_main.handle(&TForm_main::N1Click); });

    SystemdNotifier systemd;
    QObject::connect(&Form_main, &TForm_main::closing, &systemd, &SystemdNotifier::stopping);
    if (shutdownSignals.requested())
        // Asked to end during the start: as by a signal now, once the event loop runs.
        QTimer::singleShot(0, &Form_main, [&Form_main] { Form_main.close(); });
    else
        showAtStart(&Form_main, command.options);
    systemd.ready();
    return app.exec();
}
