#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QDBusMessage;

/// The desktop's own notifications (org.freedesktop.Notifications on the
/// session bus), with an "acknowledge" button on an alarm's notification
/// where the desktop's notification server offers buttons. Each notification
/// belongs to a key (a machine's name, empty for the one machine): showing
/// one for a key replaces that key's last one, and close() takes it away.
///
/// Every call is asynchronous; the GUI thread never waits on D-Bus. Whether
/// a server is there and whether it offers buttons is asked at construction
/// and again whenever the server's owner changes; a notification shown while
/// that answer is still out goes out once it is in. A notification that
/// reaches no server (none on the bus, or it refused) is handed back through
/// notificationFailed(), for the tray's message to show instead. Said in the
/// log under lampwatch.notify.
///
/// The bus is that of DBUS_SESSION_BUS_ADDRESS, read at construction;
/// without it, the desktop's own.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifications(QObject *parent = nullptr);
    ~DesktopNotifications() override;

    /// A notification server answered on the bus (false too while it is
    /// being asked). A caller need not check it first: show() hands back
    /// through notificationFailed() whatever no server shows.
    bool available() const;
    /// That server shows buttons on notifications ("actions").
    bool offersActions() const;

    /// Shows a notification for `key`, in place of that key's last one. An
    /// alarm (`acknowledgeButton`) is critical and carries the button
    /// "确认报警", or, where the server offers no buttons, a line that says
    /// where to acknowledge it.
    void show(const QString &key, const QString &title, const QString &text, bool acknowledgeButton);
    /// Takes `key`'s notification away (its alarm was acknowledged).
    void close(const QString &key);

Q_SIGNALS:
    /// Someone pressed "确认报警" on `key`'s notification.
    void acknowledgeRequested(const QString &key);
    /// Someone clicked `key`'s notification itself (the window is wanted).
    void windowRequested(const QString &key);
    /// Whether a server is there changed (available()).
    void availabilityChanged(bool available);
    /// A notification that no server showed: the caller shows it otherwise.
    void notificationFailed(const QString &title, const QString &text);

private Q_SLOTS:
    void ownerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);
    void actionInvoked(const QDBusMessage &message);
    void notificationClosed(const QDBusMessage &message);

private:
    struct Private;
    void askCapabilities();
    void send(const QString &key);
    void setAvailable(bool available);

    std::unique_ptr<Private> d;
};
