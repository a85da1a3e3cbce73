#pragma once

#include <QObject>

class QDBusMessage;

#include <memory>

/// Follows whether the session's screen is locked: the desktop's screen saver
/// (org.freedesktop.ScreenSaver GetActive / ActiveChanged on the session bus)
/// and logind's LockedHint of this process's session (org.freedesktop.login1
/// on the system bus, read and followed through PropertiesChanged). The
/// screen counts as locked while either says so. Every call is asynchronous;
/// the GUI thread never waits on D-Bus. A bus or service that is missing
/// counts as unlocked, is said once in the log (lampwatch.screenlock) and
/// shows no box.
///
/// The buses are those of DBUS_SESSION_BUS_ADDRESS and
/// DBUS_SYSTEM_BUS_ADDRESS, read at construction; without them, the
/// desktop's own.
class ScreenLockWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ScreenLockWatcher(QObject *parent = nullptr);
    ~ScreenLockWatcher() override;

    bool locked() const { return m_locked; }

Q_SIGNALS:
    /// The screen was locked (true) or unlocked (false).
    void lockedChanged(bool locked);

private Q_SLOTS:
    void screenSaverActiveChanged(bool active);
    void sessionPropertiesChanged(const QDBusMessage &message);

private:
    void readLockedHint();
    void update();

    struct Private;
    std::unique_ptr<Private> d;
    bool m_locked = false;
};
