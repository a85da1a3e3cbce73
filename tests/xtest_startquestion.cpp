// The program itself under a real X server, where its windows can be seen
// from outside: SIGTERM while the start's update question is open ends it as
// at any other time.
#include "settings/Settings.h"
#include "tests/mqttbroker.h"
#include "tests/support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// Whether the update question of the program with this process id is on the
// screen: a window titled "提示" of class lampwatch that belongs to it.
bool questionShown(qint64 pid)
{
    QProcess tree;
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!tree.waitForFinished(5000))
        return false;
    static const QRegularExpression question(QStringLiteral(R"((0x[0-9a-f]+) "提示": \("lampwatch" "lampwatch"\))"));
    for (auto match = question.globalMatch(QString::fromUtf8(tree.readAllStandardOutput())); match.hasNext();) {
        QProcess owner;
        owner.start(QStringLiteral("xprop"), {QStringLiteral("-id"), match.next().captured(1), QStringLiteral("_NET_WM_PID")});
        if (owner.waitForFinished(5000) && owner.readAllStandardOutput().trimmed().endsWith(" " + QByteArray::number(pid)))
            return true;
    }
    return false;
}

} // namespace

TEST(StartQuestion, SigtermWhileTheUpdateQuestionIsOpenEndsTheProgram)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"));
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    const QString settingsFile = home.filePath(QStringLiteral("config/lampwatch/lampwatch.conf"));

    StationSettings file;
    file.mqttEnabled = true;
    file.mqttHost = QStringLiteral("127.0.0.1");
    file.mqttPort = broker.port();
    file.mqttStation = QStringLiteral("asking");
    file.journalFolder = home.filePath(QStringLiteral("journal"));
    ASSERT_TRUE(Settings(settingsFile).save(file));
    const QString base = QStringLiteral("lampwatch/asking");

    // The program asks one start in five, by its own draw: it is started
    // until it asks. A start that does not ask is online at the broker
    // (the window made) without a question, and is ended.
    bool asked = false;
    for (int start = 1; start <= 60 && !asked; ++start) {
        SCOPED_TRACE(start);
        const int onlineBefore = int(dashboard.payloads(base + "/availability").count("online"));

        QProcess station;
        station.setProcessEnvironment(env);
        station.setProcessChannelMode(QProcess::MergedChannels);
        station.start(QStringLiteral(LAMPWATCH_PATH), {});
        ASSERT_TRUE(station.waitForStarted());
        ASSERT_TRUE(waitUntil([&] {
            asked = questionShown(station.processId());
            return asked || dashboard.payloads(base + "/availability").count("online") > onlineBefore;
        }, 30s)) << station.readAll().toStdString();
        if (!asked) {
            station.terminate();
            ASSERT_TRUE(station.waitForFinished(15000));
            ASSERT_TRUE(dashboard.waitFor(base + "/availability", "offline"));
            continue;
        }

        // Nobody answers; systemd stops the station.
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(station.processId()), SIGTERM);
        const bool ended = station.waitForFinished(15000);
        if (!ended) {
            station.kill();
            station.waitForFinished();
        }
        ASSERT_TRUE(ended) << "SIGTERM ignored while the question is open";
        std::printf("ended %lld ms after SIGTERM with the question open (start %d)\n", qint64(clock.elapsed()), start);
        EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(station.exitCode(), 0) << station.readAll().toStdString();
        EXPECT_FALSE(questionShown(station.processId()));
        // Ended as the window ends: whether or not its station had reached
        // the broker before the signal, the broker is told it is offline.
        if (start > 1 || dashboard.payloads(base + "/availability").count("online") > onlineBefore) {
            EXPECT_TRUE(dashboard.waitFor(base + "/availability", "offline"))
                << dashboard.payloads(base + "/availability").join(' ').toStdString();
        }
        // Nothing was monitored: the journal has no row of this start.
        EXPECT_FALSE(QDir(file.journalFolder).exists() && !QDir(file.journalFolder).isEmpty());
    }
    ASSERT_TRUE(asked) << "no start in 60 asked the question";
}
