// A station that watches several machines: each judged on its own camera or
// on its share of one, told in the log and the tiles by its name, and one
// machine's trouble leaving the others' steps and alarms going; an IP
// camera's secrets kept out of every text, and its login kept when its
// address is typed again without one.
#include "app/MachineFleet.h"
#include "app/MachineTiles.h"
#include "app/RegionOverlay.h"
#include "monitor/FrameSource.h"
#include "monitor/MonitoringRun.h"
#include "records/Journal.h"
#include "qovdspack/MediaPlayer.h"
#include "settings/Settings.h"
#include "tests/mqttbroker.h"
#include "tests/rtspserver.h"
#include "tests/support.h"
#include "tests/windowtest.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QRectF kGreenLamp(0.18, 0.35, 0.24, 0.30);
const QRectF kRedLamp(0.58, 0.35, 0.24, 0.30);

Machine panelMachine(const QString &name, int camera)
{
    Machine m;
    m.name = name;
    m.camera.name = QStringLiteral("模拟灯板摄像头 %1").arg(camera);
    m.regionsEnabled = true;
    m.greenRegion = kGreenLamp;
    m.redRegion = kRedLamp;
    return m;
}

class MachineWindow : public SoundWindowTest
{
protected:
    static void writeMachines(const std::vector<Machine> &machines)
    {
        StationSettings s;
        s.machines = machines;
        for (std::size_t i = 0; i < s.machines.size(); ++i)
            s.machines[i].number = int(i) + 1;
        QString error;
        ASSERT_TRUE(Settings().save(s, &error)) << error.toStdString();
    }

    // The events of every machine, in order (declared before the window,
    // which reports the stops as it goes).
    static void collect(TForm_main &form, QList<MonitorEvent> &events)
    {
        for (int i = 0; i < form.fleet->count(); ++i)
            QObject::connect(form.fleet->run(i), &MonitoringRun::eventOccurred, form.fleet,
                             [&events](const MonitorEvent &e) { events.append(e); });
    }

    static bool has(const QList<MonitorEvent> &events, const QString &machine, MonitorEvent::Kind kind)
    {
        return std::any_of(events.begin(), events.end(),
                           [&](const MonitorEvent &e) { return e.machine == machine && e.kind == kind; });
    }

    static bool allStarted(TForm_main &form)
    {
        for (int i = 0; i < form.fleet->count(); ++i)
            if (form.fleet->run(i)->state() != StationState::Running)
                return false;
        return true;
    }
};

// Two machines on two cameras: each judged by its own lamps, its log lines
// and tile under its name, the tray counting the machines in fault, and a
// fault bringing that machine into view.
TEST_F(MachineWindow, TwoMachinesOnTwoCamerasAreJudgedAndToldEachByName)
{
    writeMachines({panelMachine(QStringLiteral("冲床1"), 1), panelMachine(QStringLiteral("冲床2"), 2)});
    QList<MonitorEvent> events;
    TForm_main form;
    form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
    ASSERT_NE(form.fleet, nullptr);
    ASSERT_EQ(form.fleet->count(), 2);
    ASSERT_EQ(form.tiles->count(), 2);
    EXPECT_EQ(form.tiles->tile(1)->text(), QStringLiteral("冲床2"));
    collect(form, events);

    form.handle(&TForm_main::startAllClick);
    ASSERT_TRUE(waitUntil([&] { return allStarted(form); }, 10s));
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.tiles->state(0), StationState::Running);

    SimPanel(1).set("red-on", true);
    SimPanel(1).set("green-on", false);
    ASSERT_TRUE(waitUntil([&] { return has(events, QStringLiteral("冲床2"), MonitorEvent::Kind::Fault); }, 5s));
    EXPECT_FALSE(has(events, QStringLiteral("冲床1"), MonitorEvent::Kind::Fault));
    EXPECT_EQ(form.tiles->state(1), StationState::Fault);
    EXPECT_EQ(form.tiles->state(0), StationState::Running);
    EXPECT_EQ(form.shownMachine(), 1) << "the fault brings its machine into view";
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.mmo1->toPlainText().contains(QStringLiteral("冲床2：监测到故障"))) << form.mmo1->toPlainText().toStdString();
    const QStringList tip = form.TrayIcon1->toolTip().split(QLatin1Char('\n'));
    ASSERT_GE(tip.size(), 2);
    EXPECT_EQ(tip[1], QStringLiteral("1 台机器故障"));

    // The journal's row names its machine, the event a bare keyword.
    ASSERT_TRUE(form.journal->waitForWritten(5s));
    QStringList rows;
    for (const QFileInfo &file : QDir(form.journal->folder()).entryInfoList({QStringLiteral("*.csv")}, QDir::Files)) {
        QFile csv(file.filePath());
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        rows << QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'));
    }
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const QString &row) {
        return row.contains(QStringLiteral(",fault,")) && row.contains(QStringLiteral(",冲床2,"));
    })) << rows.join(QLatin1Char('\n')).toStdString();

    // The button starts and stops the machine shown; the others go on.
    form.showMachine(0);
    form.handle(&TForm_main::btn1Click);
    EXPECT_FALSE(form.fleet->run(0)->isRunning());
    EXPECT_TRUE(form.fleet->run(1)->isRunning());
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.tiles->state(0), StationState::Stopped);
    form.handle(&TForm_main::stopAllClick);
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_TRUE(has(events, QStringLiteral("冲床2"), MonitorEvent::Kind::Stopped));
}

// Three machines on one camera: the camera is opened once, and each machine
// judges only its own lamps in the shared picture.
TEST_F(MachineWindow, ThreeMachinesShareOneCameraEachOnItsOwnLamps)
{
    Machine pair = panelMachine(QStringLiteral("线体A"), 1);
    Machine redOnly = panelMachine(QStringLiteral("线体B"), 1);
    redOnly.lamps = {StackLamp::ofColour(LampColour::Red, kRedLamp)};
    Machine greenOnly = panelMachine(QStringLiteral("线体C"), 1);
    greenOnly.lamps = {StackLamp::ofColour(LampColour::Green, kGreenLamp)};
    writeMachines({pair, redOnly, greenOnly});
    QList<MonitorEvent> events;
    TForm_main form;
    form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
    ASSERT_EQ(form.fleet->count(), 3);
    EXPECT_EQ(form.fleet->cameraMates(2).size(), 3u);
    collect(form, events);
    form.handle(&TForm_main::startAllClick);
    ASSERT_TRUE(waitUntil([&] { return allStarted(form); }, 10s));

    SimPanel(0).set("red-on", true);
    ASSERT_TRUE(waitUntil([&] {
        return has(events, QStringLiteral("线体A"), MonitorEvent::Kind::Fault)
               && has(events, QStringLiteral("线体B"), MonitorEvent::Kind::Fault);
    }, 5s));
    processEventsFor(1500ms);
    EXPECT_FALSE(has(events, QStringLiteral("线体C"), MonitorEvent::Kind::Fault)) << "its green lamp is still lit";
    EXPECT_EQ(form.fleet->run(2)->lamps(), QStringLiteral("green=on"));
    EXPECT_EQ(form.fleet->inFault(), 2);
}

// One machine's camera pulled while another faults: the fault is told within
// its step, and the pulled camera's machine alone is lost, until the
// camera is plugged in again.
TEST_F(MachineWindow, AMachineWhoseCameraGoesLeavesTheOthersAlarmOnTime)
{
    writeMachines({panelMachine(QStringLiteral("冲床1"), 1), panelMachine(QStringLiteral("冲床2"), 2)});
    QList<MonitorEvent> events;
    TForm_main form;
    form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
    collect(form, events);
    form.handle(&TForm_main::startAllClick);
    ASSERT_TRUE(waitUntil([&] { return allStarted(form); }, 10s));

    SimPanel(0).set("connected", false);
    SimPanel(1).set("red-on", true);
    SimPanel(1).set("green-on", false);
    ASSERT_TRUE(waitUntil([&] { return has(events, QStringLiteral("冲床2"), MonitorEvent::Kind::Fault); }, 4s))
        << "the fault within its two steps, whatever the other camera does";
    ASSERT_TRUE(waitUntil([&] { return has(events, QStringLiteral("冲床1"), MonitorEvent::Kind::CameraLost); }, 10s));
    EXPECT_FALSE(has(events, QStringLiteral("冲床2"), MonitorEvent::Kind::CameraLost));
    EXPECT_EQ(form.tiles->state(0), StationState::CameraLost);
    EXPECT_EQ(form.tiles->state(1), StationState::Fault);

    // Plugged in again, it is opened again and its machine watched on.
    SimPanel(0).set("connected", true);
    EXPECT_TRUE(waitUntil([&] { return has(events, QStringLiteral("冲床1"), MonitorEvent::Kind::CameraBack); }, 10s));
    // The picture without a frame raised the fault, which stays until its lamps say otherwise.
    EXPECT_NE(form.tiles->state(0), StationState::CameraLost);
    EXPECT_TRUE(form.fleet->run(0)->isRunning());
}

// An IP camera's machine beside a local one: its lamps are read through the
// stream, and a stream that dies is its machine's loss alone.
TEST_F(MachineWindow, AnIpCameraMachineIsJudgedAndLostOnItsOwn)
{
    RtspServer server({});
    ASSERT_TRUE(server.start()) << server.output().toStdString();
    Machine ip = panelMachine(QStringLiteral("注塑机"), 1);
    ip.camera = {};
    ip.camera.url = server.url();
    writeMachines({panelMachine(QStringLiteral("冲床1"), 2), ip});
    QList<MonitorEvent> events;
    TForm_main form;
    form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
    ASSERT_EQ(form.fleet->count(), 2);
    collect(form, events);
    form.handle(&TForm_main::startAllClick);
    ASSERT_TRUE(waitUntil([&] { return allStarted(form); }, 20s)) << server.output().toStdString();
    EXPECT_EQ(form.fleet->run(1)->lamps(), QStringLiteral("red=off green=on"));
    EXPECT_EQ(form.fleet->run(1)->camera(), server.url());

    server.kill();
    ASSERT_TRUE(waitUntil([&] { return has(events, QStringLiteral("注塑机"), MonitorEvent::Kind::CameraLost); }, 10s));
    SimPanel(1).set("red-on", true);
    SimPanel(1).set("green-on", false);
    EXPECT_TRUE(waitUntil([&] { return has(events, QStringLiteral("冲床1"), MonitorEvent::Kind::Fault); }, 6s));
    EXPECT_FALSE(has(events, QStringLiteral("冲床1"), MonitorEvent::Kind::CameraLost));
}

// Lamps marked on the picture of the machine shown are that machine's: its
// entry gets them, the others and the station-wide keys keep theirs.
TEST_F(MachineWindow, LampsMarkedOnAMachinesPictureAreItsOwn)
{
    Machine whole = panelMachine(QStringLiteral("冲床2"), 2);
    whole.regionsEnabled = false;
    writeMachines({panelMachine(QStringLiteral("冲床1"), 1), whole});
    QList<MonitorEvent> events;
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.showMachine(1);
    QImage frame;
    ASSERT_TRUE(waitUntil([&] {
        form.fleet->frames(1)->grab(frame);
        return !frame.isNull();
    }, 10s));

    RegionOverlay *overlay = form.regionOverlay;
    const QSize shown = frame.size().scaled(overlay->size(), Qt::KeepAspectRatio);
    const QPoint origin((overlay->width() - shown.width()) / 2, (overlay->height() - shown.height()) / 2);
    const auto at = [&](double fx, double fy) {
        return origin + QPoint(qRound(fx * shown.width()), qRound(fy * shown.height()));
    };
    const auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(overlay, Qt::LeftButton, {}, from);
        QTest::mouseMove(overlay, to);
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);
    };
    form.markLampsAction->trigger();
    ASSERT_TRUE(overlay->isMarking());
    drag(at(0.18, 0.35), at(0.42, 0.65));
    drag(at(0.58, 0.35), at(0.82, 0.65));
    EXPECT_FALSE(overlay->isMarking());

    ASSERT_EQ(form.settings.machines.size(), 2u);
    const Machine &marked = form.settings.machines[1];
    EXPECT_TRUE(marked.regionsEnabled);
    EXPECT_NEAR(marked.greenRegion.x(), 0.18, 2.0 / shown.width());
    EXPECT_NEAR(marked.redRegion.right(), 0.82, 2.0 / shown.width());
    EXPECT_EQ(form.settings.machines[0].greenRegion, kGreenLamp) << "the other machine keeps its lamps";
    EXPECT_FALSE(form.settings.regionsEnabled) << "the station-wide keys are not the machine's";
    ASSERT_TRUE(waitUntil([&] { return form.fleet->count() == 2 && form.fleet->machine(1).regionsEnabled; }));
    form.handle(&TForm_main::btn1Click);
    ASSERT_TRUE(waitUntil([&] { return form.fleet->run(1)->state() == StationState::Running; }, 5s));
    EXPECT_TRUE(form.fleet->run(1)->judgesRegions());
}

} // namespace

// An IP camera whose address holds a secret in its query and whose login is
// stored apart: the journal's camera column, the event on the broker, the
// log, the log pane and the camera list show the address masked, and the
// login still reaches the camera.
TEST_F(MachineWindow, AnAddresssSecretsReachNoJournalBrokerLogOrList)
{
    RtspServer server({.user = QStringLiteral("viewer"), .password = QStringLiteral("s3cret")});
    ASSERT_TRUE(server.start()) << server.output().toStdString();
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));

    Machine ip = panelMachine(QStringLiteral("press-ip"), 1);
    ip.camera = {};
    ip.camera.url = server.url() + QStringLiteral("?channel=1&pwd=q5ecret");
    ip.camera.username = QStringLiteral("viewer");
    ip.camera.password = QStringLiteral("s3cret");
    StationSettings s;
    s.machines = {ip};
    s.machines[0].number = 1;
    s.mqttEnabled = true;
    s.mqttHost = QStringLiteral("127.0.0.1");
    s.mqttPort = broker.port();
    s.mqttDiscovery = false;
    QString error;
    ASSERT_TRUE(Settings().save(s, &error)) << error.toStdString();

    // Every line, the camera's attempts and GStreamer's words among them.
    QLoggingCategory::setFilterRules(QStringLiteral("lampwatch.*.debug=true"));
    const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    LogCapture log;
    TForm_main form;
    form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
    ASSERT_EQ(form.fleet->count(), 1);
    form.handle(&TForm_main::startAllClick);
    ASSERT_TRUE(waitUntil([&] { return allStarted(form); }, 20s)) << server.output().toStdString();

    const QString shown = server.url() + QStringLiteral("?channel=1&pwd=***");
    const QString event = QStringLiteral("lampwatch/press-ip/event");
    ASSERT_TRUE(waitUntil([&] { return !dashboard.last(event).isEmpty(); }, 10s));
    const QJsonObject started = QJsonDocument::fromJson(dashboard.last(event)).object();
    EXPECT_EQ(started.value(QStringLiteral("event")).toString(), QStringLiteral("started"));
    EXPECT_EQ(started.value(QStringLiteral("camera")).toString(), shown);

    ASSERT_TRUE(form.journal->waitForWritten(5s));
    QString journal;
    for (const QFileInfo &file : QDir(form.journal->folder()).entryInfoList({QStringLiteral("*.csv")}, QDir::Files)) {
        QFile csv(file.filePath());
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        journal += QString::fromUtf8(csv.readAll());
    }
    EXPECT_TRUE(journal.contains(QStringLiteral(",started,") + shown + QLatin1Char(','))) << journal.toStdString();
    EXPECT_EQ(form.cbb1->currentText(), shown);

    form.handle(&TForm_main::stopAllClick);
    ASSERT_TRUE(waitUntil([&] { return dashboard.last(event).contains("\"stopped\""); }, 10s));
    QStringList seen{journal, form.cbb1->currentText(), form.mmo1->toPlainText(), form.TrayIcon1->toolTip()};
    seen << log.lines();
    for (const MqttSubscriber::Message &message : dashboard.messages())
        seen << message.topic + QLatin1Char(' ') + QString::fromUtf8(message.payload);
    ASSERT_GT(log.lines().size(), 3);
    for (const QString &text : std::as_const(seen)) {
        EXPECT_FALSE(text.contains(QStringLiteral("q5ecret"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("s3cret"))) << text.toStdString();
    }
}

// Another stream of the camera typed into the camera list without its login
// (as for the sub-stream): the machine keeps its stored user and password,
// and its camera keeps letting it in. An address whose '@' is no login's is
// refused, with nothing of it in the message.
TEST_F(MachineWindow, AnAddressTypedWithoutALoginKeepsTheStoredOne)
{
    RtspServer server({.user = QStringLiteral("viewer"), .password = QStringLiteral("s3cret")});
    ASSERT_TRUE(server.start()) << server.output().toStdString();
    Machine ip = panelMachine(QStringLiteral("注塑机"), 1);
    ip.camera = {};
    ip.camera.url = server.url() + QStringLiteral("?stream=main");
    ip.camera.username = QStringLiteral("viewer");
    ip.camera.password = QStringLiteral("s3cret");
    writeMachines({ip});
    TForm_main form;
    form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(form.fleet->count(), 1);

    const auto type = [&form](const QString &text) {
        form.cbb1->lineEdit()->selectAll();
        QTest::keyClicks(form.cbb1->lineEdit(), text);
        QTest::keyClick(form.cbb1->lineEdit(), Qt::Key_Return);
    };
    type(server.url());
    ASSERT_TRUE(waitUntil([&] { return form.settings.machines.front().camera.url == server.url(); }, 5s));
    const MachineCamera kept = form.settings.machines.front().camera;
    EXPECT_EQ(kept.username, QStringLiteral("viewer"));
    EXPECT_EQ(kept.password, QStringLiteral("s3cret"));
    EXPECT_EQ(Settings().load().machines.front().camera.password, QStringLiteral("s3cret")) << "in the file too";
    form.handle(&TForm_main::startAllClick);
    EXPECT_TRUE(waitUntil([&] { return allStarted(form); }, 20s)) << "the camera lets the stored login in";

    ModalAnswer answer;
    answerNextMessageBox(&answer);
    type(QStringLiteral("rtsp://viewer:pa/ss@127.0.0.1:%1/lamps").arg(server.port()));
    ASSERT_TRUE(waitUntil([&] { return answer.seen; }));
    EXPECT_TRUE(answer.text.contains(QStringLiteral("“@”"))) << answer.text.toStdString();
    EXPECT_FALSE(answer.text.contains(QStringLiteral("pa/ss"))) << answer.text.toStdString();
    EXPECT_EQ(form.settings.machines.front().camera.url, server.url()) << "nothing changed";
    EXPECT_EQ(form.cbb1->currentText(), server.url());
}
