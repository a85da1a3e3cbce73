// A stack light's lamps in the settings file: as the program writes them, as
// people write them by hand, entries that cannot be used, and the green and
// red lamps of files without any.
#include "monitor/LampRegions.h"
#include "settings/Settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs lamp lists through real settings files in temporary folders and compares the outcome as
// text. This helper turns each lamp into colour/meaning/alarm-or-quiet/region and joins them with
// blanks, so one string states a whole expected list, order included. The first test writes raw
// file texts and checks both the loaded list and the load error; the second saves a
// StationSettings, loads it back and then looks at the bytes on disk.
QString described(const std::vector<StackLamp> &lamps)
{
    QStringList parts;
    for (const StackLamp &lamp : lamps)
        parts.append(QStringLiteral("%1/%2/%3/%4")
                         .arg(colourName(lamp.colour), meaningName(lamp.meaning),
                              lamp.alarm ? QStringLiteral("alarm") : QStringLiteral("quiet"),
                              Settings::regionText(lamp.region)));
    return parts.join(QLatin1Char(' '));
}

TEST(StackSettings, LampsAreReadFromTheArrayAndUnusableOnesAreNamed)
{
    // Keys appear with a backslash and with a slash, regions with and without quotes, and all must
    // load. In the third case the red lamp starts at 0.9 and is 0.2 wide, so it ends at 1.1, past
    // the picture's edge at 1. A bad meaning does not cost the white lamp its place: it falls back
    // to the colour's own, info.
    const struct
    {
        const char *name;
        const char *text;
        const char *lamps;
        std::vector<const char *> says; // in the load error; none: no error
    } cases[] = {
        {"five lamps as the program writes them",
         "[regions]\nenabled=true\n[lamps]\n"
         "1\\colour=red\n1\\region=\"0.4,0.05,0.2,0.15\"\n1\\meaning=fault\n1\\alarm=true\n"
         "2\\colour=amber\n2\\region=\"0.4,0.2,0.2,0.15\"\n2\\meaning=warning\n2\\alarm=false\n"
         "3\\colour=green\n3\\region=\"0.4,0.35,0.2,0.15\"\n3\\meaning=running\n3\\alarm=false\n"
         "4\\colour=blue\n4\\region=\"0.4,0.5,0.2,0.15\"\n4\\meaning=attention\n4\\alarm=true\n"
         "5\\colour=white\n5\\region=\"0.4,0.65,0.2,0.15\"\n5\\meaning=info\n5\\alarm=false\nsize=5\n",
         "red/fault/alarm/0.4,0.05,0.2,0.15 amber/warning/quiet/0.4,0.2,0.2,0.15 "
         "green/running/quiet/0.4,0.35,0.2,0.15 blue/attention/alarm/0.4,0.5,0.2,0.15 "
         "white/info/quiet/0.4,0.65,0.2,0.15",
         {}},
        {"by hand: yellow, meaning and alarm from the colour",
         "[lamps]\nsize=3\n1/colour = Yellow\n1/region=0.1, 0.1, 0.2, 0.2\n2/colour=red\n2/region=0.5,0.1,0.2,0.2\n"
         "3/colour=blue\n3/region=0.1,0.5,0.2,0.2\n3/meaning=fault\n3/alarm=no\n",
         "amber/warning/quiet/0.1,0.1,0.2,0.2 red/fault/alarm/0.5,0.1,0.2,0.2 blue/fault/quiet/0.1,0.5,0.2,0.2", {}},
        {"entries that cannot be used are left out and named",
         "[lamps]\nsize=4\n1\\colour=purple\n1\\region=0.1,0.1,0.2,0.2\n2\\colour=red\n2\\region=0.9,0.1,0.2,0.2\n"
         "3\\colour=green\n3\\region=left\n4\\colour=white\n4\\region=0.1,0.5,0.2,0.2\n4\\meaning=panic\n",
         "white/info/quiet/0.1,0.5,0.2,0.2",
         {"第 1 个灯的颜色 “purple” 无法识别", "第 2 个灯（红灯）的区域超出画面", "第 3 个灯（绿灯）的区域尚未标定",
          "第 4 个灯（白灯）的含义 “panic” 无法识别"}},
        {"more than eight", "[lamps]\nsize=9\n1\\colour=red\n1\\region=0.1,0.1,0.2,0.2\n",
         "red/fault/alarm/0.1,0.1,0.2,0.2", {"最多只能有 8 个", "第 2 个灯没有设置颜色", "第 8 个灯没有设置颜色"}},
        {"size 0: the green and red lamps",
         "[regions]\nenabled=true\ngreen=0.1,0.3,0.2,0.2\nred=0.6,0.3,0.2,0.2\n[lamps]\nsize=0\n1\\colour=amber\n", "",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so no file from the case before can be read.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lampwatch.conf"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.text);
        // Closing flushes the text to disk before Settings reads the same path.
        file.close();
        QString error;
        const StationSettings s = Settings(path).load(&error);
        EXPECT_EQ(described(s.lamps), QString::fromUtf8(c.lamps));
        // Works both ways: a case with nothing in says must load without an error, and a case with
        // entries must report one.
        EXPECT_EQ(error.isEmpty(), c.says.empty()) << error.toStdString();
        for (const char *says : c.says)
            EXPECT_TRUE(error.contains(QString::fromUtf8(says))) << error.toStdString();
        EXPECT_TRUE(QFile::exists(path)) << "a file with a bad lamp is the user's: it stays";
    }
}

TEST(StackSettings, LampsGoRoundTheFileAndAFileWithoutThemHasNoLampKeys)
{
    QTemporaryDir dir;
    const Settings file(dir.filePath(QStringLiteral("lampwatch.conf")));
    StationSettings s;
    s.regionsEnabled = true;
    // The amber lamp is given fault and alarm, not the warning and quiet its colour implies, so a
    // save that dropped either key would show. The height 0.125 needs three decimals, so rounding
    // to two would show too.
    s.lamps = {StackLamp::ofColour(LampColour::Red, QRectF(0.4, 0.05, 0.2, 0.15)),
               {LampColour::Amber, QRectF(0.4, 0.2, 0.2, 0.15), LampMeaning::Fault, true},
               StackLamp::ofColour(LampColour::Green, QRectF(0.4, 0.35, 0.2, 0.125))};
    QString error;
    ASSERT_TRUE(file.save(s, &error)) << error.toStdString();
    EXPECT_EQ(file.load(&error), s);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();

    // Saved over the file that just held three lamps, so the old keys must be removed, not merely
    // left unwritten.
    ASSERT_TRUE(file.save(StationSettings{}, &error));
    QFile written(file.path());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_FALSE(written.readAll().contains("lamps")) << "a file without lamps stays as before";
    EXPECT_EQ(file.load(), StationSettings{});
}

} // namespace
