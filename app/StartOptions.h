#pragma once

#include <QDate>
#include <QStringList>

#include <optional>

class QWidget;

/// What the command line asks of one run.
struct StartOptions
{
    bool resume = false;    // --resume: as if monitor/resume were on
    bool minimized = false; // --minimized: start hidden in the tray, or minimised without one
    bool report = false;    // --report: print the downtime table and end, no window, no camera
    QDate from{};           // --from: the report's first day (invalid: not given)
    QDate to{};             // --to: the report's last day (invalid: not given)
    bool csv = false;       // --csv: the report as CSV
    QString machine{};      // --machine: the report of this machine only, or the machine whose camera --find-lamps watches (empty: not given)
    bool findLamps = false; // --find-lamps CAMERA: print the lamps found on the camera and end, no window
    QString camera{};       // the camera --find-lamps watches: a listed name, an identity or an rtsp:// address (empty with --machine)
    QString format{};       // --format: the listed text of the format to watch in (empty: the largest raw one)
    int seconds = 5;        // --seconds: how long --find-lamps watches
};

/// The range --seconds takes.
inline constexpr int kMinFindSeconds = 1;
inline constexpr int kMaxFindSeconds = 120;

/// The command line as read before any application object exists.
struct CommandLine
{
    StartOptions options;
    /// Set when the run ends here: the help or the version was printed
    /// (0), or the command line was wrong and the usage went to stderr (2).
    std::optional<int> exitCode;
};

/// Reads the program's arguments (the program name first) strictly: --help
/// and --version print and end the run; an unknown option, a missing or bad
/// value or a stray argument prints the reason and the usage on stderr and
/// ends it with 2. Qt's own options (-platform, -display, -style, ...) are
/// left for the application object, which takes them from argv.
CommandLine readCommandLine(const QStringList &arguments);

/// The arguments of main() as text, for readCommandLine before an
/// application object exists.
QStringList argumentList(int argc, char **argv);

/// Reads the options from the program's arguments (the program name first);
/// unknown arguments are reported in the log and otherwise ignored.
StartOptions parseStartOptions(const QStringList &arguments);

/// Shows the main window as the options ask: normally, hidden in the
/// notification area when there is one, or else minimised.
void showAtStart(QWidget *window, const StartOptions &options);
