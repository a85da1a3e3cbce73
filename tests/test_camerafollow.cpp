// Cameras that come and go while the program runs: the list follows them,
// the camera in use is bound again when it comes back, and a remembered
// camera plugged in after start-up is resumed.
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaPlayer.h"
#include "qovImagemath/countcolor.h"
#include "tests/windowtest.h"

#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Drives the main window against two simulated cameras and unplugs and replugs one while the
// window lives. One test pulls the camera out during monitoring and expects a fault, then the same
// picture, format and reference once it returns. The other starts with the remembered camera
// missing and expects monitoring to begin by itself when it appears. The simulated panels and the
// settings file outlive a window, so the fixture clears both between tests.
class CameraFollow : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Settings left on disk could make the window under test resume a camera before the test
        // has picked one.
        QFile::remove(Settings::defaultPath());
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        SimPanel::resetAll();
        QFile::remove(Settings::defaultPath());
        QFile::remove(alarmFileName());
    }

    static bool logHas(const TForm_main &form, const QString &text)
    {
        const QStringList lines = form.mmo1->toPlainText().split(QLatin1Char('\n'));
        return std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
            // The length check makes this an exact match behind an eight-character prefix: the six
            // characters of "摄像头已断开" need a line of 14, so a longer message that merely ends the
            // same way doesn't count.
            return line.size() == 8 + text.size() && line.endsWith(text);
        });
    }

    static bool greenFrame()
    {
        QImage frame;
        if (campai)
            campai->pai(frame);
        // No controller or no frame yet counts as not green, so this can be polled from before the
        // first picture arrives.
        return !frame.isNull() && countcolor(1, 30, frame) > 1000;
    }
};

TEST_F(CameraFollow, UnpluggedAndPluggedBackDuringMonitoringComesBackByItself)
{
    TForm_main form;
    ASSERT_TRUE(writeTestMp3(alarmFileName(), 500));
    form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
    pick(form.cbb1, 0);
    pick(form.cbb2, 1);
    const QString format = form.cbb2->currentText();
    ASSERT_TRUE(waitUntil(greenFrame));
    form.handle(&TForm_main::btn1Click);
    const int reference = form.run->reference().green;
    ASSERT_GT(reference, 1000);

    ModalAnswer stopped;
    // Armed before the unplugging, so that the answer is ready when the modal box opens.
    answerNextMessageBox(&stopped);
    SimPanel(0).set("connected", false);
    ASSERT_TRUE(waitUntil([&] { return logHas(form, QStringLiteral("摄像头已断开")); }));
    EXPECT_EQ(form.cbb1->count(), 1) << "the list follows the unplugged camera";
    EXPECT_EQ(form.cbb1->currentText(), QStringLiteral("模拟灯板摄像头 1")) << "the field keeps its text";
    ASSERT_TRUE(waitUntil([&] { return stopped.seen; })) << "the user is told the camera stopped";
    // Runs a judging step directly instead of waiting for the timer to fire.
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_TRUE(form.run->inFault()) << "no picture: the green lamp is gone";
    EXPECT_TRUE(logHas(form, QStringLiteral("监测到故障")));

    SimPanel(0).set("connected", true);
    ASSERT_TRUE(waitUntil([&] { return logHas(form, QStringLiteral("摄像头已恢复")); }));
    EXPECT_EQ(form.cbb1->count(), 2);
    EXPECT_EQ(form.cbb1->currentText(), QStringLiteral("模拟灯板摄像头 1"));
    // The field kept its text even while the camera was gone, so only the item at the current
    // index shows that the list entry is selected again.
    EXPECT_EQ(form.cbb1->itemText(form.cbb1->currentIndex()), QStringLiteral("模拟灯板摄像头 1"));
    EXPECT_EQ(form.cbb2->currentText(), format);
    EXPECT_TRUE(waitUntil(greenFrame)) << "the picture is back in the same format";
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.run->reference().green, reference) << "the reference taken at start stays";
    // Exactly the disconnection, the fault and the recovery, with nothing logged twice.
    EXPECT_EQ(form.mmo1->toPlainText().split(QLatin1Char('\n')).size(), 3);
}

TEST_F(CameraFollow, ARememberedCameraPluggedInAfterStartUpIsResumed)
{
    StationSettings remembered;
    {
        TForm_main first;
        pick(first.cbb1, 1);
        pick(first.cbb2, 0);
        remembered = first.settings;
        first.close();
    }
    remembered.resume = true;
    // Saved after the first window has closed, so that the second one reads the resume flag.
    ASSERT_TRUE(Settings().save(remembered));
    SimPanel(1).set("connected", false);

    ModalAnswer waiting;
    answerNextMessageBox(&waiting);
    TForm_main form;
    ASSERT_TRUE(waitUntil([&] { return waiting.seen; }));
    EXPECT_TRUE(waiting.text.contains(remembered.cameraName)) << waiting.text.toStdString();
    EXPECT_EQ(form.cbb1->count(), 1);
    EXPECT_FALSE(form.Timer1->isActive());

    SimPanel(1).set("connected", true);
    ASSERT_TRUE(waitUntil([&] { return form.Timer1->isActive(); }, std::chrono::seconds(10)));
    // Camera 0 stayed plugged in, so the returning camera must be chosen as the second entry.
    EXPECT_EQ(form.cbb1->currentIndex(), 1);
    EXPECT_EQ(form.cbb2->currentText(), remembered.cameraFormat);
    EXPECT_GT(form.run->reference().green, 1000) << "the reference is the camera's picture";
}

} // namespace
