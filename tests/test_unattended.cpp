// A station nobody watches: error boxes never stop monitoring, and a passing
// mouse wheel never switches the camera.
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaPlayer.h"
#include "app/Unit_main.h"
#include "qovImagemath/countcolor.h"
#include "tests/windowtest.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Without its sound file a fault raises an error box as well, which gives the tests a box that
// nobody answers.
class Unattended : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QFile::remove(alarmFileName()); // the alarm sound cannot be opened
    }
    void TearDown() override
    {
        // The test's form is already gone here, so a box still open does not go with it. Left
        // alone, it would be counted by the next test that looks for error boxes.
        for (QWidget *open : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(open))
                box->done(0);
        WindowTest::TearDown();
    }

    static QList<QMessageBox *> openErrorBoxes()
    {
        QList<QMessageBox *> boxes;
        // Qt lists hidden top-level widgets too, hence the check for visibility.
        for (QWidget *open : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(open); box && box->isVisible())
                boxes.append(box);
        return boxes;
    }

    // A null frame counts as not red, so this can be polled while the camera is still starting.
    // campai must exist, as it is used without a check.
    static bool redAbove(int limit)
    {
        QImage frame;
        campai->pai(frame);
        return !frame.isNull() && countcolor(0, 30, frame) > limit;
    }
};

TEST_F(Unattended, StepsGoOnAndAreLoggedWhileTheErrorBoxOfAStepIsOpen)
{
    TForm_main form;
    // The sink discards the sound at playing speed, so no audio device is needed.
    form.MediaPlayer1->setAudioSink("fakesink sync=true");
    SimPanel(0).set("red-on", true); // both lamps lit: the reference
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    // Monitoring takes its reference at the start, so the red lamp must have reached the picture
    // before the button is clicked.
    ASSERT_TRUE(waitUntil([] { return redAbove(1000); }));
    // The steps come from the window's own timer, just faster: what matters is that they keep
    // coming while the box is open.
    form.Timer1->setInterval(50);
    form.handle(&TForm_main::btn1Click);
    ASSERT_TRUE(form.Timer1->isActive());

    SimPanel(0).set("green-on", false); // the fault: the step cannot open the sound
    ASSERT_TRUE(waitUntil([] { return !openErrorBoxes().isEmpty(); }));
    QMessageBox *box = openErrorBoxes().first();
    EXPECT_TRUE(box->text().contains("提示音乐.mp3")) << box->text().toStdString();
    // Application modality blocks input to the other windows but not timers, so steps can go on
    // behind the box.
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(form.run->inFault());

    // Green is already off; with red off as well, neither lamp stands out against the other and
    // the fault clears.
    SimPanel(0).set("red-on", false); // the fault ends while nobody answers
    EXPECT_TRUE(waitUntil([&] { return form.mmo1->toPlainText().endsWith("故障解除"); }))
        << form.mmo1->toPlainText().toStdString();
    EXPECT_FALSE(form.run->inFault());
    EXPECT_TRUE(box->isVisible()) << "the box is still open";

    // The next fault's box says the same: one box stays on screen.
    SimPanel(0).set("red-on", true);
    // Both conditions are polled together, so the boxes are counted once the second fault stands
    // and the log has grown to three lines.
    ASSERT_TRUE(waitUntil([&] { return form.mmo1->toPlainText().split('\n').size() == 3 && form.run->inFault(); }));
    EXPECT_EQ(openErrorBoxes().size(), 1);
    TForm_main::showErrorBox(QStringLiteral("another message"));
    EXPECT_EQ(openErrorBoxes().size(), 2) << "a different message gets its own box";
}

TEST_F(Unattended, TheWheelSwitchesTheCameraOnlyAfterAClickIntoTheBox)
{
    TForm_main form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_GE(form.cbb1->count(), 2);
    pick(form.cbb1, 0);
    pick(form.cbb2, 0);
    // A picture must be running before the wheel turns, or the later check that it goes on would
    // prove nothing.
    ASSERT_TRUE(waitUntil(cameraHasFrame));
    // Focus rests on the button, so neither box has it during the first half.
    form.btn1->setFocus();

    // The event as it reaches the box once its field has passed it on.
    const auto turnWheel = [](QComboBox *box) {
        const QPointF at = box->rect().center();
        // An angle of -120 is one notch towards the user, which moves a combo box one entry down:
        // from 0 to 1 where the box accepts it.
        QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &wheel);
    };
    for (QComboBox *box : {form.cbb1, form.cbb2}) {
        SCOPED_TRACE(box->objectName().toStdString());
        turnWheel(box);
        EXPECT_EQ(box->currentIndex(), 0);
        EXPECT_TRUE(cameraHasFrame()) << "the picture goes on";
    }

    // The box is editable and its field covers it, so a user's click lands on the field; the focus
    // it brings belongs to the box.
    QTest::mouseClick(form.cbb1->lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(form.cbb1->hasFocus());
    turnWheel(form.cbb1);
    EXPECT_EQ(form.cbb1->currentIndex(), 1) << "the user chose the box: the wheel works";
    EXPECT_GT(form.cbb2->count(), 0) << "the camera's formats are listed";
}

} // namespace
