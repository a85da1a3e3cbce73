// The publisher's network session on its own: a command handed over just as
// its loop turns is not left waiting for the next attempt to connect.
#include "publishing/MqttSession.h"
#include "tests/mqttbroker.h"
#include "tests/support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <atomic>
#include <mutex>

using namespace std::chrono_literals;

// The broker is away and the session waits out its retry backoff, woken by
// state changes. An event pushed between the loop's reading of its wake-up
// and its taking of the queue is on disk at once, not after the backoff.
TEST(MqttSession, AnEventPushedAsTheLoopTurnsReachesTheOutboxDuringTheRetryBackoff)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString outbox = data.filePath("outbox");
    QObject owner;
    auto session = std::make_shared<MqttSession>(&owner,
                                                 MqttSession::Reports{
                                                     .status = [](const MqttSession::Status &) {},
                                                     .connectedChanged = [](bool) {},
                                                     .problem = [](const MqttSession::Trouble &) {},
                                                 },
                                                 outbox);
    // Shared with the session's thread, which may turn once more after the test.
    struct Moment
    {
        std::mutex mutex;
        bool pushed = false;
    };
    const auto moment = std::make_shared<Moment>();
    MonitorEvent event;
    event.kind = MonitorEvent::Kind::Fault;
    event.time = QDateTime::currentDateTime();
    // Long enough that a missed command would still wait when the deadline
    // below has passed: the waits grow 1, 2, 4, 8 s, each ±20 %.
    const auto longWait = 5s;
    session->setTurnHook([moment, event, longWait, s = session.get()](std::chrono::milliseconds untilNextAttempt) {
        std::lock_guard lock(moment->mutex);
        if (moment->pushed || untilNextAttempt < longWait)
            return;
        moment->pushed = true;
        s->push({.kind = MqttSession::Command::Kind::Event, .event = event});
    });
    session->start();
    MqttSession::Config config;
    config.enabled = true;
    config.host = "127.0.0.1";
    config.port = MqttBroker::freePort();
    config.station = "backoff";
    session->push({.kind = MqttSession::Command::Kind::Configure, .config = config});

    // No wake-up after the event's: a later one would take it along.
    QTimer stateChanges;
    stateChanges.callOnTimeout([&] {
        std::lock_guard lock(moment->mutex);
        if (!moment->pushed)
            session->push({.kind = MqttSession::Command::Kind::State, .state = StationState::Running});
    });
    stateChanges.start(100ms);
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(moment->mutex);
            return moment->pushed;
        },
        20s))
        << "no wait of " << longWait.count() << " s before the next attempt";
    stateChanges.stop();

    EXPECT_TRUE(waitUntil([&] { return waitingIn(outbox) == 1; }, 3s)) << "the event waits for the next attempt";
    MqttSession::finish(std::move(session));
}

// A CA file that cannot be read is told once, and tried again after the
// retry backoff like an unreachable broker: never at once, again and again.
TEST(MqttSession, AnUnreadableCaFileWaitsOutTheBackoffInsteadOfSpinning)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    QObject owner;
    QList<MqttSession::Problem> problems;
    auto session = std::make_shared<MqttSession>(&owner,
                                                 MqttSession::Reports{
                                                     .status = [](const MqttSession::Status &) {},
                                                     .connectedChanged = [](bool) {},
                                                     .problem = [&](const MqttSession::Trouble &t) {
                                                         problems.append(t.problem);
                                                     },
                                                 },
                                                 data.filePath("outbox"));
    const auto turns = std::make_shared<std::atomic<int>>(0);
    session->setTurnHook([turns](std::chrono::milliseconds) { ++*turns; });
    session->start();
    MqttSession::Config config;
    config.enabled = true;
    config.host = "127.0.0.1";
    config.port = MqttBroker::freePort();
    config.tls = true;
    config.caFile = data.filePath("missing-ca.pem");
    config.station = "cafile";
    session->push({.kind = MqttSession::Command::Kind::Configure, .config = config});

    ASSERT_TRUE(waitUntil([&] { return !problems.isEmpty(); }, 5s));
    const int before = turns->load();
    processEventsFor(2s);
    EXPECT_LT(turns->load() - before, 50) << "the session's loop turns without waiting";
    EXPECT_EQ(problems, QList<MqttSession::Problem>{MqttSession::Problem::CaFile}) << "told once";
    MqttSession::finish(std::move(session));
}
