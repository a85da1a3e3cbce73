// The main window: its parts, start-up and shut-down, the camera and format
// choice, and the error box.
#include "monitor/MonitoringRun.h"
#include "app/AppTitle.h"
#include "qovdspack/Tqovpai.h"
#include "app/Unit_main.h"
#include "tests/windowtest.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Fixture for the tests that build a real TForm_main. Each test makes its form as a local
// variable, so the form is destroyed before the fixture is torn down.
class MainWindow : public WindowTest
{
protected:

    // Grabs pnl1 with the child widgets drawn on it. The image is converted to BGR888 so that its
    // bytes come in the lambda's order b, g, r. A pixel with b 40, g 200, r 60 counts as green,
    // while grey 200, 200, 200 does not because its differences are 0. More than 200 such pixels
    // are needed, so a few stray ones do not pass for a picture.
    static bool previewShowsGreen(TForm_main &form)
    {
        const QImage shot = form.pnl1->grab().toImage().convertToFormat(QImage::Format_BGR888);
        return countPixels(shot, [](int b, int g, int r) { return g - r > 30 && g - b > 30; }) > 200;
    }
};

TEST_F(MainWindow, PartsMatchTheLayoutTable)
{
    TForm_main form;
    form.show();
    // The geometry below is only meaningful once the window is up and its layouts have run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    EXPECT_EQ(form.objectName(), "Form_main");
    EXPECT_EQ(form.windowTitle(), "Korvanta设备故障监测报警系统");
    EXPECT_EQ(form.size(), QSize(680, 442));
    EXPECT_EQ(form.font().pixelSize(), 16);
    EXPECT_TRUE(form.font().families().startsWith("宋体"));

    // One expected widget: its object name, its parent's name, its place inside that parent, and
    // its caption, which is null where there is none to compare.
    struct Part
    {
        const char *name;
        const char *parent;
        QRect geometry; // null: fill or placement by the layout, checked below
        const char *text;
    };
    // The three panels tile the form: 495 + 185 gives the width of 680 and 343 + 99 the height of
    // 442. A change to one panel therefore has to be matched in its neighbours.
    const Part parts[] = {
        {"pnl1", "Form_main", QRect(0, 0, 495, 343), nullptr},
        {"pnl2", "Form_main", QRect(495, 0, 185, 343), nullptr},
        {"pnl3", "Form_main", QRect(0, 343, 680, 99), nullptr},
        {"mmo1", "pnl2", QRect(), nullptr},
        {"lbl1", "pnl3", QRect(8, 12, 80, 16), "选择摄像头"},
        {"lbl2", "pnl3", QRect(8, 52, 80, 16), "选拍摄规格"},
        {"cbb1", "pnl3", QRect(104, 8, 441, 24), nullptr},
        {"cbb2", "pnl3", QRect(104, 48, 441, 22), nullptr},
        {"btn1", "pnl3", QRect(560, 16, 105, 57), "开始监视"},
    };
    for (const Part &part : parts) {
        SCOPED_TRACE(part.name);
        // findChild searches the whole tree below the form, so finding a part does not prove where
        // it sits; the parent is compared separately.
        auto *widget = form.findChild<QWidget *>(part.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), part.parent);
        if (!part.geometry.isNull()) {
            EXPECT_EQ(widget->geometry(), part.geometry);
        }
        if (auto *label = qobject_cast<QLabel *>(widget); label && part.text) {
            EXPECT_EQ(label->text(), part.text);
        }
        if (auto *button = qobject_cast<QPushButton *>(widget); button && part.text) {
            EXPECT_EQ(button->text(), part.text);
        }
        // cbb2 is the exception with its smaller font of 14 pixels, checked after the loop.
        if (widget != form.cbb2) {
            EXPECT_EQ(widget->font().pixelSize(), 16);
        }
    }
    EXPECT_EQ(form.cbb2->font().pixelSize(), 14);
    for (QComboBox *box : {form.cbb1, form.cbb2}) {
        EXPECT_TRUE(box->isEditable());
        EXPECT_EQ(box->insertPolicy(), QComboBox::NoInsert);
    }

    // The memo fills its panel, wraps, is editable and has no scroll bars.
    EXPECT_GT(form.mmo1->width(), 175);
    EXPECT_FALSE(form.mmo1->isReadOnly());
    EXPECT_EQ(form.mmo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form.mmo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form.mmo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // In Qt a maximum of 0 means no limit, so the memo does not drop old lines.
    EXPECT_EQ(form.mmo1->maximumBlockCount(), 0);

    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 1000);
    ASSERT_EQ(form.PopupMenu1->actions().size(), 2);
    EXPECT_EQ(form.N1->text(), "显示窗口");
    EXPECT_EQ(form.N2->text(), "关闭系统");
    EXPECT_EQ(form.PopupMenu1->actions().at(0), form.N1);
    EXPECT_EQ(form.TrayIcon1->contextMenu(), form.PopupMenu1);
    EXPECT_FALSE(form.TrayIcon1->icon().isNull());
    EXPECT_EQ(form.TrayIcon1->toolTip(), programTitle(QCoreApplication::applicationFilePath()));

    // The preview follows pnl1's size.
    ASSERT_NE(campai, nullptr);
    EXPECT_EQ(campai->pai1()->parentWidget(), form.pnl1);
    form.resize(900, 600);
    // The preview may take its new size only after events have been processed, hence the wait. The
    // 4 pixels leave room for a border.
    EXPECT_TRUE(waitUntil([&] { return campai->pai1()->width() >= form.pnl1->width() - 4; }));
    // Only pnl1 grows: pnl2 keeps its width of 185 and pnl3 its height of 99, which leaves 715 by
    // 501.
    EXPECT_EQ(form.pnl1->size(), QSize(900 - 185, 600 - 99));
}

TEST_F(MainWindow, NoticeHasItsTenLinesWithTheMakersAddress)
{
    TForm_main form;
    const QStringList lines = form.mmo1->toPlainText().split('\n');
    // The address has a line to itself, and the full stop that ends its sentence opens the next
    // line. Comparing whole lists also catches an extra or missing line, including a trailing
    // empty one.
    const QStringList expected = {"本设备监测报警系统由", "Korvanta软件工作室开发。", "官方网址：", makerUrl(),
                                  "。用于监视设备是否出现", "故障，一旦监视到故障发", "生开始报警。适合于设备",
                                  "仅有绿灯和红灯的提醒，", "绿色表示设备运行正常，", "红灯表示出现故障。"};
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(makerUrl().startsWith("http://"));
}

// The title is the last path component, with either slash as separator, cut at its first dot:
// "lampwatch.bin.old" gives "lampwatch" and ".hidden" gives nothing. The first character keeps its
// case and the rest become lower case, so "LAMPWATCH.EXE" gives "Lampwatch" but "lampwatch" stays
// as it is.
TEST(ProgramTitle, FollowsTheExecutablesName)
{
    const struct
    {
        const char *path;
        const char *title;
    } cases[] = {
        {"/usr/bin/lampwatch", "lampwatch"},
        {"/opt/x/LampWatch", "Lampwatch"},
        {"C:\\Program Files\\Korvanta\\LAMPWATCH.EXE", "Lampwatch"},
        {"lampwatch.bin.old", "lampwatch"},
        {"/tmp/a.b/Tool", "Tool"},
        {"/tmp/.hidden", ""},
        {"x", "x"},
        {"/usr/bin/监测Ab", "监测ab"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(programTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
}

// The rule compares the last character's code with that of the full stop, 46. "?" is 63 and "2" is
// 50, so both get a stop, while ")" at 41 and "-" at 45 do not. The Chinese "。" lies far above 46
// and so is followed by a second stop. An empty message stays empty.
TEST(ErrorBoxText, AddsAFullStopAfterCharactersAboveIt)
{
    const struct
    {
        const char *message;
        const char *text;
    } cases[] = {
        {"boom", "boom."}, {"done.", "done."}, {"what?", "what?."}, {"(x)", "(x)"},
        {"1/2", "1/2."},   {"错误", "错误."},   {"完成。", "完成。."}, {"", ""},
        {"a-", "a-"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.text)) << c.message;
}

TEST_F(MainWindow, StartsWithTheSimulatedCamerasListedAndNothingChosen)
{
    TForm_main form;
    ASSERT_NE(campai, nullptr);
    ASSERT_EQ(form.cbb1->count(), 2);
    EXPECT_EQ(form.cbb1->itemText(0), "模拟灯板摄像头 1");
    EXPECT_EQ(form.cbb1->itemText(1), "模拟灯板摄像头 2");
    // Qt normally selects the first item added to an empty combo box, so the form has to end
    // start-up with the selection cleared.
    EXPECT_EQ(form.cbb1->currentIndex(), -1);
    EXPECT_EQ(form.cbb1->currentText(), "");
    EXPECT_EQ(form.cbb2->count(), 0);
    EXPECT_FALSE(cameraHasFrame());
}

TEST_F(MainWindow, StartsWithoutCamerasAndTheRestWorks)
{
    // Both cameras are unplugged before the form exists, because the camera list is already filled
    // when the constructor returns.
    SimPanel(0).set("connected", false);
    SimPanel(1).set("connected", false);
    TForm_main form;
    EXPECT_EQ(form.cbb1->count(), 0);
    EXPECT_EQ(form.cbb2->count(), 0);
    form.handle(&TForm_main::btn1Click);
    EXPECT_TRUE(form.Timer1->isActive());
    // A timer step without any picture must neither raise a fault nor change the reference counts,
    // which stay at 0.
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_FALSE(form.run->inFault());
    EXPECT_EQ(form.run->reference().red, 0);
    EXPECT_EQ(form.run->reference().green, 0);
}

TEST_F(MainWindow, ChoosingCameraThenFormatShowsTheLivePicture)
{
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    pick(form.cbb1, 0);
    ASSERT_GT(form.cbb2->count(), 0);
    EXPECT_EQ(form.cbb2->currentIndex(), -1);
    EXPECT_EQ(QStringList(campai->VideoMediaTypes()).size(), form.cbb2->count());
    // Choosing a camera only fills the format list; the picture starts with the choice of a
    // format.
    EXPECT_FALSE(previewShowsGreen(form));

    pick(form.cbb2, 0);
    EXPECT_TRUE(waitUntil([&] { return previewShowsGreen(form); }));

    // Choosing the same format again rebuilds the preview: it is live again.
    pick(form.cbb2, 0);
    EXPECT_TRUE(waitUntil(cameraHasFrame));
}

TEST_F(MainWindow, TypedTextSelectsNothingAndChangesNothing)
{
    TForm_main form;
    form.show();
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    const int formats = form.cbb2->count();
    // The "x" is added to the chosen camera's name, and the result matches no entry. The index
    // drops to -1, but the format list and the running preview must survive.
    QTest::keyClicks(form.cbb1->lineEdit(), "x");
    EXPECT_EQ(form.cbb1->currentIndex(), -1);
    EXPECT_TRUE(form.cbb1->currentText().endsWith("x"));
    EXPECT_EQ(form.cbb2->count(), formats);
    QTest::keyClicks(form.cbb2->lineEdit(), "y");
    EXPECT_EQ(form.cbb2->currentIndex(), -1);
    EXPECT_TRUE(waitUntil(cameraHasFrame)) << "the preview keeps running";
}

TEST_F(MainWindow, ChoosingAnotherCameraEmptiesFormatsKeepsTheirTextAndStopsThePicture)
{
    TForm_main form;
    form.show();
    pick(form.cbb1, 0);
    pick(form.cbb2, 1);
    const QString shown = form.cbb2->currentText();
    // Frames must be flowing before the switch, otherwise the null image at the end would prove
    // nothing.
    ASSERT_TRUE(waitUntil(cameraHasFrame));

    pick(form.cbb1, 1);
    EXPECT_EQ(form.cbb2->currentIndex(), -1);
    // The list is filled anew and has no selection, yet the edit field still shows the old
    // camera's format. Text in cbb2 is therefore no sign that a format is chosen.
    EXPECT_EQ(form.cbb2->currentText(), shown);
    EXPECT_GT(form.cbb2->count(), 0);
    QImage after;
    campai->pai(after);
    EXPECT_TRUE(after.isNull());
}

TEST_F(MainWindow, ExceptionInAHandlerShowsTheErrorBoxAndTheProgramGoesOn)
{
    TForm_main form;
    form.show();
    pick(form.cbb1, 0);
    SimPanel(0).set("fail", true); // the chosen camera refuses to start
    ModalAnswer answer;
    // Armed before the choice, because the modal box may open and block inside pick() itself. The
    // answer is filled through the pointer, so it must outlive the box.
    answerNextMessageBox(&answer);
    pick(form.cbb2, 0);
    ASSERT_TRUE(waitUntil([&] { return answer.seen; }));
    EXPECT_EQ(answer.title, programTitle(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(answer.icon, int(QMessageBox::Critical));
    EXPECT_FALSE(answer.text.isEmpty());

    // The same form and controller must recover: once the camera starts again, choosing the same
    // format brings frames.
    SimPanel(0).set("fail", false);
    pick(form.cbb2, 0);
    EXPECT_TRUE(waitUntil(cameraHasFrame));
}

TEST_F(MainWindow, ExceptionInFormCreateIsShownAndStartUpGoesOn)
{
    // This hook is called while the form is being constructed, so its exception strikes in the
    // middle of start-up.
    updateQuestionDraw = []() -> int { throw std::runtime_error("start-up went wrong"); };
    ModalAnswer answer;
    // The box opens inside the constructor, so the answer has to be prepared before the form is
    // declared.
    answerNextMessageBox(&answer);
    TForm_main form;
    EXPECT_TRUE(answer.seen);
    // The thrown text ends in "g", so the error box adds the full stop.
    EXPECT_EQ(answer.text, "start-up went wrong.");
    EXPECT_EQ(answer.icon, int(QMessageBox::Critical));
    form.show();
    EXPECT_TRUE(form.isVisible());
    // The controller was never made: the handlers that need it do nothing.
    EXPECT_EQ(campai, nullptr);
    // The list is empty without a controller; an entry is added by hand so that choosing it
    // reaches the handler while campai is null.
    form.cbb1->addItem("stale entry");
    pick(form.cbb1, 0);
    form.handle(&TForm_main::btn1Click);
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_FALSE(form.run->inFault());
}

TEST_F(MainWindow, AMissingGStreamerElementIsNamedWithItsPackageAndNothingCrashes)
{
    // Declared outside the inner block, so the element stays hidden until the form has been closed
    // and destroyed.
    const HiddenElement converter("videoconvertscale");
    ASSERT_TRUE(converter.hidden());

    ModalAnswer answer;
    answerNextMessageBox(&answer);
    {
        TForm_main form;
        form.show();
        EXPECT_TRUE(answer.seen);
        EXPECT_TRUE(answer.text.contains("videoconvertscale")) << answer.text.toStdString();
        EXPECT_TRUE(answer.text.contains("gstreamer1.0-plugins-base")) << answer.text.toStdString();
        EXPECT_EQ(campai, nullptr);
        EXPECT_EQ(form.cbb1->count(), 0);
        // Every handler that needs the controller does nothing.
        form.cbb1->addItem("x");
        form.cbb2->addItem("y");
        pick(form.cbb1, 0);
        pick(form.cbb2, 0);
        form.handle(&TForm_main::btn1Click);
        form.handle(&TForm_main::Timer1Timer);
        EXPECT_FALSE(form.run->inFault());
        // Closing must also work when there is no controller to release.
        form.close();
    }
}

TEST_F(MainWindow, TimerStepsGoOnWhileTheErrorBoxIsOpen)
{
    TForm_main form;
    int steps = 0;
    // Counts the frames asked for, which stands for the timer steps taken.
    handFrames(form, [&](QImage &) { ++steps; });
    form.handle(&TForm_main::btn1Click);
    // Shortened from 1000 ms so that more than three steps pass quickly while the box is open.
    form.Timer1->setInterval(20);
    bool stepsSeenDuringBox = false;
    // showErrorBox() blocks until the box is closed, so the watcher has to run from the box's own
    // event loop. It polls every 10 ms and accepts the box once more than three steps are counted.
    // If the timer stood still during the box, nothing here would close it.
    QTimer::singleShot(0, [&] {
        auto *poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && steps > 3) {
                stepsSeenDuringBox = true;
                box->accept();
                // The timer is deleted later by the event loop, because this code runs inside its
                // own timeout signal.
                poll->deleteLater();
            }
        });
        poll->start(10);
    });
    // Taken before the box opens, so that steps made earlier do not count as progress.
    const int before = steps;
    TForm_main::showErrorBox("x");
    EXPECT_TRUE(waitUntil([&] { return stepsSeenDuringBox; }));
    EXPECT_GT(steps, before);
}

TEST_F(MainWindow, ClosingReleasesTheController)
{
    TForm_main form;
    form.show();
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    ASSERT_NE(campai, nullptr);
    form.handle(&TForm_main::btn1Click);
    // The release must happen on close() itself, as the form object lives on until the test ends.
    // The timer has to stop too, or its steps would go on without a controller.
    form.close();
    EXPECT_EQ(campai, nullptr);
    EXPECT_FALSE(form.Timer1->isActive());
}

} // namespace
