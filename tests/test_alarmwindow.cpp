// Alarms that get answered, in the window and over the broker: the bar over
// the picture, the tray's item, the horn repeated on a real sink until
// somebody acknowledges, the journal's rows, and commands from a dashboard
// on a real mosquitto that name the alarm they mean.

#include "app/AlarmAnswers.h"
#include "app/AlarmBar.h"
#include "app/AlarmFile.h"
#include "monitor/MonitoringRun.h"
#include "monitor/StackLamp.h"
#include "publishing/MqttPublisher.h"
#include "qovdspack/MediaPlayer.h"
#include "records/Journal.h"
#include "settings/Settings.h"
#include "station/AlarmLifecycle.h"
#include "station/Station.h"
#include "tests/mqttbroker.h"
#include "tests/windowtest.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <mosquitto.h>

using namespace std::chrono_literals;

namespace {

// Runs the real main window with generated frames and checks that the bar, the tray menu, the
// horn, the journal and the broker agree on the alarm's state. Tests hand over a frame, call the
// timer handler to have it judged, and then answer through the bar or with a command sent over
// MQTT. The horn goes into a file whose size shows how much was played. The fixture clears the
// settings, the alarm sound and the outbox around each test, because these lie outside its
// temporary folder and would carry over into the next one.
class AlarmWindow : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QFile::remove(Settings::defaultPath());
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(writeTestMp3(alarmFileName(), 200));
        // Messages left in the outbox by an earlier test could otherwise reach this test's broker.
        // The temporary publisher is there only to give the folder's path.
        QDir(MqttPublisher().outboxFolder()).removeRecursively();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QFile::remove(alarmFileName());
        QFile::remove(Settings::defaultPath());
        QDir(MqttPublisher().outboxFolder()).removeRecursively();
    }
    // Starts from the form's current settings, so a test changes only what it names. Nothing takes
    // effect until the result goes to applySettings().
    StationSettings answering(const TForm_main &form) const
    {
        StationSettings s = form.settings;
        s.alarmAcknowledge = true;
        s.journalFolder = m_dir.filePath(QStringLiteral("journal"));
        return s;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// A new QFileInfo each time reads the size afresh, which the polling loops need. A file that does
// not exist yet counts as 0.
qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

// Reads the files in name order and returns their rows with the header row included, which is why
// an expected list of events may begin with "event".
QStringList journalRows(const Journal *journal)
{
    QStringList rows;
    for (const QFileInfo &file : QDir(journal->folder()).entryInfoList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
        QFile f(file.filePath());
        if (f.open(QIODevice::ReadOnly))
            rows += QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    return rows;
}

// The events of the alarm's own life in the journal, in order.
QString alarmRows(const Journal *journal)
{
    static const QStringList own = {QStringLiteral("alarm"), QStringLiteral("acknowledged"), QStringLiteral("shelved"),
                                    QStringLiteral("unshelved"), QStringLiteral("shelve_ended")};
    QStringList events;
    // The event is the second field. section() knows nothing of quoting, which does not matter
    // here as long as the first field holds no comma.
    for (const QString &row : journalRows(journal))
        if (const QString event = row.section(QLatin1Char(','), 1, 1); own.contains(event))
            events << event;
    return events.join(u' ');
}

// A red, an amber and a green lamp side by side in a 150 x 60 frame; the
// letters of `lit` say which are lit.
QImage stackFrame(const char *lit)
{
    const struct
    {
        char letter;
        QColor colour;
    } lamps[] = {{'R', QColor(230, 30, 30)}, {'A', QColor(240, 160, 20)}, {'G', QColor(30, 220, 30)}};
    QImage frame(150, 60, QImage::Format_BGR888);
    frame.fill(QColor(40, 40, 40));
    QPainter painter(&frame);
    // Lamp i fills x from 50 * i + 10 over 30 pixels, so amber covers 60 to 89. That keeps each
    // lamp inside its own third of the frame, where the region tests place their regions.
    for (int i = 0; i < 3; ++i)
        if (QByteArray(lit).contains(lamps[i].letter))
            painter.fillRect(50 * i + 10, 10, 30, 40, lamps[i].colour);
    return frame;
}

// A command from a dashboard's own connection; its answer on <base>/command/result.
QJsonObject sendCommand(const MqttBroker &broker, const MqttSubscriber &dashboard, const QString &base,
                        const QByteArray &payload)
{
    // Counted before the command goes out, so that an answer to an earlier command is not taken
    // for this one.
    const int before = int(dashboard.payloads(base + "/command/result").size());
    mosquitto_lib_init();
    // With no client id given and a clean session, the library makes up an id, so repeated calls
    // do not push each other off the broker. The unique_ptr frees the client on return.
    std::unique_ptr<mosquitto, void (*)(mosquitto *)> panel(mosquitto_new(nullptr, true, nullptr), &mosquitto_destroy);
    EXPECT_EQ(mosquitto_connect(panel.get(), "127.0.0.1", broker.port(), 30), MOSQ_ERR_SUCCESS);
    // Sent with QoS 1 and not retained, so the broker does not hand the command to a station that
    // subscribes later.
    EXPECT_EQ(mosquitto_publish(panel.get(), nullptr, qPrintable(base + "/command"), int(payload.size()),
                                payload.constData(), 1, false),
              MOSQ_ERR_SUCCESS);
    QJsonObject answer;
    EXPECT_TRUE(waitUntil([&] {
        // No network thread is started for this client, so its traffic moves only while this loop
        // is called. waitUntil calls it again and again until the answer is in.
        mosquitto_loop(panel.get(), 10, 1);
        const QList<QByteArray> results = dashboard.payloads(base + "/command/result");
        if (results.size() <= before)
            return false;
        // Takes the newest result without comparing ids, so commands have to be sent one at a
        // time.
        answer = QJsonDocument::fromJson(results.last()).object();
        return true;
    }, 10s)) << payload.constData();
    // After a timeout this is an empty object, and the caller's check of "result" fails as well.
    return answer;
}

// The newest `alarm` event on the broker.
QJsonObject lastAlarmEvent(const MqttSubscriber &dashboard, const QString &base)
{
    QJsonObject last;
    // Each later match replaces the earlier one, so the result is the last in order of arrival. It
    // is an empty object if no alarm has been told yet.
    for (const QByteArray &payload : dashboard.payloads(base + "/event"))
        if (const QJsonObject event = QJsonDocument::fromJson(payload).object(); event.value(u"event").toString() == u"alarm")
            last = event;
    return last;
}

} // namespace

// Follows one fault from the first horn through repeats and acknowledgement, then a second one
// that ends with monitoring being stopped. The journal at the end has to show the same order.
TEST_F(AlarmWindow, TheHornRepeatsUntilSomebodyAcknowledgesInTheBar)
{
    TForm_main form;
    // Every play of the alarm adds its decoded sound to the file: its size
    // counts the plays.
    const QString played = path(QStringLiteral("played.raw"));
    // append=true makes successive plays add up in one file, and sync=false writes them as fast as
    // they decode instead of in real time.
    form.MediaPlayer1->setAudioSink(QStringLiteral("filesink location=\"%1\" append=true sync=false").arg(played));
    StationSettings s = answering(form);
    s.alarmRepeatS = 10;
    form.applySettings(s);
    AlarmLifecycle *alarm = form.station->alarmOf(form.run);
    ASSERT_TRUE(alarm);
    QAction *trayAcknowledge = form.alarmAnswers->trayAcknowledge();
    // The acknowledge item is in the menu only while there is an alarm to answer, whereas the test
    // item is there as soon as answering is switched on.
    EXPECT_FALSE(form.PopupMenu1->actions().contains(trayAcknowledge));
    EXPECT_TRUE(form.PopupMenu1->actions().contains(form.alarmAnswers->trayTest()));

    QImage next = frameWith(0, 500);
    handFrames(form, [&](QImage &bmp) { bmp = next; });
    form.handle(&TForm_main::btn1Click);
    next = frameWith(400, 500);
    form.handle(&TForm_main::Timer1Timer);
    ASSERT_TRUE(form.run->inFault());
    EXPECT_EQ(alarm->state(), AlarmLifecycle::State::Unacknowledged);

    // The first play, whole: the size of one.
    qint64 one = 0;
    // A play is taken as complete when two looks in a row find the same size above zero and the
    // player has stopped. The size alone could be read in the middle of a write, and every later
    // comparison is a multiple of it.
    ASSERT_TRUE(waitUntil([&] {
        const qint64 now = fileSize(played);
        const bool settled = now > 0 && now == one && !form.MediaPlayer1->isPlaying();
        one = now;
        return settled;
    }, 10s));
    EXPECT_TRUE(form.isVisible()) << "the window comes forward";
    AlarmBar *bar = form.alarmAnswers->bar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(form.PopupMenu1->actions().contains(trayAcknowledge));

    // Nobody answers: the horn again, on the repeat's own clock brought forward.
    auto *repeat = alarm->findChild<QTimer *>(QStringLiteral("repeatClock"));
    ASSERT_TRUE(repeat && repeat->isActive());
    // The interval shows that the setting of 10 seconds arrived; only then is the timer shortened
    // to 300 ms.
    EXPECT_EQ(repeat->interval(), 10000);
    repeat->start(300);
    // Three times the size of one play means the first horn and at least two repeats.
    ASSERT_TRUE(waitUntil([&] { return fileSize(played) >= 3 * one; }, 15s)) << fileSize(played) << " of " << one;

    // A name and Enter acknowledge; the horn stops and stays silent.
    bar->nameEdit()->setText(QStringLiteral("张三"));
    // Enter in the name field is enough to acknowledge; the button is not pressed in this test.
    QTest::keyClick(bar->nameEdit(), Qt::Key_Return);
    EXPECT_EQ(alarm->state(), AlarmLifecycle::State::Acknowledged);
    EXPECT_FALSE(repeat->isActive());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(form.PopupMenu1->actions().contains(trayAcknowledge));
    EXPECT_TRUE(form.mmo1->toPlainText().endsWith(QStringLiteral("报警已确认（张三）")))
        << form.mmo1->toPlainText().toStdString();
    // The name is kept in the settings, and the bar offers it again at the next alarm.
    EXPECT_EQ(form.settings.alarmLastBy, QStringLiteral("张三"));
    const qint64 atAcknowledgement = fileSize(played);
    // A remainder would mean that a play was cut off or was still being written when the size was
    // taken.
    EXPECT_EQ(atAcknowledgement % one, 0) << "whole plays only";
    // 700 ms would hold two of the 300 ms periods, so a repeat still running would make the file
    // grow.
    processEventsFor(700ms);
    EXPECT_EQ(fileSize(played), atAcknowledgement);

    // The fault ends (green rises above its reference): no alarm left. It
    // comes back: a new alarm, sounding.
    next = frameWith(0, 700);
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_EQ(alarm->state(), AlarmLifecycle::State::None);
    next = frameWith(400, 500);
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_EQ(alarm->state(), AlarmLifecycle::State::Unacknowledged);
    // Waits for any growth over the size at the acknowledgement, as the file still holds the
    // earlier plays.
    ASSERT_TRUE(waitUntil([&] { return fileSize(played) > atAcknowledgement; }));
    EXPECT_EQ(bar->nameEdit()->text(), QStringLiteral("张三")) << "the last name used";
    // Stopping monitoring ends it.
    form.handle(&TForm_main::btn1Click);
    // This alarm was not acknowledged. Stopping ends it all the same, and the journal therefore
    // has no second "acknowledged".
    EXPECT_EQ(alarm->state(), AlarmLifecycle::State::None);
    EXPECT_FALSE(bar->isVisible());

    // Rows may still be on their way to the file, so reading before this wait could miss the last
    // ones.
    ASSERT_TRUE(form.journal->waitForWritten(10s));
    QStringList events;
    for (const QString &row : journalRows(form.journal))
        events << row.section(QLatin1Char(','), 1, 1);
    // The first word is the header's. A fault and its alarm are separate rows, as are the
    // acknowledgement and the clearing, so the second fault adds a pair of its own.
    EXPECT_EQ(events.join(u' '), QStringLiteral("event started fault alarm acknowledged cleared fault alarm stopped"));
}

TEST_F(AlarmWindow, OffByDefaultTheWindowAndTheHornAreAsEver)
{
    TForm_main form;
    form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
    // Compares the whole menu, so an extra item fails as well as a missing one. The same check
    // after the fault shows that an alarm does not add any.
    EXPECT_EQ(form.PopupMenu1->actions(), (QList<QAction *>{form.N1, form.N2}));
    QImage next = frameWith(0, 500);
    handFrames(form, [&](QImage &bmp) { bmp = next; });
    form.handle(&TForm_main::btn1Click);
    next = frameWith(400, 500);
    form.handle(&TForm_main::Timer1Timer);
    ASSERT_TRUE(form.run->inFault());
    EXPECT_TRUE(form.MediaPlayer1->isPlaying() || form.MediaPlayer1->positionMs() >= 0);
    EXPECT_TRUE(form.isVisible());
    processEventsFor(200ms);
    EXPECT_FALSE(form.alarmAnswers->bar()->isVisible());
    EXPECT_EQ(form.PopupMenu1->actions(), (QList<QAction *>{form.N1, form.N2}));
    EXPECT_EQ(form.mmo1->toPlainText().split(u'\n').size(), 1);
}

// Commands carry the seq of the alarm event they answer. The test sends a number that fits no
// alarm, then the right one, then the right one again after a new alarm has replaced it.
TEST_F(AlarmWindow, ADashboardAnswersTheAlarmItMeansAndNoOther)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    // The dashboard has to be subscribed before the station connects, since events published
    // earlier would not reach it.
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));
    const QString base = QStringLiteral("lampwatch/press-4");

    TForm_main form;
    form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
    StationSettings s = answering(form);
    s.mqttEnabled = true;
    s.mqttHost = QStringLiteral("127.0.0.1");
    s.mqttPort = broker.port();
    s.mqttStation = QStringLiteral("press-4");
    s.mqttDiscovery = false;
    // Allows commands in general. Remote shelving has a setting of its own, which stays off here,
    // so the shelve below is refused.
    s.mqttCommands = true;
    form.applySettings(s);
    ASSERT_TRUE(dashboard.waitFor(base + "/availability", "online"));
    ASSERT_TRUE(dashboard.waitFor(base + "/alarm", "none"));
    AlarmLifecycle *alarm = form.station->alarmOf(form.run);

    const auto command = [&](const QByteArray &payload) { return sendCommand(broker, dashboard, base, payload); };
    // Gives the seq of the newest alarm event, or 0 while none has arrived. The waits below use
    // this: above 0 means the first alarm is in, above first means a second one is.
    const auto alarmSeq = [&] {
        qint64 seq = 0;
        for (const QByteArray &payload : dashboard.payloads(base + "/event")) {
            const QJsonObject event = QJsonDocument::fromJson(payload).object();
            if (event.value(u"event").toString() == u"alarm")
                seq = event.value(u"seq").toInteger();
        }
        return seq;
    };

    QImage next = frameWith(0, 500);
    handFrames(form, [&](QImage &bmp) { bmp = next; });
    form.handle(&TForm_main::btn1Click);
    next = frameWith(400, 500);
    form.handle(&TForm_main::Timer1Timer);
    ASSERT_TRUE(dashboard.waitFor(base + "/alarm", "unacknowledged"));
    ASSERT_TRUE(waitUntil([&] { return alarmSeq() > 0; }));
    // Kept for the rest of the test, both as the right number for the first alarm and as the
    // outdated one for the second.
    const qint64 first = alarmSeq();

    // Shelving silences the horn: not from afar unless the station allows it.
    QJsonObject answer = command(R"({"action":"shelve","minutes":10,"by":"hmi","id":"s1"})");
    EXPECT_EQ(answer.value(u"result").toString(), u"refused");
    // The id comes back in the type it was sent in: text here, the number 7 further down. It lets
    // a dashboard match an answer to its command, also when it was refused.
    EXPECT_EQ(answer.value(u"id").toString(), u"s1");
    // An answer meant for another alarm changes nothing.
    answer = command(QStringLiteral(R"({"action":"acknowledge","by":"hmi","alarm":%1})").arg(first + 7).toUtf8());
    EXPECT_EQ(answer.value(u"result").toString(), u"refused");
    // A refusal must leave the alarm waiting; the result text alone would not show that.
    EXPECT_EQ(alarm->state(), AlarmLifecycle::State::Unacknowledged);

    answer = command(QStringLiteral(R"({"action":"acknowledge","by":"李工","comment":"已通知维修","alarm":%1,"id":7})")
                         .arg(first)
                         .toUtf8());
    EXPECT_EQ(answer.value(u"result").toString(), u"ok");
    EXPECT_EQ(answer.value(u"id").toInt(), 7);
    EXPECT_EQ(alarm->state(), AlarmLifecycle::State::Acknowledged);
    EXPECT_TRUE(dashboard.waitFor(base + "/alarm", "acknowledged"));
    EXPECT_TRUE(form.mmo1->toPlainText().endsWith(QStringLiteral("报警已确认（李工）")));

    // Cleared, then back: a new alarm, which the old acknowledgement cannot end.
    next = frameWith(0, 700);
    form.handle(&TForm_main::Timer1Timer);
    next = frameWith(400, 500);
    form.handle(&TForm_main::Timer1Timer);
    ASSERT_TRUE(waitUntil([&] { return alarmSeq() > first; }));
    // The number was right for the first alarm, which is over. Accepting it would let a late
    // command silence an alarm that its sender has not seen.
    answer = command(QStringLiteral(R"({"action":"acknowledge","by":"hmi","alarm":%1})").arg(first).toUtf8());
    EXPECT_EQ(answer.value(u"result").toString(), u"refused");
    EXPECT_EQ(alarm->state(), AlarmLifecycle::State::Unacknowledged);

    // The acknowledgement reached the dashboard as an event, with who and why.
    bool seen = false;
    // Searches all the events, as the second alarm was told after the acknowledgement and it is no
    // longer the last one.
    for (const QByteArray &payload : dashboard.payloads(base + "/event")) {
        const QJsonObject event = QJsonDocument::fromJson(payload).object();
        if (event.value(u"event").toString() == u"acknowledged") {
            seen = true;
            EXPECT_EQ(event.value(u"detail").toObject().value(u"by").toString(), u"李工");
            EXPECT_EQ(event.value(u"detail").toObject().value(u"comment").toString(), u"已通知维修");
        }
    }
    EXPECT_TRUE(seen);
}

// Shelving over the broker, as a dashboard may when the station allows it:
// a shelved warning hides no fault that follows it (also when shelved until
// it clears), and an alarm nobody acknowledged never goes by a shelve.
TEST_F(AlarmWindow, AShelveFromTheBrokerHidesNoNewFaultAndNoUnseenAlarm)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));

    // One case is shelved for a time and one until it clears; the rest of the story has to come
    // out the same. Each has a station name of its own, which keeps topics, sound file and journal
    // apart.
    const struct
    {
        const char *station;
        QByteArray shelve;
    } cases[] = {
        {"press-5", R"({"action":"shelve","minutes":30,"by":"hmi"})"},
        {"press-6", R"({"action":"shelve","until":"cleared","by":"hmi"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.station);
        const QString base = QStringLiteral("lampwatch/") + QLatin1String(c.station);
        const auto command = [&](const QByteArray &payload) { return sendCommand(broker, dashboard, base, payload); };
        const auto alarmState = [&](const QByteArray &state) { return dashboard.waitFor(base + "/alarm", state); };

        TForm_main form;
        const QString played = path(QLatin1String(c.station) + QStringLiteral(".raw"));
        form.MediaPlayer1->setAudioSink(
            QStringLiteral("filesink location=\"%1\" append=true sync=false").arg(played));
        StationSettings s = answering(form);
        s.journalFolder = path(QLatin1String(c.station));
        s.mqttEnabled = true;
        s.mqttHost = QStringLiteral("127.0.0.1");
        s.mqttPort = broker.port();
        s.mqttStation = QLatin1String(c.station);
        s.mqttDiscovery = false;
        s.mqttCommands = true;
        // Without this the broker's shelve commands would be refused, as the test before this one
        // expects.
        s.mqttRemoteShelve = true;
        s.regionsEnabled = true;
        // Regions are fractions of the frame. A third of 150 pixels is 50, which matches the lamps
        // drawn by stackFrame.
        s.lamps.push_back(StackLamp::ofColour(LampColour::Red, QRectF(0, 0, 1.0 / 3, 1)));
        StackLamp amber = StackLamp::ofColour(LampColour::Amber, QRectF(1.0 / 3, 0, 1.0 / 3, 1));
        amber.alarm = true; // a warning that sounds
        s.lamps.push_back(amber);
        s.lamps.push_back(StackLamp::ofColour(LampColour::Green, QRectF(2.0 / 3, 0, 1.0 / 3, 1)));
        form.applySettings(s);
        ASSERT_TRUE(alarmState("none"));
        AlarmLifecycle *alarm = form.station->alarmOf(form.run);
        ASSERT_TRUE(alarm);

        QImage next = stackFrame("G");
        handFrames(form, [&](QImage &bmp) { bmp = next; });
        form.handle(&TForm_main::btn1Click);
        ASSERT_TRUE(form.run->judgesRegions());
        // Steps on the lamps `lit` until the alarm is in `state` and its
        // cause is there or gone as `active` says.
        const auto show = [&](const char *lit, AlarmLifecycle::State state, bool active) {
            next = stackFrame(lit);
            // The state alone is not enough: an alarm whose fault has cleared is also
            // Unacknowledged, and only isActive() tells it from one whose fault is still there.
            const auto reached = [&] { return alarm->state() == state && alarm->isActive() == active; };
            // A change of lamps may need several frames before it is judged, so the same picture
            // is shown up to ten times. The loop stops as soon as the target is reached, and a
            // target already met costs no step.
            for (int i = 0; i < 10 && !reached(); ++i)
                form.handle(&TForm_main::Timer1Timer);
            return reached();
        };

        // The warning sounds; the dashboard shelves it.
        ASSERT_TRUE(show("GA", AlarmLifecycle::State::Unacknowledged, true));
        ASSERT_TRUE(alarmState("unacknowledged"));
        // Lets the warning's own horn finish. Otherwise its remaining sound could make the file
        // grow later and pass for the fault's horn.
        ASSERT_TRUE(waitUntil([&] { return fileSize(played) > 0 && !form.MediaPlayer1->isPlaying(); }, 10s));
        QJsonObject answer = command(c.shelve);
        EXPECT_EQ(answer.value(u"result").toString(), u"ok") << answer.value(u"reason").toString().toStdString();
        ASSERT_TRUE(alarmState("shelved"));

        // A fault comes: the shelve ends, and a new alarm sounds as any new alarm does.
        const qint64 beforeFault = fileSize(played);
        ASSERT_TRUE(show("RA", AlarmLifecycle::State::Unacknowledged, true)) << "the fault is hidden by the shelve";
        EXPECT_EQ(form.run->state(), StationState::Fault);
        EXPECT_TRUE(alarmState("unacknowledged"));
        EXPECT_TRUE(waitUntil([&] { return fileSize(played) > beforeFault; }, 10s)) << "the horn";
        EXPECT_TRUE(form.alarmAnswers->bar()->isVisible());
        EXPECT_TRUE(form.alarmAnswers->bar()->acknowledgeButton()->isVisible());
        // The warning's alarm event is already on the broker, so the wait looks for the cause
        // "fault" before the seq is read. Taking the newest event at once could yield the
        // warning's number.
        ASSERT_TRUE(waitUntil([&] { return lastAlarmEvent(dashboard, base).value(u"detail").toObject().value(u"cause").toString() == u"fault"; }));
        const qint64 faultAlarm = lastAlarmEvent(dashboard, base).value(u"seq").toInteger();
        answer = command(QStringLiteral(R"({"action":"acknowledge","by":"李工","alarm":%1})").arg(faultAlarm).toUtf8());
        EXPECT_EQ(answer.value(u"result").toString(), u"ok");
        ASSERT_TRUE(alarmState("acknowledged"));
        // Fault and warning go out together here. Both were acknowledged, so nothing is left
        // waiting.
        ASSERT_TRUE(show("G", AlarmLifecycle::State::None, false));

        // A fault that cleared before anybody saw it: a shelve and an
        // unshelve leave it waiting; acknowledged while shelved, it is over.
        ASSERT_TRUE(show("R", AlarmLifecycle::State::Unacknowledged, true));
        // The lamp is green again, yet the alarm stays Unacknowledged because nobody has answered
        // it.
        ASSERT_TRUE(show("G", AlarmLifecycle::State::Unacknowledged, false));
        answer = command(R"({"action":"shelve","minutes":30,"by":"hmi"})");
        EXPECT_EQ(answer.value(u"result").toString(), u"ok");
        ASSERT_TRUE(alarmState("shelved"));
        answer = command(R"({"action":"unshelve","by":"hmi"})");
        EXPECT_EQ(answer.value(u"result").toString(), u"ok");
        EXPECT_TRUE(alarmState("unacknowledged")) << "gone without an acknowledgement";
        EXPECT_EQ(alarm->state(), AlarmLifecycle::State::Unacknowledged);
        answer = command(R"({"action":"shelve","minutes":30,"by":"hmi"})");
        ASSERT_TRUE(alarmState("shelved"));
        EXPECT_TRUE(form.alarmAnswers->bar()->acknowledgeButton()->isVisible()) << "a shelved alarm may be acknowledged";
        // Sent without an alarm number, so it applies to whatever alarm the station has at the
        // time.
        answer = command(R"({"action":"acknowledge","by":"李工"})");
        EXPECT_EQ(answer.value(u"result").toString(), u"ok") << answer.value(u"reason").toString().toStdString();
        // The cause has already gone, so the acknowledgement also ends the shelve. Had the fault
        // still been there, the alarm would have stayed shelved.
        EXPECT_TRUE(alarmState("none"));

        form.handle(&TForm_main::btn1Click);
        ASSERT_TRUE(form.journal->waitForWritten(10s));
        // The first five words are the warning and the fault that broke its shelve. The rest is
        // the fault that cleared unseen: its unshelve is not followed by another "alarm" because
        // the cause is gone, and the last acknowledgement brings shelve_ended with it. alarmRows
        // leaves out the rows for faults, clearing, start and stop.
        EXPECT_EQ(alarmRows(form.journal), QStringLiteral("alarm shelved shelve_ended alarm acknowledged "
                                                          "alarm shelved unshelved shelved acknowledged shelve_ended"));
        // The frame handler refers to next, which lives only in this round of the loop, so it is
        // taken out before next is destroyed.
        handFrames(form, {});
    }
}
