// What unattended monitoring must survive, through the window's own handlers:
// a camera removed before or while it is used, a camera that freezes.
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaPlayer.h"
#include "qovdspack/Tqovpai.h"
#include "app/Unit_main.h"
#include "tests/windowtest.h"

#include <QComboBox>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace {

// Drives cameras that vanish or freeze through the real window. One test writes the alarm sound;
// for the others the removal in TearDown finds nothing and does no harm.
class Reliability : public WindowTest
{
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        QFile::remove(alarmFileName());
    }
};

TEST_F(Reliability, CameraRemovedBeforeItIsChosenIsReportedAndAnotherWorks)
{
    TForm_main form;
    ASSERT_EQ(form.cbb1->count(), 2);
    // Disconnected after the window has filled its list, so the list still offers a camera that is
    // gone.
    SimPanel(0).set("connected", false);

    ModalAnswer answer;
    // The box opens inside the pick itself, so the answer has to be arranged first and `seen` can
    // be checked without waiting.
    answerNextMessageBox(&answer);
    pick(form.cbb1, 0);
    ASSERT_TRUE(answer.seen);
    EXPECT_EQ(answer.icon, int(QMessageBox::Critical));
    EXPECT_TRUE(answer.text.contains("模拟灯板摄像头 1")) << answer.text.toStdString();
    EXPECT_EQ(form.cbb2->count(), 0);
    EXPECT_FALSE(cameraHasFrame());

    pick(form.cbb1, 1);
    ASSERT_GT(form.cbb2->count(), 0);
    pick(form.cbb2, 0);
    EXPECT_TRUE(waitUntil(cameraHasFrame));
}

TEST_F(Reliability, CameraRemovedWhilePreviewingStopsThePreviewAndTheProgramGoesOn)
{
    TForm_main form;
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    ASSERT_TRUE(waitUntil(cameraHasFrame));

    ModalAnswer answer;
    answerNextMessageBox(&answer);
    SimPanel(0).set("connected", false);
    // Here the loss is noticed while events run, not inside a call, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return answer.seen; }));
    EXPECT_FALSE(answer.text.isEmpty());
    EXPECT_FALSE(cameraHasFrame());

    // The list follows the removal: the other camera is the one left.
    ASSERT_TRUE(waitUntil([&] { return form.cbb1->count() == 1; }));
    // Looked up by name, since the removal has moved the second camera to index 0.
    pick(form.cbb1, form.cbb1->findText(QStringLiteral("模拟灯板摄像头 2")));
    pick(form.cbb2, 3);
    EXPECT_TRUE(waitUntil(cameraHasFrame));
}

TEST_F(Reliability, AFrozenCameraRaisesTheAlarmAndFramesComeBackWhenItResumes)
{
    ASSERT_TRUE(writeTestMp3(alarmFileName(), 500));
    TForm_main form;
    form.MediaPlayer1->setAudioSink("fakesink sync=true");
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    ASSERT_TRUE(waitUntil(cameraHasFrame));
    form.handle(&TForm_main::btn1Click);
    // Shows that monitoring started on a picture with the green lamp lit.
    ASSERT_GT(form.run->reference().green, 100);

    SimPanel(0).set("stall", true); // no frames and no error
    // The last frame stays available until it is too old, so the wait must outlast that limit.
    EXPECT_TRUE(waitUntil([] { return !cameraHasFrame(); }, std::chrono::seconds(8)))
        << "a frame older than the limit is not handed out";
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_TRUE(form.run->inFault());
    // One step must raise the fault and log it once, not repeatedly.
    EXPECT_EQ(form.mmo1->toPlainText().count("监测到故障"), 1);

    SimPanel(0).set("stall", false);
    EXPECT_TRUE(waitUntil(cameraHasFrame, std::chrono::seconds(2)));
}

} // namespace
