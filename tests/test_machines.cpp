// A station's machines in the settings file: a file without them is the one
// machine it always described; entries that cannot run are left out by name
// while the others run; cameras are shared only where each machine has its
// lamp regions; credentials never stay in a camera's address.
#include "settings/MachineList.h"
#include "settings/Settings.h"
#include "settings/SettingsKeeper.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ConfFile
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("lampwatch.conf"));

    explicit ConfFile(const QByteArray &text)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }
    QByteArray contents() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

struct Read
{
    StationSettings settings;
    MachineList machines;
    QString error;
};

Read readMachines(const ConfFile &file)
{
    Read r;
    r.settings = Settings(file.path).load(&r.error);
    r.machines = MachineList::of(r.settings);
    return r;
}

QStringList names(const MachineList &list)
{
    QStringList out;
    for (const Machine &m : list.machines())
        out << m.name;
    return out;
}

// A machine entry as QSettings writes it in [machines], judged by two lamp
// regions.
QByteArray entry(int n, const char *name, const char *cameraLines)
{
    const QByteArray k = QByteArray::number(n) + "\\";
    QByteArray text = k + "name=" + name + "\n";
    for (const QByteArray &line : QByteArray(cameraLines).split('\n'))
        if (!line.isEmpty())
            text += k + line + "\n";
    return text + k + "regions\\enabled=true\n" + k + "regions\\green=0.1,0.1,0.2,0.2\n" + k
           + "regions\\red=0.5,0.1,0.2,0.2\n";
}

} // namespace

TEST(Machines, AFileWithoutMachinesIsOneMachineNamedAfterTheStation)
{
    const struct
    {
        const char *mqtt;
        QString name;
    } cases[] = {
        {"[mqtt]\nstation=三号线 \n", QStringLiteral("三号线")},
        {"", QSysInfo::machineHostName()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mqtt);
        const ConfFile file(QByteArray("[camera]\nname=USB Camera\nid=\"device.path=/dev/video0\"\n"
                                       "format=\"YUY2 640 x 480, 30 fps\"\n"
                                       "[regions]\nenabled=true\ngreen=0.2,0.4,0.1,0.2\nred=0.6,0.4,0.1,0.2\n")
                            + c.mqtt);
        bool needsWriting = true;
        QString error;
        const StationSettings s = Settings(file.path).load(&error, &needsWriting);
        const MachineList list = MachineList::of(s);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_FALSE(needsWriting);
        EXPECT_TRUE(s.machines.empty());
        ASSERT_EQ(list.machines().size(), 1u);
        EXPECT_TRUE(list.describedSingleMachine());
        const Machine &m = list.machines().front();
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.camera.name, "USB Camera");
        EXPECT_EQ(m.camera.id, "device.path=/dev/video0");
        EXPECT_EQ(m.camera.format, "YUY2 640 x 480, 30 fps");
        EXPECT_TRUE(m.judgesByRegions());
        EXPECT_EQ(m.regions().red, QRectF(0.6, 0.4, 0.1, 0.2));

        // Saved again, the file holds no machine keys: it stays one a
        // program without machines reads as before.
        ASSERT_TRUE(Settings(file.path).save(s));
        EXPECT_FALSE(file.contents().contains("machines")) << file.contents().toStdString();
        EXPECT_EQ(Settings(file.path).load(), s);
    }
}

TEST(Machines, TwoMachinesWithTheirOwnCamerasGoRoundTheFile)
{
    // One written as QSettings writes it, one by hand with '/' and a stack light.
    const ConfFile file("[camera]\nstart_timeout=20\n[monitor]\nresume=true\n"
                        "[machines]\nsize=2\n"
                        "1\\name=冲床 1\n1\\camera\\name=USB Camera\n1\\camera\\id=\"device.serial=A1\"\n"
                        "1\\camera\\format=\"MJPG 1280 x 720, 30 fps\"\n"
                        "2/name=Press 2\n2/camera/url=rtsp://10.0.0.7:8554/line2\n2/camera/username=viewer\n"
                        "2/regions/enabled=true\n2/regions/percent=20\n2/lamps/size=2\n"
                        "2/lamps/1/colour=red\n2/lamps/1/region=0.4,0.1,0.1,0.1\n"
                        "2/lamps/2/colour=amber\n2/lamps/2/region=0.4,0.3,0.1,0.1\n2/lamps/2/alarm=true\n");
    const Read r = readMachines(file);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.settings.cameraStartTimeoutS, 20) << "station-wide keys stay where they are";
    EXPECT_TRUE(r.settings.resume);
    EXPECT_FALSE(r.machines.describedSingleMachine());
    ASSERT_EQ(names(r.machines), (QStringList{"冲床 1", "Press 2"}));
    const Machine &first = r.machines.machines()[0];
    const Machine &second = r.machines.machines()[1];
    EXPECT_EQ(first.camera.id, "device.serial=A1");
    EXPECT_EQ(first.camera.format, "MJPG 1280 x 720, 30 fps");
    EXPECT_FALSE(first.judgesByRegions()) << "the whole picture, on a camera of its own";
    EXPECT_TRUE(second.camera.isIp());
    EXPECT_EQ(second.camera.username, "viewer");
    EXPECT_EQ(second.regionsPercent, 20);
    ASSERT_EQ(second.lamps.size(), 2u);
    EXPECT_EQ(second.lamps[1].colour, LampColour::Amber);
    EXPECT_TRUE(second.lamps[1].alarm);
    EXPECT_TRUE(second.judgesByRegions());
    EXPECT_EQ(r.machines.cameras().size(), 2u);

    ASSERT_TRUE(Settings(file.path).save(r.settings));
    EXPECT_EQ(Settings(file.path).load(), r.settings);
}

TEST(Machines, MachinesShareACameraOnlyWithLampRegionsAndOneFormat)
{
    const char *shared = "camera\\name=Line camera\ncamera\\id=usb-1\ncamera\\format=YUY2 640 x 480, 30 fps\n";
    const struct
    {
        const char *what;
        QByteArray third; // the third machine on the same camera
        QStringList running;
        const char *said;
    } cases[] = {
        {"every machine with regions", entry(3, "C", shared), {"A", "B", "C"}, ""},
        {"the whole picture on an IP camera of its own",
         entry(3, "C", "camera\\url=rtsp://cam.plant/line\n") + "3\\regions\\enabled=false\n",
         {"A", "B", "C"},
         ""},
        {"without regions", entry(3, "C", shared) + "3\\regions\\enabled=false\n", {"A", "B"}, "机器 “C” 未监视"},
        {"another format", entry(3, "C", "camera\\name=Line camera\ncamera\\id=usb-1\ncamera\\format=MJPG 1280 x 720, 30 fps\n"),
         {"A", "B"}, "“MJPG 1280 x 720, 30 fps”"},
        {"no format of its own", entry(3, "C", "camera\\name=Line camera\ncamera\\id=usb-1\n"), {"A", "B", "C"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ConfFile file("[machines]\nsize=3\n" + entry(1, "A", shared) + entry(2, "B", shared) + c.third);
        const Read r = readMachines(file);
        EXPECT_EQ(names(r.machines), c.running);
        if (*c.said)
            EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.said))) << r.error.toStdString();
        else
            EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        const std::vector<MachineList::Camera> cameras = r.machines.cameras();
        ASSERT_FALSE(cameras.empty());
        EXPECT_EQ(cameras.front().machines.size(), c.running.contains("C") && !c.third.contains("url") ? 3u : 2u);
        EXPECT_EQ(cameras.front().camera.format, "YUY2 640 x 480, 30 fps") << "opened once, in the first one's format";
    }

    // One IP camera, however its address is written.
    const ConfFile file("[machines]\nsize=2\n" + entry(1, "A", "camera\\url=rtsp://cam.plant/line\n")
                        + entry(2, "B", "camera\\url=rtsp://CAM.plant:554/line/\ncamera\\username=viewer\n"));
    const Read r = readMachines(file);
    EXPECT_EQ(names(r.machines), (QStringList{"A", "B"}));
    EXPECT_EQ(r.machines.cameras().size(), 1u);
}

TEST(Machines, AnEntryThatCannotRunIsLeftOutByNameAndTheOthersRun)
{
    const char *own = "camera\\name=Camera B\n";
    QByteArray seventeen = "[machines]\nsize=17\n";
    for (int n = 1; n <= 17; ++n)
        seventeen += entry(n, QByteArray("M" + QByteArray::number(n)).constData(),
                           QByteArray("camera\\name=Cam " + QByteArray::number(n) + "\n").constData());
    const struct
    {
        const char *what;
        QByteArray second; // machine 2, beside a good machine 1 named "A"
        const char *said;
    } cases[] = {
        {"no camera", entry(2, "B", ""), "机器 “B” 未监视：没有设置摄像头"},
        {"an address that is not RTSP", entry(2, "B", "camera\\url=http://10.0.0.7/video\n"), "不是 rtsp://"},
        {"a '/' in the password", entry(2, "B", "camera\\url=rtsp://admin:1234/s3@cam/b\n"), "路径或参数中有“@”"},
        {"an '@' in the query", entry(2, "B", "camera\\url=rtsp://cam/b?pwd=1234/s3@x\n"), "路径或参数中有“@”"},
        {"a local camera and an address", entry(2, "B", "camera\\name=Camera B\ncamera\\url=rtsp://cam/b\n"), "只能设其中一个"},
        {"a region outside the picture", entry(2, "B", own) + "2\\regions\\red=0.9,0.1,0.2,0.2\n",
         "区域 machines/2/regions/red 超出画面"},
        {"a lamp outside the picture",
         entry(2, "B", own) + "2\\lamps\\size=1\n2\\lamps\\1\\colour=red\n2\\lamps\\1\\region=-0.1,0.1,0.2,0.2\n",
         "区域 machines/2/lamps/1/region 超出画面"},
        {"no name", entry(2, "", own), "第 2 台机器 未监视：没有名称"},
        {"the name of another", entry(2, " A ", own), "与第 1 台机器同名"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ConfFile file("[machines]\nsize=2\n" + entry(1, "A", "camera\\name=Camera A\n") + c.second);
        const Read r = readMachines(file);
        EXPECT_EQ(names(r.machines), QStringList{"A"});
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.said))) << r.error.toStdString();
        EXPECT_FALSE(r.error.contains(QStringLiteral("1234/s3"))) << r.error.toStdString();
        EXPECT_EQ(r.settings.machines.size(), 2u) << "the entry stays in the settings, to be written back as it was";
        ASSERT_TRUE(Settings(file.path).save(r.settings));
        EXPECT_EQ(names(readMachines(file).machines), QStringList{"A"}) << "saving does not mend it by itself";
    }

    {
        // One topic, client id and command topic at the broker for both.
        SCOPED_TRACE("names that become the same topic");
        const ConfFile file("[machines]\nsize=3\n" + entry(1, "Press/1", "camera\\name=Camera A\n")
                            + entry(2, "Press_1", "camera\\name=Camera B\n") + entry(3, "Press#1", "camera\\name=Camera C\n"));
        const Read r = readMachines(file);
        EXPECT_EQ(names(r.machines), QStringList{"Press/1"});
        EXPECT_TRUE(r.error.contains(QStringLiteral("机器 “Press_1” 未监视：与第 1 台机器同名"))) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(QStringLiteral("机器 “Press#1” 未监视：与第 1 台机器同名"))) << r.error.toStdString();
    }
    {
        // A name shown reversed could pass for another machine's.
        SCOPED_TRACE("direction controls in a name");
        const ConfFile file("[machines]\nsize=2\n" + entry(1, "Press\u202E1-A\u202C", "camera\\name=Camera A\n")
                            + entry(2, "Press1-A", "camera\\name=Camera B\n"));
        const Read r = readMachines(file);
        EXPECT_EQ(names(r.machines), QStringList{"Press1-A"});
        EXPECT_TRUE(r.error.contains(QStringLiteral("与第 1 台机器同名"))) << r.error.toStdString();
    }
    {
        SCOPED_TRACE("names differ in case");
        const ConfFile file("[machines]\nsize=2\n" + entry(1, "Press", "camera\\name=Camera A\n")
                            + entry(2, "press", "camera\\name=Camera B\n"));
        EXPECT_EQ(names(readMachines(file).machines), (QStringList{"Press", "press"}));
    }
    {
        SCOPED_TRACE("more than sixteen");
        const ConfFile file(seventeen);
        const Read r = readMachines(file);
        ASSERT_EQ(r.machines.machines().size(), 16u);
        EXPECT_EQ(r.machines.machines().back().name, "M16");
        EXPECT_TRUE(r.error.contains(QStringLiteral("机器 “M17” 未监视：一个工位最多监视 16 台机器"))) << r.error.toStdString();
    }
}

TEST(Machines, CredentialsInAnAddressAreMovedOutAndTheFileKeptFromOthers)
{
    const QByteArray text = "[machines]\nsize=1\n1\\name=Press\n"
                            "1\\camera\\url=rtsp://admin:s3cr%40t@cam.plant:554/stream1\n"
                            "1\\regions\\enabled=false\n";
    {
        // A command that only reads leaves the file as it is.
        const ConfFile file(text);
        QString error;
        const StationSettings s = Settings(file.path).loadReadOnly(&error);
        ASSERT_EQ(s.machines.size(), 1u);
        EXPECT_EQ(s.machines[0].camera.password, "s3cr@t");
        EXPECT_EQ(file.contents(), text);
    }
    const ConfFile file(text);
    ASSERT_TRUE(QFile::setPermissions(file.path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                     | QFile::ReadOther));
    const SettingsKeeper keeper(file.path);
    ASSERT_EQ(keeper.current().machines.size(), 1u);
    const MachineCamera &camera = keeper.current().machines[0].camera;
    EXPECT_EQ(camera.url, "rtsp://cam.plant:554/stream1");
    EXPECT_EQ(camera.username, "admin");
    EXPECT_EQ(camera.password, "s3cr@t");
    EXPECT_EQ(camera.displayName(), "rtsp://cam.plant:554/stream1");
    EXPECT_TRUE(keeper.loadError().contains(QStringLiteral("rtsp://cam.plant:554/stream1")))
        << keeper.loadError().toStdString();
    EXPECT_FALSE(keeper.loadError().contains(QStringLiteral("s3cr"))) << "the password is never shown";

    const QByteArray written = file.contents();
    EXPECT_TRUE(written.contains("url=rtsp://cam.plant:554/stream1")) << written.toStdString();
    EXPECT_FALSE(written.contains("@cam.plant")) << written.toStdString();
    const QFile::Permissions ownerGroupOther(0x7077);
    EXPECT_EQ(QFileInfo(file.path).permissions() & ownerGroupOther, QFile::ReadOwner | QFile::WriteOwner);
    QString error;
    bool needsWriting = true;
    EXPECT_EQ(Settings(file.path).load(&error, &needsWriting), keeper.current());
    EXPECT_FALSE(needsWriting) << "once moved, read again without a word";
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

TEST(Machines, AHandEditedArrayWithGapsOrAWrongSizeRunsTheEntriesItHolds)
{
    const struct
    {
        const char *what;
        QByteArray text;
        QStringList running;
        const char *said; // empty: nothing to say
    } cases[] = {
        {"a gap", "[machines]\nsize=3\n" + entry(1, "A", "camera\\name=a\n") + entry(3, "C", "camera\\name=c\n"),
         {"A", "C"}, "machines/size 为 3"},
        {"size larger than the entries", "[machines]\nsize=5\n" + entry(1, "A", "camera\\name=a\n")
                                             + entry(2, "B", "camera\\name=b\n"),
         {"A", "B"}, "共 2 台"},
        {"an entry after the size", "[machines]\nsize=1\n" + entry(1, "A", "camera\\name=a\n")
                                        + entry(2, "B", "camera\\name=b\n"),
         {"A", "B"}, "machines/size 为 1"},
        {"entries without a size", "[camera]\nname=cam\n[mqtt]\nstation=line\n[machines]\n"
                                       + entry(1, "A", "camera\\name=a\n"),
         {"line"}, "没有 machines/size"},
        {"size 0", "[mqtt]\nstation=line\n[machines]\nsize=0\n", {"line"}, ""},
        {"a size that is no number", "[mqtt]\nstation=line\n[machines]\nsize=two\n" + entry(1, "A", "camera\\name=a\n"),
         {"line"}, "“two”"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ConfFile file(c.text);
        const Read r = readMachines(file);
        EXPECT_EQ(names(r.machines), c.running);
        if (*c.said)
            EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.said))) << r.error.toStdString();
        else
            EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        // Written back, the array is whole and says its size.
        ASSERT_TRUE(Settings(file.path).save(r.settings));
        QString again;
        EXPECT_EQ(names(MachineList::of(Settings(file.path).load(&again))), c.running);
        EXPECT_FALSE(again.contains(QStringLiteral("machines/size"))) << again.toStdString();
    }
}
