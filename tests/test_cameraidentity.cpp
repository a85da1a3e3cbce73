// Cameras told apart: two of one model by their serial numbers, a camera
// with a serial found again in another port, and a remembered identity that
// fits two cameras binding neither, both in the controller (on simulated
// cameras of one model) and on a resumed start.
#include "monitor/MonitoringRun.h"
#include "qovdspack/DeviceCatalog.h"
#include "settings/Settings.h"
#include "qovdspack/Tqovpai.h"
#include "qovImagemath/countcolor.h"
#include "tests/windowtest.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using qovdspack::DeviceCatalog;

namespace {

// Sets SIMCAM_SAME_MODEL while it lives; the cameras are plugged in again
// each time so that the simulated camera reads it.
class SameModel
{
public:
    explicit SameModel(const char *form) { set(form); }
    ~SameModel()
    {
        qunsetenv("SIMCAM_SAME_MODEL");
        replug();
    }
    void set(const char *form)
    {
        qputenv("SIMCAM_SAME_MODEL", form);
        replug();
    }

private:
    static void replug()
    {
        SimPanel first(0), second(1);
        first.set("connected", false);
        second.set("connected", false);
        processEventsFor(200ms);
        first.set("connected", true);
        second.set("connected", true);
        processEventsFor(200ms);
    }
};

TEST(CameraIdentity, ARememberedIdentityNamesTheRightCameras)
{
    const QString cam = QStringLiteral("name=USB Camera");
    const QStringList twoOfAModel = {
        "device.serial=A1;device.bus_path=pci-usb-0:1;device.path=/dev/video0;" + cam,
        "device.serial=B2;device.bus_path=pci-usb-0:2;device.path=/dev/video2;" + cam,
    };
    const QStringList oneSerialForAll = {
        "device.serial=0001;device.bus_path=pci-usb-0:1;" + cam,
        "device.serial=0001;device.bus_path=pci-usb-0:2;" + cam,
    };
    const QStringList noSerials = {
        "device.bus_path=pci-usb-0:1;device.path=/dev/video0;" + cam,
        "device.bus_path=pci-usb-0:2;device.path=/dev/video2;" + cam,
    };
    const QStringList pipewire = {
        "node.name=v4l2_input.pci-usb-0_1;object.id=41;" + cam,
        "node.name=v4l2_input.pci-usb-0_2;object.id=57;name=Other%3BCam",
    };
    const struct
    {
        const char *name;
        QString remembered;
        QStringList present;
        QList<int> expected;
    } cases[] = {
        {"the serial, in its own port", twoOfAModel[1], twoOfAModel, {1}},
        {"the serial, moved to another port and node",
         "device.serial=B2;device.bus_path=pci-usb-0:7;device.path=/dev/video4;" + cam, twoOfAModel, {1}},
        {"the same serial on another model is another camera", "device.serial=B2;name=Other", twoOfAModel, {}},
        {"a serial that is not here binds nothing, even in its old port",
         "device.serial=C3;device.bus_path=pci-usb-0:1;" + cam, twoOfAModel, {}},
        {"one serial for all, told apart by the port", oneSerialForAll[1], oneSerialForAll, {1}},
        {"one serial for all, both in new ports", "device.serial=0001;device.bus_path=pci-usb-0:9;" + cam,
         oneSerialForAll, {0, 1}},
        {"no serial: the port", noSerials[0], noSerials, {0}},
        {"no serial, another port: not this one", "device.bus_path=pci-usb-0:3;device.path=/dev/video0;" + cam,
         noSerials, {}},
        {"the PipeWire node name", "node.name=v4l2_input.pci-usb-0_2;object.id=12;name=Other%3BCam", pipewire, {1}},
        {"a device node of another camera falls back to the name", "device.path=/dev/video2;name=Other", twoOfAModel,
         {}},
        {"only a device node and a name", "device.path=/dev/video2;" + cam, twoOfAModel, {1}},
        {"only the name, two of them", cam, twoOfAModel, {0, 1}},
        {"an older identity matches itself only", "simcam-1", {"simcam-0", "simcam-1"}, {1}},
        {"nothing remembered", QString(), twoOfAModel, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceCatalog::matching(c.remembered, c.present), c.expected);
    }
}

class SameModelCameras : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QFile::remove(Settings::defaultPath());
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QFile::remove(Settings::defaultPath());
    }
};

// The controller on two simulated cameras of one model: one name, two
// identities; the one remembered is found again after both were plugged
// into each other's ports, and it is that camera's picture that comes.
TEST_F(SameModelCameras, AreToldApartAndFoundByTheirSerialInAnotherPort)
{
    SameModel model("serials");
    QWidget panel;
    Tqovpai cam(&panel, &panel);
    QStringList names;
    ASSERT_EQ(cam.getcamera(names), 2);
    EXPECT_EQ(names[0], names[1]);
    const QStringList ids = cam.cameraIds();
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(cam.cameraDescription(0), cam.cameraDescription(1));
    EXPECT_TRUE(cam.cameraDescription(1).contains(QStringLiteral("SIMCAM-0002")))
        << cam.cameraDescription(1).toStdString();
    EXPECT_EQ(cam.camerasMatching(ids[1], names[1]), QList<int>{1});
    EXPECT_EQ(cam.camerasMatching(QString(), names[1]), QList<int>({0, 1})) << "the name alone cannot tell";

    model.set("swapped");
    ASSERT_EQ(cam.getcamera(names), 2);
    ASSERT_NE(cam.cameraIds()[1], ids[1]) << "the port and the device node changed";
    const QList<int> found = cam.camerasMatching(ids[1], names[1]);
    ASSERT_EQ(found, QList<int>{1});

    SimPanel(1).set("red-on", true);
    QStringList formats;
    cam.getvidiosize(found[0], formats);
    cam.selectandplay(0);
    QImage frame;
    ASSERT_TRUE(waitUntil([&] {
        cam.pai(frame);
        return !frame.isNull();
    }));
    EXPECT_GT(countcolor(0, 30, frame), 1000) << "the picture of the remembered camera, whose red lamp is on";

    model.set("same-serial");
    ASSERT_EQ(cam.getcamera(names), 2);
    EXPECT_EQ(cam.camerasMatching(cam.cameraIds()[0], names[0]), QList<int>{0}) << "the port tells them apart";
}

// A resumed start binds the remembered one of two cameras of one model, also
// after both were plugged into each other's ports.
TEST_F(SameModelCameras, ResumeBindsTheRememberedOneInAnotherPort)
{
    SameModel model("serials");
    StationSettings remembered;
    {
        TForm_main first;
        ASSERT_EQ(first.cbb1->itemText(0), first.cbb1->itemText(1));
        pick(first.cbb1, 1);
        pick(first.cbb2, 0);
        remembered = first.settings;
        first.close();
    }
    remembered.resume = true;
    ASSERT_TRUE(Settings().save(remembered));
    model.set("swapped");
    SimPanel(1).set("red-on", true);

    TForm_main form;
    ASSERT_TRUE(waitUntil([&] { return form.Timer1->isActive(); }, 10s));
    EXPECT_EQ(form.cbb1->currentIndex(), 1);
    EXPECT_GT(form.run->reference().red, 1000) << "the reference is the remembered camera's picture, whose red lamp is on";
    form.close();
}

// An identity that fits both cameras (one serial for the whole model, the
// port not known) binds neither: the box names both, and resuming waits
// until only one fits.
TEST_F(SameModelCameras, AnAmbiguousIdentityBindsNeitherUntilOnlyOneFits)
{
    SameModel model("same-serial");
    StationSettings file;
    file.resume = true;
    file.cameraName = QStringLiteral("模拟灯板摄像头");
    file.cameraId = QStringLiteral("device.serial=SIMCAM-0001;name=模拟灯板摄像头");
    file.cameraFormat = QStringLiteral("YUY2 640 x 480, 30 fps");
    ASSERT_TRUE(Settings().save(file));
    SimPanel(1).set("red-on", true);

    ModalAnswer box;
    answerNextMessageBox(&box);
    TForm_main form;
    ASSERT_TRUE(waitUntil([&] { return box.seen; }));
    for (const char *part : {"第 1 项", "第 2 项", "SIMCAM-0001", "usb-0:1", "usb-0:2"})
        EXPECT_TRUE(box.text.contains(QString::fromUtf8(part))) << part << " not in: " << box.text.toStdString();
    processEventsFor(500ms);
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_TRUE(campai->boundCameraId().isEmpty()) << "neither camera is bound";

    SimPanel(0).set("connected", false);
    ASSERT_TRUE(waitUntil([&] { return form.Timer1->isActive(); }, 10s)) << "the one camera left that fits";
    EXPECT_GT(form.run->reference().red, 1000);
    EXPECT_TRUE(campai->boundCameraId().contains(QStringLiteral("usb-0:2")));
    form.close();
}

} // namespace
