#pragma once

#include <QObject>

class QSocketNotifier;

/// SIGTERM and SIGINT (systemd's stop, Ctrl+C) end the program as the close
/// box does: the first one emits shutdownRequested on the GUI thread. A
/// second one while the program still runs gives the shutdown graceSeconds
/// more to finish what it writes, then ends the process from the signal
/// handler itself, so that a shutdown that hangs (also a hung GUI thread)
/// never needs a SIGKILL. One per process.
class ShutdownSignals : public QObject
{
    Q_OBJECT

public:
    static constexpr unsigned graceSeconds = 5;

    /// Installs the handlers; they stay for the process's life, so that a
    /// second signal also ends a shutdown that hangs after this object is gone.
    explicit ShutdownSignals(QObject *parent = nullptr);

    /// Whether shutdownRequested has been emitted: for a receiver that did
    /// not exist yet when it was (the window, while its start asked a question).
    bool requested() const { return m_requested; }

Q_SIGNALS:
    void shutdownRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
    bool m_requested = false;
};
