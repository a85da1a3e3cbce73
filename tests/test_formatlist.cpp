// The format list as the user sees it, computed from capability lists that
// real cameras report (gst-device-monitor-1.0 output quoted in public bug
// reports), written here as caps strings.
#include "qovdspack/FormatList.h"
#include "tests/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qovdspack;

namespace {

struct CapsCase
{
    // Becomes the last part of the test's name, so it must be unique among the rows, not empty,
    // and made of letters, digits and underscores; GoogleTest rejects anything else when it
    // registers the tests.
    const char *name;
    const char *caps;
    bool h264Decoder; // what the decoder check answers for video/x-h264
    std::vector<const char *> descriptions;
    // The rate and aspect ratio that the first entry puts into the source's filter.
    const char *firstFilter;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CapsCase. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const CapsCase &c, std::ostream *os) { *os << c.name; }

// The rows pin down how lists and ranges collapse into one entry per format and size, at one rate.
// { 2997/100, 25/1, 24/1, 15/1 } gives 29.97; an open range from 0/1 gives 30, one from 60/1 gives
// 60. A size range gives the common sizes inside it, then its maximum: 48 to 2048 by 32 to 2160
// yields 320 x 240 up to 1920 x 1080, then 2048 x 2160. A maximum that is itself a common size, as
// 1920 x 1080 for YVYU, is listed once. A missing aspect ratio becomes 1/1 in the filter.
const CapsCase kCases[] = {
    // A UVC webcam without pixel-aspect-ratio: YUY2 rates down to { 15/2, 5/1 },
    // MJPEG with a long rate list per size.
    {"WebcamWithoutAspectRatio",
     "video/x-raw, format=YUY2, width=1280, height=960, framerate={ (fraction)15/2, (fraction)5/1 };"
     "video/x-raw, format=YUY2, width=1600, height=896, framerate={ (fraction)15/2, (fraction)5/1 };"
     "video/x-raw, format=YUY2, width=1920, height=1080, framerate=5/1;"
     "image/jpeg, width=640, height=480, framerate={ (fraction)30/1, (fraction)24/1, (fraction)20/1, (fraction)15/1,"
     " (fraction)10/1, (fraction)15/2, (fraction)5/1 };"
     "image/jpeg, width=160, height=120, framerate={ (fraction)30/1, (fraction)24/1, (fraction)20/1, (fraction)15/1,"
     " (fraction)10/1, (fraction)15/2, (fraction)5/1 }",
     false,
     {"YUY2 1280 x 960, 7.5 fps", "YUY2 1600 x 896, 7.5 fps", "YUY2 1920 x 1080, 5 fps", "MJPEG 640 x 480, 30 fps",
      "MJPEG 160 x 120, 30 fps"},
     "video/x-raw, format=(string)YUY2, width=(int)1280, height=(int)960, framerate=(fraction)15/2, "
     "pixel-aspect-ratio=(fraction)1/1"},
    // A laptop camera that states NTSC's rate as 2997/100.
    {"NtscRateAsHundredths",
     "video/x-raw, format=(string)YUY2, width=(int)1280, height=(int)720, pixel-aspect-ratio=(fraction)1/1,"
     " interlace-mode=(string)progressive, colorimetry=(string)2:4:7:1, framerate=(fraction)10/1;"
     "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, pixel-aspect-ratio=(fraction)1/1,"
     " interlace-mode=(string)progressive, colorimetry=(string)2:4:7:1,"
     " framerate=(fraction){ 2997/100, 25/1, 24/1, 15/1 }",
     false,
     {"YUY2 1280 x 720, 10 fps", "YUY2 640 x 480, 29.97 fps"},
     nullptr},
    // The same webcam listed twice for one size: one entry, at the higher rate.
    {"SameSizeTwiceKeepsTheHighestRate",
     "video/x-raw, format=YUY2, width=640, height=480, framerate={ 15/1, 5/1 };"
     "video/x-raw, format=YUY2, width=640, height=480, framerate=30000/1001;"
     "video/x-raw, format=NV12, width=640, height=480, framerate=30/1",
     false,
     {"YUY2 640 x 480, 29.97 fps", "NV12 640 x 480, 30 fps"},
     "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction)30000/1001, "
     "pixel-aspect-ratio=(fraction)1/1"},
    // An analog capture stick: interlaced PAL frames.
    {"AnalogCaptureStickInterlaced",
     "video/x-raw, format=(string)YUY2, width=(int)720, height=(int)576, pixel-aspect-ratio=(fraction)12/11,"
     " interlace-mode=(string)interleaved, framerate=(fraction)25/1;"
     "video/x-raw, format=(string)YUY2, width=(int)720, height=(int)480, pixel-aspect-ratio=(fraction)10/11,"
     " interlace-mode=(string)mixed, framerate=(fraction)30000/1001",
     false,
     {"YUY2 720 x 576, 25 fps（隔行）", "YUY2 720 x 480, 29.97 fps（隔行）"},
     "video/x-raw, format=(string)YUY2, width=(int)720, height=(int)576, pixel-aspect-ratio=(fraction)12/11, "
     "interlace-mode=(string)interleaved, framerate=(fraction)25/1"},
    // An SDI capture card: the one-field-per-buffer form cannot be linked.
    {"SdiCardAlternateFieldsLeftOut",
     "video/x-raw, format=(string)I420, width=(int)[ 48, 2048 ], height=(int)[ 32, 2160 ],"
     " framerate=(fraction)[ 1/1, 5000000/83333 ];"
     "video/x-raw(format:Interlaced), format=(string)I420, width=(int)[ 48, 2048 ], height=(int)[ 32, 2160 ],"
     " framerate=(fraction)[ 1/1, 5000000/83333 ], interlace-mode=(string)alternate",
     false,
     {"I420 320 x 240, 60 fps", "I420 640 x 480, 60 fps", "I420 800 x 600, 60 fps", "I420 1280 x 720, 60 fps",
      "I420 1920 x 1080, 60 fps", "I420 2048 x 2160, 60 fps"},
     nullptr},
    // An ISP node with open rate ranges and stepped size ranges, and a
    // DMA-buffer variant that plain memory cannot take.
    {"OpenRangesAndDmaBuffers",
     "video/x-raw(memory:DMABuf), format=NV12, width=[ 320, 4096 ], height=[ 240, 3072 ],"
     " framerate=[ 0/1, 2147483647/1 ], pixel-aspect-ratio=1/1;"
     "video/x-raw, format=YUY2, width=[ 64, 16384, 2 ], height=[ 64, 16384, 2 ], framerate=[ 0/1, 2147483647/1 ];"
     "video/x-raw, format=YVYU, width=[ 1280, 1920 ], height=[ 720, 1080 ], framerate=[ 60/1, 2147483647/1 ]",
     false,
     {"YUY2 320 x 240, 30 fps", "YUY2 640 x 480, 30 fps", "YUY2 800 x 600, 30 fps", "YUY2 1280 x 720, 30 fps",
      "YUY2 1920 x 1080, 30 fps", "YUY2 16384 x 16384, 30 fps", "YVYU 1280 x 720, 60 fps", "YVYU 1920 x 1080, 60 fps"},
     "video/x-raw, format=(string)YUY2, width=(int)320, height=(int)240, framerate=(fraction)30/1, "
     "pixel-aspect-ratio=(fraction)1/1"},
    // A webcam that also offers H.264: listed only where a decoder plays it.
    {"H264LeftOutWithoutDecoder",
     "video/x-raw, format=YUY2, width=640, height=480, pixel-aspect-ratio=1/1, framerate={ 30/1, 15/1 };"
     "video/x-h264, stream-format=byte-stream, alignment=au, width=1920, height=1080, pixel-aspect-ratio=1/1,"
     " framerate={ 30/1, 24/1, 15/1 };"
     "image/jpeg, width=1920, height=1080, pixel-aspect-ratio=1/1, framerate={ 30/1, 24/1, 15/1 }",
     false,
     {"YUY2 640 x 480, 30 fps", "MJPEG 1920 x 1080, 30 fps"},
     nullptr},
    {"H264ListedWithDecoder",
     "video/x-raw, format=YUY2, width=640, height=480, pixel-aspect-ratio=1/1, framerate={ 30/1, 15/1 };"
     "video/x-h264, stream-format=byte-stream, alignment=au, width=1920, height=1080, pixel-aspect-ratio=1/1,"
     " framerate={ 30/1, 24/1, 15/1 };"
     "image/jpeg, width=1920, height=1080, pixel-aspect-ratio=1/1, framerate={ 30/1, 24/1, 15/1 }",
     true,
     {"YUY2 640 x 480, 30 fps", "H264 1920 x 1080, 30 fps", "MJPEG 1920 x 1080, 30 fps"},
     nullptr},
    // A camera on another system's memory, besides its plain form.
    {"GlMemoryLeftOut",
     "video/x-raw(memory:GLMemory), width=1280, height=720, format=UYVY,"
     " framerate={ (fraction)10000000/333333, (fraction)25/1, (fraction)5000000/333333 }, texture-target=rectangle;"
     "video/x-raw, width=640, height=480, format={ (string)UYVY, (string)YUY2, (string)NV12, (string)BGRA },"
     " framerate={ (fraction)5000000/333333, (fraction)10000000/333333 }",
     false,
     {"UYVY 640 x 480, 30 fps", "YUY2 640 x 480, 30 fps", "NV12 640 x 480, 30 fps", "BGRA 640 x 480, 30 fps"},
     nullptr},
    {"NoRateStated", "video/x-raw, format=NV21, width=640, height=480", false, {"NV21 640 x 480"},
     "video/x-raw, format=(string)NV21, width=(int)640, height=(int)480, pixel-aspect-ratio=(fraction)1/1"},
    {"AnyCapsListNothing", "ANY", false, {}, nullptr},
};

class FormatListTable : public ::testing::TestWithParam<CapsCase>
{
};

// Runs once for each row: parse the caps, list them with a decoder check that the row controls,
// then compare the descriptions in order, the form of each entry's filter and, where given, the
// first filter itself.
TEST_P(FormatListTable, ListsWhatTheDeviceCanDeliverAndThePipelineCanPlay)
{
    const CapsCase c = GetParam();
    gsthandles::CapsPtr caps{gst_caps_from_string(c.caps)};
    // Text that does not parse gives null, so a mistake in a row stops here, with the text shown,
    // before listFormats gets it. ANY does parse: it gives caps without structures, hence the
    // empty list expected for it.
    ASSERT_TRUE(caps) << c.caps;
    bool asked = false;
    // The decoder check is passed in, so the outcome depends on the row and not on the decoders
    // installed on the machine running the test.
    const auto entries = listFormats(caps.get(), [&](const GstStructure *s) {
        asked = true;
        // Says yes to H.264 alone. The MJPEG entries are expected even though the answer for
        // image/jpeg would be no, so listing them must not hang on this check.
        return c.h264Decoder && gst_structure_has_name(s, "video/x-h264");
    });
    QStringList descriptions;
    for (const FormatEntry &entry : entries) {
        descriptions.append(entry.description);
        // Fixed caps hold one structure with one value per field, so an entry selects a single
        // mode of the camera. A leftover range or a list such as { 30/1, 15/1 } fails here.
        EXPECT_TRUE(gst_caps_is_fixed(entry.caps.get())) << entry.description.toStdString();
        EXPECT_EQ(gst_caps_get_size(entry.caps.get()), 1u);
    }
    QStringList expected;
    for (const char *d : c.descriptions)
        expected.append(QString::fromUtf8(d));
    EXPECT_EQ(descriptions, expected);
    if (c.firstFilter) {
        // Calling front() on an empty vector is undefined, so the row must end here if nothing was
        // listed.
        ASSERT_FALSE(entries.empty());
        gsthandles::CapsPtr want{gst_caps_from_string(c.firstFilter)};
        // Compared as caps and not as text, so the order of the fields does not matter; a missing
        // or additional field, such as an aspect ratio, does.
        EXPECT_TRUE(gst_caps_is_equal(entries.front().caps.get(), want.get()))
            << gsthandles::CharPtr(gst_caps_to_string(entries.front().caps.get())).get();
    }
    // For the row without a decoder, the expected list would also come out if H.264 were ignored
    // altogether; this proves that the check was consulted.
    if (QString::fromUtf8(c.caps).contains(QStringLiteral("x-h264"))) {
        EXPECT_TRUE(asked) << "the decoder check decides on H.264";
    }
}

// ValuesIn copies the rows, and the lambda names each test after its row, so a failure ends in a
// name such as NoRateStated. Without it the rows would just be numbered.
INSTANTIATE_TEST_SUITE_P(RealCameras, FormatListTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// At most two decimals are expected, with trailing zeros dropped: 30000/1001 is 29.97003 and shows
// as 29.97, 15/2 as 7.5 and not 7.50, and 10000000/333333, which is 30.00003, as plain 30.
TEST(FormatList, RateTextShowsTheRateAsTheDeviceStatesIt)
{
    EXPECT_EQ(rateText(30, 1), QStringLiteral("30"));
    EXPECT_EQ(rateText(15, 2), QStringLiteral("7.5"));
    EXPECT_EQ(rateText(2997, 100), QStringLiteral("29.97"));
    EXPECT_EQ(rateText(30000, 1001), QStringLiteral("29.97"));
    EXPECT_EQ(rateText(10000000, 333333), QStringLiteral("30"));
}

} // namespace
