// The PC stays awake while monitoring: both inhibitors taken on a private
// D-Bus daemon with stand-ins for the screen saver and logind, released on
// stop and when the window closes, and nothing fails without them.
#include "SleepInhibitor.h"
#include "windowtest.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A private dbus-daemon that both bus variables point at while it lives,
// optionally with the stand-in services on it.
class PrivateBus
{
public:
    explicit PrivateBus(bool withServices)
    {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:path=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\"/>\n"
                       "    <allow receive_sender=\"*\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
                       .arg(m_dir.filePath(QStringLiteral("bus")))
                       .toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!waitUntil([&] { return m_daemon.canReadLine(); }))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        if (withServices) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
            m_services.setProcessEnvironment(environment);
            m_services.start(QStringLiteral(FAKE_SLEEP_SERVICES), {recordPath()});
            if (!waitUntil([&] { return m_services.canReadLine(); }))
                return;
        }
        m_ready = true;
        pointBusesAt(m_address);
    }
    ~PrivateBus()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        for (QProcess *process : {&m_services, &m_daemon}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }

    static void pointBusesAt(const QString &address)
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    }

    bool ready() const { return m_ready; }
    QString recordPath() const { return m_dir.filePath(QStringLiteral("calls")); }
    QStringList calls() const
    {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_services;
    QString m_address;
    bool m_ready = false;
};

// Collects this process's lines of one logging category while it lives.
class LogLines
{
public:
    explicit LogLines(const char *category)
    {
        s_category = category;
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
            if (context.category && s_category == context.category)
                s_lines.append(text);
        });
    }
    ~LogLines() { qInstallMessageHandler(m_previous); }
    static inline QStringList s_lines;

private:
    static inline QByteArray s_category;
    QtMessageHandler m_previous;
};

using SleepInhibitorTest = WindowTest;

TEST_F(SleepInhibitorTest, TakenWhileMonitoringReleasedOnStopAndWhenTheWindowCloses)
{
    PrivateBus bus(true);
    ASSERT_TRUE(bus.ready());
    const QString reason = QStringLiteral("正在监视设备指示灯");
    const QStringList taken{"inhibit lampwatch " + reason + " -> 42", "lock sleep:idle lampwatch " + reason + " block"};
    const auto sawExactly = [&](const QStringList &expected) {
        return waitUntil([&] {
            QStringList calls = bus.calls();
            calls.sort();
            QStringList sorted = expected;
            sorted.sort();
            return calls == sorted;
        });
    };

    TForm_main form;
    auto *inhibitor = form.findChild<SleepInhibitor *>();
    ASSERT_NE(inhibitor, nullptr);
    form.handle(&TForm_main::btn1Click);
    ASSERT_TRUE(sawExactly(taken)) << bus.calls().join('\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return inhibitor->idleInhibited() && inhibitor->sleepLocked(); }));

    form.handle(&TForm_main::btn1Click); // stop
    QStringList expected = taken + QStringList{"uninhibit 42", "lock released"};
    ASSERT_TRUE(sawExactly(expected)) << bus.calls().join('\n').toStdString();
    EXPECT_FALSE(inhibitor->idleInhibited() || inhibitor->sleepLocked());

    form.handle(&TForm_main::btn1Click); // monitoring again, then the program ends
    expected += QStringList{"inhibit lampwatch " + reason + " -> 43", taken[1]};
    ASSERT_TRUE(sawExactly(expected)) << bus.calls().join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return inhibitor->idleInhibited() && inhibitor->sleepLocked(); }));
    form.close();
    expected += QStringList{"uninhibit 43", "lock released"};
    EXPECT_TRUE(sawExactly(expected)) << bus.calls().join('\n').toStdString();
}

TEST_F(SleepInhibitorTest, WithoutTheServicesMonitoringGoesOnAndTheLogSaysSoOncePerBus)
{
    const struct
    {
        const char *name;
        bool daemon;
    } cases[] = {{"a bus without the services", true}, {"no bus at all", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PrivateBus> bus;
        if (c.daemon) {
            bus.emplace(false);
            ASSERT_TRUE(bus->ready());
        } else {
            PrivateBus::pointBusesAt(QStringLiteral("unix:path=/nonexistent/lampwatch-test-bus"));
        }
        const LogLines log("lampwatch.inhibit");
        ModalAnswer unexpected;
        answerNextMessageBox(&unexpected, 0, std::chrono::milliseconds(500));
        {
            TForm_main form;
            for (int run = 0; run < 2; ++run) {
                form.handle(&TForm_main::btn1Click);
                EXPECT_TRUE(form.Timer1->isActive());
                form.handle(&TForm_main::btn1Click);
            }
            form.handle(&TForm_main::btn1Click);
            EXPECT_TRUE(waitUntil([] { return LogLines::s_lines.size() >= 2; }));
            processEventsFor(std::chrono::milliseconds(300));
            EXPECT_TRUE(form.Timer1->isActive());
            form.close();
        }
        EXPECT_EQ(LogLines::s_lines.size(), 2) << LogLines::s_lines.join('\n').toStdString();
        EXPECT_TRUE(LogLines::s_lines.filter("session bus").size() == 1
                    && LogLines::s_lines.filter("system bus").size() == 1);
        EXPECT_FALSE(unexpected.seen) << "no box for a missing service";
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

} // namespace
