// The program as systemd or a user starts it: a clean end records "stopped",
// a second signal ends a shutdown that hangs, one copy per settings file, and
// systemd hears that the station is ready and alive.
#include "settings/Settings.h"
#include "tests/mqttbroker.h"
#include "tests/support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A home of its own for one started program: settings, data and the runtime
// folder where the single-instance lock lives.
struct ProgramHome
{
    QTemporaryDir dir;

    QString config() const { return dir.filePath(QStringLiteral("config")); }
    QString data() const { return dir.filePath(QStringLiteral("data")); }
    QString runtime() const { return dir.filePath(QStringLiteral("run")); }
    QString settingsFile() const { return config() + QStringLiteral("/lampwatch/lampwatch.conf"); }

    QProcessEnvironment environment() const
    {
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        env.insert(QStringLiteral("XDG_DATA_HOME"), data());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"));
        env.remove(QStringLiteral("NOTIFY_SOCKET"));
        return env;
    }
    // Whether a program of this home is listening for later starts.
    bool listening() const
    {
        return !QDir(runtime()).entryList({QStringLiteral("lampwatch-*.socket")}, QDir::System).isEmpty();
    }
};

void startProgram(QProcess &program, const QProcessEnvironment &env, const QStringList &arguments = {})
{
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(LAMPWATCH_PATH), arguments);
}

void stopProgram(QProcess &program)
{
    if (program.state() == QProcess::NotRunning)
        return;
    program.terminate();
    if (!program.waitForFinished(15000)) {
        program.kill();
        program.waitForFinished();
    }
}

// Waits for output containing `text`, keeping what was read in *seen.
bool waitForOutput(QProcess &program, const QByteArray &text, QByteArray *seen, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            *seen += program.readAll();
            return seen->contains(text);
        },
        timeout);
}

} // namespace

// Closing by SIGTERM while monitoring: "stopped" in the journal, then the
// retained state "stopped" before "offline" at the broker.
TEST(StationProgram, SigtermWhileMonitoringRecordsStoppedBeforeOffline)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "GStreamer's plugin scanner cannot load the sanitized camera plugin in a second process";
#endif
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));

    ProgramHome home;
    ASSERT_TRUE(home.dir.isValid());
    StationSettings file;
    file.mqttEnabled = true;
    file.mqttHost = QStringLiteral("127.0.0.1");
    file.mqttPort = broker.port();
    file.mqttStation = QStringLiteral("ending");
    file.cameraId = QStringLiteral("object.id=simcam-0");
    file.cameraName = QStringLiteral("模拟灯板摄像头 1");
    file.cameraFormat = QStringLiteral("YUY2 640 x 480, 30 fps");
    file.resume = true;
    file.journalFolder = home.dir.filePath(QStringLiteral("journal"));
    ASSERT_TRUE(Settings(home.settingsFile()).save(file));

    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("GST_PLUGIN_PATH"), QFileInfo(QStringLiteral(SIMCAM_PLUGIN_PATH)).absolutePath());
    QProcess station;
    startProgram(station, env);
    ASSERT_TRUE(station.waitForStarted());
    ASSERT_TRUE(dashboard.waitFor("lampwatch/ending/state", "running", 30000))
        << "last state: " << dashboard.last("lampwatch/ending/state").toStdString();

    station.terminate();
    ASSERT_TRUE(station.waitForFinished(15000));
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), 0);
    ASSERT_TRUE(dashboard.waitFor("lampwatch/ending/availability", "offline"));

    int stoppedAt = -1;
    int offlineAt = -1;
    const QList<MqttSubscriber::Message> messages = dashboard.messages();
    for (int i = 0; i < messages.size(); ++i) {
        if (messages[i].topic == "lampwatch/ending/state" && messages[i].payload == "stopped")
            stoppedAt = i;
        if (messages[i].topic == "lampwatch/ending/availability" && messages[i].payload == "offline")
            offlineAt = i;
    }
    EXPECT_GE(stoppedAt, 0) << "the retained state says stopped";
    EXPECT_LT(stoppedAt, offlineAt) << "stopped comes before offline";
    const QList<QByteArray> events = dashboard.payloads("lampwatch/ending/event");
    ASSERT_FALSE(events.isEmpty());
    EXPECT_TRUE(events.last().contains("\"event\":\"stopped\"")) << events.last().toStdString();

    const QStringList journals = QDir(file.journalFolder).entryList({QStringLiteral("*.csv")}, QDir::Files);
    ASSERT_EQ(journals.size(), 1);
    QFile journal(QDir(file.journalFolder).filePath(journals.first()));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = journal.readAll().trimmed().split('\n');
    ASSERT_GE(lines.size(), 3) << "header, started, stopped";
    EXPECT_TRUE(lines[lines.size() - 2].contains(",started,")) << lines[lines.size() - 2].toStdString();
    EXPECT_TRUE(lines.last().contains(",stopped,")) << lines.last().toStdString();
}

// A second start on the same settings file brings the first one's window
// forward and ends; a copy of the settings file is another station and runs;
// the lock and socket of a killed copy are taken over.
TEST(StationProgram, OneCopyRunsPerSettingsFile)
{
    ProgramHome home;
    ASSERT_TRUE(home.dir.isValid());
    ASSERT_TRUE(Settings(home.settingsFile()).save(StationSettings{}));
    const QProcessEnvironment env = home.environment();

    QProcess first;
    startProgram(first, env, {QStringLiteral("--minimized")});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return home.listening(); }, 30s));

    QProcess second;
    startProgram(second, env);
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second start ends by itself";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    QByteArray firstOutput;
    EXPECT_TRUE(waitForOutput(first, "brought forward", &firstOutput, 10s)) << firstOutput.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // The same settings in another file: another station.
    QProcessEnvironment copyEnv = env;
    QTemporaryDir copyConfig;
    ASSERT_TRUE(QDir().mkpath(copyConfig.filePath(QStringLiteral("lampwatch"))));
    ASSERT_TRUE(QFile::copy(home.settingsFile(), copyConfig.filePath(QStringLiteral("lampwatch/lampwatch.conf"))));
    copyEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), copyConfig.path());
    QProcess copy;
    startProgram(copy, copyEnv);
    ASSERT_TRUE(copy.waitForStarted());
    EXPECT_TRUE(waitUntil(
        [&] { return QDir(home.runtime()).entryList({QStringLiteral("lampwatch-*.socket")}, QDir::System).size() == 2; },
        30s))
        << "the copy runs beside the first";
    EXPECT_EQ(copy.state(), QProcess::Running);
    stopProgram(copy);

    // A killed copy leaves its lock and socket behind.
    first.kill();
    first.waitForFinished();
    ASSERT_TRUE(home.listening());
    QProcess next;
    startProgram(next, env);
    ASSERT_TRUE(next.waitForStarted());
    QByteArray nextOutput;
    EXPECT_TRUE(waitForOutput(next, "this copy runs for the settings file", &nextOutput, 30s)) << nextOutput.toStdString();
    QProcess asking;
    startProgram(asking, env);
    ASSERT_TRUE(asking.waitForFinished(30000));
    EXPECT_EQ(asking.exitCode(), 0) << "answered by the new copy";
    EXPECT_EQ(next.state(), QProcess::Running);
    stopProgram(next);
}

// Started by systemd (Type=notify, WatchdogSec=): READY=1 once running,
// WATCHDOG=1 again and again from the GUI thread, STOPPING=1 at the end.
TEST(StationProgram, TellsSystemdItIsReadyAndAlive)
{
    ProgramHome home;
    ASSERT_TRUE(home.dir.isValid());
    const QByteArray socketPath = QFile::encodeName(home.dir.filePath(QStringLiteral("notify")));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);

    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(socketPath));
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
    // As the unit starts it: a resumed start asks no start-up question, which
    // would otherwise hold the window back one start in five.
    QProcess station;
    startProgram(station, env, {QStringLiteral("--resume")});
    ASSERT_TRUE(station.waitForStarted());
    const auto stop = qScopeGuard([&] { stopProgram(station); });

    QByteArrayList heard;
    const auto hear = [&](const QByteArray &what, int times, std::chrono::milliseconds timeout) {
        QElapsedTimer clock;
        clock.start();
        while (heard.count(what) < times && clock.elapsed() < timeout.count()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) == 1) {
                char buffer[512];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    heard += QByteArray(buffer, n).split('\n');
            }
        }
        return heard.count(what) >= times;
    };
    ASSERT_TRUE(hear("READY=1", 1, 30s)) << heard.join(' ').toStdString();
    EXPECT_TRUE(hear("WATCHDOG=1", 3, 15s)) << heard.join(' ').toStdString();
    EXPECT_LT(heard.indexOf("READY=1"), heard.indexOf("WATCHDOG=1"));
    station.terminate();
    EXPECT_TRUE(hear("STOPPING=1", 1, 15s)) << heard.join(' ').toStdString();
    EXPECT_TRUE(station.waitForFinished(15000));
}

// A shutdown that hangs (the probe's close never returns) is ended within
// the grace period after a second SIGTERM or Ctrl+C, and not before it.
TEST(StationProgram, ASecondSignalEndsAShutdownThatHangs)
{
    const int signalPairs[][2] = {{SIGTERM, SIGTERM}, {SIGINT, SIGTERM}};
    for (const auto &pair : signalPairs) {
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(SHUTDOWN_PROBE_PATH), {});
        ASSERT_TRUE(probe.waitForStarted());
        QByteArray output;
        ASSERT_TRUE(waitForOutput(probe, "ready", &output, 20s)) << output.toStdString();
        ::kill(pid_t(probe.processId()), pair[0]);
        ASSERT_TRUE(waitForOutput(probe, "shutting down", &output, 20s)) << output.toStdString();
        EXPECT_FALSE(probe.waitForFinished(1000)) << "the first signal's shutdown hangs";

        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(probe.processId()), pair[1]);
        ASSERT_TRUE(probe.waitForFinished(20000)) << "ended after the second signal";
        EXPECT_GE(clock.elapsed(), 4000) << "the shutdown had its grace period";
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), EXIT_FAILURE);
        output += probe.readAll();
        EXPECT_TRUE(output.contains("did not finish")) << output.toStdString();
    }
}
