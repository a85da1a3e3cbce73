// The fault monitor: reference, fault and end-of-fault tests, the log, the
// alarm sound and the window coming back.
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaPlayer.h"
#include "qovdspack/Tqovpai.h"
#include "app/Unit_main.h"
#include "qovImagemath/countcolor.h"
#include "tests/windowtest.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Each test starts and ends without an alarm sound on disk, so a sound that one test wrote cannot
// play in the next. The tests build the form themselves and drive it through handle(): btn1Click
// starts or stops monitoring and Timer1Timer makes one monitoring step.
class Monitor : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QFile::remove(alarmFileName());
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QFile::remove(alarmFileName());
        // QFile::remove does not delete a directory, and the test of bad sounds can put a folder
        // at this path. If an ASSERT leaves that test early, the folder is still here; rmdir
        // merely returns false when there is none.
        QDir().rmdir(alarmFileName());
    }


    // Previews camera 0 in its first format and waits for a frame whose
    // counts satisfy `ready`.
    static bool preview(TForm_main &form, const std::function<bool(int red, int green)> &ready)
    {
        pick(form.cbb1, 0);
        pick(form.cbb2, 0);
        // A frame is fetched anew on each poll. The null check comes first, so that colours are
        // counted on a real picture only; countcolor with 0 supplies the red argument of `ready`
        // and with 1 the green one.
        return waitUntil([&] {
            QImage frame;
            campai->pai(frame);
            return !frame.isNull() && ready(countcolor(0, 30, frame), countcolor(1, 30, frame));
        });
    }

    static void useSoundThatPlays(TForm_main &form)
    {
        // A failed ASSERT returns from this helper only, not from the test that called it, and the
        // macro needs a function returning void.
        ASSERT_TRUE(writeTestMp3(alarmFileName(), 3000));
        // GStreamer's fakesink throws the samples away, so no sound device is needed. With
        // sync=true it still keeps to the clock, so positionMs() advances as in real playback,
        // which the waits on the position rely on.
        form.MediaPlayer1->setAudioSink("fakesink sync=true");
    }

    static QStringList log(const TForm_main &form)
    {
        const QString text = form.mmo1->toPlainText();
        // Splitting an empty string gives a list with one empty entry. Without this check an empty
        // log would count as one line, and the comparisons of size() would be off by one.
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
};

// The anchors at both ends make the whole line count: a time of three two-digit groups, then the
// message directly after it with nothing in between or behind.
const QRegularExpression faultLine("^\\d\\d:\\d\\d:\\d\\d监测到故障$");
const QRegularExpression clearedLine("^\\d\\d:\\d\\d:\\d\\d故障解除$");

// The reference here is red 0 with a high green. A lit red lamp passes it by more than 100 and
// raises the fault, but the lamp going out only restores the reference. Ending needs red more than
// 100 below it or green more than 100 above it, so the alarm stays.
TEST_F(Monitor, RedLampRaisesOneAlarmThatAReturnToTheReferenceDoesNotEnd)
{
    TForm_main form; // never shown: hidden as in the tray
    useSoundThatPlays(form);
    ASSERT_TRUE(preview(form, [](int red, int green) { return red == 0 && green > 1000; }));

    form.handle(&TForm_main::btn1Click);
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.btn1->text(), "停止监视");
    EXPECT_TRUE(log(form).isEmpty()) << "the notice is cleared";
    EXPECT_EQ(form.run->reference().red, 0);
    EXPECT_GT(form.run->reference().green, 1000);

    form.handle(&TForm_main::Timer1Timer);
    EXPECT_TRUE(log(form).isEmpty());

    SimPanel(0).set("red-on", true);
    // The panel's change reaches the picture some frames later, so a step made at once could still
    // see the old frame. Waiting for more than 1000 red also puts the count far beyond the 100
    // that a fault needs.
    ASSERT_TRUE(waitUntil([&] {
        QImage frame;
        campai->pai(frame);
        return countcolor(0, 30, frame) > 1000;
    }));
    form.handle(&TForm_main::Timer1Timer);
    ASSERT_EQ(log(form).size(), 1);
    EXPECT_TRUE(faultLine.match(log(form).first()).hasMatch()) << log(form).first().toStdString();
    EXPECT_TRUE(form.run->inFault());
    EXPECT_TRUE(form.isVisible()) << "the alarm brings the window back";
    EXPECT_TRUE(waitUntil([&] { return form.MediaPlayer1->positionMs() > 200; }))
        << "the alarm sound is decoded and played";

    form.handle(&TForm_main::Timer1Timer); // still red: no second alarm
    SimPanel(0).set("red-on", false);
    // The null check makes the wait ask for a real picture without red, not for the absence of a
    // picture.
    ASSERT_TRUE(waitUntil([&] {
        QImage frame;
        campai->pai(frame);
        return !frame.isNull() && countcolor(0, 30, frame) == 0;
    }));
    form.handle(&TForm_main::Timer1Timer); // back to the reference: still alarmed
    EXPECT_EQ(log(form).size(), 1);
    EXPECT_TRUE(form.run->inFault());
}

// The limits are strict on both sides. With a reference of 200 red, 300 is no fault and 301 is
// one; once alarmed, 100 does not end it and 99 does. Green works the other way round: from 500,
// 399 raises the fault and 601 ends it.
TEST_F(Monitor, ChangesOfExactlyAHundredDoNothingAndOneMoreDoes)
{
    struct Step
    {
        int red, green;
        bool infaultAfter;
        // The count runs on from the start of the case: a fault adds one line and its end another,
        // so 1 followed by 1 means that the step logged nothing.
        int lines; // log lines after the step
    };
    const struct
    {
        const char *name;
        int redRef, greenRef;
        std::vector<Step> steps;
    } cases[] = {
        {"red up", 200, 500, {{300, 500, false, 0}, {301, 500, true, 1}}},
        {"green down", 200, 500, {{200, 400, false, 0}, {200, 399, true, 1}}},
        {"red down ends", 200, 500, {{301, 500, true, 1}, {100, 500, true, 1}, {99, 500, false, 2}}},
        {"green up ends", 200, 500, {{200, 399, true, 1}, {200, 600, true, 1}, {200, 601, false, 2}}},
        // A step makes only one of the two tests: a frame that would end the
        // fault right away does not, and a frame that would raise a fault while
        // alarmed raises nothing.
        {"one test a step", 200, 500, {{301, 601, true, 1}, {900, 0, true, 1}, {200, 601, false, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TForm_main form;
        useSoundThatPlays(form);
        // The hook below captures `next` by reference, so assigning a new picture to it is enough
        // to change what the next click or step sees.
        QImage next = frameWith(c.redRef, c.greenRef);
        handFrames(form, [&](QImage &bmp) { bmp = next; });
        form.handle(&TForm_main::btn1Click);
        // This also shows that frameWith yields exactly the counts asked for; the cases at 100 and
        // 101 would prove nothing if the pictures were off by one.
        ASSERT_EQ(form.run->reference().red, c.redRef);
        ASSERT_EQ(form.run->reference().green, c.greenRef);
        for (const Step &step : c.steps) {
            next = frameWith(step.red, step.green);
            form.handle(&TForm_main::Timer1Timer);
            EXPECT_EQ(form.run->inFault(), step.infaultAfter) << step.red << "/" << step.green;
            EXPECT_EQ(log(form).size(), step.lines) << step.red << "/" << step.green;
        }
        if (log(form).size() == 2) {
            EXPECT_TRUE(clearedLine.match(log(form).at(1)).hasMatch());
        }
        // `next` is declared after the form and is destroyed before it. The hook is emptied here,
        // while the reference it captured is still valid.
        handFrames(form, {});
    }
}

// Starting without a frame gives a reference of 0 red and 0 green. From there green cannot fall by
// more than 100, so only red above 100 can raise the fault, which is why the preview waits for
// just that.
TEST_F(Monitor, StartedBeforeAnyCameraThenRedRaisesTheAlarm)
{
    TForm_main form;
    useSoundThatPlays(form);
    form.handle(&TForm_main::btn1Click); // no camera yet: no frame, no error
    EXPECT_EQ(form.run->reference().red, 0);
    EXPECT_EQ(form.run->reference().green, 0);
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_FALSE(form.run->inFault());

    SimPanel(0).set("red-on", true);
    ASSERT_TRUE(preview(form, [](int red, int) { return red > 100; }));
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_TRUE(form.run->inFault());
    EXPECT_EQ(log(form).size(), 1);
}

TEST_F(Monitor, StoppingDuringAnAlarmClearsTheLogAndTheSoundPlaysOn)
{
    TForm_main form;
    useSoundThatPlays(form);
    handFrames(form, [](QImage &bmp) { bmp = frameWith(0, 500); });
    form.handle(&TForm_main::btn1Click);
    // This replaces the earlier hook. Green drops from the reference of 500 to 0 while red stays
    // 0, so the fault comes from the missing green alone.
    handFrames(form, [](QImage &bmp) { bmp = frameWith(0, 0); });
    form.handle(&TForm_main::Timer1Timer);
    ASSERT_TRUE(form.run->inFault());
    ASSERT_TRUE(waitUntil([&] { return form.MediaPlayer1->positionMs() > 100; }));

    // The same button starts and stops: Timer1 is active after the first click, and this second
    // one ends the monitoring.
    form.handle(&TForm_main::btn1Click);
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.btn1->text(), "开始监视");
    EXPECT_TRUE(log(form).isEmpty());
    EXPECT_FALSE(form.run->inFault());
    EXPECT_EQ(form.run->reference().green, 500) << "stopping keeps the reference";
    // The position is read after the stop and must still grow by 200 from there. A fixed limit
    // could already have been passed before the stop and would not show that the sound plays on.
    const qint64 at = form.MediaPlayer1->positionMs();
    EXPECT_TRUE(waitUntil([&] { return form.MediaPlayer1->positionMs() > at + 200; }));

    // Restarting takes a new reference from the then-current frame.
    form.handle(&TForm_main::btn1Click);
    EXPECT_EQ(form.run->reference().green, 0);
    EXPECT_EQ(form.run->reference().red, 0);
}

// An alarm sound that cannot be played must not cost the fault itself: the step still logs it and
// enters the alarmed state, and a message box names the file. The window stays hidden in these
// cases, while the good sound at the end brings it back.
TEST_F(Monitor, EveryBadAlarmSoundShowsTheErrorAndTheNextFaultsBehaveTheSame)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString goodMp3 = scratch.filePath("good.mp3");
    ASSERT_TRUE(writeTestMp3(goodMp3, 1000));
    QFile good(goodMp3);
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray mp3 = good.readAll();

    enum Kind { Missing, Bytes, Folder, Unreadable };
    const struct
    {
        const char *name;
        Kind kind;
        QByteArray content;
    } cases[] = {
        {"missing", Missing, {}},
        {"empty", Bytes, QByteArray("")},
        {"a text file", Bytes, QByteArray("this is a plain text file, not a sound\n").repeated(20)},
        {"random bytes", Bytes, [] {
             // The seed is fixed and quint32 arithmetic wraps, so the noise is the same on every
             // run. The top byte of each value becomes one byte of the file.
             QByteArray noise(8192, 0);
             quint32 x = 12345;
             for (char &c : noise)
                 c = char((x = x * 1664525u + 1013904223u) >> 24);
             return noise;
         }()},
        {"a truncated MP3", Bytes, mp3.left(200)},
        {"a folder", Folder, {}},
        {"no read permission", Unreadable, mp3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The row before may have left a file or a folder under this name. Each of the two calls
        // clears one kind and fails without effect on the other.
        QFile::remove(alarmFileName());
        QDir().rmdir(alarmFileName());
        if (c.kind == Folder) {
            ASSERT_TRUE(QDir().mkdir(alarmFileName()));
        } else if (c.kind != Missing) {
            QFile file(alarmFileName());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
            file.close();
            if (c.kind == Unreadable) {
                file.setPermissions(QFileDevice::WriteOwner);
                if (QFile(alarmFileName()).open(QIODevice::ReadOnly)) {
                    // The `continue` skips the end of the loop body, where the permissions are
                    // otherwise given back, so they are restored here first.
                    QFile::setPermissions(alarmFileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                    continue; // permissions do not stop this user (root) from reading
                }
            }
        }

        TForm_main form; // hidden, as in the tray
        form.MediaPlayer1->setAudioSink("fakesink sync=true");
        // The reference becomes 200 red. In the loop 400 lies 200 above it and raises a fault, and
        // 0 lies 200 below it and ends the fault, so both are well clear of the limit of 100.
        QImage next = frameWith(200, 500);
        handFrames(form, [&](QImage &bmp) { bmp = next; });
        form.handle(&TForm_main::btn1Click);

        // Two faults in a row, with the fault's end between them: each shows
        // the box, keeps its log line and leaves the window hidden.
        for (int fault = 0; fault < 2; ++fault) {
            next = frameWith(400, 500);
            ModalAnswer answer;
            // The answer has to be arranged before the step, because the box opens inside
            // Timer1Timer and a modal box would otherwise hold the test there.
            answerNextMessageBox(&answer);
            QElapsedTimer clock;
            clock.start();
            form.handle(&TForm_main::Timer1Timer);
            EXPECT_LT(clock.elapsed(), 5000) << "opening the sound is bounded";
            ASSERT_TRUE(answer.seen);
            EXPECT_EQ(answer.icon, int(QMessageBox::Critical));
            EXPECT_TRUE(answer.text.contains("提示音乐.mp3")) << answer.text.toStdString();
            EXPECT_TRUE(form.run->inFault());
            // Each round leaves two lines. After the fault of round 0 there is 1 and after its end
            // 2; round 1 gives 3 and 4.
            ASSERT_EQ(log(form).size(), 2 * fault + 1);
            EXPECT_TRUE(faultLine.match(log(form).last()).hasMatch());
            EXPECT_FALSE(form.isVisible());
            EXPECT_FALSE(form.MediaPlayer1->isPlaying());

            // The next step goes on in the alarmed state, without a second box.
            ModalAnswer none;
            answerNextMessageBox(&none, 0, std::chrono::milliseconds(300));
            form.handle(&TForm_main::Timer1Timer);
            // Events are processed for 350 ms, longer than the 300 ms given for the answer, so a
            // box that opened late would still be noticed.
            processEventsFor(std::chrono::milliseconds(350));
            EXPECT_FALSE(none.seen);

            next = frameWith(0, 500); // red well below the reference: the fault ends
            form.handle(&TForm_main::Timer1Timer);
            EXPECT_FALSE(form.run->inFault());
            EXPECT_EQ(log(form).size(), 2 * fault + 2);
        }
        handFrames(form, {});
        QFile::setPermissions(alarmFileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QFile::remove(alarmFileName());
    QDir().rmdir(alarmFileName());

    // The good sound plays.
    ASSERT_TRUE(QFile::copy(goodMp3, alarmFileName()));
    TForm_main form;
    form.MediaPlayer1->setAudioSink("fakesink sync=true");
    handFrames(form, [](QImage &bmp) { bmp = frameWith(0, 500); });
    form.handle(&TForm_main::btn1Click);
    handFrames(form, [](QImage &bmp) { bmp = frameWith(0, 0); });
    form.handle(&TForm_main::Timer1Timer);
    // With a sound that opens, the window comes back, unlike in the rows above, where it stayed
    // hidden.
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(waitUntil([&] { return form.MediaPlayer1->positionMs() > 200; }));
}

TEST_F(Monitor, ALostCameraRaisesTheAlarm)
{
    TForm_main form;
    useSoundThatPlays(form);
    ASSERT_TRUE(preview(form, [](int, int green) { return green > 1000; }));
    form.handle(&TForm_main::btn1Click);
    // If the lost camera is to raise a fault by its missing green, the reference must lie above
    // 100, since a fall to 0 has to exceed the limit.
    ASSERT_GT(form.run->reference().green, 100);

    ModalAnswer stopped;
    answerNextMessageBox(&stopped);
    SimPanel(0).set("connected", false); // unplugged while monitoring
    EXPECT_TRUE(waitUntil([&] { return stopped.seen; })) << "the user is told the camera stopped";
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_TRUE(form.run->inFault());
    ASSERT_TRUE(waitUntil([&] { return log(form).size() == 2; })) << "the fault and the camera's loss";
    // The two lines are found by their pattern, not by their place, so the test does not depend on
    // whether the fault or the camera's loss is logged first.
    EXPECT_EQ(log(form).filter(faultLine).size(), 1);
    EXPECT_EQ(log(form).filter(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d摄像头已断开$"))).size(), 1);
}

} // namespace
