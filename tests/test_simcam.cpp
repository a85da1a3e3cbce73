// The simulated lamp-panel camera, driven through real GStreamer pipelines the
// way the camera controller and a real webcam would be.
#include "qovdspack/FrameConverter.h"
#include "gsthandles/GstHandles.h"
#include "monitor/LampCount.h"
#include "monitor/PictureWatch.h"
#include "qovImagemath/countcolor.h"
#include "qovImagemath/countlit.h"
#include "simcam/Panel.h"
#include "tests/support.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using gsthandles::CapsPtr;
using gsthandles::GstPtr;
using gsthandles::MessagePtr;
using gsthandles::SamplePtr;

// A running pipeline that ends in an appsink named "sink"; torn down to NULL
// before it is dropped.
class Pipeline
{
public:
    // Takes a gst-launch description, which must contain an appsink named "sink". gst_parse_launch
    // returns a floating reference, so it is sunk to make this object its owner. A parse error is
    // recorded as a test failure with its text, and the constructor goes on, since GStreamer may
    // report an error and still return a pipeline.
    explicit Pipeline(const std::string &description)
    {
        GError *error = nullptr;
        m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(description.c_str(), &error))));
        if (error) {
            ADD_FAILURE() << description << ": " << error->message;
            g_error_free(error);
        }
        // Looking an element up by name returns a new reference, as asking for the bus does; the
        // smart pointers take both over.
        m_sink.reset(GST_APP_SINK(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "sink")));
        m_bus.reset(gst_element_get_bus(m_pipeline.get()));
    }
    // The body runs before the members drop their references. GStreamer requires an element to be
    // in the NULL state when its last reference goes.
    ~Pipeline() { gst_element_set_state(m_pipeline.get(), GST_STATE_NULL); }

    // The change of state may still be under way when this returns, so callers compare the result
    // with FAILURE and not with SUCCESS.
    GstStateChangeReturn play() { return gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING); }
    GstElement *element() const { return m_pipeline.get(); }

    // Gives an empty pointer when the time runs out or the stream has ended. GStreamer counts in
    // nanoseconds: the default 5 s is 5000 ms times GST_MSECOND, or 5,000,000,000.
    SamplePtr pull(std::chrono::milliseconds timeout = 5s)
    {
        return SamplePtr(gst_app_sink_try_pull_sample(m_sink.get(), GstClockTime(timeout.count()) * GST_MSECOND));
    }

    // The pictures the element named "cam" made afresh.
    guint64 picturesMade() const
    {
        GstPtr<GstElement> camera(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "cam"));
        // g_object_get writes as many bytes as the property's type has, so the variable must be a
        // guint64. It stays 0 when the pipeline has no element named "cam".
        guint64 made = 0;
        if (camera)
            g_object_get(camera.get(), "pictures-made", &made, nullptr);
        return made;
    }

    // Messages of other kinds that come before the error are discarded while waiting. A timeout of
    // zero looks at what is already on the bus and returns at once.
    MessagePtr popError(std::chrono::milliseconds timeout)
    {
        return MessagePtr(gst_bus_timed_pop_filtered(m_bus.get(), GstClockTime(timeout.count()) * GST_MSECOND,
                                                     GST_MESSAGE_ERROR));
    }

private:
    GstPtr<GstElement> m_pipeline;
    GstPtr<GstAppSink> m_sink;
    GstPtr<GstBus> m_bus;
};

// Expects packed BGR, as SinkTail delivers it. The pixels are copied, so the image stays valid
// once the buffer is unmapped and the sample released. A buffer that cannot be mapped gives a null
// image.
QImage toImage(GstSample *sample)
{
    const GstStructure *s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0, height = 0;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    // GStreamer pads packed 24-bit rows to 4 bytes, as QImage does.
    const int stride = (width * 3 + 3) & ~3;
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return {};
    QImage image(width, height, QImage::Format_BGR888);
    // Copied row by row, because the buffer's rows may be longer than their pixels: at width 322 a
    // row has 966 bytes of pixels, and the next starts 968 bytes on.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), map.data + std::size_t(y) * stride, std::size_t(width) * 3);
    gst_buffer_unmap(buffer, &map);
    return image;
}

// Green must lead both other channels by more than 30, so greys never count however bright they
// are. The panel's lit green of 20, 230, 20 leads by 210, while its face of 40, 40, 40 leads by 0.
int greenPixels(const QImage &image)
{
    return countPixels(image, [](int b, int g, int r) { return g - r > 30 && g - b > 30; });
}

int redPixels(const QImage &image)
{
    return countPixels(image, [](int b, int g, int r) { return r - g > 30 && r - b > 30; });
}

// Pixels whose centre lies within the lamp's radius (height / 8).
int lampArea(int height)
{
    // 60 pixels at height 480 and 135 at height 1080.
    const int radius = int(std::lround(height / 8.0));
    // Walks the square around the centre and counts the offsets inside the circle, rim included. A
    // radius of 1 would give 5: the centre and its four neighbours.
    int n = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            n += dx * dx + dy * dy <= radius * radius;
    return n;
}

// A copy of the frame's bytes for comparing frames exactly; it outlives the sample. An empty
// string means the buffer could not be mapped.
std::string bytesOf(GstSample *sample)
{
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return {};
    std::string bytes(reinterpret_cast<const char *>(map.data), map.size);
    gst_buffer_unmap(buffer, &map);
    return bytes;
}

// The buffer's timestamp in whole milliseconds, rounded down: the second frame at 30 a second,
// 33,333,333 ns after the first, is 33 ms after it.
qint64 msOf(GstSample *sample)
{
    return qint64(GST_BUFFER_PTS(gst_sample_get_buffer(sample)) / GST_MSECOND);
}

// Converts to the BGR that toImage() reads. The sink keeps one frame and drops older ones, so a
// slow test sees the panel nearly as it is now instead of working through a queue. Tests that
// compare every frame with the one before use a sink without the dropping.
const char *const SinkTail = " ! videoconvert ! video/x-raw,format=BGR ! appsink name=sink max-buffers=1 drop=true";

// A panel's settings outlive the SimPanel object they were set through and are seen by every
// pipeline on that camera, so they are reset on both sides of a test.
struct SimcamTest : ::testing::Test
{
    void SetUp() override { SimPanel::resetAll(); }
    void TearDown() override { SimPanel::resetAll(); }
};

// The monitor is never started, so asking for its devices probes afresh and each call sees which
// panels are plugged in at that moment.
std::vector<GstPtr<GstDevice>> listCameras()
{
    GstPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    std::vector<GstPtr<GstDevice>> cameras;
    GList *devices = gst_device_monitor_get_devices(monitor.get());
    for (GList *item = devices; item; item = item->next) {
        // The list hands over a reference to each device. The smart pointer takes it, so devices
        // that are not kept are released at the end of the round, and g_list_free then has just
        // the list cells to free.
        GstPtr<GstDevice> device(GST_DEVICE(item->data));
        GstStructure *properties = gst_device_get_properties(device.get());
        // Webcams attached to the computer running the tests are listed as video sources too; the
        // device.api property leaves them out.
        if (properties && g_strcmp0(gst_structure_get_string(properties, "device.api"), "simcam") == 0)
            cameras.push_back(std::move(device));
        if (properties)
            gst_structure_free(properties);
    }
    g_list_free(devices);
    return cameras;
}

QString displayName(GstDevice *device)
{
    // The name comes as a string owned by the caller, so it is copied into a QString and freed.
    gchar *name = gst_device_get_display_name(device);
    QString result = QString::fromUtf8(name);
    g_free(name);
    return result;
}

} // namespace

TEST_F(SimcamTest, ProviderListsPluggedCamerasWithTheirModes)
{
    auto cameras = listCameras();
    ASSERT_EQ(cameras.size(), 2u);
    // In the order the device's caps give them. The dash stands for caps without a format field,
    // as JPEG has none.
    const char *expectedModes[] = {"video/x-raw YUY2 640x480",  "video/x-raw YUY2 322x240", "video/x-raw YUY2 1920x1080",
                                   "video/x-raw NV12 640x480",  "image/jpeg - 1280x720",    "image/jpeg - 1920x1080",
                                   "video/x-raw YUY2 800x600",  "video/x-raw YUY2 720x576"};
    for (int i = 0; i < 2; ++i) {
        GstDevice *device = cameras[std::size_t(i)].get();
        EXPECT_EQ(displayName(device), QStringLiteral("模拟灯板摄像头 %1").arg(i + 1));
        EXPECT_TRUE(gst_device_has_classes(device, "Video/Source"));
        GstStructure *properties = gst_device_get_properties(device);
        EXPECT_STREQ(gst_structure_get_string(properties, "device.path"), ("simcam:" + std::to_string(i)).c_str());
        EXPECT_TRUE(gst_structure_get_string(properties, "object.id"));
        gst_structure_free(properties);

        CapsPtr caps(gst_device_get_caps(device));
        ASSERT_EQ(gst_caps_get_size(caps.get()), std::size(expectedModes));
        for (guint m = 0; m < gst_caps_get_size(caps.get()); ++m) {
            const GstStructure *s = gst_caps_get_structure(caps.get(), m);
            int width = 0, height = 0, fpsN = 0, fpsD = 0;
            gst_structure_get_int(s, "width", &width);
            gst_structure_get_int(s, "height", &height);
            gst_structure_get_fraction(s, "framerate", &fpsN, &fpsD);
            const char *format = gst_structure_get_string(s, "format");
            const std::string mode = std::string(gst_structure_get_name(s)) + " " + (format ? format : "-") + " "
                                     + std::to_string(width) + "x" + std::to_string(height);
            EXPECT_EQ(mode, expectedModes[m]);
            // Compares the rate without dividing, so 30/1 and 60/2 would both count as 30. The
            // 576-line mode runs at 25, the others at 30.
            EXPECT_EQ(fpsN * 1, (height == 576 ? 25 : 30) * fpsD) << mode;
        }
    }
    // Copied into a std::string, because the text belongs to the structure freed right after.
    const std::string id0 = [&] {
        GstStructure *p = gst_device_get_properties(cameras[0].get());
        std::string id = gst_structure_get_string(p, "object.id");
        gst_structure_free(p);
        return id;
    }();

    // With the first camera unplugged the second moves to the front of the list but keeps its own
    // number in its name, and the element made from it must still open panel 1.
    SimPanel(0).set("connected", false);
    cameras = listCameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(displayName(cameras[0].get()), QStringLiteral("模拟灯板摄像头 2"));
    GstPtr<GstElement> element(GST_ELEMENT(gst_object_ref_sink(gst_device_create_element(cameras[0].get(), nullptr))));
    // Starts at -1, so a property that was never written cannot pass for a camera.
    int index = -1;
    g_object_get(element.get(), "device", &index, nullptr);
    EXPECT_EQ(index, 1);

    SimPanel(0).set("connected", true);
    cameras = listCameras();
    ASSERT_EQ(cameras.size(), 2u);
    GstStructure *p = gst_device_get_properties(cameras[0].get());
    EXPECT_EQ(gst_structure_get_string(p, "object.id"), id0) << "a camera keeps its identity across probes";
    gst_structure_free(p);
}

TEST_F(SimcamTest, EveryModeShowsTheLitLampsAfterConversion)
{
    struct Case
    {
        const char *caps;
        int width, height;
    };
    // Each text is pasted into the pipeline between the source and SinkTail, which is how the JPEG
    // cases bring their decoder along.
    const Case cases[] = {
        {"video/x-raw,format=YUY2,width=640,height=480", 640, 480},
        {"video/x-raw,format=YUY2,width=322,height=240", 322, 240},
        {"video/x-raw,format=YUY2,width=1920,height=1080", 1920, 1080},
        {"video/x-raw,format=NV12,width=640,height=480", 640, 480},
        {"image/jpeg,width=1280,height=720 ! jpegdec", 1280, 720},
        {"image/jpeg,width=1920,height=1080 ! jpegdec", 1920, 1080},
        {"video/x-raw,format=YUY2,width=800,height=600,pixel-aspect-ratio=1/1", 800, 600},
        {"video/x-raw,format=YUY2,width=720,height=576,interlace-mode=interleaved", 720, 576},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caps);
        // The round before left the red lamp on and the green one off; the first checks below
        // expect the panel's starting state, with green alone lit.
        SimPanel::resetAll();
        Pipeline pipeline(std::string("simcamsrc device=0 ! ") + c.caps + SinkTail);
        ASSERT_NE(pipeline.play(), GST_STATE_CHANGE_FAILURE);
        // Chroma subsampling and JPEG may blur the rim of a disc: allow a band
        // one pixel wide on either side of it. The unlit lamp and the face must
        // stay uncoloured.
        const int area = lampArea(c.height);
        // Two pixels of band times the circumference. At height 480 the radius is 60, giving 2 * 2
        // * pi * 60, cut to 753 pixels, against a disc of about 11,300.
        const int tolerance = int(2 * 2 * M_PI * std::lround(c.height / 8.0));

        SamplePtr sample = pipeline.pull();
        ASSERT_TRUE(sample);
        QImage frame = toImage(sample.get());
        ASSERT_EQ(frame.size(), QSize(c.width, c.height));
        EXPECT_NEAR(greenPixels(frame), area, tolerance);
        EXPECT_EQ(redPixels(frame), 0);

        SimPanel panel(0);
        panel.set("red-on", true);
        panel.set("green-on", false);
        // Frames made before the lamps were switched may still arrive, so frames are pulled until
        // red shows. The predicate stores the frame it accepted, and the checks after it count in
        // that same frame.
        ASSERT_TRUE(waitUntil([&] {
            sample = pipeline.pull();
            return sample && redPixels(frame = toImage(sample.get())) > 0;
        }));
        EXPECT_NEAR(redPixels(frame), area, tolerance);
        EXPECT_EQ(greenPixels(frame), 0);
    }
}

// What the program measures: the camera's own frames through its converter.
// The simulated camera's MJPEG is full-range BT.601 as JFIF says, its raw
// modes BT.601 studio range as USB cameras send them; both give the panel's
// colours.
TEST_F(SimcamTest, MjpegAndYuy2ShowThePanelsColours)
{
    struct Colour
    {
        double r, g, b;
    };
    // Averages a square of 2 * half pixels a side, so for half = 40 it covers 6400 pixels, which
    // is 4 * 40 * 40. The square must lie wholly inside the frame, and the bytes are read in the
    // order blue, green, red.
    auto meanAround = [](const QImage &frame, QPoint centre, int half) {
        Colour mean{0, 0, 0};
        for (int y = centre.y() - half; y < centre.y() + half; ++y)
            for (int x = centre.x() - half; x < centre.x() + half; ++x) {
                const uchar *px = frame.constScanLine(y) + 3 * x;
                mean.b += px[0];
                mean.g += px[1];
                mean.r += px[2];
            }
        const double n = 4.0 * half * half;
        return Colour{mean.r / n, mean.g / n, mean.b / n};
    };
    // Green is lit from the start, so both lamps can be measured in a single frame.
    SimPanel(0).set("red-on", true);
    for (const char *caps : {"video/x-raw,format=YUY2,width=1920,height=1080", "image/jpeg,width=1920,height=1080"}) {
        SCOPED_TRACE(caps);
        // No videoconvert or jpegdec here: the camera's own format goes to the sink, so the
        // colours measured are those FrameConverter produces.
        Pipeline pipeline(std::string("simcamsrc device=0 ! ") + caps + " ! appsink name=sink max-buffers=1 drop=true");
        ASSERT_NE(pipeline.play(), GST_STATE_CHANGE_FAILURE);
        SamplePtr sample = pipeline.pull();
        ASSERT_TRUE(sample);
        qovdspack::FrameConverter converter;
        QImage frame;
        QString why;
        ASSERT_TRUE(converter.toBgr(sample.get(), frame, &why)) << qPrintable(why);
        // The first two spots are the lamp centres, at 0.3 and 0.7 of the 1920 columns and half
        // the height. A lamp's radius is 135 there, and the corners of the measured square lie
        // about 57 pixels from its centre, so the blurred rim stays out of the mean. The third
        // spot is bare panel face.
        const struct
        {
            QPoint centre;
            Colour expected; // the panel's colours in simcam/LampFrame.cpp
        } spots[] = {
            {QPoint(576, 540), {20, 230, 20}}, {QPoint(1344, 540), {230, 20, 20}}, {QPoint(100, 100), {40, 40, 40}}};
        for (const auto &spot : spots) {
            const Colour seen = meanAround(frame, spot.centre, 40);
            EXPECT_NEAR(seen.r, spot.expected.r, 3.0) << spot.centre.x();
            EXPECT_NEAR(seen.g, spot.expected.g, 3.0) << spot.centre.x();
            EXPECT_NEAR(seen.b, spot.expected.b, 3.0) << spot.centre.x();
        }
    }
}

TEST_F(SimcamTest, FailureAndUnplugStopTheStreamWithAnError)
{
    struct Case
    {
        const char *property;
        bool value;
    };
    // The two faults are set with opposite values: failing is switched on, being connected is
    // switched off.
    for (const Case c : {Case{"fail", true}, Case{"connected", false}}) {
        SCOPED_TRACE(c.property);
        SimPanel::resetAll();
        const std::string description = std::string("simcamsrc device=1 ! video/x-raw,width=640,height=480,format=YUY2")
                                        + SinkTail;
        {
            // In a block of its own, so that this pipeline is stopped and gone before another one
            // opens the same camera.
            Pipeline running(description);
            ASSERT_NE(running.play(), GST_STATE_CHANGE_FAILURE);
            // A frame must have come through first; otherwise the error could stem from starting
            // up and not from a running stream.
            ASSERT_TRUE(running.pull());
            SimPanel(1).set(c.property, c.value);
            MessagePtr error = running.popError(5s);
            ASSERT_TRUE(error);
            GError *gerror = nullptr;
            gst_message_parse_error(error.get(), &gerror, nullptr);
            EXPECT_EQ(gerror->domain, GST_RESOURCE_ERROR);
            // Cameras are numbered from 1 in their names, so device 1 is camera 2.
            EXPECT_TRUE(QString::fromUtf8(gerror->message).contains(QStringLiteral("模拟灯板摄像头 2")))
                << gerror->message;
            g_error_free(gerror);
        }
        Pipeline fresh(description);
        // The fault is still set, so a new pipeline must already fail when it is started, and must
        // also post the reason on its bus.
        EXPECT_EQ(fresh.play(), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(fresh.popError(5s));

        Pipeline otherCamera(std::string("simcamsrc device=0 ! video/x-raw,width=640,height=480,format=YUY2") + SinkTail);
        ASSERT_NE(otherCamera.play(), GST_STATE_CHANGE_FAILURE);
        EXPECT_TRUE(otherCamera.pull()) << "the other camera is not affected";
    }
}

TEST_F(SimcamTest, StallHoldsFramesSilentlyUntilClearedAndStillStopsPromptly)
{
    Pipeline pipeline(std::string("simcamsrc ! video/x-raw,width=322,height=240") + SinkTail);
    ASSERT_NE(pipeline.play(), GST_STATE_CHANGE_FAILURE);
    SamplePtr first = pipeline.pull();
    SamplePtr second = pipeline.pull();
    ASSERT_TRUE(first && second);
    // 33,333,333 ns, compared exactly.
    EXPECT_EQ(GST_BUFFER_PTS(gst_sample_get_buffer(second.get())) - GST_BUFFER_PTS(gst_sample_get_buffer(first.get())),
              GST_SECOND / 30)
        << "frames follow each other at the negotiated rate";

    SimPanel panel(0);
    panel.set("stall", true);
    pipeline.pull(200ms); // a frame may already be on its way
    // 600 ms is the time of 18 frames at 30 a second, so a stream that still ran would have
    // delivered one.
    EXPECT_FALSE(pipeline.pull(600ms));
    // Waits no time at all: a stall must look like silence, with no error on the bus.
    EXPECT_FALSE(pipeline.popError(0ms));

    panel.set("stall", false);
    EXPECT_TRUE(pipeline.pull(2s));

    panel.set("stall", true);
    pipeline.pull(200ms);
    // Stopped from another thread, so that this one can give up after five seconds if the source
    // does not let go. A future from std::async waits for its thread when it is destroyed, so
    // returning from the test with the stop still hanging would hang as well.
    auto stopped = std::async(std::launch::async, [&] {
        return gst_element_set_state(pipeline.element(), GST_STATE_NULL);
    });
    const bool prompt = stopped.wait_for(5s) == std::future_status::ready;
    panel.set("stall", false); // lets a hung shutdown finish, so a failure is reported rather than hanging
    ASSERT_TRUE(prompt) << "a stalled camera blocks shutdown";
    EXPECT_EQ(stopped.get(), GST_STATE_CHANGE_SUCCESS);
}

// The stack light as the monitor reads it: each lamp's region under its own
// colour's rule, lit when that colour covers more than a tenth of it. Each
// lamp lit alone, plain and over-exposed, through raw YUY2 and through MJPEG.
TEST_F(SimcamTest, StackLightShowsEachLampLitAloneInItsOwnRegion)
{
    // This array, the property names below and the index given to stackLampRegion() must keep the
    // same order, as a single index i is used for all three.
    const LampColour colours[] = {LampColour::Red, LampColour::Amber, LampColour::Green, LampColour::Blue,
                                  LampColour::White};
    const char *const onProperty[] = {"red-on", "amber-on", "green-on", "blue-on", "white-on"};
    SimPanel panel(0);
    panel.setText("layout", "stack");
    for (const char *caps :
         {"video/x-raw,format=YUY2,width=640,height=480", "image/jpeg,width=1280,height=720 ! jpegdec"}) {
        Pipeline pipeline(std::string("simcamsrc device=0 ! ") + caps + SinkTail);
        ASSERT_NE(pipeline.play(), GST_STATE_CHANGE_FAILURE);
        for (bool overexposed : {false, true}) {
            // The round with -1 lights no lamp, as no index equals it, and every region must then
            // read as unlit.
            for (int lit = -1; lit < 5; ++lit) {
                SCOPED_TRACE(std::string(caps) + (overexposed ? ", over-exposed" : ", plain") + ", lamp lit: "
                             + (lit < 0 ? "none" : onProperty[lit]));
                panel.set("overexposed", overexposed);
                for (int i = 0; i < 5; ++i)
                    panel.set(onProperty[i], i == lit);
                // Zeroed, so that the failure message has defined figures even when no frame ever
                // came.
                std::array<int, 5> counts{}, areas{};
                // One and the same frame must show all five regions right. Frames from before the
                // switch, or from between two of the settings, are passed over by waiting.
                const bool shown = waitUntil([&] {
                    SamplePtr sample = pipeline.pull();
                    if (!sample)
                        return false;
                    const QImage frame = toImage(sample.get());
                    bool expected = true;
                    for (int i = 0; i < 5; ++i) {
                        const QRect region = lampcount::toPixels(stackLampRegion(i), frame.size());
                        areas[i] = region.width() * region.height();
                        counts[i] = countlit(colours[i], frame, region);
                        // More than a tenth, in whole numbers: of 1000 pixels 101 are enough and
                        // 100 are not. The counting comes before this line and the loop is not
                        // left early, so a failure reports all five regions.
                        expected = expected && (counts[i] * 10 > areas[i]) == (i == lit);
                    }
                    return expected;
                });
                EXPECT_TRUE(shown) << "lit pixels per lamp region, red to white: " << counts[0] << "/" << areas[0]
                                   << " " << counts[1] << "/" << areas[1] << " " << counts[2] << "/" << areas[2]
                                   << " " << counts[3] << "/" << areas[3] << " " << counts[4] << "/" << areas[4];
            }
        }
    }
}

// What befalls a camera on a shop floor, each as its frames show it, through
// raw YUY2 and through MJPEG.
TEST_F(SimcamTest, EachMishapShowsInTheFrames)
{
    // The mean column of the lit green lamp's pixels.
    auto greenCentre = [](const QImage &frame) {
        double sum = 0, n = 0;
        for (int y = 0; y < frame.height(); ++y) {
            const uchar *px = frame.constScanLine(y);
            for (int x = 0; x < frame.width(); ++x, px += 3)
                if (px[1] - px[2] > 30 && px[1] - px[0] > 30)
                    sum += x, n += 1;
        }
        // -1 cannot be a column, so it marks a frame without any green; the test asserts on this
        // before using the starting position.
        return n > 0 ? sum / n : -1.0;
    };
    auto describe = [](const QImage &frame) {
        const PictureWatch::Figures f = PictureWatch::figures(frame);
        return "luma " + std::to_string(f.meanLuma) + " spread " + std::to_string(f.lumaSpread) + " clipped "
               + std::to_string(f.clippedShare) + " chroma " + std::to_string(f.meanChroma);
    };
    struct Case
    {
        const char *property;
        // Used for shift-x alone; the other properties are switches and are set to true.
        double value;
        // Whether the frame shows it, given the green lamp's centre before.
        std::function<bool(const QImage &frame, double greenBefore)> shows;
    };
    const Case cases[] = {
        {"covered", 1,
         [](const QImage &frame, double) {
             const PictureWatch::Figures f = PictureWatch::figures(frame);
             return f.meanLuma < 12 && f.lumaSpread < 4 && f.brightShare == 0;
         }},
        {"shift-x", 0.05,
         [&](const QImage &frame, double greenBefore) {
             // Right by a twentieth of the width, give or take 0.3 percent of it: at 640 columns
             // that is 32 pixels, within 1.92. A frame without green gives -1 for the centre and
             // so does not pass.
             return std::abs(greenCentre(frame) - greenBefore - 0.05 * frame.width()) < 0.003 * frame.width();
         }},
        {"colourless", 1,
         [](const QImage &frame, double) {
             for (int y = 0; y < frame.height(); ++y) {
                 const uchar *px = frame.constScanLine(y);
                 // A difference of 1 between a pixel's channels is let through as rounding; more
                 // than that counts as colour.
                 for (int x = 0; x < frame.width(); ++x, px += 3)
                     if (std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]}) > 1)
                         return false;
             }
             return true;
         }},
        {"washed-out", 1,
         [](const QImage &frame, double) {
             // The green lamp is still on, yet nearly the whole frame is clipped and no pixel is
             // green by the margin of 30.
             return PictureWatch::figures(frame).clippedShare > 0.9 && countcolor(1, 30, frame) == 0;
         }},
    };
    for (const char *caps :
         {"video/x-raw,format=YUY2,width=640,height=480", "image/jpeg,width=1280,height=720 ! jpegdec"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(caps) + ", " + c.property);
            SimPanel::resetAll();
            Pipeline pipeline(std::string("simcamsrc device=0 ! ") + caps + SinkTail);
            ASSERT_NE(pipeline.play(), GST_STATE_CHANGE_FAILURE);
            SamplePtr sample = pipeline.pull();
            ASSERT_TRUE(sample);
            QImage frame = toImage(sample.get());
            // Measured before the mishap is set, as the shift is judged against it.
            const double greenBefore = greenCentre(frame);
            ASSERT_GT(greenBefore, 0);
            if (c.property == std::string("shift-x"))
                SimPanel(0).setDouble(c.property, c.value);
            else
                SimPanel(0).set(c.property, true);
            // The predicate leaves the frame it looked at last in the outer variable, so a failure
            // describes that one.
            EXPECT_TRUE(waitUntil([&] {
                sample = pipeline.pull();
                return sample && c.shows(frame = toImage(sample.get()), greenBefore);
            })) << describe(frame) << ", green lamp's centre from " << greenBefore << " to " << greenCentre(frame);
        }
    }
}

// A picture that does not change still differs frame to frame, as a real
// sensor's does, from only a handful of pictures made; without noise every
// frame is the same picture, made once.
TEST_F(SimcamTest, NoiseMakesEveryFrameDifferFromAFewPictures)
{
    for (const char *caps : {"video/x-raw,format=YUY2,width=640,height=480", "image/jpeg,width=1920,height=1080"}) {
        for (const bool noise : {true, false}) {
            SCOPED_TRACE(std::string(caps) + (noise ? ", noise" : ", no noise"));
            SimPanel::resetAll();
            SimPanel(0).set("noise", noise);
            // The source is named so that picturesMade() can find it, and the sink drops nothing,
            // because a lost frame would break the comparison of each frame with its neighbour.
            Pipeline pipeline(std::string("simcamsrc name=cam device=0 ! ") + caps + " ! appsink name=sink");
            ASSERT_NE(pipeline.play(), GST_STATE_CHANGE_FAILURE);
            SamplePtr sample = pipeline.pull();
            ASSERT_TRUE(sample);
            std::string previous = bytesOf(sample.get());
            int changes = 0;
            // Three times as many frames as there are variants, so most of them must reuse a
            // picture made earlier.
            const int frames = 3 * simcam::NoiseVariants;
            for (int i = 0; i < frames; ++i) {
                ASSERT_TRUE(sample = pipeline.pull());
                std::string bytes = bytesOf(sample.get());
                changes += bytes != previous;
                previous = std::move(bytes);
            }
            // With noise, each frame must differ from the one just before it, though not from all
            // earlier ones; without it, none may differ.
            EXPECT_EQ(changes, noise ? frames : 0);
            EXPECT_EQ(pipeline.picturesMade(), noise ? guint64(simcam::NoiseVariants) : 1u);
        }
    }
}

// Sensor noise moves no pixel across countcolor's margin: each lamp's count
// is the same with noise as without, frame after frame.
TEST_F(SimcamTest, NoiseLeavesLampCountsAlone)
{
    SimPanel panel(0);
    panel.set("red-on", true);
    for (const char *caps :
         {"video/x-raw,format=YUY2,width=640,height=480", "image/jpeg,width=1920,height=1080 ! jpegdec"}) {
        SCOPED_TRACE(caps);
        // Has to be set again each round, since the round before leaves noise switched on.
        panel.set("noise", false);
        Pipeline pipeline(std::string("simcamsrc device=0 ! ") + caps + " ! videoconvert ! video/x-raw,format=BGR "
                                                                        "! appsink name=sink");
        ASSERT_NE(pipeline.play(), GST_STATE_CHANGE_FAILURE);
        SamplePtr sample = pipeline.pull();
        ASSERT_TRUE(sample);
        const QImage plain = toImage(sample.get());
        // Taken from a frame without noise: index 0 counts red and 1 counts green, both with a
        // margin of 30. Neither may be zero, or equal counts would prove nothing.
        const int red = countcolor(0, 30, plain), green = countcolor(1, 30, plain);
        ASSERT_GT(red, 0);
        ASSERT_GT(green, 0);
        panel.set("noise", true);
        std::string previous = bytesOf(sample.get());
        // The count goes up inside the loop, and just for a frame that differs from the one before
        // it, so leftover frames without noise are not taken for noisy ones.
        for (int noisy = 0; noisy < simcam::NoiseVariants;) {
            ASSERT_TRUE(sample = pipeline.pull());
            std::string bytes = bytesOf(sample.get());
            if (bytes == previous)
                continue; // a frame made before noise was switched on
            previous = std::move(bytes);
            ++noisy;
            const QImage frame = toImage(sample.get());
            EXPECT_EQ(countcolor(0, 30, frame), red);
            EXPECT_EQ(countcolor(1, 30, frame), green);
        }
    }
}

// A still camera sends the very frame it sent when still was set, noise and
// all, whatever the lamps do; cleared, it shows the lamps again.
TEST_F(SimcamTest, StillSendsTheSameFrameWhateverTheLampsDo)
{
    Pipeline pipeline("simcamsrc device=0 ! image/jpeg,width=1280,height=720 ! appsink name=sink");
    ASSERT_NE(pipeline.play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(pipeline.pull());
    SimPanel panel(0);
    panel.set("still", true);
    SamplePtr sample = pipeline.pull();
    std::string frozen;
    // Noise makes successive frames differ, so two equal ones in a row show that the setting has
    // taken hold, and that frame becomes the one to compare with. A missing or unreadable frame is
    // an empty string and is not accepted.
    ASSERT_TRUE(waitUntil([&] {
        std::string before = sample ? bytesOf(sample.get()) : std::string();
        sample = pipeline.pull();
        frozen = sample ? bytesOf(sample.get()) : std::string();
        return !frozen.empty() && frozen == before;
    }));
    panel.set("red-on", true);
    panel.set("green-on", false);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(sample = pipeline.pull());
        EXPECT_EQ(bytesOf(sample.get()), frozen) << "frame " << i;
    }
    panel.set("still", false);
    qovdspack::FrameConverter converter;
    QImage frame;
    QString why;
    // This sink does not drop frames, so some frozen ones may still be queued; they are pulled and
    // passed over until red shows.
    EXPECT_TRUE(waitUntil([&] {
        sample = pipeline.pull();
        return sample && converter.toBgr(sample.get(), frame, &why) && redPixels(frame) > 0;
    }));
}

// The program's own picture watch, fed thumbnails of real 1080p MJPEG frames
// at the stream's own times, names each mishap and nothing on the plain,
// noisy panel.
TEST_F(SimcamTest, PictureWatchNamesEachMishap)
{
    using Reason = PictureWatch::Reason;
    struct Case
    {
        const char *property; // nullptr: the plain panel
        double value;
        Reason expected;
    };
    const Case cases[] = {
        {nullptr, 0, Reason::None},          {"covered", 1, Reason::Covered},
        {"shift-x", 0.05, Reason::Moved},    {"washed-out", 1, Reason::WashedOut},
        {"colourless", 1, Reason::Colourless}, {"still", 1, Reason::Frozen},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.property ? c.property : "plain");
        SimPanel::resetAll();
        Pipeline pipeline("simcamsrc device=0 ! image/jpeg,width=1920,height=1080 ! appsink name=sink max-buffers=1 "
                          "drop=true");
        ASSERT_NE(pipeline.play(), GST_STATE_CHANGE_FAILURE);
        qovdspack::FrameConverter converter;
        QImage frame, thumb;
        QString why;
        qint64 ms = 0;
        // Pulls one frame and updates the thumbnail and its time together, so the watch never gets
        // a picture with another frame's time. On failure it returns false and leaves both as they
        // were.
        auto next = [&] {
            SamplePtr sample = pipeline.pull();
            if (!sample || !converter.toBgr(sample.get(), frame, &why))
                return false;
            thumb = PictureWatch::thumbnail(frame);
            ms = msOf(sample.get());
            return true;
        };
        ASSERT_TRUE(next());
        PictureWatch watch;
        // The reference comes from the healthy panel, before the mishap is set; the mishap is then
        // judged against it. None from reference() means the picture was accepted as one.
        watch.takeReference(thumb, ms);
        ASSERT_EQ(watch.reference(), Reason::None);
        const qint64 since = ms;
        // The plain case has a null property, so the pointer is tested before it is compared as a
        // string.
        if (c.property && c.property == std::string("shift-x"))
            SimPanel(0).setDouble(c.property, c.value);
        else if (c.property)
            SimPanel(0).set(c.property, true);
        Reason seen = Reason::None;
        // The plain panel is watched for 4000 ms by the stream's own timestamps, about 120 frames
        // at 30 a second. The loop ends early at the first reason named, which then fails the
        // comparison below.
        if (c.expected == Reason::None) {
            // Longer than a freeze takes to show.
            while (ms - since < 4000 && seen == Reason::None) {
                ASSERT_TRUE(next());
                seen = watch.look(thumb, ms);
            }
        } else {
            // Waits for the expected reason and passes over others seen on the way. The result of
            // the wait is not needed, since the last reason stays in seen and is compared below.
            waitUntil([&] { return next() && (seen = watch.look(thumb, ms)) == c.expected; }, 10s);
        }
        // Worked out from the last thumbnail looked at, to go with the failure message.
        const PictureWatch::Figures f = PictureWatch::figures(thumb);
        EXPECT_EQ(seen, c.expected) << "seen " << qPrintable(PictureWatch::reasonName(seen)) << "; luma "
                                    << f.meanLuma << " spread " << f.lumaSpread << " bright " << f.brightShare
                                    << " clipped " << f.clippedShare << " coloured " << f.colouredShare
                                    << " chroma " << f.meanChroma << " shift " << watch.shift().x() << " match "
                                    << watch.matchStrength();
    }
}
