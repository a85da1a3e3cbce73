// Where the alarm sound is found, and an alarm that nobody can hear.
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaPlayer.h"
#include "app/Unit_main.h"
#include "tests/windowtest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Puts an environment variable back as it was.
class EnvGuard
{
public:
    // Whether the variable existed is kept apart from its value, because qgetenv returns an empty
    // array both for an unset variable and for an empty one. Only the pointer to the name is
    // stored, so the name must outlive the guard; a string literal does.
    explicit EnvGuard(const char *name) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {}
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// The values are indexes into the paths array of the test and follow the lookup order, so the two
// must be changed together. PlaceCount is the array's size and not a place.
enum Place { Executable, UserData, SystemFirst, SystemSecond, PlaceCount };

struct Lookup
{
    const char *name;
    QList<Place> good;
    QList<Place> bad; // files that exist but are no sound
    Place expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of its raw bytes.
void PrintTo(const Lookup &c, std::ostream *os)
{
    *os << c.name;
}

class AlarmLookup : public ::testing::TestWithParam<Lookup>
{
};

TEST_P(AlarmLookup, FirstFileThatExistsIsUsed)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Has to come before qputenv, as it saves the value found at this moment. Its destructor also
    // runs when an ASSERT leaves the test early.
    const EnvGuard dataDirs("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", QFile::encodeName(scratch.filePath("sys1") + ':' + scratch.filePath("sys2")));

    const QString name = QStringLiteral("/提示音乐.mp3");
    const QString paths[PlaceCount] = {
        QCoreApplication::applicationDirPath() + name,
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/lampwatch" + name,
        scratch.filePath("sys1/lampwatch") + name,
        scratch.filePath("sys2/lampwatch") + name,
    };
    // Checks the full list and its order first; the cases below rely on paths[place] being the
    // file the lookup would try.
    ASSERT_EQ(alarmFileCandidates(), QStringList(std::begin(paths), std::end(paths)));
    // A file already there could win the lookup, and the clean-up further down would delete it, so
    // the test stops before it writes anything.
    for (const QString &path : paths)
        ASSERT_FALSE(QFile::exists(path)) << path.toStdString() << " is left over";

    for (Place place : GetParam().good) {
        QDir().mkpath(QFileInfo(paths[place]).path());
        ASSERT_TRUE(writeTestMp3(paths[place], 200));
    }
    for (Place place : GetParam().bad) {
        QDir().mkpath(QFileInfo(paths[place]).path());
        QFile file(paths[place]);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a sound, only text");
    }
    // The choice is made while the files exist. They are removed before the check, so a wrong
    // choice leaves nothing behind for the next case.
    const QString chosen = alarmFileName();
    for (const QString &path : paths)
        QFile::remove(path);

    EXPECT_EQ(chosen, paths[GetParam().expected]);
}

// Existence decides, not content: in the bad file case UserData holds plain text and SystemFirst a
// real MP3, and UserData is still expected. With no file anywhere the answer is the executable's
// folder, a path where nothing exists.
INSTANTIATE_TEST_SUITE_P(Places, AlarmLookup,
                         ::testing::Values(Lookup{"ExecutableFolderOnly", {Executable}, {}, Executable},
                                           Lookup{"ExecutableFolderWinsOverAll", {Executable, UserData, SystemFirst}, {}, Executable},
                                           Lookup{"UserDataOnly", {UserData}, {}, UserData},
                                           Lookup{"UserDataWinsOverSystemData", {UserData, SystemFirst}, {}, UserData},
                                           Lookup{"SystemDataInOrder", {SystemFirst, SystemSecond}, {}, SystemFirst},
                                           Lookup{"LastSystemFolder", {SystemSecond}, {}, SystemSecond},
                                           Lookup{"NoneGivesTheExecutableFolder", {}, {}, Executable},
                                           Lookup{"BadFileAheadOfAGoodOneIsUsed", {SystemFirst}, {UserData}, UserData}),
                         [](const auto &info) { return std::string(info.param.name); });

// Colours the first red + green pixels row by row on grey, red ones first. With 300 and 500, pixel
// 300 is the first green one, at row 5, column 0. The sum must stay within 60 x 40 = 2400, or
// scanLine is asked for a row outside the image. Bytes are in blue, green, red order.
QImage plainFrame(int red, int green)
{
    QImage image(60, 40, QImage::Format_BGR888);
    image.fill(QColor(90, 90, 90));
    for (int n = 0; n < red + green; ++n) {
        uchar *p = image.scanLine(n / 60) + 3 * (n % 60);
        p[0] = 10, p[1] = n < red ? 10 : 240, p[2] = n < red ? 240 : 10;
    }
    return image;
}

class SilentAlarm : public WindowTest
{
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        QFile::remove(alarmFileName());
    }
};

TEST_F(SilentAlarm, FirstAlarmIntoNoDeviceShowsOneBoxAndTheAlarmGoesOn)
{
    ASSERT_TRUE(writeTestMp3(alarmFileName(), 300));
    {
        MediaPlayer probe;
        probe.setFileName(alarmFileName());
        probe.setAudioSink("fakesink sync=true");
        probe.open();
        EXPECT_FALSE(probe.outputIsSilent()) << "a sink chosen on purpose is not the silent fallback";
        // An empty sink name brings back the default output, the one the form will use. If that is
        // not silent there is a real device, the box would not appear, and the test is skipped.
        probe.setAudioSink({});
        probe.open();
        if (!probe.outputIsSilent())
            GTEST_SKIP() << "this machine has an audio device, so the alarm is heard";
    }

    TForm_main form; // hidden, as in the tray
    // The handler captures next by reference, so assigning to it later changes what the following
    // timer step sees.
    QImage next = plainFrame(0, 500);
    handFrames(form, [&](QImage &bmp) { bmp = next; });
    form.handle(&TForm_main::btn1Click);

    ModalAnswer box;
    // Must be armed before the timer step that raises the fault, as that step can bring up the
    // box.
    answerNextMessageBox(&box);
    next = plainFrame(300, 500);
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_TRUE(form.run->inFault());
    EXPECT_TRUE(form.isVisible()) << "the window still comes back";
    EXPECT_EQ(form.mmo1->toPlainText().split('\n').size(), 1);
    ASSERT_TRUE(waitUntil([&] { return box.seen; }));
    EXPECT_TRUE(box.text.contains("没有可用的声音输出设备")) << box.text.toStdString();
    EXPECT_EQ(box.icon, 3); // QMessageBox::Critical
    EXPECT_TRUE(waitUntil([&] { return form.MediaPlayer1->positionMs() > 50; })) << "the sound still plays";

    ModalAnswer again;
    answerNextMessageBox(&again, 0, std::chrono::seconds(2));
    // The fault ends and comes back without monitoring being stopped, so both alarms belong to one
    // run.
    next = plainFrame(0, 500);
    form.handle(&TForm_main::Timer1Timer);
    next = plainFrame(300, 500);
    form.handle(&TForm_main::Timer1Timer);
    ASSERT_TRUE(form.run->inFault());
    processEventsFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(again.seen) << "once per run: " << again.text.toStdString();
}

} // namespace
