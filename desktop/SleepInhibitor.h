#pragma once

#include <QObject>
#include <QString>

#include <memory>

/// Keeps the PC awake while it is held: the desktop's idle inhibitor
/// (org.freedesktop.ScreenSaver.Inhibit on the session bus) and a logind
/// "sleep:idle" block lock (org.freedesktop.login1.Manager.Inhibit on the
/// system bus). Every call is asynchronous; the GUI thread never waits on
/// D-Bus. A bus or service that is missing is said once in the log
/// (lampwatch.inhibit) and otherwise ignored.
///
/// The buses are those of DBUS_SESSION_BUS_ADDRESS and
/// DBUS_SYSTEM_BUS_ADDRESS, read when first needed; without them, the
/// desktop's own.
class SleepInhibitor : public QObject
{
    Q_OBJECT

public:
    explicit SleepInhibitor(const QString &reason, QObject *parent = nullptr);
    /// Lets go of whatever is held.
    ~SleepInhibitor() override;

    /// Takes both inhibitors (when not held yet) or releases them. Replies
    /// that arrive after a release are given back at once.
    void setHeld(bool held);
    bool held() const { return m_wanted; }

    /// Whether the desktop's idle inhibitor / the logind lock is held now.
    bool idleInhibited() const;
    bool sleepLocked() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
    bool m_wanted = false;
};
