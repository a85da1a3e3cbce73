#include "MediaSystem.h"
#include "Settings.h"
#include "ShutdownSignals.h"
#include "SingleInstance.h"
#include "SystemdNotifier.h"
#include "Unit_main.h"

#include <QApplication>
#include <QLoggingCategory>

#include <cstdio>

Q_LOGGING_CATEGORY(lcStart, "lampwatch.start")

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lampwatch"));
    QApplication::setDesktopFileName(QStringLiteral("lampwatch"));
    // The window hides in the tray and error boxes come and go: only closing
    // the main window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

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
        std::fprintf(stderr, "lampwatch 已在运行（同一设置文件），但没有响应；本次启动结束\n");
        return 1;
    case SingleInstance::Claim::Unchecked: qCWarning(lcStart, "%s", qUtf8Printable(detail)); break;
    case SingleInstance::Claim::Claimed: qCInfo(lcStart, "%s", qUtf8Printable(detail)); break;
    }

    // Installed before the window exists: a signal during the start is not lost.
    ShutdownSignals shutdownSignals;
    initMediaSystem(&argc, &argv);

    const StartOptions options = parseStartOptions(QCoreApplication::arguments());
    TForm_main Form_main(nullptr, options);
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
    showAtStart(&Form_main, options);
    systemd.ready();
    return app.exec();
}
