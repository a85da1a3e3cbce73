// The station's settings through the window: the dialog, the remembered
// camera, resuming after a restart, the autostart entry and a bad file.
#include "monitor/MonitoringRun.h"
#include "desktop/Autostart.h"
#include "app/SettingsDialog.h"
#include "app/StartOptions.h"
#include "qovImagemath/countcolor.h"
#include "tests/windowtest.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Drives the main window, the settings dialog and the autostart entry against simulated cameras,
// with the settings file carrying state from one step to the next. A test typically writes that
// file, either directly or by choosing in a first window, and then builds a new TForm_main, which
// reads it while being constructed. The file and any answer to a message box must therefore be
// ready before the window is created. The fixture deletes the settings file and the autostart
// entry before and after each test, so no test inherits another's choices.
class StationSetup : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // A run that was aborted skips TearDown, and a file it left would be read by the next
        // window. Removing a file that does not exist merely returns false.
        QFile::remove(Settings::defaultPath());
        QFile::remove(Autostart::defaultPath());
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QFile::remove(Settings::defaultPath());
        QFile::remove(Autostart::defaultPath());
        const QFileInfo file(Settings::defaultPath());
        // Files set aside as unreadable carry a varying ending, so they are found by pattern. The
        // list is complete before the loop starts, so deleting entries does not disturb it.
        for (const QFileInfo &aside : file.dir().entryInfoList({file.fileName() + ".unreadable-*"}, QDir::Files))
            QFile::remove(aside.filePath());
    }

    // desktop-file-validate's verdict: empty when the entry is valid.
    static QString validate(const QString &path)
    {
        QProcess tool;
        tool.start(QStringLiteral("desktop-file-validate"), {path});
        // This is also false when the tool could not be started, so a machine without it fails the
        // test instead of passing with an empty verdict.
        if (!tool.waitForFinished(20000))
            return QStringLiteral("desktop-file-validate did not finish");
        const QString output = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
        return tool.exitCode() == 0 && !output.contains(QLatin1String("error")) ? QString() : output;
    }

    // Used for the dialog's round trip. A field left at its default here can compare equal even
    // when the dialog drops it, so a new setting needs its own different value in this list.
    static StationSettings everyFieldChanged()
    {
        StationSettings s;
        s.cameraName = QStringLiteral("模拟灯板摄像头 2");
        s.cameraId = QStringLiteral("simcam-1");
        s.cameraFormat = QStringLiteral("YUY2 640 x 480, 30 fps");
        s.cameraStartTimeoutS = 25;
        s.resume = s.autostart = true;
        s.notifications = false;
        s.journalFolder = QStringLiteral("/srv/记录");
        s.regionsEnabled = true;
        s.greenRegion = QRectF(0.1, 0.2, 0.3, 0.4); // drawn on the picture: kept as given
        s.regionsPercent = 35;
        s.regionsSteps = 4;
        s.mqttEnabled = s.mqttTls = true;
        s.mqttHost = QStringLiteral("broker.plant");
        s.mqttPort = 8884;
        s.mqttCaFile = QStringLiteral("/etc/ssl/plant.pem");
        s.mqttUsername = QStringLiteral("station");
        s.mqttPassword = QStringLiteral("s3cret");
        s.mqttStation = QStringLiteral("line-3");
        s.mqttPrefix = QStringLiteral("plant");
        s.mqttDiscovery = false;
        return s;
    }
};

TEST_F(StationSetup, TheDialogEditsEverySettingAndOkAppliesThem)
{
    const StationSettings s = everyFieldChanged();
    // The dialog is never shown here: its fields are filled from s by the constructor and read
    // back by result().
    EXPECT_EQ(SettingsDialog(s).result(), s) << "every field shows its value and gives it back";

    TForm_main form;
    QAction *open = form.pictureMenu->findChild<QAction *>(QStringLiteral("settingsAction"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), "设置…");
    // The test needs trigger() to return while the dialog is still open; a blocking exec() behind
    // the action would keep the next lines from running.
    open->trigger();
    auto *dialog = form.findChild<SettingsDialog *>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    // Fields are looked up by object names such as "mqtt/password", so renaming one in the dialog
    // breaks these lookups.
    auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("mqtt/password"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    password->setText(QStringLiteral("hunter2"));
    dialog->findChild<QLineEdit *>(QStringLiteral("mqtt/host"))->setText(QStringLiteral("10.0.0.7"));
    dialog->findChild<QSpinBox *>(QStringLiteral("regions/percent"))->setValue(20);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();

    // The window started without a settings file, so everything but the three edited fields must
    // still be at its default.
    StationSettings expected;
    expected.mqttPassword = QStringLiteral("hunter2");
    expected.mqttHost = QStringLiteral("10.0.0.7");
    expected.regionsPercent = 20;
    EXPECT_EQ(form.settings, expected);
    EXPECT_EQ(Settings().load(), expected) << "written to the file";
}

TEST_F(StationSetup, ChoosingACameraAndAFormatIsRemembered)
{
    TForm_main form;
    pick(form.cbb1, 1);
    pick(form.cbb2, 1);
    const StationSettings saved = Settings().load();
    EXPECT_EQ(saved.cameraName, form.cbb1->itemText(1));
    // The same index is used for the combo box and for cameraIds(), so the two lists must keep the
    // same order.
    EXPECT_EQ(saved.cameraId, campai->cameraIds().at(1)) << "the identity the controller binds by";
    EXPECT_EQ(saved.cameraFormat, form.cbb2->itemText(1));
    EXPECT_EQ(form.settings, saved);
}

TEST_F(StationSetup, ResumeChoosesTheRememberedCameraAndMonitorsFromARealFrame)
{
    // Only this copy and the settings file outlive the inner block, which destroys the first
    // window before another is built.
    StationSettings remembered;
    {
        TForm_main first;
        pick(first.cbb1, 1);
        pick(first.cbb2, 1);
        remembered = first.settings;
        first.close();
    }
    ASSERT_FALSE(remembered.cameraFormat.isEmpty());
    // Lit so that the picture holds plenty of red as well as green; the reference checks below
    // need more than 1000 of each.
    SimPanel(1).set("red-on", true);

    // The setting and the command line option must each be enough alone. The second case has
    // resume=false in the file, so the final comparison with the file also shows that the option
    // is not written into it.
    const struct
    {
        const char *name;
        bool inFile;
        StartOptions options;
    } cases[] = {{"monitor/resume", true, {}}, {"--resume", false, {true, false}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StationSettings file = remembered;
        file.resume = c.inFile;
        ASSERT_TRUE(Settings().save(file));
        TForm_main form(nullptr, c.options);
        EXPECT_EQ(form.cbb1->currentIndex(), 1);
        EXPECT_EQ(form.cbb2->currentText(), remembered.cameraFormat);
        // The camera and format are already chosen when the constructor returns, but monitoring
        // starts later, from the event loop, and has to be waited for.
        ASSERT_TRUE(waitUntil([&] { return form.Timer1->isActive(); }));
        EXPECT_EQ(form.btn1->text(), "停止监视");
        EXPECT_GT(form.run->reference().red, 1000) << "the reference is the camera's picture";
        EXPECT_GT(form.run->reference().green, 1000);
        EXPECT_EQ(Settings().load(), file) << "resuming keeps the remembered choice";
        form.close();
    }
}

TEST_F(StationSetup, AFormatWrittenByHandWithoutQuotesResumes)
{
    StationSettings remembered;
    {
        TForm_main first;
        pick(first.cbb1, 1);
        pick(first.cbb2, 1);
        remembered = first.settings;
        first.close();
    }
    // Guards the premise: without a comma in the format, the missing quotes below would test
    // nothing.
    ASSERT_TRUE(remembered.cameraFormat.contains(", ")) << remembered.cameraFormat.toStdString();
    QFile file(Settings::defaultPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // In the INI format of QSettings an unquoted comma separates list items, so "YUY2 640 x 480,
    // 30 fps" reads as two, "YUY2 640 x 480" and "30 fps". The loaded format must still equal the
    // combo box text, comma and blank included.
    file.write(QStringLiteral("[camera]\nname=%1\nid=%2\nformat=%3\n\n[monitor]\nresume=true\n")
                   .arg(remembered.cameraName, remembered.cameraId, remembered.cameraFormat)
                   .toUtf8());
    file.close();

    TForm_main form;
    EXPECT_EQ(form.cbb1->currentIndex(), 1);
    EXPECT_EQ(form.cbb2->currentText(), remembered.cameraFormat);
    ASSERT_TRUE(waitUntil([&] { return form.Timer1->isActive(); }));
    EXPECT_EQ(form.btn1->text(), "停止监视");
    form.close();
}

TEST_F(StationSetup, AResumedStartAsksNoUpdateQuestion)
{
    // A fixed draw takes chance out of it: the plain start must ask every time, so silence in the
    // resumed start is due to resuming.
    updateQuestionDraw = [] { return 3; };
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resumed" : "plain");
        ModalAnswer answer;
        answerNextMessageBox(&answer, 0, std::chrono::seconds(2));
        TForm_main form(nullptr, StartOptions{resume, false});
        // Checked as soon as the constructor returns, so the plain start's question must have come
        // up and been answered during construction.
        EXPECT_EQ(answer.seen, !resume) << answer.text.toStdString();
        form.close();
    }
}

TEST_F(StationSetup, ResumeWithoutTheRememberedCameraSaysSoAndDoesNotMonitor)
{
    StationSettings file;
    file.resume = true;
    // Name and identity are both unknown, so the camera cannot be found by either.
    file.cameraName = file.cameraId = QStringLiteral("不存在的摄像头");
    file.cameraFormat = QStringLiteral("YUY2 640 x 480, 30 fps");
    ASSERT_TRUE(Settings().save(file));
    ModalAnswer answer;
    // Set up before the window exists, because the message comes while it is being constructed.
    answerNextMessageBox(&answer);
    TForm_main form;
    EXPECT_TRUE(answer.seen);
    EXPECT_TRUE(answer.text.contains("不存在的摄像头")) << answer.text.toStdString();
    EXPECT_FALSE(form.Timer1->isActive());
    // A failed resume must not overwrite the remembered camera, so a later start can still find it
    // once it is plugged in again.
    EXPECT_EQ(Settings().load(), file);
}

TEST_F(StationSetup, ResumeGivesUpWhenNoPictureComesInTime)
{
    StationSettings file;
    {
        TForm_main first;
        pick(first.cbb1, 0);
        pick(first.cbb2, 0);
        file = first.settings;
        first.close();
    }
    file.resume = true;
    // The shortest wait in whole seconds, so the message falls well within the five seconds the
    // answer below stays ready.
    file.cameraStartTimeoutS = 1;
    ASSERT_TRUE(Settings().save(file));
    SimPanel(0).set("stall", true); // the camera sends nothing
    ModalAnswer answer;
    answerNextMessageBox(&answer, 0, std::chrono::seconds(5));
    TForm_main form;
    // The camera and format are still selected; only monitoring is held back for want of a
    // picture.
    EXPECT_EQ(form.cbb2->currentText(), file.cameraFormat);
    ASSERT_TRUE(waitUntil([&] { return answer.seen; }));
    EXPECT_TRUE(answer.text.contains(file.cameraName)) << answer.text.toStdString();
    EXPECT_FALSE(form.Timer1->isActive());
    // The switch stays set after the temporary SimPanel is gone, so it is turned off again for
    // whatever uses this camera next.
    SimPanel(0).set("stall", false);
}

TEST_F(StationSetup, TheAutostartEntryFollowsTheSettingAtStartAndOnChange)
{
    StationSettings file;
    file.autostart = true;
    ASSERT_TRUE(Settings().save(file));
    // Nothing has changed the setting in this window: constructing it must be enough to write the
    // entry.
    TForm_main form;
    ASSERT_TRUE(QFile::exists(Autostart::defaultPath()));
    EXPECT_EQ(validate(Autostart::defaultPath()), QString());
    QFile entry(Autostart::defaultPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains(" --minimized\n"));

    file.autostart = false;
    form.applySettings(file);
    // The entry is still open for reading above, but on Linux an open file can be deleted and its
    // name disappears at once.
    EXPECT_FALSE(QFile::exists(Autostart::defaultPath()));
    file.autostart = true;
    form.applySettings(file);
    EXPECT_TRUE(QFile::exists(Autostart::defaultPath()));
}

TEST(Autostart, TheExecLineQuotesAnyPathSafely)
{
    QTemporaryDir dir;
    // Two layers of escaping meet here. Quoting puts a backslash before a double quote, backquote,
    // dollar or backslash, and the file's string format then doubles each backslash: a quote ends
    // up with two in front, and a single backslash becomes four. A percent sign is doubled because
    // it would start a field code, while ; & and ' stay as they are within the quotes.
    const struct
    {
        QString executable;
        QString exec; // as written in the file
    } cases[] = {
        {"/usr/bin/lampwatch", R"("/usr/bin/lampwatch")"},
        {"/opt/灯 监视/lamp watch", R"("/opt/灯 监视/lamp watch")"},
        {R"(/tmp/a"b`c$d\e%f;g&h'i/lampwatch)", R"("/tmp/a\\"b\\`c\\$d\\\\e%%f;g&h'i/lampwatch")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.executable.toStdString());
        EXPECT_EQ(Autostart::execArgument(c.executable), c.exec);
        const Autostart entry(dir.filePath(QStringLiteral("lampwatch.desktop")));
        ASSERT_TRUE(entry.apply(true, c.executable));
        QProcess tool;
        tool.start(QStringLiteral("desktop-file-validate"), {entry.path()});
        ASSERT_TRUE(tool.waitForFinished(20000));
        EXPECT_EQ(tool.exitCode(), 0);
        // Stricter than validate(): even a hint or warning on standard output fails the case.
        EXPECT_EQ(tool.readAll(), QByteArray());
    }
    QString error;
    // A line break would end the Exec line in the middle of the path, so apply() must refuse it
    // and give a reason.
    EXPECT_FALSE(Autostart(dir.filePath(QStringLiteral("x.desktop"))).apply(true, "/tmp/a\nb", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(StationSetup, ACorruptSettingsFileIsReportedAndTheDefaultsApply)
{
    // The file is written here without Settings, so its folder may not exist yet.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Settings::defaultPath()).absolutePath()));
    QFile file(Settings::defaultPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is given because a QByteArray made from the bare literal would stop at the zero
    // byte, after 22 bytes of valid text. That readable part asks to resume, which must not take
    // effect either, as the timer check below shows.
    file.write(QByteArray("[monitor]\nresume=true\n\x00\xff\xfe[[[", 25));
    file.close();
    ModalAnswer answer;
    answerNextMessageBox(&answer);
    TForm_main form;
    ASSERT_TRUE(waitUntil([&] { return answer.seen; }));
    EXPECT_TRUE(answer.text.contains("默认设置")) << answer.text.toStdString();
    const QFileInfo moved(Settings::defaultPath());
    const QFileInfoList aside = moved.dir().entryInfoList({moved.fileName() + ".unreadable-*"}, QDir::Files);
    // The bad file is renamed, not deleted, and exactly once, so the user can still recover what
    // was in it.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(answer.text.contains(aside[0].filePath())) << "the user is told where it is";
    EXPECT_EQ(form.settings, StationSettings{});
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_GT(form.cbb1->count(), 0) << "the window starts as usual";
}

TEST_F(StationSetup, CommandLineOptionsAndAMinimisedStartWithoutATray)
{
    // The first argument is the program's name, as in QCoreApplication::arguments(). Options count
    // in either order, and an unknown one is ignored without spoiling those beside it.
    const struct
    {
        QStringList arguments;
        bool resume, minimized;
    } cases[] = {
        {{"lampwatch"}, false, false},
        {{"lampwatch", "--resume"}, true, false},
        {{"lampwatch", "--minimized", "--unknown"}, false, true},
        {{"lampwatch", "--minimized", "--resume"}, true, true},
    };
    for (const auto &c : cases) {
        const StartOptions options = parseStartOptions(c.arguments);
        EXPECT_EQ(options.resume, c.resume) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(options.minimized, c.minimized) << c.arguments.join(' ').toStdString();
    }

    TForm_main form(nullptr, {false, true});
    // The premise of what follows: with no tray icon to bring it back, a hidden window would be
    // out of the user's reach, so it must be shown minimised instead.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    showAtStart(&form, form.startOptions);
    EXPECT_TRUE(form.isVisible());
    // Qt counts a minimised window as visible, so the check above alone would also pass for one
    // opened at normal size.
    EXPECT_TRUE(form.isMinimized());
}

} // namespace
