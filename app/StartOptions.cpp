#include "StartOptions.h"

#include <QCommandLineParser>
#include <QSystemTrayIcon>
#include <QWidget>

StartOptions parseStartOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption resume(QStringLiteral("resume"),
                                    QStringLiteral("Choose the remembered camera and format and start monitoring."));
    const QCommandLineOption minimized(QStringLiteral("minimized"),
                                       QStringLiteral("Start hidden in the notification area (minimised without one)."));
    parser.addOption(resume);
    parser.addOption(minimized);
    if (!parser.parse(arguments))
        qWarning("%s", qUtf8Printable(parser.errorText()));
    StartOptions options;
    options.resume = parser.isSet(resume);
    options.minimized = parser.isSet(minimized);
    return options;
}

void showAtStart(QWidget *window, const StartOptions &options)
{
    if (!options.minimized)
        window->show();
    else if (!QSystemTrayIcon::isSystemTrayAvailable())
        window->showMinimized(); // without a tray a hidden window could never come back
    // With a tray the window stays hidden; the tray icon brings it back.
}
