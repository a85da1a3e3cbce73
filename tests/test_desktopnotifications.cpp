// An alarm's desktop notification: on a private D-Bus daemon, a notification
// server made here (with buttons or without) receives lampwatch's Notify
// calls; its "确认报警" button acknowledges the machine the notification
// belongs to, a server without buttons gets a line that says where to
// acknowledge, and without a server the notification is handed back for
// the tray.
#include "desktop/DesktopNotifications.h"
#include "tests/privatebus.h"
#include "tests/support.h"
#include "tests/windowtest.h"
#include "app/AlarmAnswers.h"
#include "app/AlarmFile.h"
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaPlayer.h"
#include "settings/Settings.h"
#include "station/AlarmLifecycle.h"
#include "station/Station.h"

#include <QFile>
#include <QPlainTextEdit>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

// One Notify call as the server received it.
struct Notified
{
    uint id = 0;
    QString app;
    uint replaces = 0;
    QString icon, summary, body;
    QStringList actions;
    QVariantMap hints;
};

// Answers as a desktop's notification server does, on a connection of its own.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationServer(bool actions)
        : m_name(QStringLiteral("test-notification-server-%1").arg(s_next++)),
          m_bus(QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), m_name)),
          m_actions(actions)
    {
    }
    ~NotificationServer() override
    {
        leave();
        QDBusConnection::disconnectFromBus(m_name);
    }

    bool start()
    {
        return m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) && m_bus.registerService(kService);
    }
    void leave()
    {
        m_bus.unregisterService(kService);
        m_bus.unregisterObject(kPath);
    }

    void actionInvoked(uint id, const QString &action) { emitSignal(QStringLiteral("ActionInvoked"), id, action); }
    // The user dismissed notification `id`.
    void dismiss(uint id) { emitSignal(QStringLiteral("NotificationClosed"), id, 2u); }

    std::optional<Notified> find(const QString &summary) const
    {
        for (const Notified &n : notified)
            if (n.summary == summary)
                return n;
        return std::nullopt;
    }

    QList<Notified> notified;
    QList<uint> closed;

public Q_SLOTS:
    QStringList GetCapabilities()
    {
        QStringList capabilities{QStringLiteral("body")};
        if (m_actions)
            capabilities << QStringLiteral("actions");
        return capabilities;
    }
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        const uint id = replaces != 0 ? replaces : ++m_last;
        notified.append({id, app, replaces, icon, summary, body, actions, hints});
        return id;
    }
    void CloseNotification(uint id)
    {
        closed.append(id);
        emitSignal(QStringLiteral("NotificationClosed"), id, 3u);
    }

private:
    void emitSignal(const QString &name, uint id, const QVariant &second)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, name);
        signal << id << second;
        m_bus.send(signal);
    }

    static inline int s_next = 0;
    QString m_name;
    QDBusConnection m_bus;
    bool m_actions;
    uint m_last = 100;
};

namespace {

const QString kWhere = QStringLiteral("请在 lampwatch 窗口或托盘菜单中确认报警");

int urgency(const Notified &n)
{
    const QVariant value = n.hints.value(QStringLiteral("urgency"));
    return value.metaType().id() == QMetaType::UChar ? value.toInt() : -1; // a byte, as the protocol has it
}

TEST(DesktopNotifications, AlarmsCarryTheButtonWhosePressAcknowledgesTheirMachine)
{
    PrivateBus bus(false);
    ASSERT_TRUE(bus.ready());
    NotificationServer server(true);
    ASSERT_TRUE(server.start());

    DesktopNotifications notes;
    QSignalSpy acknowledged(&notes, &DesktopNotifications::acknowledgeRequested);
    // Shown before the server's capabilities are known: it goes out once they are.
    notes.show(QStringLiteral("冲床2"), QStringLiteral("监测到故障 1"), QStringLiteral("14:03:21\n冲床2"), true);
    ASSERT_TRUE(waitUntil([&] { return server.find(QStringLiteral("监测到故障 1")).has_value(); }));
    EXPECT_TRUE(notes.available());
    EXPECT_TRUE(notes.offersActions());
    const Notified alarm = *server.find(QStringLiteral("监测到故障 1"));
    EXPECT_EQ(alarm.app, QStringLiteral("lampwatch"));
    EXPECT_EQ(alarm.icon, QStringLiteral("lampwatch"));
    EXPECT_EQ(alarm.replaces, 0u);
    EXPECT_EQ(alarm.body, QStringLiteral("14:03:21\n冲床2"));
    EXPECT_EQ(alarm.actions, (QStringList{QStringLiteral("acknowledge"), QStringLiteral("确认报警")}));
    EXPECT_EQ(urgency(alarm), 2);

    // The same machine's next one replaces it (also while the first one's
    // answer is still on its way); another machine's is a notification of its
    // own; a state's end is neither critical nor acknowledged.
    notes.show(QStringLiteral("冲床2"), QStringLiteral("故障解除 1"), QStringLiteral("14:05:00"), false);
    notes.show(QString(), QStringLiteral("监测到故障 2"), QStringLiteral("14:06:00"), true);
    ASSERT_TRUE(waitUntil([&] { return server.notified.size() == 3; }));
    const Notified end = *server.find(QStringLiteral("故障解除 1"));
    const Notified other = *server.find(QStringLiteral("监测到故障 2"));
    EXPECT_EQ(end.replaces, alarm.id);
    EXPECT_TRUE(end.actions.isEmpty());
    EXPECT_EQ(urgency(end), 1);
    EXPECT_EQ(other.replaces, 0u);
    EXPECT_NE(other.id, alarm.id);

    // Only "acknowledge" on a notification of ours counts. The server's
    // signals reach the program in the order sent, so the last one's arrival
    // means the others were seen.
    server.actionInvoked(4242, QStringLiteral("acknowledge"));
    server.actionInvoked(other.id, QStringLiteral("default"));
    server.actionInvoked(other.id, QStringLiteral("acknowledge"));
    ASSERT_TRUE(waitUntil([&] { return acknowledged.size() == 1; }));
    EXPECT_EQ(acknowledged.at(0).at(0).toString(), QString());

    // Acknowledged: the program closes that notification; the next one of
    // that machine is a new one.
    notes.close(QString());
    ASSERT_TRUE(waitUntil([&] { return server.closed == QList<uint>{other.id}; }));
    notes.show(QString(), QStringLiteral("监测到故障 3"), QStringLiteral("14:07:00"), true);
    ASSERT_TRUE(waitUntil([&] { return server.find(QStringLiteral("监测到故障 3")).has_value(); }));
    EXPECT_EQ(server.find(QStringLiteral("监测到故障 3"))->replaces, 0u);

    // Dismissed by the user: its id is forgotten, and a late press on it is no one's.
    server.dismiss(alarm.id);
    server.actionInvoked(alarm.id, QStringLiteral("acknowledge"));
    const uint third = server.find(QStringLiteral("监测到故障 3"))->id;
    server.actionInvoked(third, QStringLiteral("acknowledge"));
    ASSERT_TRUE(waitUntil([&] { return acknowledged.size() == 2; }));
    EXPECT_EQ(acknowledged.at(1).at(0).toString(), QString());
    notes.show(QStringLiteral("冲床2"), QStringLiteral("监测到故障 4"), QStringLiteral("14:08:00"), true);
    ASSERT_TRUE(waitUntil([&] { return server.find(QStringLiteral("监测到故障 4")).has_value(); }));
    EXPECT_EQ(server.find(QStringLiteral("监测到故障 4"))->replaces, 0u);
    EXPECT_EQ(acknowledged.size(), 2);
}

TEST(DesktopNotifications, WithoutButtonsAnAlarmSaysWhereToAcknowledge)
{
    PrivateBus bus(false);
    ASSERT_TRUE(bus.ready());
    NotificationServer server(false);
    ASSERT_TRUE(server.start());

    DesktopNotifications notes;
    ASSERT_TRUE(waitUntil([&] { return notes.available(); }));
    EXPECT_FALSE(notes.offersActions());
    notes.show(QStringLiteral("冲床1"), QStringLiteral("监测到故障"), QStringLiteral("14:03:21"), true);
    notes.show(QStringLiteral("冲床2"), QStringLiteral("预警解除"), QStringLiteral("14:03:22"), false);
    ASSERT_TRUE(waitUntil([&] { return server.notified.size() == 2; }));
    const Notified alarm = *server.find(QStringLiteral("监测到故障"));
    EXPECT_EQ(alarm.body, QStringLiteral("14:03:21\n") + kWhere);
    EXPECT_TRUE(alarm.actions.isEmpty());
    EXPECT_EQ(urgency(alarm), 2);
    EXPECT_EQ(server.find(QStringLiteral("预警解除"))->body, QStringLiteral("14:03:22"));
}

TEST(DesktopNotifications, WithoutAServerTheTrayShowsItAndAServerThatComesIsUsed)
{
    PrivateBus bus(false);
    ASSERT_TRUE(bus.ready());

    DesktopNotifications notes;
    QSignalSpy failed(&notes, &DesktopNotifications::notificationFailed);
    notes.show(QString(), QStringLiteral("监测到故障"), QStringLiteral("14:03:21"), true);
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }));
    EXPECT_EQ(failed.at(0), (QList<QVariant>{QStringLiteral("监测到故障"), QStringLiteral("14:03:21")}));
    EXPECT_FALSE(notes.available());

    {
        NotificationServer server(true);
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(waitUntil([&] { return notes.available() && notes.offersActions(); }));
        notes.show(QString(), QStringLiteral("监测到故障"), QStringLiteral("14:04:00"), true);
        ASSERT_TRUE(waitUntil([&] { return server.notified.size() == 1; }));
        EXPECT_EQ(failed.size(), 1);
    } // the server leaves the bus

    ASSERT_TRUE(waitUntil([&] { return !notes.available(); }));
    notes.show(QString(), QStringLiteral("监测到故障"), QStringLiteral("14:05:00"), true);
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 2; }));
}


// The whole way in the window: an alarm's notification carries the button,
// and pressing it acknowledges the machine's alarm and takes it away.
class NotificationWindow : public WindowTest
{
};

TEST_F(NotificationWindow, TheButtonAcknowledgesTheAlarm)
{
    PrivateBus bus(false);
    ASSERT_TRUE(bus.ready());
    NotificationServer server(true);
    ASSERT_TRUE(server.start());
    QFile::remove(Settings::defaultPath());
    ASSERT_TRUE(writeTestMp3(alarmFileName(), 200));
    {
        TForm_main form;
        form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
        StationSettings s = form.settings;
        s.alarmAcknowledge = true;
        s.alarmLastBy = QStringLiteral("夜班");
        form.applySettings(s);
        AlarmLifecycle *alarm = form.station->alarmOf(form.run);
        ASSERT_TRUE(alarm);

        QImage next = frameWith(0, 500);
        handFrames(form, [&](QImage &bmp) { bmp = next; });
        form.handle(&TForm_main::btn1Click);
        next = frameWith(400, 500);
        form.handle(&TForm_main::Timer1Timer);
        ASSERT_EQ(alarm->state(), AlarmLifecycle::State::Unacknowledged);
        ASSERT_TRUE(waitUntil([&] { return server.find(QStringLiteral("监测到故障")).has_value(); }));
        const Notified shown = *server.find(QStringLiteral("监测到故障"));
        EXPECT_TRUE(shown.actions.contains(QStringLiteral("acknowledge")));
        EXPECT_EQ(urgency(shown), 2);

        server.actionInvoked(shown.id, QStringLiteral("acknowledge"));
        ASSERT_TRUE(waitUntil([&] { return alarm->state() == AlarmLifecycle::State::Acknowledged; }));
        EXPECT_TRUE(form.mmo1->toPlainText().endsWith(QStringLiteral("报警已确认（夜班）")));
        EXPECT_TRUE(waitUntil([&] { return server.closed.contains(shown.id); }));
        form.handle(&TForm_main::btn1Click);
        handFrames(form, {});
    }
    QFile::remove(Settings::defaultPath());
    QFile::remove(alarmFileName());
}

} // namespace

#include "test_desktopnotifications.moc"
