// An IP camera's RTSP stream as a frame source, against a real RTSP server on
// loopback that serves the simulated camera as H.264: the lamps read through
// the stream, the login, a camera that goes and comes back, UDP when TCP is
// refused, and an address's login and other secrets kept out of every text.
#include "gsthandles/GstHandles.h"
#include "monitor/CameraAddress.h"
#include "monitor/LampSampler.h"
#include "qovdspack/FrameConverter.h"
#include "qovdspack/IpCameraFrames.h"
#include "qovdspack/RtspAddress.h"
#include "settings/MachineList.h"
#include "tests/rtspserver.h"
#include "tests/support.h"

#include <gst/app/gstappsink.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Around the simulated panel's lamps in every format.
const QRectF kGreenLamp(0.18, 0.35, 0.24, 0.30);
const QRectF kRedLamp(0.58, 0.35, 0.24, 0.30);

LampRegions panelRegions()
{
    LampRegions regions;
    regions.green = kGreenLamp;
    regions.red = kRedLamp;
    return regions;
}

// What a camera's owner is told.
struct Told
{
    QList<bool> lost;
    QStringList whys;
    QStringList refusals;
    explicit Told(IpCameraFrames &camera)
    {
        camera.setLostHandler([this](bool isLost, const QString &why) {
            lost.append(isLost);
            whys.append(why);
        });
        camera.setRefusedHandler([this](const QString &message) { refusals.append(message); });
    }
};

bool hasFrame(IpCameraFrames &camera)
{
    QImage frame;
    camera.grab(frame);
    return !frame.isNull();
}

// The lamps' counts (green, red) in one frame of the local simulated camera
// 1, read the way a local camera's frames are.
std::vector<int> localLampCounts()
{
    using namespace gsthandles;
    GError *error = nullptr;
    GstPtr<GstElement> pipeline = sink(gst_parse_launch(
        "simcamsrc device=1 ! video/x-raw,format=YUY2,width=640,height=480 ! appsink name=frames", &error));
    ErrorPtr owned{error};
    if (!pipeline)
        return {};
    GstPtr<GstElement> appsink = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "frames"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    SamplePtr sample{gst_app_sink_try_pull_sample(GST_APP_SINK(appsink.get()), 5 * GST_SECOND)};
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    QImage frame;
    QString why;
    qovdspack::FrameConverter converter;
    if (!sample || !converter.toBgr(sample.get(), frame, &why))
        return {};
    LampSampler sampler(panelRegions());
    const QRect area = sampler.area(frame.size());
    sampler.add(frame.copy(area), area, frame.size());
    const std::vector<LampSampler::Sample> samples = sampler.take();
    return samples.empty() ? std::vector<int>{} : samples.front().lamps;
}

class IpCamera : public ::testing::Test
{
protected:
    void TearDown() override { SimPanel::resetAll(); }
};

} // namespace

// The red lamp lit and the green one dark at the camera: the stream's
// samples count each lamp as a local camera's frame of the same panel does
// (within what H.264 changes), and grab hands out the whole frame.
TEST_F(IpCamera, LampsReadThroughTheStreamAsFromALocalCamera)
{
    RtspServer::Options lit;
    lit.redOn = true;
    lit.greenOn = false;
    RtspServer server(lit);
    ASSERT_TRUE(server.start()) << server.output().toStdString();
    IpCameraFrames camera(RtspAddress::fromText(server.url()), QStringLiteral("线体1"));
    Told told(camera);
    auto sampler = std::make_shared<LampSampler>(panelRegions());
    ASSERT_TRUE(camera.sampleLamps(sampler, 10));
    camera.start();

    std::vector<LampSampler::Sample> samples;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (LampSampler::Sample &s : sampler->take())
                samples.push_back(std::move(s));
            return samples.size() >= 5;
        },
        15s))
        << server.output().toStdString();
    QImage frame;
    camera.grab(frame);
    EXPECT_EQ(frame.size(), QSize(640, 480));
    EXPECT_EQ(frame.format(), QImage::Format_BGR888);

    SimPanel local(1);
    local.set("red-on", true);
    local.set("green-on", false);
    const std::vector<int> expected = localLampCounts();
    ASSERT_EQ(expected.size(), 2u);
    const LampSampler::Sample &seen = samples.back();
    ASSERT_EQ(seen.lamps.size(), 2u);
    const int regionArea = int(kRedLamp.width() * 640) * int(kRedLamp.height() * 480);
    EXPECT_GT(expected[1], regionArea / 10) << "the local red lamp is lit";
    EXPECT_NEAR(seen.lamps[1], expected[1], expected[1] * 0.1) << "red through the stream";
    EXPECT_LT(seen.lamps[0], regionArea / 100) << "green through the stream";
    EXPECT_LT(expected[0], regionArea / 100);
    EXPECT_TRUE(told.lost.isEmpty());
    EXPECT_TRUE(told.refusals.isEmpty());
}

// A camera that loses power is lost within the stale limit, hands out no
// frame meanwhile, and is back with its first frame once it answers again,
// at the next attempt of the backoff (the first after 1 s).
TEST_F(IpCamera, AServerThatGoesIsLostAndBackWhenItReturns)
{
    RtspServer server({});
    ASSERT_TRUE(server.start()) << server.output().toStdString();
    IpCameraFrames::Timing timing;
    timing.staleLimit = 1000ms;
    IpCameraFrames camera(RtspAddress::fromText(server.url()), QStringLiteral("线体1"), timing);
    Told told(camera);
    camera.start();
    ASSERT_TRUE(waitUntil([&] { return hasFrame(camera); }, 15s)) << server.output().toStdString();

    server.kill();
    ASSERT_TRUE(waitUntil([&] { return !told.lost.isEmpty(); }, 5s));
    EXPECT_EQ(told.lost, QList<bool>{true});
    EXPECT_TRUE(camera.lost());
    EXPECT_TRUE(told.whys.front().contains(QStringLiteral("线体1"))) << told.whys.front().toStdString();
    EXPECT_FALSE(hasFrame(camera));

    ASSERT_TRUE(server.start()) << server.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return told.lost.size() == 2; }, 10s)) << camera.attempts();
    EXPECT_EQ(told.lost, (QList<bool>{true, false}));
    EXPECT_FALSE(camera.lost());
    EXPECT_TRUE(waitUntil([&] { return hasFrame(camera); }, 5s));
    EXPECT_TRUE(told.refusals.isEmpty());
}

// A camera with a login: the right one, given apart or written into the
// address, gives frames; a wrong one, or a path the camera does not serve,
// is refused with one message however often it is tried again, and the
// password shows in no text.
TEST_F(IpCamera, LoginGivenApartOrInTheAddressAndAWrongOneToldOnce)
{
    RtspServer server({.user = QStringLiteral("viewer"), .password = QStringLiteral("s3cret")});
    ASSERT_TRUE(server.start()) << server.output().toStdString();
    const QString withLogin = QStringLiteral("rtsp://viewer:s3cret@127.0.0.1:%1/lamps").arg(server.port());
    const struct
    {
        const char *name;
        RtspAddress address;
        const char *refusal; // null: frames come
    } cases[] = {
        {"given apart", RtspAddress::fromText(server.url(), QStringLiteral("viewer"), QStringLiteral("s3cret")),
         nullptr},
        {"in the address", RtspAddress::fromText(withLogin), nullptr},
        {"wrong password", RtspAddress::fromText(server.url(), QStringLiteral("viewer"), QStringLiteral("wr0ng!")),
         "用户名或密码不对"},
        {"no such path",
         RtspAddress::fromText(server.url() + QStringLiteral("-old"), QStringLiteral("viewer"),
                               QStringLiteral("s3cret")),
         "请检查地址中的路径"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IpCameraFrames::Timing timing;
        timing.firstRetry = 100ms;
        timing.lastRetry = 200ms;
        IpCameraFrames camera(c.address, QStringLiteral("线体1"), timing);
        Told told(camera);
        camera.start();
        EXPECT_TRUE(camera.displayAddress().startsWith(server.url()));
        if (!c.refusal) {
            EXPECT_TRUE(waitUntil([&] { return hasFrame(camera); }, 15s)) << server.output().toStdString();
            EXPECT_TRUE(told.refusals.isEmpty());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return camera.attempts() >= 4 && !told.refusals.isEmpty(); }, 15s));
        processEventsFor(200ms); // what the last attempts told has arrived
        ASSERT_EQ(told.refusals.size(), 1) << told.refusals.join(u'\n').toStdString();
        EXPECT_TRUE(told.refusals.front().contains(QString::fromUtf8(c.refusal)))
            << told.refusals.front().toStdString();
        EXPECT_EQ(told.lost, QList<bool>{true});
        for (const QString &text : told.refusals + told.whys)
            EXPECT_FALSE(text.contains(QStringLiteral("wr0ng!"))) << text.toStdString();
    }
}

// A camera that will not send over TCP is asked again over UDP at once (and
// once more, unannounced, when it is still busy with the TCP request).
TEST_F(IpCamera, UdpWhenTheCameraRefusesTcp)
{
    RtspServer::Options udpOnly;
    udpOnly.udpOnly = true;
    RtspServer server(udpOnly);
    ASSERT_TRUE(server.start()) << server.output().toStdString();
    IpCameraFrames camera(RtspAddress::fromText(server.url()), QStringLiteral("线体1"));
    Told told(camera);
    camera.start();
    ASSERT_TRUE(waitUntil([&] { return hasFrame(camera); }, 15s)) << server.output().toStdString();
    EXPECT_TRUE(camera.overUdp());
    EXPECT_LE(camera.attempts(), 3);
    EXPECT_TRUE(told.lost.isEmpty());
}

// What is logged and shown of an address never holds its login.
TEST(RtspAddressText, LoginSplitOffAndKeptOutOfTheShownAddress)
{
    const struct
    {
        const char *text;
        const char *user;     // given apart
        const char *password; // given apart
        bool valid;
        const char *shown;
        const char *wantUser;
        const char *wantPassword;
    } cases[] = {
        {"rtsp://10.0.0.5:554/stream1", "", "", true, "rtsp://10.0.0.5:554/stream1", "", ""},
        {"rtsp://admin:p%40ss:w@10.0.0.5/h264", "", "", true, "rtsp://10.0.0.5/h264", "admin", "p@ss:w"},
        {"rtsp://admin:old@cam.local:8554/live", "admin", "new", true, "rtsp://cam.local:8554/live", "admin", "new"},
        {"rtsp://cam/cam/realmonitor?channel=1&password=abc", "", "", true,
         "rtsp://cam/cam/realmonitor?channel=1&password=***", "", ""},
        {"http://admin:abc@cam/live", "", "", false, "", "", ""},
        {"  rtsp://admin:abc@  ", "", "", false, "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const RtspAddress a = RtspAddress::fromText(QString::fromUtf8(c.text), QString::fromUtf8(c.user),
                                                    QString::fromUtf8(c.password));
        EXPECT_EQ(a.isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(a.display(), QString::fromUtf8(c.shown));
            EXPECT_EQ(a.user(), QString::fromUtf8(c.wantUser));
            EXPECT_EQ(a.password(), QString::fromUtf8(c.wantPassword));
            EXPECT_FALSE(a.location().contains(u'@'));
        } else {
            EXPECT_FALSE(a.problem().isEmpty());
            EXPECT_FALSE(a.problem().contains(QStringLiteral("abc"))) << a.problem().toStdString();
            EXPECT_FALSE(a.display().contains(QStringLiteral("abc"))) << a.display().toStdString();
        }
    }
}

// Every secret an address can hold is masked in the one form every view,
// log line, journal row and broker message shows; an '@' the login cannot
// explain refuses the address, and its message shows none of it.
TEST(CameraAddressText, EverySecretMaskedInTheShownAddress)
{
    const struct
    {
        const char *text;
        const char *shown;
        bool usable;
        const char *user;
        const char *password;
        const char *secret; // in no shown form, no message
    } cases[] = {
        {"rtsp://10.0.0.5:554/stream1", "rtsp://10.0.0.5:554/stream1", true, "", "", nullptr},
        {"rtsp://admin:p%40ss:w@10.0.0.5/h264", "rtsp://10.0.0.5/h264", true, "admin", "p@ss:w", "p%40ss:w"},
        {"rtsp://admin:p@ss@10.0.0.5/h264", "rtsp://10.0.0.5/h264", true, "admin", "p@ss", "p@ss"},
        {"rtsp://host/stream?user=admin&pwd=secret", "rtsp://host/stream?user=admin&pwd=***", true, "", "",
         "secret"},
        {"rtsp://admin:abc@cam:8554/live?channel=1&token=abc", "rtsp://cam:8554/live?channel=1&token=***", true,
         "admin", "abc", "abc"},
        {"RTSP://cam/live?PASSWORD=s1&Passwd=s1&pass=s1&key=s1&auth=s1&Api_Key=s1&p%77d=s1&sig=s1",
         "RTSP://cam/live?PASSWORD=***&Passwd=***&pass=***&key=***&auth=***&Api_Key=***&p%77d=***&sig=***", true, "",
         "", "s1"},
        {"rtsp://cam/videostream.cgi?loginuse=admin&loginpas=s2;session=s2", "rtsp://cam/videostream.cgi?loginuse=admin&loginpas=***;session=***",
         true, "", "", "s2"},
        {"rtsp://cam/live?pwd=a/b?c&channel=2", "rtsp://cam/live?pwd=***&channel=2", true, "", "", "a/b?c"},
        {"rtsp://cam/live?user=admin&password=", "rtsp://cam/live?user=admin&password=", true, "", "", nullptr},
        {"rtsp://10.0.0.9:554/user=admin&password=s3&channel=1&stream=0.sdp?real_stream",
         "rtsp://10.0.0.9:554/user=admin&password=***&channel=1&stream=0.sdp?real_stream", true, "", "", "s3"},
        {"rtsp://10.0.0.9:554/user=admin_password=s3_channel=1_stream=0.sdp",
         "rtsp://10.0.0.9:554/user=admin_password=***_channel=1_stream=0.sdp", true, "", "", "s3"},
        {"rtsp://cam/live#token=s4", "rtsp://cam/live#token=***", true, "", "", "s4"},
        {"rtsp://cam/Streaming/Channels/102?transportmode=unicast&profile=Profile_1",
         "rtsp://cam/Streaming/Channels/102?transportmode=unicast&profile=Profile_1", true, "", "", nullptr},
        // A raw '/' in the password: the rest reads as a path with an '@'.
        {"rtsp://admin:pa/ssw0rd@host/live", "rtsp://***", false, "", "", "ssw0rd"},
        {"rtsp://admin:1234/ab@host/live", "rtsp://***", false, "", "", "1234/ab"},
        {"rtsp://admin:se?cret@host/live", "rtsp://***", false, "", "", "cret"},
        {"rtsp://host/live?notify=ops@plant", "rtsp://***", false, "", "", "ops"},
        {"http://admin:abc@cam/live", "http://cam/live", false, "admin", "abc", "abc"},
        {"  rtsp://admin:abc@  ", "rtsp://", false, "admin", "abc", "abc"},
        {"模拟灯板摄像头 1", "模拟灯板摄像头 1", false, "", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        const CameraAddress address(text);
        EXPECT_EQ(CameraAddress::masked(text), QString::fromUtf8(c.shown));
        EXPECT_EQ(CameraAddress::masked(CameraAddress::masked(text)), QString::fromUtf8(c.shown)) << "masked twice";
        EXPECT_EQ(address.isRtsp(), c.usable);
        EXPECT_EQ(address.problem().isEmpty(), c.usable) << address.problem().toStdString();
        EXPECT_EQ(address.user(), QString::fromUtf8(c.user));
        EXPECT_EQ(address.password(), QString::fromUtf8(c.password));
        const RtspAddress rtsp = RtspAddress::fromText(text);
        EXPECT_EQ(rtsp.isValid(), c.usable);
        EXPECT_EQ(rtsp.display(), QString::fromUtf8(c.shown));
        if (!c.secret)
            continue;
        const QString secret = QString::fromUtf8(c.secret);
        MachineCamera camera;
        camera.url = text;
        for (const QString &shown :
             {address.shown(), address.problem(), rtsp.display(), rtsp.problem(), camera.displayName()})
            EXPECT_FALSE(shown.contains(secret)) << shown.toStdString();
        if (c.usable) {
            EXPECT_TRUE(rtsp.secrets().contains(QUrl::fromPercentEncoding(secret.toUtf8())))
                << rtsp.secrets().join(u' ').toStdString();
        }
    }
    EXPECT_TRUE(CameraAddress(QStringLiteral("rtsp://admin:1234/ab@host/live")).problem().contains(u'@'));
}

// An address of the same camera typed again without its login keeps the one
// stored (another stream), and a secret typed as *** keeps its value; what is
// typed wins, and another camera is given nothing stored.
TEST(CameraAddressText, TypedAddressKeepsTheStoredLoginAndSecrets)
{
    MachineCamera stored;
    stored.url = QStringLiteral("rtsp://10.0.0.5/Streaming/Channels/101?channel=1&pwd=q5");
    stored.username = QStringLiteral("admin");
    stored.password = QStringLiteral("s3cret");
    const struct
    {
        const char *typed;
        const char *url;
        const char *user;
        const char *password;
    } cases[] = {
        {"rtsp://10.0.0.5/Streaming/Channels/102", "rtsp://10.0.0.5/Streaming/Channels/102", "admin", "s3cret"},
        {"rtsp://10.0.0.5/Streaming/Channels/102?channel=1&pwd=***",
         "rtsp://10.0.0.5/Streaming/Channels/102?channel=1&pwd=q5", "admin", "s3cret"},
        {"rtsp://viewer:other@10.0.0.5/Streaming/Channels/102?PWD=new",
         "rtsp://10.0.0.5/Streaming/Channels/102?PWD=new", "viewer", "other"},
        {"rtsp://viewer@10.0.0.5/live?token=***", "rtsp://10.0.0.5/live?token=***", "viewer", "s3cret"},
        // Another camera gets nothing of this one's login or secrets.
        {"rtsp://10.0.0.6/Streaming/Channels/102", "rtsp://10.0.0.6/Streaming/Channels/102", "", ""},
        {"rtsp://10.0.0.5:8554/Streaming/Channels/102?pwd=***", "rtsp://10.0.0.5:8554/Streaming/Channels/102?pwd=***",
         "", ""},
        {"rtsp://viewer@cam.local/live", "rtsp://cam.local/live", "viewer", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        const MachineCamera typed = MachineCamera::typedAddress(QString::fromUtf8(c.typed), stored);
        EXPECT_EQ(typed.url, QString::fromUtf8(c.url));
        EXPECT_EQ(typed.username, QString::fromUtf8(c.user));
        EXPECT_EQ(typed.password, QString::fromUtf8(c.password));
    }
}
