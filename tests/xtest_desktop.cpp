// Under a real X server (Xvfb) with a real notification area (trayer): the
// window hides to the tray and comes back, the tray menu closes the program,
// and the README's screenshots are taken.
#include "app/AlarmFile.h"
#include "app/DowntimeDialog.h"
#include "app/MachineFleet.h"
#include "app/MachineTiles.h"
#include "app/SettingsDialog.h"
#include "settings/Settings.h"
#include "monitor/MonitoringRun.h"
#include "records/Journal.h"
#include "qovdspack/MediaPlayer.h"
#include "qovdspack/Tqovpai.h"
#include "app/AlarmAnswers.h"
#include "app/AlarmBar.h"
#include "app/RegionOverlay.h"
#include "app/Unit_main.h"
#include "qovImagemath/countcolor.h"
#include "tests/support.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// One tray process serves the whole suite, while cameras, the update draw and the controller are
// set afresh around each test. The tests drive real windows, so most results are polled for rather
// than read at once.
class Desktop : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_tray = new QProcess;
        s_tray->start(QStringLiteral("trayer"), {"--edge", "bottom", "--align", "right", "--widthtype", "request",
                                                 "--height", "28", "--transparent", "false", "--tint", "0x303030"});
        // This only tells that the process has been launched. The notification area appears some
        // time later, which is why SetUp polls for it.
        s_tray->waitForStarted();
    }
    static void TearDownTestSuite()
    {
        s_tray->kill();
        // The process must have ended before its QProcess is deleted; destroying one that still
        // runs makes Qt warn and kill it.
        s_tray->waitForFinished();
        delete s_tray;
    }
    void SetUp() override
    {
        SimPanel::resetAll();
        updateQuestionDraw = [] { return 0; };
        // A fatal failure here skips the test's body, so no test runs against a desktop without a
        // tray; TearDown still follows.
        ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(10)))
            << "trayer did not provide a notification area";
    }
    void TearDown() override
    {
        updateQuestionDraw = {};
        campai.reset();
    }


    static void save(const QImage &image, const char *name)
    {
        // Without this variable no picture is written and the tests still make their other checks.
        // The folder has to exist already, as saving an image does not create it.
        const QString dir = qEnvironmentVariable("LAMPWATCH_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            EXPECT_TRUE(image.save(QDir(dir).filePath(QLatin1String(name))));
        }
    }

    // Without a notification daemon on the session bus, Qt shows a tray
    // message in a balloon window of its own beside the icon.
    static QWidget *balloon()
    {
        // The balloon's class is private to Qt, so it can be recognised only by its class name.
        // Hidden ones are passed over, as a closed balloon may linger in the list.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && qstrcmp(widget->metaObject()->className(), "QBalloonTip") == 0)
                return widget;
        }
        return nullptr;
    }
    static QStringList texts(QWidget *widget)
    {
        QStringList found;
        for (const QLabel *label : widget->findChildren<QLabel *>())
            found.append(label->text());
        return found;
    }

    static QProcess *s_tray;
};
QProcess *Desktop::s_tray = nullptr;

TEST_F(Desktop, MinimisingHidesToTheTrayAndShowWindowBringsItBack)
{
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // A size and place unlike the defaults, so that the comparison after the return shows they
    // were kept. The X server and window manager apply them later, hence the wait.
    form.setGeometry(120, 90, 700, 460);
    ASSERT_TRUE(waitUntil([&] { return form.geometry() == QRect(120, 90, 700, 460); }));
    EXPECT_TRUE(waitUntil([&] { return form.TrayIcon1->isVisible() && form.TrayIcon1->geometry().isValid(); }))
        << "the icon is shown in the notification area";

    form.setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(waitUntil([&] { return !form.isVisible(); })) << "minimising hides the window completely";
    EXPECT_TRUE(form.TrayIcon1->isVisible());

    // Triggering the action takes the same path as choosing the entry in the tray menu.
    form.N1->trigger();
    EXPECT_TRUE(waitUntil([&] { return form.isVisible() && !form.isMinimized(); }));
    EXPECT_TRUE(waitUntil([&] { return form.geometry() == QRect(120, 90, 700, 460); }))
        << "it comes back in its last size and place";

    // A window that is already shown is brought to the front.
    QWidget other;
    // Covers the form completely: it spans 100 to 900 across and 80 to 580 down, the form 120 to
    // 820 and 90 to 550. The form can then come to the front only by being raised.
    other.setGeometry(100, 80, 800, 500);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    form.N1->trigger();
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == form.windowHandle(); }));
}

TEST_F(Desktop, StartedMinimisedItWaitsInTheTrayUntilShowWindow)
{
    // The list is read as a command line, so the program's name comes first and the option second.
    TForm_main form(nullptr, parseStartOptions({"lampwatch", "--minimized"}));
    // The start options decide here whether the window is shown; the test itself never calls
    // show(), so the tray icon is the way in.
    showAtStart(&form, form.startOptions);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.TrayIcon1->isVisible());
    form.N1->trigger();
    EXPECT_TRUE(waitUntil([&] { return form.isVisible() && !form.isMinimized(); }));
    form.close();
}

TEST_F(Desktop, CloseSystemClosesTheWindowAndReleasesTheController)
{
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    // The window is hidden first, so the entry is tried in the state in which a user of the tray
    // menu would normally meet it.
    form.setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(waitUntil([&] { return !form.isVisible(); }));
    form.N2->trigger();
    // Nothing is waited for between the trigger and these checks: the controller, the window and
    // the icon must be gone by the time the action returns.
    EXPECT_EQ(campai, nullptr);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.TrayIcon1->isVisible());
}

TEST_F(Desktop, FaultShowsANotificationUnlessTurnedOff)
{
    // A balloon left by an earlier test would be taken for this test's notification.
    if (QWidget *old = balloon())
        old->close();
    TForm_main form;
    // The balloon is placed by the icon, so the icon must have its place in the tray before a
    // fault is raised.
    ASSERT_TRUE(waitUntil([&] { return form.TrayIcon1->isVisible() && form.TrayIcon1->geometry().isValid(); }));
    pick(form.cbb1, 0);
    const QString camera = form.cbb1->itemText(0);
    // With the sound missing, the fault would bring up an error box as well.
    ASSERT_TRUE(writeTestMp3(alarmFileName(), 300));
    form.MediaPlayer1->setAudioSink("fakesink sync=true");
    // Columns of red, then columns of green, on grey.
    const auto frame = [](int redColumns, int greenColumns) {
        QImage image(60, 40, QImage::Format_BGR888);
        image.fill(QColor(90, 90, 90));
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < redColumns + greenColumns; ++x)
                image.setPixelColor(x, y, x < redColumns ? QColor(220, 20, 20) : QColor(20, 220, 20));
        }
        return image;
    };
    QImage next = frame(20, 20);
    // The function refers to the variable, so assigning a new image to it changes what the next
    // step sees.
    handFrames(form, [&](QImage &bmp) { bmp = next; });
    // A notification belongs to the start of a fault, so each call first makes a step without red,
    // which also clears a fault left by the call before, and then one with twice the red of the
    // reference. Returns whether that second step found the fault.
    const auto fault = [&] {
        next = frame(0, 20);
        form.handle(&TForm_main::Timer1Timer);
        EXPECT_FALSE(form.run->inFault());
        next = frame(40, 20);
        form.handle(&TForm_main::Timer1Timer);
        return form.run->inFault();
    };
    // The picture handed out now, equal parts red and green, becomes the reference.
    form.handle(&TForm_main::btn1Click);

    // Changes a copy of the current settings, so that this one switch is the only difference
    // applied.
    StationSettings off = form.settings;
    off.notifications = false;
    form.applySettings(off);
    ASSERT_TRUE(fault());
    // A balloon that stays away cannot be waited for, so it is given half a second in which to
    // appear.
    processEventsFor(std::chrono::milliseconds(500));
    EXPECT_EQ(balloon(), nullptr) << "shown although turned off";

    StationSettings on = form.settings;
    on.notifications = true;
    form.applySettings(on);
    ASSERT_TRUE(fault());
    ASSERT_TRUE(waitUntil([] { return balloon() != nullptr; })) << "no notification on a fault";
    const QStringList shown = texts(balloon());
    EXPECT_TRUE(shown.contains("监测到故障")) << shown.join('|').toStdString();
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    // Exactly one label may carry the date and exactly one the camera's name; contents shown twice
    // would fail too.
    EXPECT_TRUE(shown.filter(today).size() == 1 && shown.filter(camera).size() == 1)
        << "time and camera: " << shown.join('|').toStdString();

    balloon()->close();
    // The same button that started monitoring stops it.
    form.handle(&TForm_main::btn1Click);
    // Takes the function back while the image it refers to still exists: the form was declared
    // earlier and so is destroyed later than the image.
    handFrames(form, {});
    QFile::remove(alarmFileName());
}

TEST_F(Desktop, Screenshots)
{
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    ASSERT_TRUE(waitUntil(cameraHasFrame));
    processEventsFor(std::chrono::milliseconds(300));
    save(form.grab().toImage(), "lampwatch-notice.png");

    // A fault seen: the log line, the caption, the live picture with the red lamp.
    const QString sound = alarmFileName();
    ASSERT_TRUE(writeTestMp3(sound, 500));
    form.MediaPlayer1->setAudioSink("fakesink sync=true");
    // Watches for a box during the fault. One that opened would spoil the picture, so it is closed
    // and the test fails with its text.
    ModalAnswer unexpected;
    answerNextMessageBox(&unexpected, 0, std::chrono::seconds(30));
    // Monitoring starts before the red lamp is lit, so the reference holds the green lamp alone
    // and the red one counts as a fault.
    form.handle(&TForm_main::btn1Click);
    SimPanel(0).set("red-on", true);
    // Each poll also makes a step, as the lamp shows up in the camera's frames only after a delay
    // that is not known beforehand.
    ASSERT_TRUE(waitUntil([&] {
        form.handle(&TForm_main::Timer1Timer);
        return form.run->inFault();
    }));
    processEventsFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(unexpected.seen) << unexpected.text.toStdString();
    const QImage window = form.grab().toImage();
    // The grabbed image counts device pixels, the form logical ones: at a ratio of 2, a form 700
    // wide gives an image 1400 wide.
    EXPECT_EQ(window.size(), form.size() * window.devicePixelRatio());
    save(window, "lampwatch-main.png");

    // The tray menu, as a right click on the icon opens it, without the
    // fault's notification over it.
    if (QWidget *shown = balloon())
        shown->close();
    const QRect icon = form.TrayIcon1->geometry();
    ASSERT_TRUE(icon.isValid());
    const QSize menuSize = form.PopupMenu1->sizeHint();
    // Puts the menu's lower right corner above the middle of the icon. With an icon 24 wide at
    // (1000, 740) and a menu of 120 x 60, it opens at (892, 680) and reaches to 1012 across and
    // 740 down.
    form.PopupMenu1->popup(icon.topLeft() - QPoint(menuSize.width() - icon.width() / 2, menuSize.height()));
    ASSERT_TRUE(waitUntil([&] { return form.PopupMenu1->isVisible(); }));
    processEventsFor(std::chrono::milliseconds(200));
    const QRect menu = form.PopupMenu1->geometry();
    // Menu and icon together with a margin of 60 at the sides and 30 above and below, cut off at
    // the screen's edge so that nothing outside it is asked for.
    const QRect area = menu.united(icon).adjusted(-60, -30, 60, 30).intersected(form.screen()->geometry());
    // The menu and the tray are windows of their own, which grabbing the form would miss, so the
    // screen itself is taken.
    const QImage shot = form.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    save(shot, "lampwatch-tray-menu.png");

    form.PopupMenu1->hide();
    form.handle(&TForm_main::btn1Click);
    QFile::remove(sound);
}

TEST_F(Desktop, RegionsScreenshot)
{
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    ASSERT_TRUE(waitUntil(cameraHasFrame));
    StationSettings s = form.settings;
    s.regionsEnabled = true;
    // The two regions lie side by side without touching: green ends at 0.18 + 0.24 = 0.42 and red
    // begins at 0.58.
    s.greenRegion = QRectF(0.18, 0.35, 0.24, 0.30);
    s.redRegion = QRectF(0.58, 0.35, 0.24, 0.30);
    form.applySettings(s);

    // Monitoring by regions while someone in red walks by: no alarm.
    form.handle(&TForm_main::btn1Click);
    SimPanel(0).set("walker", true);
    // Waits until there is plenty of red in the picture as a whole; no fault after that shows that
    // the regions decide and not the full frame.
    ASSERT_TRUE(waitUntil([] {
        QImage frame;
        campai->pai(frame);
        return countcolor(0, 30, frame) > 3000;
    }));
    processEventsFor(std::chrono::milliseconds(300));
    // Steps made by hand, so the check does not depend on when the window's timer last fired.
    form.handle(&TForm_main::Timer1Timer);
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_FALSE(form.run->inFault());
    save(form.grab().toImage(), "lampwatch-regions.png");
    form.handle(&TForm_main::btn1Click);
}

// The red lamp lights with alarms that get answered: the bar over the
// picture waits for somebody's name and "确认报警".
TEST_F(Desktop, AlarmScreenshot)
{
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(writeTestMp3(alarmFileName(), 300));
    form.MediaPlayer1->setAudioSink("fakesink sync=true");
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    ASSERT_TRUE(waitUntil(cameraHasFrame));
    StationSettings s = form.settings;
    s.regionsEnabled = false; // the whole picture, whatever a test before marked
    s.lamps.clear();
    s.alarmAcknowledge = true;
    s.alarmLastBy = QStringLiteral("张三");
    form.applySettings(s);

    form.handle(&TForm_main::btn1Click);
    // Lit after the start, so that the lamp is missing from the reference and counts as a fault.
    SimPanel(0).set("red-on", true);
    // The window's own steps, once a second.
    ASSERT_TRUE(waitUntil([&] { return form.run->inFault(); }, std::chrono::seconds(20)));
    // The bar is waited for separately, as the fault may be known before the bar is on screen.
    ASSERT_TRUE(waitUntil([&] { return form.alarmAnswers->bar()->isVisible(); }));
    processEventsFor(std::chrono::milliseconds(300));
    save(form.grab().toImage(), "lampwatch-alarm.png");
    form.handle(&TForm_main::btn1Click);
    // Put back through the form because settings outlast it: a later test would otherwise start
    // with answered alarms and a name filled in.
    s.alarmAcknowledge = false;
    s.alarmLastBy.clear();
    form.applySettings(s);
    QFile::remove(alarmFileName());
}

// The lamps of the simulated stack light found for the user: its blinking
// amber lamp and its steady red and green ones proposed on the picture.
TEST_F(Desktop, FindLampsScreenshot)
{
    SimPanel panel(0);
    // The panel is set up before the form opens the camera, so the very first frames show the
    // stack. SetUp puts the panel back for the next test.
    panel.setText("layout", "stack");
    panel.set("red-on", true);
    panel.setInt("blink-amber", 600);
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    ASSERT_TRUE(waitUntil(cameraHasFrame));
    form.findLampsAction->trigger();
    // The search has to watch the lamps for a while to tell blinking from steady; marking begins
    // when it is over.
    ASSERT_TRUE(waitUntil([&] { return form.regionOverlay->isMarking(); }, std::chrono::seconds(15)));
    // Three of the stack's lamps are lit at some time: red and green steadily, amber by blinking.
    // The dark ones are not to be proposed.
    EXPECT_TRUE(form.regionOverlay->prompt().contains(QStringLiteral("找到 3 个灯")))
        << form.regionOverlay->prompt().toStdString();
    processEventsFor(std::chrono::milliseconds(300));
    save(form.grab().toImage(), "lampwatch-findlamps.png");
    QTest::keyClick(form.regionOverlay, Qt::Key_Escape);
}

// A five-lamp stack light marked on the picture, monitored while its amber
// lamp warns: the station is in warning and no alarm sounds.
TEST_F(Desktop, StackLightScreenshot)
{
    SimPanel panel(0);
    panel.setText("layout", "stack");
    panel.set("amber-on", true);
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    ASSERT_TRUE(waitUntil(cameraHasFrame));
    StationSettings s = form.settings;
    s.regionsEnabled = true;
    s.lamps.clear();
    // The order has to match the panel's: entry i is tied to the region of lamp i, so swapping two
    // colours would watch each at the other's place.
    const LampColour colours[] = {LampColour::Red, LampColour::Amber, LampColour::Green, LampColour::Blue,
                                  LampColour::White};
    for (int i = 0; i < 5; ++i)
        s.lamps.push_back(StackLamp::ofColour(colours[i], stackLampRegion(i)));
    form.applySettings(s);

    form.handle(&TForm_main::btn1Click);
    // Reached through the window's own steps. A warning is a state of its own, so the checks below
    // can demand that no fault and no sound go with it.
    ASSERT_TRUE(waitUntil([&] { return form.run->state() == StationState::Warning; }, std::chrono::seconds(15)));
    EXPECT_FALSE(form.run->inFault());
    EXPECT_FALSE(form.MediaPlayer1->isPlaying()) << "an amber lamp sounds no alarm";
    processEventsFor(std::chrono::milliseconds(300));
    save(form.grab().toImage(), "lampwatch-stacklight.png");
    form.handle(&TForm_main::btn1Click);
}

// Four machines, two on each simulated camera, one of them in fault.
TEST_F(Desktop, MachinesScreenshot)
{
    const QRectF green(0.18, 0.35, 0.24, 0.30);
    const QRectF red(0.58, 0.35, 0.24, 0.30);
    StationSettings s;
    const struct
    {
        const char *name;
        int camera;
        bool greenOnly;
    } machines[] = {{"冲床1", 1, false}, {"冲床2", 1, true}, {"注塑机1", 2, false}, {"注塑机2", 2, true}};
    for (const auto &m : machines) {
        Machine machine;
        machine.name = QString::fromUtf8(m.name);
        // Taken before the machine is added, so the numbers run from 1 to 4.
        machine.number = int(s.machines.size()) + 1;
        machine.camera.name = QStringLiteral("模拟灯板摄像头 %1").arg(m.camera);
        machine.regionsEnabled = true;
        machine.greenRegion = green;
        machine.redRegion = red;
        // This machine watches the green lamp alone. The red lamp of the camera it shares can
        // therefore light without putting it in fault.
        if (m.greenOnly)
            machine.lamps = {StackLamp::ofColour(LampColour::Green, green)};
        s.machines.push_back(machine);
    }
    // The form reads its machines from the file while it is constructed, so they must be saved
    // before that.
    ASSERT_TRUE(Settings().save(s));
    ASSERT_TRUE(writeTestMp3(alarmFileName(), 300));
    // Runs even when an assertion leaves the test early; otherwise the next form would start with
    // these four machines. Declared before the form, it removes the files after the form is gone.
    const auto removeFiles = qScopeGuard([] {
        QFile::remove(Settings::defaultPath());
        QFile::remove(alarmFileName());
    });
    TForm_main form;
    form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_EQ(form.fleet->count(), 4);
    form.handle(&TForm_main::startAllClick);
    // Tiles count from 0, so 3 is the last machine. Waiting for it as well as for the count makes
    // sure it is being monitored before the lamp changes.
    ASSERT_TRUE(waitUntil([&] { return form.fleet->runningCount() == 4 && form.tiles->state(3) == StationState::Running; },
                          std::chrono::seconds(15)));
    // Panels count from 0 too: this is the second camera, shared by the third and fourth machines.
    // Only the third watches red, so tile 2 goes into fault.
    SimPanel(1).set("red-on", true); // the green lamps stay lit
    ASSERT_TRUE(waitUntil([&] { return form.tiles->state(2) == StationState::Fault; }, std::chrono::seconds(5)));
    EXPECT_EQ(form.fleet->inFault(), 1);
    // Nobody selected this machine: the window turned to the one in fault by itself.
    EXPECT_EQ(form.shownMachine(), 2);
    processEventsFor(std::chrono::milliseconds(600));
    save(form.grab().toImage(), "lampwatch-machines.png");
    for (QWidget *open : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(open); box && box->isVisible())
            ADD_FAILURE() << "a box is open: " << box->text().toStdString();
    form.handle(&TForm_main::stopAllClick);
}

// A week of a two-shift machine in the journal, as the dialog shows it.
TEST_F(Desktop, DowntimeScreenshot)
{
    // Declared before the journal and so removed after it, once nothing writes to the folder any
    // more.
    QTemporaryDir dir;
    Journal journal(dir.filePath(QStringLiteral("journal")));
    const QDateTime now = QDateTime::currentDateTime();
    const QDate today = now.date();
    bool open = false;
    // Today's faults after this moment are not in the journal yet.
    int faults = 0;
    // Minutes may run past 24 hours: 24 * 60 + 40 is 00:40 on the following day. Events not yet
    // due are left out before anything is counted, so the fault count and the open flag describe
    // exactly what was recorded.
    const auto record = [&](QDate day, int minute, MonitorEvent::Kind kind) {
        MonitorEvent event;
        event.kind = kind;
        event.time = QDateTime(day, QTime(0, 0)).addSecs(minute * 60);
        event.camera = QStringLiteral("模拟灯板摄像头 1");
        if (event.time >= now)
            return;
        open = kind != MonitorEvent::Kind::Stopped;
        faults += kind == MonitorEvent::Kind::Fault;
        journal.record(event);
    };
    using K = MonitorEvent::Kind;
    // Minutes after midnight: faults of the day, and a day with the camera lost.
    const QList<QList<int>> week{{9 * 60 + 20, 35}, {14 * 60 + 5, 12, 17 * 60, 48}, {}, {10 * 60 + 30, 95},
                                   {7 * 60 + 45, 8, 12 * 60 + 10, 20, 19 * 60, 15}, {}, {8 * 60 + 40, 25}};
    for (int i = 0; i < 7; ++i) {
        // The week ends today: 0 is six days ago and 6 is today.
        const QDate day = today.addDays(i - 6);
        record(day, 6 * 60, K::Started);
        // The numbers come in pairs of start and length in minutes: 14 * 60 + 5 and 12 make a
        // fault from 14:05 to 14:17. An empty list skips the loop, a day without faults.
        for (int f = 0; f + 1 < week[i].size(); f += 2) {
            record(day, week[i][f], K::Fault);
            record(day, week[i][f] + week[i][f + 1], K::Cleared);
        }
        if (i == 2) {
            record(day, 13 * 60, K::CameraLost);
            record(day, 13 * 60 + 50, K::CameraBack);
        }
        // The night shift of the fifth day ends in a fault that lasts past midnight.
        if (i == 4) {
            // Runs from 23:20 to 00:40, and the shift stops at 02:00. The next day starts at
            // 06:00, so the events stay in order of time.
            record(day, 23 * 60 + 20, K::Fault);
            record(day, 24 * 60 + 40, K::Cleared);
            record(day, 26 * 60, K::Stopped);
        } else {
            record(day, 22 * 60, K::Stopped);
        }
    }
    // If today's stop is still to come, the run is closed just before now. One minute is taken off
    // because an event at or after now would be left out: at 15:30:20 the stop is put at 15:29.
    if (open)
        record(today, int(now.time().msecsSinceStartOfDay() / 60000) - 1, K::Stopped);
    // Recording only queues the events; the dialog reads the folder, so they must be on disk
    // first.
    ASSERT_TRUE(journal.waitForWritten(std::chrono::seconds(10)));

    TForm_main form;
    StationSettings s = form.settings;
    s.journalFolder = journal.folder();
    form.applySettings(s);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto *action = form.findChild<QAction *>(QStringLiteral("downtimeAction"));
    ASSERT_NE(action, nullptr);
    action->trigger();
    auto *dialog = form.findChild<DowntimeDialog *>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("downtimeTable"));
    // One row for each day and a last one for the sums. The rows arrive some time after the dialog
    // has opened.
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == DowntimeDialog::days + 1; }));
    // The row index equals the number of days and so names the row of sums; its fault column must
    // agree with the faults recorded above.
    EXPECT_EQ(table->item(DowntimeDialog::days, 4)->text().toInt(), faults);
    processEventsFor(std::chrono::milliseconds(300));
    save(dialog->grab().toImage(), "lampwatch-downtime.png");
    dialog->close();
}

// Laid out for a 1366 x 768 screen: every page's labels and fields whole, at
// their own size, with nothing to scroll; the README's picture of it.
TEST_F(Desktop, SettingsFitASmallScreen)
{
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.pictureMenu->findChild<QAction *>(QStringLiteral("settingsAction"))->trigger();
    auto *dialog = form.findChild<SettingsDialog *>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // A machine on a simulated camera, for the picture.
    dialog->findChild<QAbstractButton *>(QStringLiteral("machines/add"))->click();
    auto *machines = dialog->findChild<QListWidget *>(QStringLiteral("machines"));
    ASSERT_TRUE(waitUntil([&] { return machines->viewport()->findChild<QLineEdit *>() != nullptr; }));
    machines->viewport()->findChild<QLineEdit *>()->setText(QStringLiteral("压机 1"));
    // Return commits the name and closes the editor, so the entry is complete before its camera is
    // picked.
    QTest::keyClick(machines->viewport()->findChild<QLineEdit *>(), Qt::Key_Return);
    // The camera comes before its format, since the list of formats depends on it.
    pick(dialog->findChild<QComboBox *>(QStringLiteral("machines/camera")), 1);
    pick(dialog->findChild<QComboBox *>(QStringLiteral("machines/camera/format")), 1);
    pick(dialog->findChild<QComboBox *>(QStringLiteral("camera/name")), 1);
    processEventsFor(std::chrono::milliseconds(200));

    const QSize frame = dialog->frameGeometry().size();
    // The limits include the title bar and leave 1366 - 1300 = 66 and 768 - 700 = 68 pixels for a
    // desktop's panels.
    EXPECT_LE(frame.width(), 1300);
    EXPECT_LE(frame.height(), 700);
    EXPECT_TRUE(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()))
        << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height();

    auto *pages = dialog->findChild<QListWidget *>(QStringLiteral("pages"));
    ASSERT_NE(pages, nullptr);
    const QStringList titles{"机器与摄像头", "监测与指示灯", "报警", "故障记录", "MQTT", "桌面"};
    // Must be fatal, as the loop below uses the page number as an index into the titles.
    ASSERT_EQ(pages->count(), titles.size());
    for (int page = 0; page < pages->count(); ++page) {
        EXPECT_EQ(pages->item(page)->text(), titles[page]);
        // Widgets on the other pages are not visible and would be skipped, so each page is shown
        // and given time for its layout before it is measured.
        pages->setCurrentRow(page);
        processEventsFor(std::chrono::milliseconds(50));
        QStringList cut;
        for (QWidget *w : dialog->findChildren<QWidget *>()) {
            const bool shown = qobject_cast<QLabel *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)
                               || qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QAbstractButton *>(w);
            // The editors inside a number or a list are theirs.
            const QWidget *owner = w->parentWidget();
            // The line edit inside a spin box or an editable list is sized by its owner, and its
            // own size hint would report a fault where nothing is cut.
            if (!shown || !w->isVisible() || qobject_cast<const QAbstractSpinBox *>(owner)
                || qobject_cast<const QComboBox *>(owner))
                continue;
            const auto *label = qobject_cast<QLabel *>(w);
            // A label that wraps needs the height its text takes at the width it was given; its
            // size hint assumes another width. The other widgets must reach their hint both ways.
            const bool whole = label && label->wordWrap()
                                   ? label->heightForWidth(w->width()) <= w->height()
                                   : w->width() >= w->sizeHint().width() && w->height() >= w->sizeHint().height();
            // A widget can have its full size and still lie partly beyond the edge, so its
            // rectangle is checked in the dialog's own coordinates.
            const bool inside = dialog->rect().contains(QRect(w->mapTo(dialog, QPoint()), w->size()));
            // Collected rather than failed one by one, so that a page reports all its cut widgets
            // together, with the size each has and the size it wants.
            if (!whole || !inside)
                cut << QStringLiteral("%1 “%2” %3x%4 < %5x%6")
                           .arg(w->objectName(), label ? label->text() : QString())
                           .arg(w->width())
                           .arg(w->height())
                           .arg(w->sizeHint().width())
                           .arg(w->sizeHint().height());
        }
        EXPECT_TRUE(cut.isEmpty()) << titles[page].toStdString() << ": " << cut.join('\n').toStdString();
    }
    pages->setCurrentRow(0);
    processEventsFor(std::chrono::milliseconds(300));
    save(dialog->grab().toImage(), "lampwatch-settings.png");
    // Leaves by the cancel path, so the machine entered for the picture is not accepted into the
    // settings.
    dialog->reject();
}

} // namespace
