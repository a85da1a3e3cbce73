// Publishing the station to a real mosquitto broker: state and events, a
// broker that goes away and comes back, a refused login, TLS, the last will.
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaPlayer.h"
#include "publishing/MqttPublisher.h"
#include "app/SettingsDialog.h"
#include "app/Unit_main.h"
#include "tests/mqttbroker.h"
#include "tests/windowtest.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mosquitto.h>

#include <memory>
#include <mutex>
#include <random>

#include <csignal>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Takes the port, login and TLS choice from the broker itself, so a test that wants a mismatch
// changes one field afterwards, such as the password or the CA file. The topic prefix is left at
// its default, which is why the tests expect topics under "lampwatch/".
StationSettings settingsFor(const MqttBroker &broker, const QString &station)
{
    StationSettings s;
    s.mqttEnabled = true;
    s.mqttHost = QStringLiteral("127.0.0.1");
    s.mqttPort = broker.port();
    s.mqttTls = broker.options().tls;
    if (s.mqttTls)
        s.mqttCaFile = broker.caFile();
    s.mqttUsername = broker.options().username;
    s.mqttPassword = broker.options().password;
    s.mqttStation = station;
    return s;
}

// `red` doubles as a serial number: tests publish 1, 2, 3 and read the field back to check the
// order of arrival. Green equals its reference, and the red reference keeps its default.
MonitorEvent eventOf(MonitorEvent::Kind kind, int red)
{
    MonitorEvent event;
    event.kind = kind;
    event.time = QDateTime::currentDateTime();
    event.camera = QStringLiteral("Lamp panel 1");
    event.red = red;
    event.green = 500;
    event.greenReference = 500;
    return event;
}

// A payload that is not a JSON object gives an empty object. Looking up a field then yields an
// empty string or 0, so the comparison fails instead of the parsing.
QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// The events as a dashboard keeps them: a repeat of a seq already seen is
// dropped, as at-least-once delivery allows repeats.
QList<QJsonObject> uniqueEvents(const QList<QByteArray> &payloads)
{
    QList<QJsonObject> events;
    // The first copy of each seq stays and the order of arrival is kept: 5, 6, 5, 7 becomes 5, 6,
    // 7. An event without a seq reads as 0, so several of those would count as one.
    QSet<qint64> seen;
    for (const QByteArray &p : payloads) {
        const QJsonObject event = json(p);
        if (!seen.contains(event.value("seq").toInteger()))
            events << event;
        seen.insert(event.value("seq").toInteger());
    }
    return events;
}

// A windowless station process over the program's publisher, its outbox in
// `dataHome`.
std::unique_ptr<QProcess> startStation(const QString &dataHome, const QStringList &arguments)
{
    // The caller owns the process. Two stations started with the same `dataHome` share one outbox,
    // which is how a restarted station finds what the earlier one left. The forwarded channels put
    // the station's output among the test's own.
    auto station = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dataHome);
    station->setProcessEnvironment(env);
    station->setProcessChannelMode(QProcess::ForwardedChannels);
    station->start(MQTT_STATION_PATH, QStringList{"station"} + arguments);
    station->waitForStarted();
    return station;
}

// Repeats are kept here on purpose: comparing the result with an exact list also fails when an
// event arrives twice.
QStringList eventNames(const QList<QByteArray> &payloads)
{
    QStringList names;
    for (const QByteArray &p : payloads)
        names << json(p).value("event").toString();
    return names;
}

// The publisher keeps unsent events on disk, so the outbox is emptied before and after each test.
// Otherwise a later test's publisher could send events that an earlier one left behind, and the
// exact event lists would no longer match.
class Mqtt : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QFile::remove(alarmFileName());
        // This publisher is never configured; it is built only to ask where the outbox lies.
        QDir(MqttPublisher().outboxFolder()).removeRecursively();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QFile::remove(alarmFileName());
        QDir(MqttPublisher().outboxFolder()).removeRecursively();
    }
    static void useSoundThatPlays(TForm_main &form)
    {
        ASSERT_TRUE(writeTestMp3(alarmFileName(), 3000));
        form.MediaPlayer1->setAudioSink("fakesink sync=true");
    }
};

} // namespace

TEST_F(Mqtt, FaultAndClearingArriveAsStateAndEvents)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    // The dashboard has to be subscribed before the station connects. The exact lists of states
    // below count from the very first message, and a late subscriber would get just the retained
    // last one.
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    // The settings are saved before the form is built, because the form goes online from them
    // without any further call.
    ASSERT_TRUE(Settings().save(settingsFor(broker, "line-1")));
    const QString base = "lampwatch/line-1";
    {
        // The form lives in an inner block so that it is destroyed while the dashboard still
        // listens for the "offline" that follows.
        TForm_main form;
        useSoundThatPlays(form);
        ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));
        ASSERT_TRUE(dashboard.waitFor(base + "/state", "stopped"));

        QImage next = frameWith(0, 500);
        handFrames(form, [&](QImage &bmp) { bmp = next; });
        form.handle(&TForm_main::btn1Click);
        next = frameWith(400, 500);
        form.handle(&TForm_main::Timer1Timer);
        ASSERT_TRUE(form.run->inFault());
        EXPECT_TRUE(dashboard.waitFor(base + "/state", "fault"));
        // Red is back at its reference of 0, which ends nothing. Green at 700 lies 200 above its
        // reference of 500, and that clears the fault.
        next = frameWith(0, 700);
        form.handle(&TForm_main::Timer1Timer);
        ASSERT_FALSE(form.run->inFault());
        EXPECT_TRUE(dashboard.waitFor(base + "/state", "running"));
        // State and events travel on separate topics, so having seen "running" does not mean that
        // the third event has arrived.
        ASSERT_TRUE(waitUntil([&] { return dashboard.payloads(base + "/event").size() >= 3; }));
        handFrames(form, {});

        const QList<QByteArray> events = dashboard.payloads(base + "/event");
        EXPECT_EQ(eventNames(events), QStringList({"started", "fault", "cleared"}));
        const QJsonObject fault = json(events.value(1));
        EXPECT_EQ(fault.value("red").toInt(), 400);
        EXPECT_EQ(fault.value("green").toInt(), 500);
        EXPECT_EQ(fault.value("red_reference").toInt(), 0);
        EXPECT_EQ(fault.value("green_reference").toInt(), 500);
        EXPECT_TRUE(fault.contains("camera"));
        const QString time = fault.value("time").toString();
        // The time must have whole seconds and end in a UTC offset or Z, so that a dashboard in
        // another time zone can place it.
        EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d([+-]\d\d:\d\d|Z)$)").match(time).hasMatch())
            << time.toStdString();
        // The whole list is compared, so a state sent twice or one out of turn fails as well.
        EXPECT_EQ(dashboard.payloads(base + "/state"), QList<QByteArray>({"stopped", "running", "fault", "running"}));

        // The configs go once no event waits: they may come after the events.
        ASSERT_TRUE(waitUntil([&] {
            return !dashboard.last("homeassistant/binary_sensor/line-1/fault/config").isEmpty()
                   && !dashboard.last("homeassistant/sensor/line-1/state/config").isEmpty();
        }, 10s));
        const QJsonObject problem = json(dashboard.last("homeassistant/binary_sensor/line-1/fault/config"));
        EXPECT_EQ(problem.value("device_class").toString(), "problem");
        EXPECT_EQ(problem.value("state_topic").toString(), base + "/fault");
        // The binary sensor reads its own topic with "ok" and "fault", not the state topic, whose
        // other values such as "stopped" or "blind" would mean nothing to it.
        EXPECT_EQ(dashboard.payloads(base + "/fault"), QList<QByteArray>({"ok", "fault", "ok"}));
        EXPECT_EQ(problem.value("availability_topic").toString(), base + "/availability");
        const QJsonObject state = json(dashboard.last("homeassistant/sensor/line-1/state/config"));
        EXPECT_EQ(state.value("state_topic").toString(), base + "/state");
        EXPECT_EQ(state.value("device").toObject().value("identifiers"), problem.value("device").toObject().value("identifiers"))
            << "one device per station";
    }
    EXPECT_TRUE(dashboard.waitFor(base + "/availability", "offline")) << "a clean exit says so";
}

// A covered lens on the simulated camera, watched as a whole picture: the
// station shows blind above the fault its vanished green lamp is, and the
// fault stays told on a topic of its own.
TEST_F(Mqtt, ACoveredLensIsBlindAtTheBrokerAndNeverHidesTheFault)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    ASSERT_TRUE(Settings().save(settingsFor(broker, "line-1")));
    const QString base = "lampwatch/line-1";
    SimPanel panel(0);
    TForm_main form;
    useSoundThatPlays(form);
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    // The reference is taken at the click. Without a frame it would be 0, and the green lamp
    // vanishing later could not count as a fall.
    ASSERT_TRUE(waitUntil(cameraHasFrame));
    form.handle(&TForm_main::btn1Click);
    ASSERT_TRUE(dashboard.waitFor(base + "/state", "running"));

    panel.set("covered", true);
    ASSERT_TRUE(dashboard.waitFor(base + "/state", "blind", 6000));
    // `blind` takes the place of `fault` on the state topic, so the fault has to be read from its
    // own topic while the lens is covered.
    EXPECT_TRUE(dashboard.waitFor(base + "/fault", "fault"));
    ASSERT_TRUE(waitUntil([&] { return eventNames(dashboard.payloads(base + "/event")).contains("blind"); }));
    for (const QByteArray &payload : dashboard.payloads(base + "/event")) {
        if (json(payload).value("event") == "blind") {
            EXPECT_EQ(json(payload).value("detail").toObject().value("reason").toString(), "covered");
        }
    }

    panel.set("covered", false);
    // Uncovering brings green back to about its reference, not more than 100 above it, so the
    // fault raised under the cover is not ended and shows again once `blind` is gone.
    EXPECT_TRUE(dashboard.waitFor(base + "/state", "fault", 6000)) << "the cap is off, the fault is still there";
    EXPECT_EQ(dashboard.last(base + "/fault"), "fault");
    EXPECT_TRUE(eventNames(dashboard.payloads(base + "/event")).contains("blind_cleared"));
    form.handle(&TForm_main::btn1Click);
    EXPECT_TRUE(dashboard.waitFor(base + "/fault", "ok")) << "a stop ends the fault";
}

TEST_F(Mqtt, AFaultsPictureIsRetainedSmallForTheDashboardAndDiscoveredAsACamera)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    QTemporaryDir journal;
    StationSettings s = settingsFor(broker, "line-7");
    // The journal writes into a temporary folder that is declared before the form and so outlives
    // it.
    s.journalFolder = journal.path();
    ASSERT_TRUE(Settings().save(s));
    const QString base = "lampwatch/line-7";
    TForm_main form;
    useSoundThatPlays(form);
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));

    // A camera of five megapixels looking at something busy: its picture
    // as it is would be far too large for a dashboard.
    QImage next(2592, 1944, QImage::Format_BGR888);
    // The pattern makes neighbouring bytes differ strongly, which compresses badly as a JPEG. The
    // largest sum, 7775 * 7919 + 1943 * 104729, is about 265 million and fits an int; the
    // remainder is at most 250 and fits a byte.
    for (int y = 0; y < next.height(); ++y) {
        uchar *row = next.scanLine(y);
        for (int x = 0; x < 3 * next.width(); ++x)
            row[x] = uchar((x * 7919 + y * 104729) % 251);
    }
    const QRect lamp(1600, 800, 400, 400);
    handFrames(form, [&](QImage &bmp) { bmp = next; });
    form.handle(&TForm_main::btn1Click);
    // The lamp is painted on a separate copy, so the picture handed over at the start keeps its
    // pixels.
    next = next.copy();
    // QRect's bottom() and right() are the last row and column inside it, so `<=` covers exactly
    // 400 by 400 pixels. BGR888 stores blue, green, red in that order, which makes 20, 20, 240 a
    // strong red.
    for (int y = lamp.top(); y <= lamp.bottom(); ++y) {
        uchar *row = next.scanLine(y);
        for (int x = lamp.left(); x <= lamp.right(); ++x)
            row[3 * x] = 20, row[3 * x + 1] = 20, row[3 * x + 2] = 240;
    }
    form.handle(&TForm_main::Timer1Timer);
    ASSERT_TRUE(form.run->inFault());
    handFrames(form, {});
    ASSERT_TRUE(waitUntil([&] { return !dashboard.last(base + "/picture").isEmpty(); }, 30s));

    // A broker sets the retained flag on what it sends to a new subscription, not on what it
    // passes on live. The first dashboard therefore cannot show that the picture is kept; a second
    // subscriber can.
    MqttSubscriber late(broker, base + "/picture");
    ASSERT_TRUE(waitUntil([&] { return !late.messages().isEmpty(); }, 10s));
    const MqttSubscriber::Message picture = late.messages().first();
    EXPECT_TRUE(picture.retained);
    EXPECT_LE(picture.payload.size(), 200 * 1024);
    const QImage shown = QImage::fromData(picture.payload, "JPEG").convertToFormat(QImage::Format_BGR888);
    ASSERT_FALSE(shown.isNull());
    EXPECT_LE(shown.width(), 1280);
    // The lamp is looked for at the same place in the smaller picture. With a width of 1280 the
    // scale is about 0.494, so x = 1600 becomes 790 and the 400 pixels of width about 198.
    const double scale = double(shown.width()) / next.width();
    const QRect shownLamp = QRectF(lamp.x() * scale, lamp.y() * scale, lamp.width() * scale, lamp.height() * scale).toRect();
    // The rim of 4 pixels is left out because JPEG blurs colours across edges. More than half of
    // the lamp's area must still be clearly red, which leaves room for the compression.
    EXPECT_GT(countPixels(shown.copy(shownLamp.adjusted(4, 4, -4, -4)), [](int b, int g, int r) {
                  return r > 180 && g < 80 && b < 80;
              }),
              shownLamp.width() * shownLamp.height() / 2)
        << "the dashboard sees the lit lamp";

    const QJsonObject camera = json(dashboard.last("homeassistant/camera/line-7/picture/config"));
    EXPECT_EQ(camera.value("topic").toString(), base + "/picture");
    EXPECT_FALSE(camera.value("unique_id").toString().isEmpty());
    EXPECT_EQ(camera.value("device").toObject().value("identifiers"),
              json(dashboard.last("homeassistant/binary_sensor/line-7/fault/config")).value("device").toObject().value("identifiers"))
        << "the picture belongs to the station's device";
}

// The form starts with publishing off, so both going online and going offline come from
// applySettings alone, without restarting the program.
TEST_F(Mqtt, PublishingFollowsTheSettings)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    TForm_main form; // the defaults: publishing off
    StationSettings changed = settingsFor(broker, "line-5");
    form.applySettings(changed);
    EXPECT_TRUE(dashboard.waitFor("lampwatch/line-5/availability", "online"));
    changed.mqttEnabled = false;
    form.applySettings(changed);
    EXPECT_TRUE(dashboard.waitFor("lampwatch/line-5/availability", "offline"));
}

TEST_F(Mqtt, EventsWhileTheBrokerIsAwayArriveInOrderOnItsReturn)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    MqttPublisher publisher;
    publisher.configure(settingsFor(broker, "line-2"));
    const QString base = "lampwatch/line-2";
    publisher.publishState(StationState::Running);
    ASSERT_TRUE(dashboard.waitFor(base + "/state", "running"));

    broker.stop();
    // The events must be raised after the publisher has noticed the loss. Earlier they could go to
    // a connection that is about to break, and the count of three waiting events would not be
    // certain.
    ASSERT_TRUE(waitUntil([&] { return !publisher.isConnected(); }));
    const MonitorEvent::Kind kinds[] = {MonitorEvent::Kind::Fault, MonitorEvent::Kind::Cleared, MonitorEvent::Kind::Fault};
    const StationState states[] = {StationState::Fault, StationState::Running, StationState::Fault};
    for (int i = 0; i < 3; ++i) {
        publisher.publishEvent(eventOf(kinds[i], i + 1));
        publisher.publishState(states[i]);
    }
    // Three states were published as well, but only events are counted as queued. Events are kept
    // one by one, while of the states the last one, "fault", is what must stand at the broker in
    // the end.
    EXPECT_EQ(publisher.queuedEvents(), 3);

    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return dashboard.payloads(base + "/event").size() >= 3; }, 20s));
    const QList<QByteArray> events = dashboard.payloads(base + "/event");
    // The exact count is taken from the raw payloads, so a repeated event would fail here. Each
    // was queued with no connection open and none needed a second sending.
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(eventNames(events), QStringList({"fault", "cleared", "fault"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(json(events[i]).value("red").toInt(), i + 1);
    EXPECT_TRUE(dashboard.waitFor(base + "/state", "fault"));

    // A subscriber that was not there before shows what the broker itself keeps, not what passed
    // by live.
    MqttSubscriber newcomer(broker, base + "/#");
    EXPECT_TRUE(newcomer.waitFor(base + "/state", "fault")) << "the retained state is current";
    EXPECT_TRUE(newcomer.waitFor(base + "/availability", "online"));
}

// A slow line: the station's picture takes longer to go out than the broker
// gets to acknowledge anything. The events raised before it and while it
// goes out still arrive, each once, on one connection that holds.
TEST_F(Mqtt, EventsGetThroughASlowLineWhileAPictureTakesLongerThanTheAcknowledgementTimeout)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const int rate = 12 * 1024;
    // Only the station is sent through the slow line. The dashboard talks to the broker directly,
    // so its waiting measures the station's side alone.
    SlowLine line(broker.port(), rate);
    ASSERT_GT(line.port(), 0);
    const QString base = "lampwatch/slow";
    MqttSubscriber dashboard(broker, base + "/#");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));

    // A busy scene's JPEG at the size limit: it compresses no further.
    QByteArray picture(200 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run. They are no valid JPEG, and need not be:
    // the test compares what arrives byte for byte with what was handed over.
    std::mt19937 noise(7);
    for (char &byte : picture)
        byte = char(noise());
    // Guards the premise of the test: 204800 bytes at 12288 a second take 16 whole seconds, and
    // that must exceed the acknowledgement timeout. If the timeout is raised beyond this, the
    // picture has to grow or the line slow down.
    ASSERT_GT(picture.size() / rate, MqttPublisher::ackTimeoutS);

    MqttPublisher publisher;
    StationSettings s = settingsFor(broker, "slow");
    s.mqttPort = line.port();
    publisher.configure(s);
    // The picture is handed over before the first two events, so these compete with it for the
    // line from the beginning.
    publisher.publishPicture(picture);
    publisher.publishEvent(eventOf(MonitorEvent::Kind::Fault, 1));
    publisher.publishEvent(eventOf(MonitorEvent::Kind::Cleared, 2));

    // Well into the picture, which is still on its way.
    ASSERT_TRUE(waitUntil([&] { return line.forwarded() > picture.size() / 4; }, 30s));
    // A quarter of the picture, 51200 bytes, has gone through, but the dashboard does not have it
    // yet. This shows that the next two events really are raised in the middle of the transfer.
    ASSERT_TRUE(dashboard.last(base + "/picture").isEmpty());
    publisher.publishEvent(eventOf(MonitorEvent::Kind::Fault, 3));
    publisher.publishEvent(eventOf(MonitorEvent::Kind::Cleared, 4));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntil(
        [&] { return dashboard.payloads(base + "/event").size() >= 4 && dashboard.last(base + "/picture") == picture; },
        60s))
        << dashboard.payloads(base + "/event").size() << " events arrived over " << line.connections()
        << " connections, " << line.forwarded() << " bytes";
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    const QList<QByteArray> events = dashboard.payloads(base + "/event");
    // The raw list is compared without dropping repeats. An event sent again because its
    // acknowledgement was slow would show up as a fifth entry.
    EXPECT_EQ(eventNames(events), QStringList({"fault", "cleared", "fault", "cleared"})) << "each once, in order";
    for (int i = 0; i < events.size(); ++i)
        EXPECT_EQ(json(events[i]).value("red").toInt(), i + 1);
    // A publisher that took the busy line for a dead broker would have connected a second time,
    // even if everything arrived in the end.
    EXPECT_EQ(line.connections(), 1) << "the station reconnected";
    // The dashboard can have an event before the broker's acknowledgement has come back over the
    // line, so the queue is given time to empty.
    EXPECT_TRUE(waitUntil([&] { return publisher.queuedEvents() == 0; }));
    RecordProperty("seconds_until_all_arrived", int(took.count()));
}

TEST_F(Mqtt, APictureTakenWhileTheBrokerIsAwayIsTheRetainedOneOnItsReturn)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    MqttPublisher publisher;
    publisher.configure(settingsFor(broker, "line-8"));
    const QString topic = "lampwatch/line-8/picture";
    publisher.publishPicture("the first fault");
    ASSERT_TRUE(dashboard.waitFor(topic, "the first fault"));

    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return !publisher.isConnected(); }));
    // A broker retains one message for each topic, so of the two pictures taken during the outage
    // only the second is of use on its return.
    publisher.publishPicture("a warning");
    publisher.publishPicture("the second fault");
    EXPECT_EQ(publisher.queuedEvents(), 0) << "pictures are not queued as events";
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return publisher.isConnected(); }, 20s));
    // The broker holds it once the dashboard has it; a newcomer subscribing
    // earlier could see the picture arrive live rather than retained.
    ASSERT_TRUE(dashboard.waitFor(topic, "the second fault", 20000));

    MqttSubscriber newcomer(broker, topic);
    EXPECT_TRUE(newcomer.waitFor(topic, "the second fault"));
    ASSERT_FALSE(newcomer.messages().isEmpty());
    EXPECT_TRUE(newcomer.messages().last().retained);
    EXPECT_FALSE(newcomer.payloads(topic).contains("a warning")) << "only the newest matters";
}

// The connection stays open while the broker answers nothing; the events
// sent meanwhile are lost with the broker and must be sent again.
TEST_F(Mqtt, EventsSentToAFrozenBrokerArriveAfterItsRestart)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    // The moment is noted after the subscription stands. A save of the broker's data later than
    // this therefore includes the dashboard's session, which the restarted broker needs in order
    // to go on delivering to it.
    const QDateTime subscribed = QDateTime::currentDateTime();
    MqttPublisher publisher;
    publisher.configure(settingsFor(broker, "frozen-broker"));
    const QString base = "lampwatch/frozen-broker";
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));
    ASSERT_TRUE(waitUntil([&] { return broker.savedAfter(subscribed); }, 10s)) << "the dashboard's session is on disk";

    // Unlike a stopped broker, a frozen one leaves the connection open, so the publisher gets no
    // error and can tell the trouble only from the missing acknowledgements.
    broker.freeze();
    const MonitorEvent::Kind kinds[] = {MonitorEvent::Kind::Fault, MonitorEvent::Kind::Cleared, MonitorEvent::Kind::Fault};
    for (int i = 0; i < 3; ++i)
        publisher.publishEvent(eventOf(kinds[i], i + 1));
    // All three must be on disk while the connection still looks fine; the outbox may not wait for
    // a failure before it is written.
    ASSERT_TRUE(waitUntil([&] { return waitingIn(publisher.outboxFolder()) == 3; }));
    EXPECT_TRUE(waitUntil([&] { return !publisher.isConnected(); }, 20s))
        << "a broker that acknowledges nothing for " << MqttPublisher::ackTimeoutS << " s is taken as gone";
    EXPECT_EQ(publisher.queuedEvents(), 3);
    broker.kill();
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();

    // Repeats are dropped before counting, because an event sent before the freeze was noticed may
    // be delivered once more after the reconnect.
    ASSERT_TRUE(waitUntil([&] { return uniqueEvents(dashboard.payloads(base + "/event")).size() >= 3; }, 30s));
    const QList<QJsonObject> events = uniqueEvents(dashboard.payloads(base + "/event"));
    ASSERT_EQ(events.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].value("red").toInt(), i + 1) << "in order";
        // The numbers are compared with the first one, so the test fixes that they rise by one and
        // not where they begin.
        EXPECT_EQ(events[i].value("seq").toInteger(), events[0].value("seq").toInteger() + i);
    }
    EXPECT_TRUE(waitUntil([&] { return publisher.queuedEvents() == 0 && waitingIn(publisher.outboxFolder()) == 0; }))
        << "acknowledged events leave the outbox";
}

// A power cut: what the station raised while the broker was down is on disk
// and goes out after the restart, numbered on from where it was.
TEST_F(Mqtt, EventsOfAKilledStationArriveAfterItsRestart)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    broker.stop();

    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // The outbox lies below the folder handed to the station as XDG_DATA_HOME, so the test can
    // watch it from outside the process.
    const QString outbox = data.filePath("lampwatch/outbox");
    const QStringList arguments{"--port", QString::number(broker.port()), "--station", "power-cut"};
    auto station = startStation(data.path(), arguments + QStringList{"--events", "3"});
    // The station is killed only once its three events are on disk. A kill before that would test
    // how fast it writes and not what a restart recovers.
    ASSERT_TRUE(waitUntil([&] { return waitingIn(outbox) == 3; }, 10s));
    station->kill();
    station->waitForFinished();

    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    // The second station gets the same data folder and raises one event of its own, so the three
    // old ones have to come out of the outbox.
    station = startStation(data.path(), arguments + QStringList{"--events", "1"});
    const QString topic = "lampwatch/power-cut/event";
    ASSERT_TRUE(waitUntil([&] { return uniqueEvents(dashboard.payloads(topic)).size() >= 4; }, 30s));
    const QList<QJsonObject> events = uniqueEvents(dashboard.payloads(topic));
    ASSERT_EQ(events.size(), 4);
    // Each process counts `red` from 1, so the fourth event has 1 again while its seq goes on to
    // 4. Seq comes from the station's stored numbering, red from the process.
    const int reds[] = {1, 2, 3, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].value("seq").toInteger(), i + 1) << "seq grows by one across the restart";
        EXPECT_EQ(events[i].value("red").toInt(), reds[i]);
    }
    station->kill();
    station->waitForFinished();
}

// A frozen station keeps its connection open as a power cut does; the
// station started again at once takes its session over, so the old
// connection's last will never follows the new "online".
TEST_F(Mqtt, AStationRestartedBesideItsFrozenSelfStaysOnline)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));

    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString first = data.filePath("lampwatch.conf");
    const QString copy = data.filePath("copy-of-lampwatch.conf");
    // The same settings are stored under two names, so both processes present themselves to the
    // broker as the same station.
    ASSERT_TRUE(Settings(first).save(settingsFor(broker, "frozen-station")));
    ASSERT_TRUE(QFile::copy(first, copy));
    // The broker gives a silent client one and a half keep-alive intervals.
    const int keepAliveS = 5; // the shortest the client library allows
    const QStringList keepAlive{"--keepalive", QString::number(keepAliveS)};
    const QString availability = "lampwatch/frozen-station/availability";

    auto frozen = startStation(data.path(), QStringList{"--config", first} + keepAlive);
    ASSERT_TRUE(dashboard.waitFor(availability, "online"));
    ::kill(pid_t(frozen->processId()), SIGSTOP);
    auto restarted = startStation(data.path(), QStringList{"--config", copy} + keepAlive);
    // The frozen process cannot send anything, so a second "online" must come from the restarted
    // one.
    ASSERT_TRUE(waitUntil([&] { return dashboard.payloads(availability).count("online") >= 2; }, 10s));

    // The broker would give up the silent connection after 1.5 * 5 = 7.5 seconds. Watching for 15
    // seconds leaves ample time for its last will to show up if the session had not been taken
    // over.
    EXPECT_FALSE(waitUntil([&] { return dashboard.last(availability) != "online"; }, std::chrono::seconds(3 * keepAliveS)))
        << "the frozen connection's last will arrived";
    MqttSubscriber newcomer(broker, availability);
    EXPECT_TRUE(newcomer.waitFor(availability, "online")) << "retained";

    // SIGKILL also ends a process that is stopped, so the frozen station needs no SIGCONT first.
    frozen->kill();
    frozen->waitForFinished();
    restarted->kill();
    restarted->waitForFinished();
}

// A cloned PC: two stations with one client id throw each other off.
TEST_F(Mqtt, TwoStationsWithOneClientIdAreToldOnce)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    LogCapture log;
    QStringList problems;
    std::vector<std::unique_ptr<MqttPublisher>> clones;
    for (const char *folder : {"a", "b"}) {
        // Each clone gets a data folder of its own, as on two machines. Machine and station name
        // are the same, and so is the client id made from them.
        clones.push_back(std::make_unique<MqttPublisher>(data.filePath(folder)));
        QObject::connect(clones.back().get(), &MqttPublisher::problemOccurred, [&](const QString &m) { problems << m; });
        clones.back()->configure(settingsFor(broker, "cloned"));
    }
    // MQTT has a broker drop the older connection when a client with the same id arrives, so the
    // two go on displacing each other and each has to recognise it.
    ASSERT_TRUE(waitUntil([&] { return problems.size() >= 2; }, 40s)) << problems.join('\n').toStdString();
    for (const QString &problem : problems)
        EXPECT_TRUE(problem.contains(QStringLiteral("相同的站点名称"))) << problem.toStdString();
    // The displacing goes on during these three seconds, which is what gives a repeated message
    // the chance to appear.
    processEventsFor(3s);
    EXPECT_EQ(problems.size(), 2) << "once for each";
    EXPECT_FALSE(log.lines().filter(QStringLiteral("相同的站点名称")).isEmpty());
}

TEST(MqttClientId, StablePerStationAndMachine)
{
    const QByteArray id = MqttPublisher::clientId("lampwatch/line-1", "3d1219c7c4c5404aaa1f6d2a48adfda4");
    EXPECT_EQ(id, MqttPublisher::clientId("lampwatch/line-1", "3d1219c7c4c5404aaa1f6d2a48adfda4"));
    // 23 bytes is the length that MQTT 3.1.1 obliges every broker to accept. The two checks after
    // it change one input each, so station and machine must both go into the id.
    EXPECT_LE(id.size(), 23);
    EXPECT_NE(id, MqttPublisher::clientId("lampwatch/line-2", "3d1219c7c4c5404aaa1f6d2a48adfda4"));
    EXPECT_NE(id, MqttPublisher::clientId("lampwatch/line-1", "0f0e0d0c0b0a09080706050403020100"));
}

TEST_F(Mqtt, TooltipAndSettingsShowTheBrokerAndTheWaitingEvents)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    LogCapture log;
    TForm_main form; // the defaults: publishing off
    // With publishing off the tooltip has one line. That text is kept to check that the broker's
    // status is added below it and disappears again.
    const QString title = form.TrayIcon1->toolTip();
    ASSERT_FALSE(title.contains('\n'));
    form.applySettings(settingsFor(broker, "tooltip"));
    // section('\n', 1) gives everything after the first line break, and an empty string when there
    // is none.
    const auto secondLine = [&] { return form.TrayIcon1->toolTip().section('\n', 1); };
    ASSERT_TRUE(waitUntil([&] { return secondLine().contains(QStringLiteral("已连接")); })) << secondLine().toStdString();
    EXPECT_EQ(form.TrayIcon1->toolTip().section('\n', 0, 0), title);
    EXPECT_TRUE(secondLine().contains(QStringLiteral("0 条事件待发送"))) << secondLine().toStdString();

    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return secondLine().contains(QStringLiteral("正在重试")); })) << secondLine().toStdString();
    // The event goes straight to the form's own publisher, found by its object name, so no camera
    // or fault is needed to make one event wait.
    form.findChild<MqttPublisher *>("mqttPublisher")->publishEvent(eventOf(MonitorEvent::Kind::Fault, 1));
    EXPECT_TRUE(waitUntil([&] { return secondLine().contains(QStringLiteral("1 条事件待发送")); }))
        << secondLine().toStdString();

    form.findChild<QAction *>("settingsAction")->trigger();
    // The dialog is looked up right after the trigger, which works only because the action opens
    // it without blocking. Its status line has to match the tooltip word for word.
    auto *dialog = form.findChild<SettingsDialog *>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel *>("mqttStatus")->text(), secondLine());
    dialog->reject();

    StationSettings off = settingsFor(broker, "tooltip");
    off.mqttEnabled = false;
    form.applySettings(off);
    EXPECT_EQ(form.TrayIcon1->toolTip(), title);
    // Turning publishing off also discards the event that was waiting. The test waits for the log
    // line instead of expecting it as soon as applySettings returns.
    EXPECT_TRUE(waitUntil([&] { return !log.lines().filter("publishing off: 1 waiting events removed").isEmpty(); }));
}

// The program's end hands the publisher a `stopped` event and state and then
// destroys it at once: both go out before "offline", and once acknowledged
// nothing waits on disk.
TEST_F(Mqtt, WhatIsHandedOverBeforeTheEndGoesOutBeforeOffline)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    // The subscription is limited to this station, because the order of all messages received is
    // compared below.
    MqttSubscriber dashboard(broker, "lampwatch/ending/#");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    const QString base = "lampwatch/ending";
    QString outbox;
    {
        MqttPublisher publisher;
        // The path is noted now, since the publisher is gone by the time the folder is checked.
        outbox = publisher.outboxFolder();
        publisher.configure(settingsFor(broker, "ending"));
        publisher.publishState(StationState::Running);
        ASSERT_TRUE(dashboard.waitFor(base + "/state", "running"));
        publisher.publishEvent(eventOf(MonitorEvent::Kind::Stopped, 0));
        publisher.publishState(StationState::Stopped);
    }
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "offline"));
    QStringList order;
    // Each message becomes its topic's last level and its content, such as "state=stopped"; for an
    // event, whose payload is a whole JSON object, just the event's name is taken.
    for (const MqttSubscriber::Message &m : dashboard.messages())
        order << m.topic.section('/', -1) + QLatin1Char('=')
                     + (m.topic.endsWith("/event") ? json(m.payload).value("event").toString() : QString::fromUtf8(m.payload));
    // Everything up to the last "state=running" belongs to the start and is cut off. What remains
    // must be exactly the two things handed over and then "offline", with nothing in between.
    EXPECT_EQ(order.mid(order.lastIndexOf("state=running") + 1),
              QStringList({"event=stopped", "state=stopped", "availability=offline"}));
    EXPECT_TRUE(waitUntil([&] { return waitingIn(outbox) == 0; }));
}

TEST_F(Mqtt, TenThousandNewestEventsWaitForTheBroker)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    broker.stop();

    LogCapture log;
    MqttPublisher publisher;
    QStringList problems;
    QObject::connect(&publisher, &MqttPublisher::problemOccurred, [&](const QString &m) { problems << m; });
    publisher.configure(settingsFor(broker, "line-3"));
    // The first failed attempt is awaited, so the publisher is known to be without a connection
    // before the events pour in.
    ASSERT_TRUE(waitUntil([&] { return !problems.isEmpty(); }));
    EXPECT_TRUE(problems.first().contains(QStringLiteral("无法连接"))) << problems.first().toStdString();
    // Three more than the limit are raised, numbered from 0 by `red`. The events 0, 1 and 2 must
    // give way, and the first to arrive is number 3, which is sent - queueLimit.
    const int sent = MqttPublisher::queueLimit + 3;
    for (int i = 0; i < sent; ++i)
        publisher.publishEvent(eventOf(MonitorEvent::Kind::Fault, i));
    EXPECT_EQ(publisher.queuedEvents(), MqttPublisher::queueLimit);
    // The broker comes back once the network thread has taken every event
    // (and so dropped the oldest): on a slow machine it may still be
    // taking them, and a broker back by then rightly gets them all.
    const auto dropped = [&] {
        // The drops may be told in one line or in several, so the numbers are added up: a line for
        // 1 and a line for 2 give the same 3.
        int count = 0;
        static const QRegularExpression said(QStringLiteral("the oldest (\\d+) were dropped"));
        for (const QString &line : log.lines())
            if (const QRegularExpressionMatch m = said.match(line); m.hasMatch())
                count += m.captured(1).toInt();
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return dropped() == 3; }, 30s)) << log.lines().join('\n').toStdString();

    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    const QString topic = "lampwatch/line-3/event";
    ASSERT_TRUE(waitUntil([&] { return dashboard.payloads(topic).size() >= MqttPublisher::queueLimit; }, 30s))
        << dashboard.payloads(topic).size();
    const QList<QByteArray> events = dashboard.payloads(topic);
    ASSERT_EQ(events.size(), MqttPublisher::queueLimit);
    for (int i = 0; i < events.size(); ++i)
        ASSERT_EQ(json(events[i]).value("red").toInt(), sent - MqttPublisher::queueLimit + i) << "in order, oldest dropped";
    // The long outage and all its retries have been told to the user once; only the first failure
    // raised a message.
    EXPECT_EQ(problems.size(), 1);
}

TEST_F(Mqtt, WrongPasswordShowsOneMessageAndMonitoringGoesOn)
{
    // The broker wants a user name and a password. settingsFor copies both correctly, and then the
    // password alone is replaced, so the refusal can have no other cause.
    MqttBroker broker({"station", "the-right-one", false});
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    StationSettings settings = settingsFor(broker, "line-4");
    const QString password = "wrong-Secret-8117";
    settings.mqttPassword = password;
    ASSERT_TRUE(Settings().save(settings));

    LogCapture log;
    ModalAnswer answer;
    // The box is awaited before the form exists, because the form begins to connect when it is
    // built and the refusal may come at any time after that.
    answerNextMessageBox(&answer, 0, 15s);
    TForm_main form;
    useSoundThatPlays(form);
    ASSERT_TRUE(waitUntil([&] { return answer.seen; }, 15s));
    EXPECT_TRUE(answer.text.contains(QStringLiteral("拒绝了登录"))) << answer.text.toStdString();

    // The next attempt is refused as well, and says nothing to the user.
    ModalAnswer none;
    answerNextMessageBox(&none, 0, 10s);
    // The log line shows that a connection attempt failed. Without waiting for it, the missing
    // second box could simply mean that no attempt had been made yet.
    EXPECT_TRUE(waitUntil([&] { return log.lines().filter("no connection to").size() >= 1; }, 10s));
    processEventsFor(100ms);
    EXPECT_FALSE(none.seen) << none.text.toStdString();

    // From here on the station monitors with no broker at all: 400 red against a reference of 0
    // must raise, log and sound the fault as usual.
    QImage next = frameWith(0, 500);
    handFrames(form, [&](QImage &bmp) { bmp = next; });
    form.handle(&TForm_main::btn1Click);
    next = frameWith(400, 500);
    form.handle(&TForm_main::Timer1Timer);
    handFrames(form, {});
    EXPECT_TRUE(form.run->inFault());
    EXPECT_TRUE(form.mmo1->toPlainText().endsWith(QStringLiteral("监测到故障")));
    EXPECT_TRUE(waitUntil([&] { return form.MediaPlayer1->positionMs() > 100; })) << "the alarm sounds";

    EXPECT_FALSE(answer.text.contains(password));
    // The wrong password is searched for in every captured line, because a failed login is the
    // likeliest moment for settings to end up in a log.
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
}

TEST_F(Mqtt, TlsVerifiesTheBrokerWithTheCaFile)
{
    MqttBroker broker({{}, {}, true});
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));

    // Both cases use the same broker and differ in the CA file and the station name. The separate
    // names keep the retained "online" of the first from being taken for a message of the second.
    struct Case
    {
        const char *station;
        QString caFile;
        bool connects;
    } cases[] = {{"tls-right-ca", broker.caFile(), true}, {"tls-other-ca", broker.otherCaFile(), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.station);
        MqttPublisher publisher;
        QStringList problems;
        QObject::connect(&publisher, &MqttPublisher::problemOccurred, [&](const QString &m) { problems << m; });
        StationSettings s = settingsFor(broker, c.station);
        s.mqttCaFile = c.caFile;
        publisher.configure(s);
        const QString availability = QStringLiteral("lampwatch/%1/availability").arg(c.station);
        if (c.connects) {
            EXPECT_TRUE(dashboard.waitFor(availability, "online"));
            EXPECT_TRUE(problems.isEmpty());
        } else {
            ASSERT_TRUE(waitUntil([&] { return !problems.isEmpty(); }, 10s));
            // The message must name the certificate, so that the user can tell this from a broker
            // that is merely out of reach.
            EXPECT_TRUE(problems.first().contains(QStringLiteral("证书"))) << problems.first().toStdString();
            EXPECT_FALSE(publisher.isConnected());
            EXPECT_TRUE(dashboard.last(availability).isEmpty());
        }
    }
}

TEST_F(Mqtt, AKilledStationGoesOfflineByItsLastWill)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));

    QProcess station;
    station.setProcessChannelMode(QProcess::ForwardedChannels);
    station.start(MQTT_STATION_PATH, {"station", "--port", QString::number(broker.port()), "--station", "killed"});
    ASSERT_TRUE(station.waitForStarted());
    EXPECT_TRUE(dashboard.waitFor("lampwatch/killed/availability", "online"));
    EXPECT_TRUE(dashboard.waitFor("lampwatch/killed/state", "running"));
    // SIGKILL leaves the process no chance to say goodbye. The system closes its connection, the
    // broker sees it end without a DISCONNECT and publishes the last will the station left when it
    // connected.
    station.kill();
    station.waitForFinished();
    EXPECT_TRUE(dashboard.waitFor("lampwatch/killed/availability", "offline"));
}

// Whatever is typed as a name must stay one topic level: "hall/2" becomes "hall_2" and "a+b"
// becomes "a_b". A '$' is replaced at the start only, since topics beginning with it are special
// to brokers, so "a$b" stays. Outer spaces go, and a name with nothing left gives the fallback.
TEST(MqttTopics, SettingsCannotAddLevelsOrWildcards)
{
    const struct
    {
        QString text;
        QString part;
    } cases[] = {
        {"line-1", "line-1"}, {"hall/2", "hall_2"}, {"a+b", "a_b"},     {"#", "_"},
        {"$SYS", "_SYS"},     {"a$b", "a$b"},       {" 车间 1 ", "车间 1"}, {"tab\tx", "tab_x"},
        {"", "fallback"},     {"   ", "fallback"},  {"装配线", "装配线"},
        // Unicode's noncharacters, which no broker takes in a topic; one
        // outside the first plane is one character, and one '_'.
        {u"线\uFDD0"_s, "线_"}, {u"\uFDEF线"_s, "_线"}, {u"a\uFFFEb\uFFFF"_s, "a_b_"},
        {u"x\U0001FFFEy"_s, "x_y"}, {u"\U0010FFFF"_s, "_"},
        // Their neighbours are characters like any other.
        {u"\uFDCF\uFDF0\uFFFD"_s, u"\uFDCF\uFDF0\uFFFD"_s}, {u"\U0001F600"_s, u"\U0001F600"_s},
    };
    for (const auto &c : cases) {
        const QString part = MqttPublisher::topicPart(c.text, "fallback");
        EXPECT_EQ(part, c.part) << c.text.toStdString();
        const QByteArray topic = "lampwatch/" + part.toUtf8() + "/state";
        // The client library has the last word on the finished topic: one call checks the UTF-8
        // and the other refuses the wildcards '+' and '#'.
        EXPECT_TRUE(mosquitto_validate_utf8(topic.constData(), int(topic.size())) == MOSQ_ERR_SUCCESS
                    && mosquitto_pub_topic_check2(topic.constData(), size_t(topic.size())) == MOSQ_ERR_SUCCESS)
            << "the client library refuses " << topic.toStdString();
    }

    MqttPublisher publisher;
    StationSettings s; // publishing off: nothing connects
    s.mqttPrefix = "plant/+";
    s.mqttStation = "";
    publisher.configure(s);
    EXPECT_FALSE(publisher.isEnabled());
    // In the prefix both the '/' and the '+' are replaced, hence two underscores. The empty
    // station falls back to the machine's host name, and to "lampwatch" if nothing usable is left
    // of that.
    EXPECT_EQ(publisher.baseTopic(), "plant__/" + MqttPublisher::topicPart(QSysInfo::machineHostName(), "lampwatch"));
}

// A station named with a noncharacter publishes under the cleaned name, and
// the log says once that its name was changed. A user name the client
// library refuses is a trouble the user is told of, not a quiet stall.
TEST_F(Mqtt, AStationNamedWithANoncharacterPublishesAndARefusedUserNameIsTold)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    LogCapture log;
    {
        // This publisher has a block of its own, so it is gone before the second one, which uses
        // the same outbox, is created.
        MqttPublisher publisher;
        publisher.configure(settingsFor(broker, u"装配线\uFDD0A"_s));
        EXPECT_EQ(publisher.baseTopic(), u"lampwatch/装配线_A"_s);
        publisher.publishState(StationState::Running);
        EXPECT_TRUE(dashboard.waitFor(u"lampwatch/装配线_A/state"_s, "running"));
        EXPECT_TRUE(dashboard.waitFor(u"lampwatch/装配线_A/availability"_s, "online"));
        EXPECT_EQ(log.lines().filter("was changed").size(), 1) << log.lines().join('\n').toStdString();
    }

    MqttPublisher publisher;
    QStringList problems;
    QObject::connect(&publisher, &MqttPublisher::problemOccurred, [&](const QString &m) { problems << m; });
    StationSettings s = settingsFor(broker, "named-user");
    // Unlike a station name, a user name cannot be cleaned without changing the login, so the
    // trouble has to be reported instead. Everything else in these settings would connect.
    s.mqttUsername = u"操作员\uFFFF"_s;
    publisher.configure(s);
    ASSERT_TRUE(waitUntil([&] { return !problems.isEmpty(); }, 10s));
    EXPECT_TRUE(problems.first().contains(QStringLiteral("用户名"))) << problems.first().toStdString();
    EXPECT_FALSE(publisher.isConnected());
    // The signal passes once, while the status text remains for the tooltip and the settings
    // dialog, so it has to name the cause as well.
    EXPECT_TRUE(waitUntil([&] { return publisher.statusText().contains(QStringLiteral("用户名")); }))
        << publisher.statusText().toStdString();
}

// A station without a screen: the installed program's way of running,
// started offscreen with a settings file, resumes on the simulated camera and
// reports "running" to the broker; a clean end says "offline".
TEST_F(Mqtt, AStationWithoutAScreenResumesAndReportsRunning)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "GStreamer's plugin scanner cannot load the sanitized camera plugin in a second process";
#endif
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString config = home.filePath(QStringLiteral("config"));
    // The camera's id, name and format have to describe what the simulated camera offers, because
    // with --resume nobody is there to choose one.
    StationSettings file = settingsFor(broker, QStringLiteral("headless"));
    file.cameraId = QStringLiteral("object.id=simcam-0");
    file.cameraName = QStringLiteral("模拟灯板摄像头 1");
    file.cameraFormat = QStringLiteral("YUY2 640 x 480, 30 fps");
    // The path has to match XDG_CONFIG_HOME as set below, since the program is given no --config
    // and looks for lampwatch/lampwatch.conf there by itself.
    ASSERT_TRUE(Settings(config + QStringLiteral("/lampwatch/lampwatch.conf")).save(file));

    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    // The simulated camera is a GStreamer plugin, and the new process has to find it by itself;
    // the test's own registration does not reach it.
    env.insert(QStringLiteral("GST_PLUGIN_PATH"), QFileInfo(QStringLiteral(SIMCAM_PLUGIN_PATH)).absolutePath());
    station.setProcessEnvironment(env);
    station.setProcessChannelMode(QProcess::ForwardedChannels);
    station.start(QStringLiteral(LAMPWATCH_PATH), {QStringLiteral("--resume")});
    ASSERT_TRUE(station.waitForStarted());
    EXPECT_TRUE(dashboard.waitFor("lampwatch/headless/availability", "online", 20000));
    EXPECT_TRUE(dashboard.waitFor("lampwatch/headless/state", "running", 20000))
        << "last state: " << dashboard.last("lampwatch/headless/state").toStdString();
    // terminate() sends SIGTERM, which the program can handle. It must lead to an orderly exit
    // with code 0 and a last "offline", unlike the SIGKILL in the tests of a killed station.
    station.terminate();
    EXPECT_TRUE(station.waitForFinished(10000));
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit) << "SIGTERM closes the window as its close box does";
    EXPECT_EQ(station.exitCode(), 0);
    EXPECT_TRUE(dashboard.waitFor("lampwatch/headless/availability", "offline"));
}

// A five-lamp stack light: each lamp retained on its own topic and announced
// as a binary sensor; when the stack shrinks to two, whether the station
// keeps running or starts again with the new settings, the lamps that are
// gone leave no retained state and no sensor behind.
TEST_F(Mqtt, EachLampOfAStackIsRetainedAndAnnouncedAndGoneLampsAreCleared)
{
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "shrunk between runs" : "shrunk while running");
        // Each round has its own broker, because retained lamps and message counts from the first
        // round would distort the second.
        MqttBroker broker;
        ASSERT_TRUE(broker.start()) << broker.output().toStdString();
        MqttSubscriber dashboard(broker);
        ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
        const QString base = "lampwatch/stack-1";
        const QString config = "homeassistant/binary_sensor/stack-1/lamp_%1/config";

        StationSettings s = settingsFor(broker, "stack-1");
        s.regionsEnabled = true;
        const LampColour colours[] = {LampColour::Red, LampColour::Amber, LampColour::Green, LampColour::Blue,
                                      LampColour::White};
        // The regions lie one below the other: their tops run from 0.10 to 0.70 in steps of 0.15
        // and each is 0.12 high, so they do not overlap and the last ends at 0.82.
        for (int i = 0; i < 5; ++i)
            s.lamps.push_back(StackLamp::ofColour(colours[i], QRectF(0.4, 0.1 + 0.15 * i, 0.2, 0.12)));
        auto publisher = std::make_unique<MqttPublisher>();
        publisher->configure(s);
        publisher->publishLampStates({"blinking", "on", "off", "off", "on"});
        ASSERT_TRUE(dashboard.waitFor(base + "/lamp/5", "on"));
        const auto sentTo = [&](int n) { return dashboard.payloads(base + QStringLiteral("/lamp/%1").arg(n)).size(); };
        // Counted once lamp 5 has arrived. The next list changes lamp 3 only, so when lamp 3 shows
        // "on", lamp 1 must not have been sent again.
        const qsizetype firstLampSent = sentTo(1);
        const QStringList states{"blinking", "on", "on", "off", "on"};
        publisher->publishLampStates(states); // lamp 3 lights
        ASSERT_TRUE(dashboard.waitFor(base + "/lamp/3", "on"));
        EXPECT_EQ(sentTo(1), firstLampSent) << "only what changed is sent";

        MqttSubscriber late(broker, base + "/lamp/#");
        for (int n = 1; n <= 5; ++n)
            EXPECT_TRUE(late.waitFor(base + QStringLiteral("/lamp/%1").arg(n), states[n - 1].toUtf8()));
        for (const MqttSubscriber::Message &m : late.messages())
            EXPECT_TRUE(m.retained) << m.topic.toStdString();

        // The discovery configs go out one by one, after the small messages.
        ASSERT_TRUE(waitUntil([&] {
            for (int n = 1; n <= 5; ++n)
                if (dashboard.last(config.arg(n)).isEmpty())
                    return false;
            return !dashboard.last("homeassistant/binary_sensor/stack-1/fault/config").isEmpty();
        }, 10s));
        const QJsonObject fault = json(dashboard.last("homeassistant/binary_sensor/stack-1/fault/config"));
        // A dashboard tells sensors apart by unique_id; five different values in the set show that
        // no two lamps share one.
        QSet<QString> ids;
        for (int n = 1; n <= 5; ++n) {
            const QJsonObject lamp = json(dashboard.last(config.arg(n)));
            EXPECT_EQ(lamp.value("state_topic").toString(), base + QStringLiteral("/lamp/%1").arg(n));
            EXPECT_EQ(lamp.value("payload_on").toString(), "on");
            EXPECT_TRUE(lamp.value("name").toString().contains(colourName(colours[n - 1])));
            EXPECT_TRUE(lamp.value("value_template").toString().contains("blinking")) << "blinking shows as on";
            EXPECT_EQ(lamp.value("device"), fault.value("device"));
            ids.insert(lamp.value("unique_id").toString());
        }
        EXPECT_EQ(ids.size(), 5);
        const QJsonArray options = json(dashboard.last("homeassistant/sensor/stack-1/state/config")).value("options").toArray();
        EXPECT_TRUE(options.contains("warning") && options.contains("attention"));

        s.lamps.resize(2);
        // After a restart the new publisher has no memory of five lamps, and yet lamps 3 to 5 must
        // be cleared. In the other round the same publisher sees the list shrink.
        if (restarted) {
            publisher.reset();
            ASSERT_TRUE(dashboard.waitFor(base + "/availability", "offline"));
            publisher = std::make_unique<MqttPublisher>();
        }
        publisher->configure(s);
        publisher->publishLampStates({"off", "on"});
        for (int n = 3; n <= 5; ++n) {
            // In MQTT an empty retained message deletes what the broker kept for that topic, and
            // an empty config makes Home Assistant remove the sensor. Both are needed for each
            // lamp that is gone.
            EXPECT_TRUE(dashboard.waitFor(config.arg(n), ""));
            EXPECT_TRUE(dashboard.waitFor(base + QStringLiteral("/lamp/%1").arg(n), ""));
        }
        EXPECT_TRUE(dashboard.waitFor(base + "/lamp/1", "off"));
        if (!restarted) {
            // A reconnect would have sent "online" again, so a single entry shows that the smaller
            // stack was taken over on the open connection.
            EXPECT_EQ(dashboard.payloads(base + "/availability"), QList<QByteArray>({"online"}))
                << "new lamps keep the connection";
        }

        MqttSubscriber newcomer(broker, "#");
        for (int n = 1; n <= 2; ++n) {
            // The newcomer must have received the lamps that remain before its messages are
            // judged; an early look could miss some and prove nothing about the others.
            ASSERT_TRUE(newcomer.waitFor(base + QStringLiteral("/lamp/%1").arg(n), n == 1 ? "off" : "on"));
            ASSERT_TRUE(newcomer.waitFor(config.arg(n), dashboard.last(config.arg(n))));
        }
        // What the broker keeps for a newcomer; the emptying of the last
        // gone lamps' configs may still be on its way to everyone, live.
        QStringList lampTopics;
        // The slash in "/lamp" matters: each topic under "lampwatch/" begins with "lamp", but only
        // the lamps' own topics and their configs have it after a slash.
        for (const MqttSubscriber::Message &m : newcomer.messages())
            if (m.topic.contains("/lamp") && m.retained)
                lampTopics << m.topic;
        // Arrival order is not fixed, so the list is sorted. The configs then come first, because
        // "homeassistant" sorts before "lampwatch".
        lampTopics.sort();
        EXPECT_EQ(lampTopics, QStringList({config.arg(1), config.arg(2), base + "/lamp/1", base + "/lamp/2"}));
    }
}
