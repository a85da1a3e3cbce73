// The settings file: round trip, values written by hand (with or without
// quotes, in UTF-8 or GBK), bad files kept aside, and a password never
// readable by others.
#include "settings/Settings.h"
#include "tests/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Returns an empty path if the file cannot be opened. The bytes are on disk when the caller goes
// on, since the QFile closes as it leaves scope.
QString writeFile(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = dir.filePath(QStringLiteral("lampwatch.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(text);
    return path;
}

// Also gives an empty array for a file that cannot be opened.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs work on a thread that reads only what its owner may, also when the
// tests run as root (capabilities belong to the thread).
void withoutReadingAnything(const std::function<void()> &work)
{
    // Capabilities dropped here end with the thread, so the test itself can still read everything.
    // The join lets `work` use the caller's variables by reference.
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) == 0) {
            // Only the effective bits are cleared, in the first of the two 32-bit words, where
            // both capabilities (numbers 1 and 2) lie. If capget fails, `work` runs with the
            // rights it has.
            data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            ::syscall(SYS_capset, &header, data);
        }
        work();
    }).join();
}

} // namespace

TEST(Settings, DefaultsWithoutAFileAndARoundTripOfEveryKey)
{
    QTemporaryDir dir;
    // The folder `sub` does not exist, so the save below has to create it.
    const Settings file(dir.filePath(QStringLiteral("sub/lampwatch.conf")));
    QString error;
    // An absent file is a normal first start: defaults and no error.
    EXPECT_EQ(file.load(&error), StationSettings{});
    EXPECT_TRUE(error.isEmpty());

    StationSettings s;
    s.cameraName = QStringLiteral("模拟灯板摄像头 1");
    // Commas are the hard part of the round trip, as QSettings reads an unquoted value with commas
    // as a list.
    s.cameraId = QStringLiteral("simcam:0, with a comma");
    s.cameraFormat = QStringLiteral("YUY2 640 x 480, 30 fps");
    s.resume = s.autostart = true;
    s.notifications = false;
    s.language = UiLanguage::English;
    s.journalFolder = QStringLiteral("/tmp/日志 folder");
    s.pictures = false;
    s.keepPicturesDays = 30;
    s.maxPicturesMb = 2000;
    s.regionsEnabled = true;
    s.greenRegion = QRectF(0.25, 0.5, 0.125, 0.2);
    s.redRegion = QRectF(0.6, 0.5, 0.1, 0.2);
    s.regionsPercent = 15;
    s.regionsSteps = 3;
    s.mqttEnabled = s.mqttTls = true;
    s.mqttPort = 8883;
    s.mqttHost = QStringLiteral("broker.plant");
    s.mqttStation = QStringLiteral("line-3");
    ASSERT_TRUE(file.save(s, &error)) << error.toStdString();
    EXPECT_EQ(file.load(&error), s);
    // The name beside the real one must not remain after a finished save.
    EXPECT_FALSE(QFile::exists(file.path() + QStringLiteral(".new")));
}

TEST(Settings, HandWrittenValuesWithOrWithoutQuotesAndOutOfRangeFallBack)
{
    QTemporaryDir dir;
    // Green arrives from QSettings as a list and red as one string with blanks; both must give a
    // rectangle. The numbers further down are out of range or no numbers at all.
    const QString path = writeFile(dir, "[regions]\n"
                                        "enabled=true\n"
                                        "green=0.2,0.4,0.1,0.2\n"
                                        "red=\"0.6, 0.4, 0.1, 0.2\"\n"
                                        "percent=0\n"
                                        "steps=abc\n"
                                        "[mqtt]\n"
                                        "tls=yes\n"
                                        "[journal]\n"
                                        "keep_pictures_days=0\n"
                                        "max_pictures_mb=abc\n");
    const StationSettings s = Settings(path).load();
    EXPECT_TRUE(s.regionsEnabled);
    EXPECT_EQ(s.greenRegion, QRectF(0.2, 0.4, 0.1, 0.2));
    EXPECT_EQ(s.redRegion, QRectF(0.6, 0.4, 0.1, 0.2));
    // 0 percent and the text "abc" for steps are not used as they stand: the defaults 10 and 2
    // take their place, just as 90 days and 500 MB do below.
    EXPECT_EQ(s.regionsPercent, 10);
    EXPECT_EQ(s.regionsSteps, 2);
    EXPECT_TRUE(s.mqttTls);
    EXPECT_EQ(s.mqttPort, 8883) << "TLS without a port takes the TLS port";
    EXPECT_TRUE(s.pictures);
    EXPECT_EQ(s.keepPicturesDays, 90);
    EXPECT_EQ(s.maxPicturesMb, 500);
}

TEST(Settings, TheInterfaceLanguageIsChineseUnlessEnglishOrTheDesktopIsAsked)
{
    // An absent key and an empty one differ: both give Chinese, but only the empty one is a value
    // somebody wrote, and it is warned about like "fr". Case and quotes do not matter.
    const struct
    {
        QByteArray line;
        UiLanguage language;
        bool warned;
    } cases[] = {
        {"", UiLanguage::Chinese, false},
        {"language=zh\n", UiLanguage::Chinese, false},
        {"language=en\n", UiLanguage::English, false},
        {"language = \"EN\"\n", UiLanguage::English, false},
        {"language=system\n", UiLanguage::System, false},
        {"language=fr\n", UiLanguage::Chinese, true},
        {"language=\n", UiLanguage::Chinese, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        QTemporaryDir dir;
        // The other key keeps the section in the file even when the language line is empty.
        const QString path = writeFile(dir, "[desktop]\nnotifications=true\n" + c.line);
        // Has to exist before the load, whose warnings it collects.
        const LogCapture warnings("lampwatch.settings");
        QString error;
        EXPECT_EQ(Settings(path).load(&error).language, c.language);
        // A wrong language is worth a warning but does not make the file unreadable.
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(warnings.lines().filter(QStringLiteral("desktop/language")).size(), c.warned ? 1 : 0);
    }
}

TEST(Settings, TextValuesAreReadAsWrittenWithOrWithoutQuotes)
{
    // Outside quotes a semicolon starts a comment and outer blanks are dropped; inside quotes both
    // stay. Known escapes are resolved, so \x41 becomes A, while the backslashes of C:\dir\cam
    // survive. A doubled @ stands for one, and a backslash at the line's end joins the next line
    // with its leading blanks, giving three blanks in the last case.
    const struct
    {
        const char *line; // in [camera]
        const char *name;
    } cases[] = {
        {"name=YUY2 640 x 480, 30 fps", "YUY2 640 x 480, 30 fps"},
        {"name = YUY2 640 x 480 ,30 fps  ", "YUY2 640 x 480 ,30 fps"},
        {"name=\"YUY2 640 x 480, 30 fps\"", "YUY2 640 x 480, 30 fps"},
        {"name=\" padded \"", " padded "},
        {"name=Cam, left ; the one by the door", "Cam, left"},
        {"name=\"a;b\"", "a;b"},
        {"name=a\\\\b \\\"c\\\" \\x41\\tx", "a\\b \"c\" A\tx"},
        {"name=C:\\dir\\cam", "C:\\dir\\cam"},
        {"name=@@home", "@home"},
        {"name=模拟灯板摄像头 1, 左", "模拟灯板摄像头 1, 左"},
        {"name=first \\\n  second", "first   second"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        QTemporaryDir dir;
        // The id on the next line shows that reading the name, above all a continued one, does not
        // swallow what follows.
        const QString path = writeFile(dir, QByteArray("[camera]\n") + c.line + "\nid=simcam-1\n");
        QString error;
        const StationSettings s = Settings(path).load(&error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(s.cameraName, QString::fromUtf8(c.name));
        EXPECT_EQ(s.cameraId, "simcam-1");
    }
}

TEST(Settings, EveryTextKeyKeepsItsCommas)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "[camera]\nname=Cam, left\nid=usb, 1-2\nformat=YUY2 640 x 480, 30 fps\n"
                                        "[journal]\nfolder=/srv/a, b\n"
                                        "[mqtt]\nhost=broker , plant\nca_file=/etc/a, b.pem\nusername=x, y\n"
                                        "password=p, q\nstation=line, 3\nprefix=a, b\n");
    const StationSettings s = Settings(path).load();
    // Same order as `read` below, because the two are compared index by index.
    const QString expected[] = {"Cam, left", "usb, 1-2", "YUY2 640 x 480, 30 fps", "/srv/a, b", "broker , plant",
                                "/etc/a, b.pem", "x, y", "p, q", "line, 3", "a, b"};
    const QString read[] = {s.cameraName, s.cameraId, s.cameraFormat, s.journalFolder, s.mqttHost,
                            s.mqttCaFile, s.mqttUsername, s.mqttPassword, s.mqttStation, s.mqttPrefix};
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(read[i], expected[i]);
}

TEST(Settings, AFileSavedInGbkIsReadWholeAndWrittenBackInUtf8)
{
    QTemporaryDir dir;
    // Carriage returns are included too, as an editor on Windows would write them.
    const QString text = QStringLiteral("[camera]\r\nname=模拟灯板摄像头 2\r\nformat=YUY2 640 x 480, 30 fps\r\n"
                                        "[monitor]\r\nresume=true\r\n"
                                        "[regions]\r\nenabled=true\r\ngreen=0.1,0.2,0.3,0.4\r\nred=0.5,0.2,0.3,0.4\r\n"
                                        "[mqtt]\r\nenabled=true\r\nusername=车间三号\r\npassword=密码123\r\n"
                                        "station=三号线\r\n");
    QStringEncoder gbk("GBK");
    const QByteArray bytes = gbk(text);
    // Proves that every character could be encoded, so the file really holds the whole text in
    // GBK.
    ASSERT_FALSE(gbk.hasError());
    const QString path = writeFile(dir, bytes);
    const Settings file(path);
    QString error;
    // Starts from the defaults, so the comparison also catches a key that was set though the file
    // does not name it.
    StationSettings expected;
    expected.cameraName = QStringLiteral("模拟灯板摄像头 2");
    expected.cameraFormat = QStringLiteral("YUY2 640 x 480, 30 fps");
    expected.resume = expected.regionsEnabled = expected.mqttEnabled = true;
    expected.greenRegion = QRectF(0.1, 0.2, 0.3, 0.4);
    expected.redRegion = QRectF(0.5, 0.2, 0.3, 0.4);
    expected.mqttUsername = QStringLiteral("车间三号");
    expected.mqttPassword = QStringLiteral("密码123");
    expected.mqttStation = QStringLiteral("三号线");
    EXPECT_EQ(file.load(&error), expected);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(contentsOf(path), bytes) << "reading changes nothing";

    // One changed value and a save turn the whole file into UTF-8, and the Chinese text read from
    // GBK must survive that.
    expected.cameraFormat = QStringLiteral("MJPG 1280 x 720, 30 fps");
    ASSERT_TRUE(file.save(expected));
    const QByteArray saved = contentsOf(path);
    EXPECT_TRUE(saved.contains(QStringLiteral("username=车间三号").toUtf8())) << saved.toStdString();
    EXPECT_EQ(file.load(), expected);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"lampwatch.conf"}) << "nothing was set aside";
}

namespace {

// One way for a settings file to be beyond reading, shared by the test that moves it aside and the
// one that leaves it alone.
struct UnreadableFile
{
    const char *name;
    QByteArray bytes;
    bool locked; // readable by nobody but root
};

// The explicit lengths matter: built from a plain C string, a QByteArray would end at the first
// zero byte.
const UnreadableFile unreadableFiles[] = {
    {"binary", QByteArray("[monitor]\nresume=true\n\x00\xff\xfe[[[", 25), false},
    {"zeros from a power cut", QByteArray(300, '\0'), false},
    {"neither UTF-8 nor GB18030", QByteArray("[mqtt]\nusername=\xff\xfe\x80\x80\n"), false},
    {"a section never closed", QByteArray("[mqtt\nusername=x\n"), false},
    {"no permission to read", QByteArray("[mqtt]\nusername=x\npassword=secret\n"), true},
};

} // namespace

TEST(Settings, AnUnreadableFileIsMovedAsideAndNeverOverwritten)
{
    // Used only for the folder case after the loop. Each pass has a directory of its own under the
    // same name, so its count of files set aside starts at zero.
    QTemporaryDir dir;
    for (const auto &c : unreadableFiles) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = writeFile(dir, c.bytes);
        if (c.locked) {
            // Write permission alone: not even the owner can read the file.
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
        // Taken before and after the load, since the second may change in between; the stamp in
        // the name may match either.
        const QString before = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
        QString error;
        StationSettings loaded;
        // Root could read the locked file in spite of its permissions, so the load runs without
        // that right.
        withoutReadingAnything([&] { loaded = Settings(path).load(&error); });
        const QString after = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
        EXPECT_EQ(loaded, StationSettings{});
        EXPECT_FALSE(QFile::exists(path));
        const QStringList aside = QDir(dir.path()).entryList({"lampwatch.conf.unreadable-*"}, QDir::Files);
        // Fatal, because the first entry is used from here on.
        ASSERT_EQ(aside.size(), 1);
        const QString stamp = aside[0].mid(QStringLiteral("lampwatch.conf.unreadable-").size());
        EXPECT_TRUE(stamp == before || stamp == after) << aside[0].toStdString();
        const QString asidePath = dir.filePath(aside[0]);
        EXPECT_TRUE(error.contains(asidePath)) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("默认设置"))) << error.toStdString();
        if (c.locked) {
            // Moving the file kept its permissions, so reading is allowed again before its bytes
            // are compared.
            ASSERT_TRUE(QFile::setPermissions(asidePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        EXPECT_EQ(contentsOf(asidePath), c.bytes) << "kept as it was";

        // Saved again and again, also in the same second, and unreadable again.
        StationSettings s;
        s.cameraName = QStringLiteral("灯板");
        ASSERT_TRUE(Settings(path).save(s));
        EXPECT_EQ(Settings(path).load(), s);
        // Puts the bad bytes back under the usual name, over the good file just saved.
        writeFile(dir, c.bytes);
        if (c.locked) {
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
        bool saved = false;
        // Saved without a load before it: the save itself has to notice that the existing file
        // cannot be read and set it aside instead of replacing it.
        withoutReadingAnything([&] { saved = Settings(path).save(s); });
        ASSERT_TRUE(saved) << "the second unreadable file is moved aside too";
        EXPECT_EQ(QDir(dir.path()).entryList({"lampwatch.conf.unreadable-*"}, QDir::Files).size(), 2);
        EXPECT_EQ(contentsOf(asidePath), c.bytes) << "the first one is never overwritten";
    }
    QString error;
    // A directory cannot be read as a file either, but unlike one it is not renamed.
    EXPECT_EQ(Settings(dir.path()).load(&error), StationSettings{}) << "a folder in its place";
    EXPECT_TRUE(error.contains(QStringLiteral("默认设置"))) << error.toStdString();
    EXPECT_TRUE(QFileInfo(dir.path()).isDir()) << "left where it is";
}

// What a command that only reads uses: the defaults and the reason, and the
// file stays under its name with its bytes, for the station to deal with.
TEST(Settings, ReadingOnlyLeavesAnUnreadableFileAsItIs)
{
    for (const auto &c : unreadableFiles) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = writeFile(dir, c.bytes);
        if (c.locked) {
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
        // Hidden entries are listed as well, so a lock or temporary file left behind would show up
        // as a difference.
        const QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QString error;
        StationSettings loaded;
        withoutReadingAnything([&] { loaded = Settings(path).loadReadOnly(&error); });
        EXPECT_EQ(loaded, StationSettings{});
        EXPECT_TRUE(error.contains(QStringLiteral("默认设置"))) << error.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), names);
        EXPECT_EQ(contentsOf(path), c.bytes);
    }
}

TEST(Settings, AFileWithAPasswordIsReadableByItsOwnerOnly)
{
    QTemporaryDir dir;
    const Settings file(dir.filePath(QStringLiteral("lampwatch.conf")));
    StationSettings s;
    ASSERT_TRUE(file.save(s));
    // Without a password the file is an ordinary one that others may read, so the stricter
    // permissions below come from the password.
    EXPECT_TRUE(QFileInfo(file.path()).permissions() & QFileDevice::ReadOther);
    s.mqttPassword = QStringLiteral("secret");
    ASSERT_TRUE(file.save(s));
    // The file already existed with wider permissions, so the second save must narrow them, for
    // the group as well as for others.
    EXPECT_EQ(QFileInfo(file.path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_EQ(file.load().mqttPassword, QStringLiteral("secret"));
}
