#pragma once

#include <QStringList>

class QWidget;

/// What the command line asks of one run.
struct StartOptions
{
    bool resume = false;    // --resume: as if monitor/resume were on
    bool minimized = false; // --minimized: start hidden in the tray, or minimised without one
};

/// Reads the options from the program's arguments (the program name first);
/// unknown arguments are reported in the log and otherwise ignored.
StartOptions parseStartOptions(const QStringList &arguments);

/// Shows the main window as the options ask: normally, hidden in the
/// notification area when there is one, or else minimised.
void showAtStart(QWidget *window, const StartOptions &options);
