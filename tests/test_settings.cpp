// The settings file: round trip, values written by hand, bad files, and a
// password never readable by others.
#include "Settings.h"
#include "support.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString writeFile(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = dir.filePath(QStringLiteral("lampwatch.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(text);
    return path;
}

} // namespace

TEST(Settings, DefaultsWithoutAFileAndARoundTripOfEveryKey)
{
    QTemporaryDir dir;
    const Settings file(dir.filePath(QStringLiteral("sub/lampwatch.conf")));
    QString error;
    EXPECT_EQ(file.load(&error), StationSettings{});
    EXPECT_TRUE(error.isEmpty());

    StationSettings s;
    s.cameraName = QStringLiteral("模拟灯板摄像头 1");
    s.cameraId = QStringLiteral("simcam:0, with a comma");
    s.cameraFormat = QStringLiteral("YUY2 640 x 480, 30 fps");
    s.resume = s.autostart = true;
    s.notifications = false;
    s.journalFolder = QStringLiteral("/tmp/日志 folder");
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
    EXPECT_FALSE(QFile::exists(file.path() + QStringLiteral(".new")));
}

TEST(Settings, HandWrittenValuesWithOrWithoutQuotesAndOutOfRangeFallBack)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "[regions]\n"
                                        "enabled=true\n"
                                        "green=0.2,0.4,0.1,0.2\n"
                                        "red=\"0.6, 0.4, 0.1, 0.2\"\n"
                                        "percent=0\n"
                                        "steps=abc\n"
                                        "[mqtt]\n"
                                        "tls=yes\n");
    const StationSettings s = Settings(path).load();
    EXPECT_TRUE(s.regionsEnabled);
    EXPECT_EQ(s.greenRegion, QRectF(0.2, 0.4, 0.1, 0.2));
    EXPECT_EQ(s.redRegion, QRectF(0.6, 0.4, 0.1, 0.2));
    EXPECT_EQ(s.regionsPercent, 10);
    EXPECT_EQ(s.regionsSteps, 2);
    EXPECT_TRUE(s.mqttTls);
    EXPECT_EQ(s.mqttPort, 8883) << "TLS without a port takes the TLS port";
}

TEST(Settings, AMalformedOrUnreadableFileGivesTheDefaultsAndAMessage)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("a folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct
    {
        const char *name;
        QString path;
    } cases[] = {
        {"binary", writeFile(dir, QByteArray("[monitor]\nresume=true\n\x00\xff\xfe[[[", 25))},
        {"a folder", folder},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_EQ(Settings(c.path).load(&error), StationSettings{});
        EXPECT_TRUE(error.contains(QStringLiteral("默认设置"))) << error.toStdString();
    }
}

TEST(Settings, AFileWithAPasswordIsReadableByItsOwnerOnly)
{
    QTemporaryDir dir;
    const Settings file(dir.filePath(QStringLiteral("lampwatch.conf")));
    StationSettings s;
    ASSERT_TRUE(file.save(s));
    EXPECT_TRUE(QFileInfo(file.path()).permissions() & QFileDevice::ReadOther);
    s.mqttPassword = QStringLiteral("secret");
    ASSERT_TRUE(file.save(s));
    EXPECT_EQ(QFileInfo(file.path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_EQ(file.load().mqttPassword, QStringLiteral("secret"));
}
