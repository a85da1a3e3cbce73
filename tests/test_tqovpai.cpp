// The camera controller against the simulated lamp-panel camera: real
// pipelines, real frames, real widgets offscreen.
#include "qovdspack/PreviewWidget.h"
#include "qovdspack/Tqovpai.h"
#include "tests/support.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <cmath>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Display names the simulator gives its cameras, in listing order. They are compared exactly, and
// the first one also has to appear in the stream-stopped message.
const QString kCamera1 = QStringLiteral("模拟灯板摄像头 1");
const QString kCamera2 = QStringLiteral("模拟灯板摄像头 2");

// The list getvidiosize must return, in this order. A position here is the index selectandplay
// takes, so 0 to 7 are valid and 8 is the first index past the end. Tests also search these texts
// for " W x H,", so the spacing and the comma matter.
const QStringList kFormats = {
    QStringLiteral("YUY2 640 x 480, 30 fps"),   QStringLiteral("YUY2 322 x 240, 30 fps"),
    QStringLiteral("YUY2 1920 x 1080, 30 fps"), QStringLiteral("NV12 640 x 480, 30 fps"),
    QStringLiteral("MJPEG 1280 x 720, 30 fps"), QStringLiteral("MJPEG 1920 x 1080, 30 fps"),
    QStringLiteral("YUY2 800 x 600, 30 fps"),   QStringLiteral("YUY2 720 x 576, 25 fps（隔行）"),
};
// Positions in kFormats; reordering that list means changing these too. Position 2, raw 1920 x
// 1080, has no constant.
constexpr int kYuy2_640 = 0, kYuy2_322 = 1, kNv12_640 = 3, kMjpeg_1280 = 4, kMjpeg_1920 = 5, kNoAspect_800 = 6,
              kInterlaced_720 = 7;

// The arguments follow the byte order of a BGR888 pixel. The lead of 60 over both other channels
// keeps greys and dark noise out: (40, 200, 50) is green because 200 exceeds 110 and 100, while
// (128, 128, 128) is neither colour. No pixel can be both green and red.
bool isGreen(int b, int g, int r) { return g > r + 60 && g > b + 60; }
bool isRed(int b, int g, int r) { return r > g + 60 && r > b + 60; }

// A sentinel that pai must leave exactly as it was.
QImage sentinel()
{
    // No simulated format is 7 x 5, so a delivered frame differs from this image in size, whatever
    // its colours.
    QImage image(7, 5, QImage::Format_BGR888);
    image.fill(QColor(1, 2, 3));
    return image;
}

// Gives each test a shown panel and a fresh controller on it, with the simulator's settings reset
// beforehand.
class TqovpaiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the controller is built, so that a "stall" or "connected" setting left by
        // an earlier test cannot affect this one.
        SimPanel::resetAll();
        panel = std::make_unique<QWidget>();
        // The preview tests depend on this size: the reduced JPEG scales they expect, 480 x 270
        // and 640 x 360, are chosen for a 400 x 300 panel.
        panel->resize(400, 300);
        // The panel has to be visible, because a hidden preview gets no frames at all.
        panel->show();
        cam = std::make_unique<Tqovpai>(panel.get(), panel.get());
    }
    void TearDown() override
    {
        // The controller goes while the panel it was built on still exists. Tests that have
        // already reset either pointer are fine here, since resetting an empty one does nothing.
        cam.reset();
        panel.reset();
    }

    // Runs the calls in the order the controller needs: list the cameras, bind one, then choose a
    // format. Without a bound device selectandplay throws. A failed ASSERT here returns from this
    // helper and not from the test, which then goes on to its own checks.
    void play(int camera, int format)
    {
        QStringList names, formats;
        ASSERT_EQ(cam->getcamera(names), 2);
        cam->getvidiosize(camera, formats);
        cam->selectandplay(format);
    }

    // A frame from pai, or a null image when none came before the deadline.
    QImage waitForFrame(std::chrono::milliseconds timeout = 5s)
    {
        // Starts out null, and pai leaves its argument alone while it has nothing to give, so a
        // non-null image means that a frame really arrived.
        QImage frame;
        waitUntil([&] {
            cam->pai(frame);
            return !frame.isNull();
        }, timeout);
        return frame;
    }

    // True while pai leaves a sentinel untouched.
    bool paiYieldsNothing()
    {
        // Tests a single moment. To show that nothing comes later either, callers let events run
        // for a while and ask again.
        QImage image = sentinel();
        cam->pai(image);
        return image == sentinel();
    }

    // Declared before the controller, so that by the reverse order of member destruction the
    // controller would still go first.
    std::unique_ptr<QWidget> panel;
    std::unique_ptr<Tqovpai> cam;
};

TEST_F(TqovpaiTest, ListsSimulatedCamerasAndNoneWhenDisconnected)
{
    int changes = 0;
    // A counter rather than a flag, so that it can be zeroed between unplugging and plugging in.
    cam->setDevicesChangedHandler([&] { ++changes; });
    // The old entry must be gone after the call, which shows that the list is replaced and not
    // appended to.
    QStringList names{QStringLiteral("stale entry")};
    EXPECT_EQ(cam->getcamera(names), 2);
    EXPECT_EQ(names, QStringList({kCamera1, kCamera2}));
    const QStringList ids = cam->cameraIds();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_NE(ids[0], ids[1]);
    // Listing the cameras binds none of them.
    EXPECT_TRUE(cam->boundCameraId().isEmpty());

    SimPanel first(0), second(1);
    first.set("connected", false);
    second.set("connected", false);
    // Asks again directly, without waiting for the change notice: the list has to be current by
    // itself.
    EXPECT_EQ(cam->getcamera(names), 0);
    EXPECT_TRUE(names.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return changes > 0; })) << "the window was not told that cameras went";

    // From here on only notices that follow the unplugging phase count.
    changes = 0;
    second.set("connected", true);
    EXPECT_TRUE(waitUntil([&] { return changes > 0; })) << "the window was not told that a camera came";
    EXPECT_EQ(cam->getcamera(names), 1);
    EXPECT_EQ(names, QStringList({kCamera2}));
    // The second camera has moved from index 1 to index 0, but its id is still the one recorded at
    // the start. Ids, unlike indexes, can therefore be kept across a re-plug.
    EXPECT_EQ(cam->cameraIds(), QStringList({ids[1]})) << "a camera keeps its identity when plugged in again";
    QStringList formats;
    cam->getvidiosize(0, formats);
    // Binding index 0 of the new list must reach the second camera, not the one that held index 0
    // before.
    EXPECT_EQ(cam->boundCameraId(), ids[1]);
}

TEST_F(TqovpaiTest, ListsFormatsInDeviceOrderAndReplacesTheList)
{
    QStringList names;
    cam->getcamera(names);
    // Both simulated cameras offer the same formats, so one expected list serves for both.
    for (int camera : {0, 1}) {
        QStringList formats{QStringLiteral("stale entry")};
        EXPECT_EQ(cam->getvidiosize(camera, formats), kFormats.size());
        EXPECT_EQ(formats, kFormats);
        EXPECT_EQ(cam->VideoMediaTypes(), kFormats);
    }
}

TEST_F(TqovpaiTest, PreviewWidgetFillsPanelAndFollowsItsSize)
{
    QWidget *preview = cam->pai1();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->parentWidget(), panel.get());
    EXPECT_EQ(preview->geometry(), panel->rect());
    // No events are processed before the next check, so the preview must take the new size within
    // the resize call itself.
    panel->resize(523, 211);
    EXPECT_EQ(preview->geometry(), QRect(0, 0, 523, 211));
}

// Renders the widget into an image and stops at the first green pixel. It tells whether the lamp
// is visible at all, not how large it is or where.
bool previewShowsGreen(QWidget *preview)
{
    const QImage shot = preview->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (isGreen(qBlue(p), qGreen(p), qRed(p)))
                return true;
        }
    return false;
}

// The discs have radius height/8, so each covers about pi * (h/8)^2 pixels.
struct FrameCase
{
    const char *name;
    // Index into kFormats; the width and height below are the frame size expected for it.
    int format;
    int width;
    int height;
    bool redOn;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class TqovpaiFrameTest : public TqovpaiTest, public ::testing::WithParamInterface<FrameCase>
{
};

TEST_P(TqovpaiFrameTest, PreviewsAndDeliversFullSizeBgrFrameWithTheLitLamps)
{
    const FrameCase c = GetParam();
    bool stopped = false;
    cam->setStreamStoppedHandler([&](const QString &) { stopped = true; });
    // Set before playing, so the first frame delivered already shows the lamp in the state the
    // counts below expect.
    SimPanel(0).set("red-on", c.redOn);
    play(0, c.format);
    EXPECT_TRUE(waitUntil([&] { return previewShowsGreen(cam->pai1()); })) << "the preview never showed the lamp";

    const QImage frame = waitForFrame();
    ASSERT_FALSE(frame.isNull()) << "no frame within the deadline";
    EXPECT_EQ(frame.format(), QImage::Format_BGR888);
    EXPECT_EQ(frame.size(), QSize(c.width, c.height));
    // Rows are rounded up to a multiple of four bytes: 322 pixels take 966 bytes, (966 + 3) / 4
    // gives 242, and 242 * 4 is 968. For 640 pixels the 1920 bytes stay as they are.
    EXPECT_EQ(frame.bytesPerLine(), (c.width * 3 + 3) / 4 * 4);

    // For 480 rows the radius is 60 and the disc about 11310 pixels. The 15 % margin, here about
    // 1700 pixels, leaves room for edge pixels whose mixed colour falls on either side of the
    // threshold.
    const double disc = M_PI * std::pow(c.height / 8.0, 2);
    EXPECT_NEAR(countPixels(frame, isGreen), disc, disc * 0.15);
    if (c.redOn) {
        EXPECT_NEAR(countPixels(frame, isRed), disc, disc * 0.15);
    } else {
        // No tolerance here: with the lamp off, even a few red pixels would mean wrong colours.
        EXPECT_EQ(countPixels(frame, isRed), 0);
    }
    EXPECT_FALSE(stopped);
}

// The lambda turns each case's name into the test's suffix, so names must be unique and contain
// only characters GoogleTest accepts in test names.
INSTANTIATE_TEST_SUITE_P(Formats, TqovpaiFrameTest,
                         ::testing::Values(FrameCase{"Yuy2", kYuy2_640, 640, 480, false},
                                           FrameCase{"Yuy2OddWidthRedOn", kYuy2_322, 322, 240, true},
                                           FrameCase{"Nv12", kNv12_640, 640, 480, false},
                                           FrameCase{"MjpegRedOn", kMjpeg_1280, 1280, 720, true},
                                           FrameCase{"Mjpeg1080", kMjpeg_1920, 1920, 1080, false},
                                           FrameCase{"NoPixelAspectRatio", kNoAspect_800, 800, 600, true},
                                           FrameCase{"InterlacedRedOn", kInterlaced_720, 720, 576, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TqovpaiTest, RowsAreBlueGreenRedWithFourBytePadding)
{
    SimPanel(0).set("red-on", true);
    // The narrow format is chosen because its 966 bytes of pixels do not fill the row: two padding
    // bytes follow, and code that ignored them would shift each row against the one before.
    play(0, kYuy2_322);
    const QImage frame = waitForFrame();
    ASSERT_EQ(frame.size(), QSize(322, 240));
    ASSERT_EQ(frame.bytesPerLine(), 968);

    // Read the bytes directly: byte 0 of a pixel is blue, byte 2 is red.
    int greenAt1 = 0, redAt2 = 0, blueAt0 = 0;
    for (int y = 0; y < frame.height(); ++y) {
        const uchar *row = frame.constScanLine(y);
        for (int x = 0; x < frame.width(); ++x) {
            const uchar *px = row + 3 * x;
            // Each comparison adds 0 or 1. The limits 150 and 100 accept only strongly coloured
            // pixels.
            greenAt1 += px[1] > 150 && px[0] < 100 && px[2] < 100;
            redAt2 += px[2] > 150 && px[0] < 100 && px[1] < 100;
            blueAt0 += px[0] > 150 && px[1] < 100 && px[2] < 100;
        }
    }
    // Each disc has a radius of 30 here, about 2830 pixels, so 1000 is a generous lower bound.
    EXPECT_GT(greenAt1, 1000);
    EXPECT_GT(redAt2, 1000);
    // The panel has no blue lamp, so a hit here would mean that red and blue had changed places.
    EXPECT_EQ(blueAt0, 0);
}

TEST_F(TqovpaiTest, EarlierFramesKeepTheirPixels)
{
    play(0, kYuy2_640);
    const QImage before = waitForFrame();
    ASSERT_FALSE(before.isNull());
    // The baseline: red found in this image later can only have been written into it afterwards.
    ASSERT_EQ(countPixels(before, isRed), 0);

    SimPanel(0).set("red-on", true);
    QImage after;
    // Red in the newer image proves that the controller has taken in frames since the first was
    // handed out. Had the two shared pixel memory, the red lamp would now show in the earlier one
    // as well.
    ASSERT_TRUE(waitUntil([&] {
        cam->pai(after);
        return countPixels(after, isRed) > 0;
    })) << "the red lamp never showed";
    EXPECT_EQ(countPixels(before, isRed), 0) << "a frame handed out earlier was overwritten";
}

TEST_F(TqovpaiTest, PaiLeavesImageUntouchedUntilAFormatIsPlaying)
{
    EXPECT_TRUE(paiYieldsNothing()) << "before any device";

    QStringList names, formats;
    cam->getcamera(names);
    EXPECT_TRUE(paiYieldsNothing()) << "after listing devices";
    cam->getvidiosize(0, formats);
    // Gives a stream started by the binding alone time to betray itself before pai is asked again.
    processEventsFor(200ms);
    EXPECT_TRUE(paiYieldsNothing()) << "device bound, nothing playing";

    // A null image must stay null too, which waitForFrame relies on.
    QImage empty;
    cam->pai(empty);
    EXPECT_TRUE(empty.isNull());

    cam->selectandplay(kYuy2_640);
    EXPECT_FALSE(waitForFrame().isNull());
}

TEST_F(TqovpaiTest, ChoosingAnotherCameraStopsThePreviewUntilAFormatIsChosen)
{
    play(0, kYuy2_640);
    ASSERT_FALSE(waitForFrame().isNull());
    ASSERT_TRUE(waitUntil([&] { return previewShowsGreen(cam->pai1()); })) << "the preview never showed the lamp";

    QStringList formats;
    EXPECT_EQ(cam->getvidiosize(1, formats), kFormats.size());
    // Asked at once: the old camera's last frame has to be forgotten within getvidiosize, or it
    // would be taken for a picture of the new camera.
    EXPECT_TRUE(paiYieldsNothing());
    // Covers frames of the old stream that were still on their way when the camera was changed.
    processEventsFor(300ms);
    EXPECT_TRUE(paiYieldsNothing());
    EXPECT_FALSE(previewShowsGreen(cam->pai1()));

    // The new camera is already bound, so choosing a format is enough to start it.
    cam->selectandplay(kMjpeg_1280);
    EXPECT_EQ(waitForFrame().size(), QSize(1280, 720));
}

TEST_F(TqovpaiTest, ResizingThePanelRenegotiatesThePreviewWithoutStopping)
{
    bool stopped = false;
    cam->setStreamStoppedHandler([&](const QString &) { stopped = true; });
    play(0, kYuy2_640);
    ASSERT_TRUE(waitUntil([&] { return previewShowsGreen(cam->pai1()); }));

    // One small panel, one wide and low, one narrow and tall, so that each side becomes the
    // limiting one at some point.
    for (const QSize size : {QSize(120, 90), QSize(900, 200), QSize(30, 700)}) {
        SCOPED_TRACE(size.width());
        panel->resize(size);
        processEventsFor(250ms);
        EXPECT_EQ(cam->pai1()->size(), size);
        EXPECT_TRUE(waitUntil([&] { return previewShowsGreen(cam->pai1()); }));
        EXPECT_EQ(waitForFrame().size(), QSize(640, 480)) << "the measured frame must keep the camera's size";
    }
    EXPECT_FALSE(stopped);
}

TEST_F(TqovpaiTest, MinusOneKeepsTheDevicesOwnFormat)
{
    // With -1 no format is asked for, and the test cannot know which one the device will use. It
    // therefore only requires the frame's size to be among those listed.
    play(1, -1);
    const QImage frame = waitForFrame();
    ASSERT_FALSE(frame.isNull());
    // The leading space and the closing comma keep the numbers whole, so that 640 x 480 could not
    // match inside a longer number.
    const QString size = QStringLiteral(" %1 x %2,").arg(frame.width()).arg(frame.height());
    EXPECT_TRUE(kFormats.filter(size).size() > 0) << frame.width() << "x" << frame.height();
    EXPECT_GT(countPixels(frame, isGreen), 0);
}

TEST_F(TqovpaiTest, RefusesCameraIndexesThatNameNoPresentDevice)
{
    QStringList names;
    ASSERT_EQ(cam->getcamera(names), 2);
    // Unplugged after the listing, so index 1 is still within the list the caller holds while its
    // device has gone. Indexes 2 and -1 lie outside the list.
    SimPanel(1).set("connected", false);

    for (int cameranum : {1, 2, -1}) {
        SCOPED_TRACE(cameranum);
        QStringList formats{QStringLiteral("stale entry")};
        try {
            cam->getvidiosize(cameranum, formats);
            // Records the failure without leaving the test, so the checks below and the remaining
            // indexes still run.
            ADD_FAILURE() << "getvidiosize did not throw";
        } catch (const MediaError &e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
            // Only index 1 belongs to a listed camera, so only its message has a name to give.
            if (cameranum == 1) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains(kCamera2)) << e.what();
            }
        }
        // The caller's list is emptied even though the call threw, so no formats of another camera
        // remain on show.
        EXPECT_TRUE(formats.isEmpty());
        EXPECT_TRUE(cam->VideoMediaTypes().isEmpty());
        // Format 0 would be valid for any bound camera, so the exception can only come from there
        // being none.
        EXPECT_THROW(cam->selectandplay(0), MediaError) << "a device stayed bound";
        EXPECT_TRUE(paiYieldsNothing());
    }

    // The camera that is still there binds as before.
    QStringList formats;
    EXPECT_EQ(cam->getvidiosize(0, formats), kFormats.size());
}

TEST_F(TqovpaiTest, BadFormatIndexThrowsAndLeavesNothingPlaying)
{
    play(0, kYuy2_640);
    ASSERT_FALSE(waitForFrame().isNull());
    // 8 is one past the last format, and -2 is just below -1, which is a valid choice. Only the
    // first round finds a stream running; the later ones check that nothing comes back.
    for (int vidiosize : {8, 99, -2}) {
        SCOPED_TRACE(vidiosize);
        try {
            cam->selectandplay(vidiosize);
            ADD_FAILURE() << "selectandplay did not throw";
        } catch (const MediaError &e) {
            const QString text = QString::fromUtf8(e.what());
            // The message must give both the refused index and the number of formats. For index 8
            // one number meets both checks; 99 and -2 tell them apart.
            EXPECT_TRUE(text.contains(QString::number(vidiosize))) << e.what();
            EXPECT_TRUE(text.contains(QStringLiteral("8"))) << e.what();
        }
        EXPECT_TRUE(paiYieldsNothing());
    }
}

TEST_F(TqovpaiTest, StreamErrorForgetsTheFrameAndCallsTheHandler)
{
    QStringList messages;
    cam->setStreamStoppedHandler([&](const QString &message) { messages.append(message); });
    play(0, kYuy2_640);
    ASSERT_FALSE(waitForFrame().isNull());

    SimPanel(0).set("fail", true);
    // The frame and the message are waited for separately, because pai may run dry before the
    // handler has been called.
    ASSERT_TRUE(waitUntil([&] { return paiYieldsNothing(); })) << "frames still came after the error";
    ASSERT_TRUE(waitUntil([&] { return !messages.isEmpty(); })) << "the handler was not called";
    // One failure must give one message, or the user would be told of it repeatedly.
    EXPECT_EQ(messages.size(), 1);
    const QString prefix = QStringLiteral("摄像头“%1”停止工作：").arg(kCamera1);
    EXPECT_TRUE(messages.first().startsWith(prefix)) << messages.first().toStdString();
    // Something has to follow the fixed opening, namely the reason for the stop.
    EXPECT_GT(messages.first().size(), prefix.size());

    // The camera is well again, but only a new choice of format may restart the stream.
    SimPanel(0).set("fail", false);
    processEventsFor(300ms);
    EXPECT_TRUE(paiYieldsNothing()) << "a failed stream must stay stopped";
    EXPECT_FALSE(previewShowsGreen(cam->pai1()));
}

TEST_F(TqovpaiTest, StalledCameraGoesStaleAndResumes)
{
    bool stopped = false;
    cam->setStreamStoppedHandler([&](const QString &) { stopped = true; });
    // A short limit keeps the test quick. Once the newest frame is older than this, pai must
    // withhold it.
    cam->setStaleFrameLimitMs(300);
    play(0, kYuy2_640);
    ASSERT_FALSE(waitForFrame().isNull());

    // A stall sends no frames but raises no error, so age is the only sign that the last picture
    // is out of date.
    SimPanel(0).set("stall", true);
    EXPECT_TRUE(waitUntil([&] { return paiYieldsNothing(); }, 3s)) << "a stale frame was still handed out";

    SimPanel(0).set("stall", false);
    // Frames return without another selectandplay: unlike an error, a stall leaves the stream in
    // place.
    EXPECT_FALSE(waitForFrame().isNull()) << "frames did not come back after the stall";
    EXPECT_FALSE(stopped);
}

struct TeardownCase
{
    const char *name;
    // The panel takes its child widgets with it, the preview among them, while the controller is
    // still playing into it.
    bool panelFirst;
    // Runs the event loop after both objects are gone, so that anything still queued for them
    // would be delivered now.
    bool drainQueuedEvents;
};

void PrintTo(const TeardownCase &c, std::ostream *os) { *os << c.name; }

class TqovpaiTeardownTest : public TqovpaiTest, public ::testing::WithParamInterface<TeardownCase>
{
};

TEST_P(TqovpaiTeardownTest, DestroysSafelyWhilePlaying)
{
    const TeardownCase c = GetParam();
    // The handler may not run at any point of this test, neither while playing nor during
    // destruction.
    cam->setStreamStoppedHandler([](const QString &) { FAIL() << "handler called during teardown"; });
    play(0, kMjpeg_1280);
    ASSERT_FALSE(waitForFrame().isNull());
    if (c.panelFirst) {
        panel.reset();
        QImage frame;
        // With its panel gone the controller must still answer this call; whether it yields a
        // frame is left open.
        cam->pai(frame);
    }
    cam.reset();
    // Does nothing when the panel went first; otherwise this is where it is destroyed.
    panel.reset();
    if (c.drainQueuedEvents)
        processEventsFor(200ms);
    // Getting here without a crash is the result being tested.
    SUCCEED();
}

INSTANTIATE_TEST_SUITE_P(Orders, TqovpaiTeardownTest,
                         ::testing::Values(TeardownCase{"ControllerFirst", false, true},
                                           TeardownCase{"PanelFirst", true, true},
                                           TeardownCase{"PanelFirstNoEventLoop", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TqovpaiTest, RepeatedSwitchingKeepsDeliveringFrames)
{
    QStringList names, formats;
    ASSERT_EQ(cam->getcamera(names), 2);
    // Five formats against two cameras give ten different pairs, each visited five times in fifty
    // rounds. Round 7, for example, plays NV12 on the second camera.
    const int plan[] = {kYuy2_640, kMjpeg_1280, kNv12_640, kYuy2_322, -1};
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const int camera = i % 2;
        const int format = plan[i % 5];
        cam->getvidiosize(camera, formats);
        // Asking in only some of the rounds also exercises switches in which nothing touches the
        // controller between binding and playing.
        if (i % 3 == 0) {
            EXPECT_TRUE(paiYieldsNothing());
        }
        cam->selectandplay(format);
        const QImage frame = waitForFrame();
        ASSERT_FALSE(frame.isNull());
        // The size check would also catch a frame left over from the round before, as neighbouring
        // formats in the plan with known sizes mostly differ. With -1 there is no entry to compare
        // with.
        if (format >= 0) {
            EXPECT_TRUE(kFormats[format].contains(QStringLiteral(" %1 x %2,").arg(frame.width()).arg(frame.height())));
        }
    }
}

// Counts the frames that GStreamer's JPEG decoder and the preview's scaler
// hand on, and the frames that reach the preview's sink (where JPEG frames
// are decoded), in every pipeline of the process, through GStreamer's
// tracing hooks.
struct FrameCounter
{
    // GObject requires the parent instance to come first, since a pointer to this struct is also
    // used as a pointer to its parent.
    GstTracer parent;
};
struct FrameCounterClass
{
    GstTracerClass parent_class;
};
// Generates frame_counter_get_type and expects the two functions below under exactly these names.
// They are empty because the counting is done by a hook that countFrames registers.
G_DEFINE_TYPE(FrameCounter, frame_counter, GST_TYPE_TRACER)
void frame_counter_class_init(FrameCounterClass *) {}
void frame_counter_init(FrameCounter *) {}

// Atomic because the hook runs on GStreamer's streaming threads while the tests read and zero the
// counters. They cover the whole process, so a test zeroes them when its own measurement begins.
std::atomic<int> decodedFrames{0};
std::atomic<int> scaledFrames{0};
std::atomic<int> previewFrames{0};

const char *factoryName(GstObject *element)
{
    // A pad's parent need not be an element, hence the type check. The result is an empty string
    // rather than null, because callers pass it straight to g_str_equal.
    GstElementFactory *factory = element && GST_IS_ELEMENT(element) ? gst_element_get_factory(GST_ELEMENT(element))
                                                                     : nullptr;
    return factory ? GST_OBJECT_NAME(factory) : "";
}

// The frames offered to the grabber's branch and those the grabber received,
// each with the monotonic time it was offered (microseconds).
struct OfferedFrame
{
    // Held without a reference and only compared, never dereferenced. Buffers can be reused from a
    // pool, so the address identifies a frame only together with its timestamp.
    const GstBuffer *buffer;
    GstClockTime pts;
    gint64 at;
};
struct FrameTimes
{
    // Guards both lists: streaming threads append to them while the test clears and copies them.
    std::mutex mutex;
    std::vector<OfferedFrame> offered;
    std::vector<std::pair<const GstBuffer *, GstClockTime>> grabbed;
};
FrameTimes frameTimes;

const char *parentName(GstPad *pad)
{
    // A pad that is not linked has no peer, so null is accepted and gives an empty name that
    // matches nothing.
    GstObject *parent = pad ? GST_OBJECT_PARENT(pad) : nullptr;
    return parent ? GST_OBJECT_NAME(parent) : "";
}

// Called on the pushing thread before the buffer reaches the next pad, for each pipeline in the
// process. The parameters must match what the "pad-push-pre" hook passes, because G_CALLBACK
// removes the type check.
void countPush(GstTracer *, GstClockTime, GstPad *pad, GstBuffer *buffer)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstPad *peer = GST_PAD_PEER(pad);
    // Recorded on entry to the grabber's branch, before frames are dropped there. The two names
    // must match those of the controller's elements; otherwise the lists stay empty and the grab
    // test fails at its minimum of 60 offered frames.
    if (g_str_equal(parentName(peer), "grabqueue")) {
        std::lock_guard lock(frameTimes.mutex);
        frameTimes.offered.push_back({buffer, GST_BUFFER_PTS(buffer), g_get_monotonic_time()});
    } else if (g_str_equal(parentName(peer), "grabber")) {
        std::lock_guard lock(frameTimes.mutex);
        frameTimes.grabbed.emplace_back(buffer, GST_BUFFER_PTS(buffer));
    }
    // Here the sender matters: a frame leaving the decoder or the scaler is work that has been
    // done.
    const char *name = factoryName(GST_OBJECT_PARENT(pad));
    if (g_str_equal(name, "jpegdec"))
        ++decodedFrames;
    else if (g_str_equal(name, "videoconvertscale"))
        ++scaledFrames;
    // For the preview the receiver matters. Both its type and its name are checked, so that other
    // sinks are not counted.
    GstObject *receiver = peer ? GST_OBJECT_PARENT(peer) : nullptr;
    if (receiver && g_str_equal(factoryName(receiver), "appsink") && g_str_equal(GST_OBJECT_NAME(receiver), "preview"))
        ++previewFrames;
}

void countFrames()
{
    // The static local registers the hook once per process, however many tests call this. A second
    // registration would count each frame twice.
    static GstTracer *tracer = [] {
        auto *t = GST_TRACER(g_object_new(frame_counter_get_type(), nullptr));
        gst_tracing_register_hook(t, "pad-push-pre", G_CALLBACK(countPush));
        return t;
    }();
    Q_UNUSED(tracer);
}

struct HiddenCase
{
    const char *name;
    int format;
    bool minimise; // else the window goes to the tray (hidden)
};

void PrintTo(const HiddenCase &c, std::ostream *os) { *os << c.name; }

class TqovpaiHiddenTest : public TqovpaiTest, public ::testing::WithParamInterface<HiddenCase>
{
};

// While nobody can see the preview nothing is decoded, converted or scaled
// for it; monitoring goes on, and the picture is back once the window shows.
TEST_P(TqovpaiHiddenTest, HiddenPreviewDecodesAndScalesNothing)
{
    const HiddenCase c = GetParam();
    countFrames();
    play(0, c.format);
    // The preview must be running before it is hidden, or the zeros below would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return previewShowsGreen(cam->pai1()); }));
    ASSERT_GT(previewFrames.load(), 0) << "the counter sees no preview frames";

    // Two separate states: Qt still reports a minimised window as visible, so looking at
    // visibility alone would miss that case.
    if (c.minimise)
        panel->showMinimized();
    else
        panel->hide();
    processEventsFor(300ms); // frames already past the valve
    // Zeroed only after the pause, so that frames already past the point of being stopped do not
    // count.
    decodedFrames = 0;
    scaledFrames = 0;
    previewFrames = 0;
    const QImage measured = waitForFrame();
    // About 45 camera frames at 30 a second, enough for a preview that is still running to show up
    // in the counters.
    processEventsFor(1500ms);
    EXPECT_EQ(decodedFrames.load(), 0);
    EXPECT_EQ(scaledFrames.load(), 0);
    EXPECT_EQ(previewFrames.load(), 0);
    EXPECT_FALSE(measured.isNull()) << "monitoring stopped with the preview";
    // A fresh frame after the pause, with the lamp in it, shows that measuring went on while the
    // preview rested.
    EXPECT_GT(countPixels(waitForFrame(), isGreen), 1000);

    // Undoes both hiding and minimising, so one call serves all cases.
    panel->showNormal();
    EXPECT_TRUE(waitUntil([&] { return previewShowsGreen(cam->pai1()); }, 2s)) << "the picture did not come back";
    EXPECT_GT(previewFrames.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, TqovpaiHiddenTest,
                         ::testing::Values(HiddenCase{"MjpegInTheTray", kMjpeg_1920, false},
                                           HiddenCase{"MjpegMinimised", kMjpeg_1920, true},
                                           HiddenCase{"RawInTheTray", kYuy2_640, false}),
                         [](const auto &info) { return std::string(info.param.name); });

struct GrabCase
{
    const char *name;
    int format;
    int samplesPerSecond; // 0: whole picture
    int most;              // frames a second the grabber may receive
    int least;
};

void PrintTo(const GrabCase &c, std::ostream *os) { *os << c.name; }

class TqovpaiGrabTest : public TqovpaiTest, public ::testing::WithParamInterface<GrabCase>
{
};

// Of the camera's 30 frames a second the grabber receives only those the
// monitor uses: a few a second for the whole picture, so that the frame a
// step measures is never older than 200 ms, and the sampling rate for lamp
// regions, where each frame is read only within the regions.
TEST_P(TqovpaiGrabTest, GrabberReceivesOnlyTheFramesTheMonitorUses)
{
    const GrabCase c = GetParam();
    countFrames();
    // Atomic, like the flag below, because the sampling callback sets them on a streaming thread.
    std::atomic<int> samples{0};
    std::atomic<bool> wrongPart{false};
    const QRect area(100, 150, 60, 40);
    if (c.samplesPerSecond > 0) {
        // The first callback answers with the area to read for a given frame size, the second
        // receives the pixels of that area. The area is fixed here, so each sample can be checked
        // against it.
        cam->setLampSampling(
            c.samplesPerSecond, [&](QSize) { return area; },
            [&](const QImage &part, const QRect &where, QSize frame) {
                wrongPart = wrongPart || part.size() != area.size() || where != area || frame != QSize(640, 480);
                ++samples;
            });
    }
    play(0, c.format);
    ASSERT_FALSE(waitForFrame().isNull());
    // Lets the start-up phase pass, so that the three seconds below measure steady running.
    processEventsFor(300ms);
    {
        std::lock_guard lock(frameTimes.mutex);
        frameTimes.offered.clear();
        frameTimes.grabbed.clear();
    }
    samples = 0;
    processEventsFor(3s);
    std::vector<OfferedFrame> offered;
    std::vector<std::pair<const GstBuffer *, GstClockTime>> grabbed;
    {
        // Copies are taken under the lock because frames keep arriving; the evaluation then works
        // on lists that no longer change.
        std::lock_guard lock(frameTimes.mutex);
        offered = frameTimes.offered;
        grabbed = frameTimes.grabbed;
    }
    // Removes the callbacks before the assertions below, which may leave the function while the
    // callbacks still refer to its local variables.
    cam->setLampSampling(0, {}, {});

    // Three seconds at 30 frames would give 90; 60 leaves room for a busy machine.
    ASSERT_GE(offered.size(), 60u) << "the camera sends about 30 frames a second";
    // The limits are per second, measured over three seconds, with one frame's slack at the edges:
    // 11 to 28 frames for the whole picture, 26 to 34 for sampling at 10 a second.
    EXPECT_LE(int(grabbed.size()), 3 * c.most + 1);
    EXPECT_GE(int(grabbed.size()), 3 * c.least - 1);
    ASSERT_FALSE(grabbed.empty());
    if (c.samplesPerSecond == 0) {
        // A step's frame grows older than 200 ms only when the grabber let a
        // frame go by while its newest was already that old. Times are those
        // at the branch point, where the frames are let through or dropped.
        gint64 lastPassed = -1;
        int tooOld = 0;
        for (const OfferedFrame &frame : offered) {
            const bool passed = std::find(grabbed.begin(), grabbed.end(), std::pair(frame.buffer, frame.pts))
                                != grabbed.end();
            // Times are in microseconds. If a frame passed at 0 ms and those up to 198 ms were
            // dropped, all is well; dropping the next one at 231 ms counts as too old. Frames
            // before the first one that passed are not judged.
            if (!passed && lastPassed >= 0 && frame.at - lastPassed >= 200000)
                ++tooOld;
            if (passed)
                lastPassed = frame.at;
            if (std::pair(frame.buffer, frame.pts) == grabbed.back())
                break; // later frames may still be on their way to the grabber
        }
        EXPECT_EQ(tooOld, 0) << "a step's frame was older than 200 ms";
    } else {
        EXPECT_GE(samples.load(), 3 * c.least - 1);
        EXPECT_FALSE(wrongPart.load()) << "a sample was not the area asked for";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TqovpaiGrabTest,
                         ::testing::Values(GrabCase{"WholePictureRaw", kYuy2_640, 0, 9, 4},
                                           GrabCase{"WholePictureMjpeg", kMjpeg_1280, 0, 9, 4},
                                           GrabCase{"LampSamplingRaw", kYuy2_640, 10, 11, 9}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TqovpaiSetup, MissingElementIsNamedWithItsPackage)
{
    QWidget panel;
    // Stays empty if the constructor does not throw, and the text checks below then fail.
    std::string message;
    {
        const HiddenElement appsink("appsink");
        // Confirms that the element really is out of reach; otherwise the constructor would
        // succeed for the wrong reason.
        ASSERT_TRUE(appsink.hidden());
        try {
            Tqovpai cam(&panel, &panel);
        } catch (const MediaError &e) {
            message = e.what();
        }
    }

    const QString text = QString::fromStdString(message);
    EXPECT_TRUE(text.contains(QStringLiteral("“appsink”"))) << message;
    EXPECT_TRUE(text.contains(QStringLiteral("gstreamer1.0-plugins-base"))) << message;
    // A constructor that throws gets no destructor call, so it has to remove a preview it has
    // already placed in the caller's panel itself.
    EXPECT_TRUE(panel.findChildren<QWidget *>().isEmpty()) << "a preview widget was left behind";
}

// JPEG is decoded by the program itself: a machine without GStreamer's JPEG
// decoder lists, previews and measures every format, MJPEG included.
TEST_F(TqovpaiTest, MachineWithoutGStreamersJpegDecoderPlaysEveryFormat)
{
    const HiddenElement jpegdec("jpegdec");
    ASSERT_TRUE(jpegdec.hidden());
    // The fixture's controller was built while the decoder was still available, so it is replaced
    // by one built without it.
    cam.reset();
    cam = std::make_unique<Tqovpai>(panel.get(), panel.get());

    play(0, kYuy2_640);
    EXPECT_EQ(cam->VideoMediaTypes(), kFormats);
    EXPECT_TRUE(waitUntil([&] { return previewShowsGreen(cam->pai1()); }));
    EXPECT_EQ(waitForFrame().size(), QSize(640, 480));

    // Changes the format on the camera that is already bound, with no new getvidiosize in between.
    cam->selectandplay(kMjpeg_1920);
    EXPECT_TRUE(waitUntil([&] { return previewShowsGreen(cam->pai1()); }));
    EXPECT_EQ(waitForFrame().size(), QSize(1920, 1080));

    cam->selectandplay(kNoAspect_800);
    EXPECT_EQ(waitForFrame().size(), QSize(800, 600));
}

// The MJPEG preview is decoded at a reduced DCT scale straight into the
// picture the panel shows (1/4 of 1080p for a 400 x 300 panel), with neither
// GStreamer's decoder nor its scaler, and shows the lamps in the colours the
// monitor measures in the full decode.
TEST_F(TqovpaiTest, ScaledJpegPreviewShowsTheLampColoursOfTheFullDecode)
{
    countFrames();
    SimPanel(0).set("red-on", true);
    play(0, kMjpeg_1920);
    auto *preview = static_cast<qovdspack::PreviewWidget *>(cam->pai1());
    ASSERT_TRUE(waitUntil([&] { return previewShowsGreen(preview); }));
    decodedFrames = 0;
    scaledFrames = 0;
    previewFrames = 0;
    // Five preview frames prove that the picture is running, so the two zeros below mean unused
    // elements and not a standing stream.
    ASSERT_TRUE(waitUntil([&] { return previewFrames.load() >= 5; }));
    EXPECT_EQ(decodedFrames.load(), 0);
    EXPECT_EQ(scaledFrames.load(), 0);

    const QImage shown = preview->picture().convertToFormat(QImage::Format_BGR888);
    // 1920 / 4 by 1080 / 4. At 1/8 the picture would be 240 x 135, smaller than the panel.
    ASSERT_EQ(shown.size(), QSize(480, 270));
    const QImage full = waitForFrame();
    ASSERT_EQ(full.size(), QSize(1920, 1080));

    // Each lit lamp's size, and the mean colour of its middle (a square half
    // its radius wide around its centre), in both pictures.
    struct Lamp
    {
        int pixels = 0;
        double colour[3] = {0, 0, 0};
    };
    // Finds the lamp's pixels by colour, takes their mean position as the centre, and averages the
    // colour of a square around it. It reads three bytes per pixel in blue, green, red order, so
    // it needs BGR888 images.
    auto lampIn = [](const QImage &image, bool (*is)(int, int, int)) {
        Lamp lamp;
        double cx = 0, cy = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const uchar *px = image.constScanLine(y) + 3 * x;
                if (is(px[0], px[1], px[2])) {
                    ++lamp.pixels;
                    cx += x;
                    cy += y;
                }
            }
        // Without any matching pixel the divisions below would be by zero.
        if (lamp.pixels == 0)
            return lamp;
        // The radius follows from the area. In the 480 x 270 picture a disc has about 3578 pixels,
        // so the radius is 33.75 and half becomes 16, giving a 32 x 32 square well away from the
        // blended edge. The minimum of 1 keeps the square from being empty.
        const int half = std::max(1, int(std::sqrt(lamp.pixels / M_PI) / 2));
        const QRect middle(int(cx / lamp.pixels) - half, int(cy / lamp.pixels) - half, 2 * half, 2 * half);
        // QRect's bottom and right are the last row and column inside it, hence <=; the loops
        // visit exactly width times height pixels.
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                for (int c = 0; c < 3; ++c)
                    lamp.colour[c] += image.constScanLine(y)[3 * x + c];
        for (double &c : lamp.colour)
            c /= double(middle.width()) * middle.height();
        return lamp;
    };
    for (auto is : {&isGreen, &isRed}) {
        const Lamp small = lampIn(shown, is), large = lampIn(full, is);
        ASSERT_GT(small.pixels, 1000) << "the lamp is not lit in the preview";
        // A quarter of the size in both directions leaves a sixteenth of the pixels: 3578 * 16 is
        // about 57250, the disc's area in the full frame.
        EXPECT_NEAR(small.pixels * 16, large.pixels, large.pixels * 0.05) << "the lamp's size differs";
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(small.colour[c], large.colour[c], 3.0) << "channel " << c;
    }
}

struct OversizeCase
{
    const char *name;
    bool oversized; // the camera's JPEG frames twice as wide and high as its caps say
    QSize frame;
};

void PrintTo(const OversizeCase &c, std::ostream *os) { *os << c.name; }

class TqovpaiOversizeTest : public TqovpaiTest, public ::testing::WithParamInterface<OversizeCase>
{
};

// Caps that say 1280 x 720 over JPEG frames of 2560 x 1440: the grab, the
// lamp regions and the preview all go by the frame's own size, so the red
// lamp's region reads the red lamp and the preview is decoded small.
TEST_P(TqovpaiOversizeTest, EveryFrameIsMeasuredByItsOwnSize)
{
    const OversizeCase c = GetParam();
    SimPanel(0).set("red-on", true);
    SimPanel(0).set("oversized-jpeg", c.oversized);
    // Around the red lamp: a disc of radius height/8 at (0.7, 0.5) of the frame.
    const auto redLamp = [](QSize f) {
        // Scales with the frame. At 1280 x 720 it is 204 x 187 from (793, 266), which holds the
        // disc around (896, 360) with radius 90. In a 2560 x 1440 frame the disc begins near x =
        // 1612, so a region computed from the caps would miss it altogether.
        return QRect(int(f.width() * 0.62), int(f.height() * 0.37), int(f.width() * 0.16), int(f.height() * 0.26));
    };
    // Held by the streaming thread's callback too, which may outlive a failed assertion here.
    struct Sampled
    {
        std::mutex mutex;
        QSize frame;
        QRect area;
        // -1 means no sample yet; 0 would be a real count of a region without red.
        int red = -1;
    };
    const auto sampled = std::make_shared<Sampled>();
    cam->setLampSampling(10, redLamp, [sampled](const QImage &part, const QRect &where, QSize frame) {
        // Counted before taking the lock, so the test's polling is not held up by the work.
        const int count = countPixels(part, isRed);
        std::lock_guard lock(sampled->mutex);
        sampled->frame = frame;
        sampled->area = where;
        sampled->red = count;
    });
    play(0, kMjpeg_1280);

    const double disc = M_PI * std::pow(c.frame.height() / 8.0, 2);
    const QImage frame = waitForFrame();
    ASSERT_EQ(frame.size(), c.frame);
    EXPECT_NEAR(countPixels(frame, isRed), disc, disc * 0.15);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(sampled->mutex);
        return sampled->red >= 0;
    })) << "no lamp sample";
    {
        std::lock_guard lock(sampled->mutex);
        EXPECT_EQ(sampled->frame, c.frame);
        EXPECT_EQ(sampled->area, redLamp(c.frame));
        // The region encloses the whole disc, so the same area applies as for the full picture.
        EXPECT_NEAR(sampled->red, disc, disc * 0.15) << "the red lamp's region did not read the red lamp";
    }
    auto *preview = static_cast<qovdspack::PreviewWidget *>(cam->pai1());
    ASSERT_TRUE(waitUntil([&] { return previewShowsGreen(preview); }));
    // 1/2 of 1280 x 720 and 1/4 of 2560 x 1440 for the 400 x 300 panel.
    EXPECT_EQ(preview->picture().size(), QSize(640, 360));
}

INSTANTIATE_TEST_SUITE_P(Cameras, TqovpaiOversizeTest,
                         ::testing::Values(OversizeCase{"FramesAsTheCapsSay", false, QSize(1280, 720)},
                                           OversizeCase{"FramesLargerThanTheCaps", true, QSize(2560, 1440)}),
                         [](const auto &info) { return std::string(info.param.name); });

// A camera that needs 5 s to wake up simply works: choosing its format
// returns at once and the window goes on answering meanwhile.
TEST_F(TqovpaiTest, SlowStartingCameraWorksAndTheWindowAnswersMeanwhile)
{
    QStringList stops;
    cam->setStreamStoppedHandler([&](const QString &message) { stops.append(message); });
    // Set before playing, in milliseconds. It is as long as waitForFrame's default limit, hence
    // the longer one given below.
    SimPanel(0).setInt("start-delay", 5000);
    QStringList names, formats;
    cam->getcamera(names);
    cam->getvidiosize(0, formats);

    int ticks = 0;
    QTimer ticker;
    // Counts how often the event loop gets its turn. At 20 ms a tick, five seconds allow about
    // 250, so the 50 required below leave ample slack.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    cam->selectandplay(kYuy2_640);
    EXPECT_TRUE(paiYieldsNothing()) << "selectandplay waited for the first frame";

    const QImage frame = waitForFrame(12s);
    EXPECT_EQ(frame.size(), QSize(640, 480));
    EXPECT_GT(ticks, 50) << "the event loop stood still while the camera woke up";
    // A slow start must not be reported as a silent camera under the default start limit.
    EXPECT_TRUE(stops.isEmpty()) << stops.value(0).toStdString();
}

TEST_F(TqovpaiTest, CameraWithoutAFirstFrameInTimeIsReportedByName)
{
    QStringList stops;
    cam->setStreamStoppedHandler([&](const QString &message) { stops.append(message); });
    cam->setStartTimeoutMs(1000);
    // Stalled before playing, so not even a first frame arrives and only the start limit can end
    // the wait.
    SimPanel(1).set("stall", true);
    play(1, kYuy2_640);

    ASSERT_TRUE(waitUntil([&] { return !stops.isEmpty(); })) << "the silent camera was never reported";
    EXPECT_EQ(stops.size(), 1);
    EXPECT_TRUE(stops.first().contains(kCamera2)) << stops.first().toStdString();
    // This wording belongs to the missing first picture and tells this stop from one caused by a
    // stream error.
    EXPECT_TRUE(stops.first().contains(QStringLiteral("秒内没有收到画面"))) << stops.first().toStdString();
    // Frames could flow again now, but once the stop has been reported the stream may not revive
    // by itself.
    SimPanel(1).set("stall", false);
    processEventsFor(300ms);
    EXPECT_TRUE(paiYieldsNothing()) << "a stream reported as stopped must stay stopped";
}

} // namespace
