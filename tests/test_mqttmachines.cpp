// A station that watches several machines, at a real mosquitto broker: each
// machine is a station of its own there (topics, connection, seq, device),
// and a machine renamed or removed leaves nothing retained behind.
#include "publishing/HaDiscovery.h"
#include "publishing/MqttPublisher.h"
#include "publishing/MqttSession.h"
#include "publishing/MqttTopics.h"
#include "publishing/Outbox.h"
#include "publishing/RetiredMachines.h"
#include "settings/MachineList.h"
#include "tests/mqttbroker.h"
#include "tests/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Runs publishers against a real broker and checks, through separate subscribers, what it hands
// out and what it still holds. The helpers turn machine names into settings and settings into
// publishers. The retirement tests call RetiredMachines::update() with the old settings to record
// the names in a file, destroy the publishers, then call update() with new settings, which starts
// the clearing reported by cleared(). Network work finishes some time after a call returns, so
// results are polled, and a fixed wait stands where something must not happen. Outbox folders
// outlive a publisher, so the fixture removes them around its tests.
QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// The red value serves as a marker: tests pass a different number for each event and look for it
// in the payload, which shows which publisher an event came from and in what order.
MonitorEvent eventOf(MonitorEvent::Kind kind, int red)
{
    MonitorEvent event;
    event.kind = kind;
    event.time = QDateTime::currentDateTime();
    event.camera = QStringLiteral("Lamp panel 1");
    event.red = red;
    event.green = 500;
    return event;
}

// The name goes into the URL as it is, without escaping. The tests here look at topics, devices
// and outboxes, not at the camera.
Machine machineNamed(const QString &name)
{
    Machine m;
    m.name = name;
    m.camera.url = QStringLiteral("rtsp://127.0.0.1:8554/") + name;
    return m;
}

// A station publishing to the broker, watching the machines named.
StationSettings stationWith(const MqttBroker &broker, const QStringList &machines, const QString &station = {})
{
    StationSettings s;
    s.mqttEnabled = true;
    s.mqttHost = QStringLiteral("127.0.0.1");
    s.mqttPort = broker.port();
    s.mqttStation = station;
    for (const QString &name : machines)
        s.machines.push_back(machineNamed(name));
    return s;
}

// The publishers of a station as it runs them: its own, or one per machine.
std::vector<std::unique_ptr<MqttPublisher>> publishersOf(const StationSettings &s)
{
    std::vector<std::unique_ptr<MqttPublisher>> publishers;
    // Without machines there is one publisher, built on its default outbox folder and configured
    // by the station alone.
    if (s.machines.empty()) {
        publishers.push_back(std::make_unique<MqttPublisher>());
        publishers.back()->configure(s);
    }
    for (const Machine &m : s.machines) {
        // The outbox folder is given at construction, before configure(). Publishers are added in
        // the order of s.machines, so publishers[i] belongs to machine i; the tests index by that.
        publishers.push_back(std::make_unique<MqttPublisher>(MqttPublisher::outboxFolderFor(m.name)));
        publishers.back()->configure(s, m);
    }
    return publishers;
}

// Outbox folders depend on the machine name and not on the test, so events left by one test would
// be found by the next that uses the same name. Removing them before as well as after also covers
// a run that was cut short.
class MqttMachines : public ::testing::Test
{
protected:
    void SetUp() override { removeOutboxes(); }
    void TearDown() override { removeOutboxes(); }
    static void removeOutboxes()
    {
        QDir(MqttPublisher::defaultOutboxFolder()).removeRecursively();
        // Machine outboxes share one parent folder, so the path for any name, here "x", leads to
        // it and a single removal takes them together.
        QDir(QFileInfo(MqttPublisher::outboxFolderFor("x")).path()).removeRecursively();
    }
};

} // namespace

TEST(MqttMachineOutbox, EachNameHasAFolderOfItsOwnThatNoNameCanLeave)
{
    // The expected parent sits beside the station's default outbox, so machine outboxes and the
    // station's own do not mix.
    const QString machines = QFileInfo(MqttPublisher::defaultOutboxFolder()).path() + "/outbox-machines";
    // The names cover separators, names made of dots, climbing paths, non-Latin text, a trailing
    // space and a name far too long for a folder. The first four differ in one character that
    // cleaning could turn into the same one.
    const QStringList names{"press-1", "press 1", "press/1", "press_1", "../..", ".", "..", "a/../../b",
                            "压力机 2号",  "press-1 ", QString(300, 'p')};
    QSet<QString> folders;
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString folder = MqttPublisher::outboxFolderFor(name);
        EXPECT_EQ(QFileInfo(folder).path(), machines);
        const QString leaf = QFileInfo(folder).fileName();
        // A leaf without a leading dot can be neither "." nor "..", and without a slash it is a
        // single path component. Together with the parent check this keeps the folder directly
        // inside the machines folder.
        EXPECT_FALSE(leaf.startsWith('.'));
        EXPECT_FALSE(leaf.contains('/'));
        // The name of 300 letters must be shortened to pass this.
        EXPECT_LE(leaf.size(), 60);
        EXPECT_EQ(MqttPublisher::outboxFolderFor(name), folder) << "the same for the same name";
        folders.insert(folder);
    }
    // Cleaning replaces the space with an underscore but keeps the Chinese characters, so the
    // folder can still be recognised by a person.
    EXPECT_TRUE(MqttPublisher::outboxFolderFor("压力机 2号").contains("压力机_2号"));
    EXPECT_EQ(MqttPublisher::outboxFolderFor("press-1 "), MqttPublisher::outboxFolderFor("press-1"))
        << "names are trimmed as the settings keep them";
    // Eleven names go in and "press-1 " shares its folder with "press-1", so ten folders are
    // expected. "press 1", "press/1" and "press_1" must still give three different ones.
    EXPECT_EQ(folders.size(), names.size() - 1) << "names that read alike once cleaned stay apart";
}

// Sixteen machines at once, each its own connection; two of them raise
// events, each numbered by its own seq under its own topic.
TEST_F(MqttMachines, EachOfSixteenMachinesIsAStationOfItsOwnAtTheBroker)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    // The dashboard has to be subscribed before the publishers start. Events counted later are
    // compared from the first one on, so none may be missed.
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    QStringList names;
    for (int i = 1; i <= MachineList::maxMachines; ++i)
        names << QStringLiteral("press-%1").arg(i);
    const QString host = QSysInfo::machineHostName();
    // This replaces the last numbered name, so the count stays at the maximum while one machine
    // carries the host name needed for the device check at the end.
    names.last() = host; // one named as the PC, as the station was
    const StationSettings s = stationWith(broker, names);
    const auto publishers = publishersOf(s);

    QSet<QString> folders;
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(publishers[i]->baseTopic(), "lampwatch/" + MqttTopics::station(names[i]));
        EXPECT_TRUE(dashboard.waitFor(publishers[i]->baseTopic() + "/availability", "online", 20000));
        folders.insert(publishers[i]->outboxFolder());
    }
    EXPECT_EQ(folders.size(), names.size());
    // A broker drops an existing connection when another arrives with the same client id. Seeing
    // each machine online once would not reveal that, so the test also asks that they be connected
    // at the same moment.
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(publishers.begin(), publishers.end(), [](const auto &p) { return p->isConnected(); });
    }, 10s)) << "no machine throws another off the broker";

    // The events are interleaved on purpose. The first machine sends red 1 and 3 as seq 1 and 2,
    // the second sends red 2 as seq 1; a counter shared between them would give other numbers.
    publishers[0]->publishEvent(eventOf(MonitorEvent::Kind::Fault, 1));
    publishers[1]->publishEvent(eventOf(MonitorEvent::Kind::Fault, 2));
    publishers[0]->publishEvent(eventOf(MonitorEvent::Kind::Cleared, 3));
    // Only the second machine changes state, so the first must still read "stopped" below.
    publishers[1]->publishState(StationState::Fault);
    const QString first = "lampwatch/press-1", second = "lampwatch/press-2";
    ASSERT_TRUE(waitUntil([&] { return dashboard.payloads(first + "/event").size() >= 2; }));
    ASSERT_TRUE(waitUntil([&] { return dashboard.payloads(second + "/event").size() >= 1; }));
    EXPECT_TRUE(dashboard.waitFor(second + "/state", "fault"));
    EXPECT_EQ(dashboard.last(first + "/state"), "stopped");
    const QList<QByteArray> firstEvents = dashboard.payloads(first + "/event");
    EXPECT_EQ(json(firstEvents[0]).value("seq").toInteger(), 1);
    EXPECT_EQ(json(firstEvents[0]).value("red").toInt(), 1);
    EXPECT_EQ(json(firstEvents[1]).value("seq").toInteger(), 2);
    EXPECT_EQ(json(firstEvents[1]).value("red").toInt(), 3);
    EXPECT_EQ(json(dashboard.payloads(second + "/event")[0]).value("seq").toInteger(), 1) << "a seq of its own";
    // The dashboard can have an event before its publisher has the broker's acknowledgement, so
    // the queues are waited for and not read at once.
    EXPECT_TRUE(waitUntil([&] { return publishers[0]->queuedEvents() == 0 && publishers[1]->queuedEvents() == 0; }));

    // A device of its own each, naming the PC that watches it.
    const auto deviceOf = [&](const QString &name) {
        const QString topic = "homeassistant/binary_sensor/" + HaDiscovery::nodeId(MqttTopics::station(name)) + "/fault/config";
        // ASSERT cannot be used in a lambda that returns a value. After a timeout the payload is
        // empty, json() gives an empty object and the comparisons below fail as well.
        EXPECT_TRUE(waitUntil([&] { return !dashboard.last(topic).isEmpty(); }, 20s)) << topic.toStdString();
        return json(dashboard.last(topic)).value("device").toObject();
    };
    const QJsonObject press = deviceOf("press-1");
    EXPECT_EQ(press.value("name").toString(), "press-1");
    EXPECT_EQ(press.value("identifiers").toArray(), QJsonArray{"lampwatch_press-1"});
    // The model names the PC only where the machine's name differs from it; the machine named as
    // the host gets the plain model further down.
    EXPECT_EQ(press.value("model").toString(), "lampwatch station on " + host);
    EXPECT_EQ(deviceOf("press-2").value("identifiers").toArray(), QJsonArray{"lampwatch_press-2"});
    EXPECT_EQ(deviceOf(host).value("model").toString(), "lampwatch station") << "named as the PC: as before";
}

// The station's own publisher, without machines, announces its device as it
// always did.
TEST_F(MqttMachines, AStationWithoutMachinesAnnouncesTheDeviceAsBefore)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    const auto publishers = publishersOf(stationWith(broker, {}, "line-1"));
    const QString topic = "homeassistant/binary_sensor/line-1/fault/config";
    ASSERT_TRUE(waitUntil([&] { return !dashboard.last(topic).isEmpty(); }, 10s));
    // The whole object is compared as text, so an added or missing field fails too. QJsonObject
    // keeps its keys sorted, which makes the text stable.
    EXPECT_EQ(QJsonDocument(json(dashboard.last(topic)).value("device").toObject()).toJson(QJsonDocument::Compact),
              R"({"identifiers":["lampwatch_line-1"],"manufacturer":"lampwatch","model":"lampwatch station","name":"line-1"})");
    EXPECT_EQ(publishers[0]->outboxFolder(), MqttPublisher::defaultOutboxFolder());
}

// A machine renamed, or a station that was its own machine now watching
// machines under other names: what the old name left retained is emptied,
// its Home Assistant device removed and its outbox dropped, once; the new
// names and the machines kept are left as they are. With publishing off
// nothing is cleared until it is on again.
TEST_F(MqttMachines, ARetiredNameLeavesNothingRetainedAtTheBroker)
{
    // In a case with machines the retired name comes first in machinesBefore, because the test
    // takes publishers[0] as its publisher. The second case has no machine that was there before,
    // so kept stays empty and its check is skipped.
    const struct
    {
        const char *what;
        QStringList machinesBefore;
        QString stationBefore;
        QStringList machinesAfter;
        QString retired, added, kept;
    } cases[] = {
        {"a machine renamed", {"press-1", "press-2"}, {}, {"press-3", "press-2"}, "press-1", "press-3", "press-2"},
        {"a station now watching machines", {}, "line-1", {"line-2", "press-2"}, "line-1", "line-2", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test and not for each case, so the outboxes of the
        // previous case are removed here.
        removeOutboxes();
        MqttBroker broker;
        ASSERT_TRUE(broker.start()) << broker.output().toStdString();
        MqttSubscriber dashboard(broker);
        ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
        QTemporaryDir data;
        const QString file = data.filePath("published.json");
        const QString old = "lampwatch/" + c.retired, added = "lampwatch/" + c.added, kept = "lampwatch/" + c.kept;
        const QString oldConfig = "homeassistant/binary_sensor/" + c.retired + "/fault/config";

        const StationSettings before = stationWith(broker, c.machinesBefore, c.stationBefore);
        auto retired = std::make_unique<RetiredMachines>(file);
        QStringList cleared;
        QObject::connect(retired.get(), &RetiredMachines::cleared, [&](const QStringList &b) { cleared += b; });
        // The names are handed to the list before any publisher starts, as they have to be on
        // record by the time something is retained under them.
        retired->update(before);
        auto publishers = publishersOf(before);
        // Two lamps are published so that two lamp topics are retained; both are checked for
        // emptiness later.
        for (const auto &p : publishers)
            p->publishLampStates({"on", "off"});
        ASSERT_TRUE(dashboard.waitFor(old + "/lamp/1", "on"));
        ASSERT_TRUE(dashboard.waitFor(old + "/state", "stopped"));
        ASSERT_TRUE(waitUntil([&] { return !dashboard.last(oldConfig).isEmpty(); }, 10s));
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); })) << "the names published under are remembered";
        // Taken now, since the publisher that knows the path is destroyed on the next line.
        const QString oldOutbox = publishers[0]->outboxFolder();
        // Destroying the publishers ends their connections. Waiting for "offline" makes sure the
        // old name's last retained message is at the broker before retirement starts, or it could
        // arrive after the clearing.
        publishers.clear();
        ASSERT_TRUE(dashboard.waitFor(old + "/availability", "offline"));
        {
            // An event the broker never got, once its connection is done with the outbox.
            const std::lock_guard done(MqttSession::outboxLock(oldOutbox));
            // The surrounding block closes this outbox and then releases the lock before the name
            // is retired. The stored event means there is a file to remove, not just an empty
            // folder.
            Outbox outbox(oldOutbox, 100);
            QString error;
            ASSERT_TRUE(outbox.open(&error)) << error.toStdString();
            ASSERT_TRUE(outbox.add({{(old + "/event").toUtf8(), [](qint64) { return QByteArray("{}"); }}}, &error));
        }

        StationSettings after = stationWith(broker, c.machinesAfter);
        after.mqttEnabled = false;
        retired->update(after);
        // Something that must not happen cannot be polled for, so the test gives a wrong clearing
        // time to show itself.
        processEventsFor(1500ms);
        EXPECT_EQ(dashboard.last(old + "/state"), "stopped") << "publishing off: nothing cleared";
        EXPECT_TRUE(cleared.isEmpty());
        // The program restarts with publishing on.
        retired = std::make_unique<RetiredMachines>(file);
        // The new object needs its own connection to the signal. It was never given the old
        // settings, so it can know the retired name only from the file.
        QObject::connect(retired.get(), &RetiredMachines::cleared, [&](const QStringList &b) { cleared += b; });
        after.mqttEnabled = true;
        publishers = publishersOf(after);
        retired->update(after);

        ASSERT_TRUE(waitUntil([&] { return !cleared.isEmpty(); }, 15s));
        // Exactly one base topic is reported, so neither the kept machine nor the added one was
        // taken for retired.
        EXPECT_EQ(cleared, QStringList{old});
        // A retained topic is deleted by publishing an empty payload to it. The dashboard,
        // subscribed all along, sees that payload as the last message of each topic.
        for (const char *level : {"/availability", "/state", "/lamp/1", "/lamp/2"})
            EXPECT_EQ(dashboard.last(old + level), "") << level;
        EXPECT_EQ(dashboard.last(oldConfig), "");
        EXPECT_FALSE(QFileInfo::exists(oldOutbox)) << "the outbox goes with the name";
        EXPECT_TRUE(dashboard.waitFor(added + "/availability", "online"));

        // What a dashboard that subscribes now is given.
        MqttSubscriber late(broker);
        ASSERT_TRUE(late.waitFor(added + "/state", "stopped"));
        if (!c.kept.isEmpty()) {
            EXPECT_TRUE(late.waitFor(kept + "/availability", "online"));
        }
        // Waiting for the new name's retained messages first gives the broker time to deliver what
        // it holds; otherwise the loop below could pass on a list that is still nearly empty.
        ASSERT_TRUE(waitUntil([&] {
            return !late.last("homeassistant/binary_sensor/" + c.added + "/fault/config").isEmpty();
        }, 10s));
        for (const MqttSubscriber::Message &m : late.messages()) {
            EXPECT_FALSE(m.topic.startsWith(old + "/")) << m.topic.toStdString();
            // Catches the discovery topics, where the retired name stands between slashes in the
            // middle, as in homeassistant/binary_sensor/press-1/fault/config.
            EXPECT_FALSE(m.topic.contains("/" + c.retired + "/")) << m.topic.toStdString();
        }

        // Cleared once: the next change clears nothing more.
        const qsizetype emptied = dashboard.payloads(old + "/state").size();
        retired->update(after);
        processEventsFor(1s);
        EXPECT_EQ(dashboard.payloads(old + "/state").size(), emptied);
        EXPECT_EQ(cleared.size(), 1);
    }
}

// The broker's access list lets the station read what a retired name left
// but not empty it. Over MQTT 5 the refusal is in the acknowledgements;
// over 3.1.1 the broker acknowledges silently, and a look at what it holds
// shows the topics still there. Either way the name is kept, the log says
// why, and it goes once the broker takes the emptying.
TEST_F(MqttMachines, ARetiredNameIsKeptUntilTheBrokerHoldsNothingUnderIt)
{
    const QByteArray open = "topic readwrite #\n";
    // Everything can be read, but press-1 has no write rule under lampwatch/. Its Home Assistant
    // topics stay writable, so just the machine's own topics are refused.
    const QByteArray readOnlyOld = "topic read #\n"
                                   "topic readwrite homeassistant/#\n"
                                   "topic readwrite lampwatch/press-2/#\n"
                                   "topic readwrite lampwatch/press-3/#\n";
    for (const bool v5 : {true, false}) {
        SCOPED_TRACE(v5 ? "MQTT 5" : "MQTT 3.1.1");
        removeOutboxes();
        MqttBroker::Options options;
        options.acl = open;
        MqttBroker broker(options);
        ASSERT_TRUE(broker.start()) << broker.output().toStdString();
        Mqtt311Front front(broker.port());
        ASSERT_NE(front.port(), 0);
        MqttSubscriber dashboard(broker);
        ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
        QTemporaryDir data;
        const QString file = data.filePath("published.json");
        const QString old = "lampwatch/press-1";
        // In the 3.1.1 round the publishers and the clearing connect through the front's port,
        // while the subscribers go on talking to the broker directly.
        const auto through = [&](StationSettings s) {
            if (!v5)
                s.mqttPort = front.port();
            return s;
        };

        const StationSettings before = through(stationWith(broker, {"press-1", "press-2"}));
        RetiredMachines retired(file);
        QStringList cleared;
        QObject::connect(&retired, &RetiredMachines::cleared, [&](const QStringList &b) { cleared += b; });
        retired.update(before);
        auto publishers = publishersOf(before);
        ASSERT_TRUE(dashboard.waitFor(old + "/state", "stopped"));
        const QString oldOutbox = publishers[0]->outboxFolder();
        publishers.clear();
        ASSERT_TRUE(dashboard.waitFor(old + "/availability", "offline"));

        // The access list is changed while the broker is down. What it retained has to outlast the
        // restart, since the look further down still expects "stopped" under the old name.
        broker.stop();
        ASSERT_TRUE(broker.setAcl(readOnlyOld));
        ASSERT_TRUE(broker.start()) << broker.output().toStdString();
        LogCapture warnings("lampwatch.mqtt");
        const StationSettings after = through(stationWith(broker, {"press-3", "press-2"}));
        publishers = publishersOf(after);
        retired.update(after);
        ASSERT_TRUE(waitUntil([&] { return !warnings.lines().filter("cannot clear the retired " + old).isEmpty(); }, 20s))
            << warnings.lines().join('\n').toStdString();
        const QString said = warnings.lines().filter("cannot clear the retired " + old).constFirst();
        // The two protocols take different paths to the same result, and the wording of the
        // warning shows which one was taken.
        EXPECT_TRUE(said.contains(v5 ? "refused" : "still holds")) << said.toStdString();
        // The warning comes first; this short wait leaves room for a wrong cleared() to follow it.
        processEventsFor(300ms);
        EXPECT_TRUE(cleared.isEmpty()) << "reported as cleared";
        QFile list(file);
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        EXPECT_TRUE(list.readAll().contains(old.toUtf8())) << "forgotten";
        EXPECT_TRUE(QFileInfo::exists(oldOutbox)) << "its outbox goes only with the name";
        // A new subscriber receives what the broker holds now, whereas the dashboard's last
        // message could date from before the refusal.
        MqttSubscriber look(broker, old + "/#");
        EXPECT_TRUE(look.waitFor(old + "/state", "stopped"));

        // The access list put right: the next try clears it.
        broker.stop();
        ASSERT_TRUE(broker.setAcl(open));
        ASSERT_TRUE(broker.start()) << broker.output().toStdString();
        // The same settings are passed again: an unchanged update() is enough to start another try
        // for a name still on the list.
        retired.update(after);
        ASSERT_TRUE(waitUntil([&] { return !cleared.isEmpty(); }, 20s)) << warnings.lines().join('\n').toStdString();
        EXPECT_EQ(cleared, QStringList{old});
        EXPECT_FALSE(QFileInfo::exists(oldOutbox));
        MqttSubscriber late(broker, old + "/#");
        ASSERT_TRUE(waitUntil([&] { return late.subscribed(); }, 10s));
        // A subscriber gets retained messages right after subscribing. With nothing held there is
        // no message to wait for, so a fixed time is used and any message that came is a failure.
        processEventsFor(300ms);
        for (const MqttSubscriber::Message &m : late.messages())
            ADD_FAILURE() << "still held: " << m.topic.toStdString();
    }
}

// The list of names published under is a file a hand can edit, and an
// outbox folder can be a link. A retired name's outbox is removed only where
// the station keeps outboxes, never through a link, and only its own files.
TEST_F(MqttMachines, ARetiredOutboxIsRemovedOnlyWhereTheStationKeepsIt)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // An ASSERT in here leaves only the lambda, not the test, though the failure is still
    // recorded.
    const auto fill = [](const QString &folder, const QStringList &names) {
        QDir().mkpath(folder);
        for (const QString &name : names) {
            QFile f(folder + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("1\tlampwatch/x/event\t{}\n");
        }
    };
    const QString machines = QFileInfo(MqttPublisher::outboxFolderFor("x")).path();
    const QString target = elsewhere.filePath("target"); // what a link points to
    // notes.txt is not an outbox file, while the other two are named like the station's own. All
    // three must survive, so the names alone may not decide the removal.
    fill(target, {"seq", "0000000000000001.batch", "notes.txt"});
    // The link has a fitting name in the right folder, so being a link is the one thing that sets
    // it apart from a real outbox.
    const QString linked = machines + "/gone-1-0123456789";
    QDir().mkpath(machines);
    ASSERT_TRUE(QFile::link(target, linked));
    const QString outside = elsewhere.filePath("outside"); // named by hand in the list
    fill(outside, {"seq", "0000000000000001.batch"});
    const QString real = machines + "/gone-3-0123456789"; // an outbox as the station keeps it
    // The unfinished .tmp batch has to be removed along with the others, or the folder could not
    // go.
    fill(real, {"seq", "0000000000000001.batch", "0000000000000002.batch.tmp"});

    QTemporaryDir data;
    const QString file = data.filePath("published.json");
    {
        // The block closes the file, so its content is written out before RetiredMachines reads
        // it.
        QFile list(file);
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        // The last entry begins with the machines folder as text but resolves to three levels
        // above it, so comparing the start of the path would not be enough to keep it out.
        list.write(QJsonDocument(QJsonArray{
                                     QJsonObject{{"base", "lampwatch/gone-1"}, {"outbox", linked}},
                                     QJsonObject{{"base", "lampwatch/gone-2"}, {"outbox", outside}},
                                     QJsonObject{{"base", "lampwatch/gone-3"}, {"outbox", real}},
                                     QJsonObject{{"base", "lampwatch/gone-4"}, {"outbox", machines + "/../../.."}},
                                 })
                       .toJson());
    }
    LogCapture warnings("lampwatch.mqtt");
    RetiredMachines retired(file);
    QStringList cleared;
    QObject::connect(&retired, &RetiredMachines::cleared, [&](const QStringList &b) { cleared += b; });
    retired.update(stationWith(broker, {"press-2"}));
    // All four names are cleared at the broker, even those whose folder is left alone: an outbox
    // that may not be removed does not hold its name back.
    ASSERT_TRUE(waitUntil([&] { return cleared.size() == 4; }, 30s)) << warnings.lines().join('\n').toStdString();

    EXPECT_EQ(QDir(target).entryList(QDir::Files).size(), 3) << "emptied through the link";
    EXPECT_TRUE(QFileInfo(linked).isSymLink()) << "the link itself is not the station's to remove";
    EXPECT_EQ(QDir(outside).entryList(QDir::Files).size(), 2) << "a folder outside the data folder";
    EXPECT_FALSE(QFileInfo::exists(real)) << "the station's own outbox of the name goes";
    // The parent of the machines folder is the first level the climbing path of gone-4 would pass
    // through.
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(machines).path())) << "the data folder stays";
    EXPECT_FALSE(warnings.lines().filter(outside).isEmpty()) << "said why it was left";
}
