#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

/// One copy of the program per settings file: the first start holds a lock
/// and a local socket in the user's runtime folder, both named from a hash
/// of the settings file's path; a second start asks it to bring its window
/// forward and ends. A lock left by a killed copy is taken over, and so is
/// its socket.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        Claimed,     // this process is the one: it listens for later starts
        OtherRaised, // another copy runs and has brought its window forward
        OtherSilent, // another copy holds the lock but did not answer
        Unchecked,   // the runtime folder cannot be used: nothing is checked
    };

    explicit SingleInstance(const QString &settingsPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    /// Claims the settings file for this process, or asks the copy that has
    /// it to come forward (waits at most a few seconds for its answer; call
    /// it before the window exists). *detail says what happened, for the log.
    Claim claim(QString *detail = nullptr);

    /// Where the lock and the socket are (without ".lock" / ".socket").
    QString basePath() const { return m_basePath; }

Q_SIGNALS:
    /// A later start asked for the window.
    void raiseRequested();

private:
    bool askToRaise(QString *detail) const;

    QString m_basePath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
