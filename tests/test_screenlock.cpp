// Nobody sees the preview of a locked screen or of a station without one:
// the preview is shut as when hidden while the stand-in screen saver or
// logind on a private D-Bus daemon say the screen is locked, opens again
// when they say it is not, and nothing fails without them. Frames are
// counted where they reach the preview's sink, through GStreamer's tracing
// hooks.
#include "tests/privatebus.h"
#include "tests/windowtest.h"

#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <gst/gst.h>

#include <atomic>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Adds nothing to GstTracer, which is abstract. A concrete type is needed to create the object
// that the hook is registered with.
struct PreviewCounter
{
    GstTracer parent;
};
struct PreviewCounterClass
{
    GstTracerClass parent_class;
};
// The macro generates preview_counter_get_type and refers to a class_init and an init function by
// name, which is why the two empty ones exist.
G_DEFINE_TYPE(PreviewCounter, preview_counter, GST_TYPE_TRACER)
void preview_counter_class_init(PreviewCounterClass *) {}
void preview_counter_init(PreviewCounter *) {}

// Atomic because GStreamer pushes buffers on its streaming threads while the tests read and reset
// the count on their own.
std::atomic<int> previewFrames{0};

// Called before every single buffer push in the process, so it filters: only a push into a pad
// whose parent is the element named "preview" counts. A pad without a peer, or a peer without a
// parent, is passed over.
void countPush(GstTracer *, GstClockTime, GstPad *pad, GstBuffer *)
{
    GstPad *peer = GST_PAD_PEER(pad);
    GstObject *sink = peer ? GST_OBJECT_PARENT(peer) : nullptr;
    if (sink && GST_IS_ELEMENT(sink) && g_str_equal(GST_OBJECT_NAME(sink), "preview"))
        ++previewFrames;
}

void countPreviewFrames()
{
    // The static is set up once, however many tests call this. A second hook would count every
    // frame twice.
    static GstTracer *tracer = [] {
        auto *t = GST_TRACER(g_object_new(preview_counter_get_type(), nullptr));
        gst_tracing_register_hook(t, "pad-push-pre", G_CALLBACK(countPush));
        return t;
    }();
    Q_UNUSED(tracer);
}

// Positions in the camera's list of formats.
constexpr int kYuy2_640 = 0, kMjpeg_1920 = 5;

class ScreenLock : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        countPreviewFrames();
    }

    static void preview(TForm_main &form, int format)
    {
        // A hidden window has its preview shut too, so it must be on screen before the lock can be
        // what makes the difference.
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        pick(form.cbb1, 0);
        pick(form.cbb2, format);
    }

    // The monitor's frames keep coming while the preview gets none.
    static void expectShut()
    {
        processEventsFor(300ms); // frames already past the valve
        // Reset only after the frames under way have drained; from here on a single one fails the
        // test.
        previewFrames = 0;
        EXPECT_TRUE(waitUntil([] {
            QImage frame;
            campai->pai(frame);
            return !frame.isNull();
        })) << "monitoring stopped with the preview";
        // Long enough for many frames to arrive if the preview were still open.
        processEventsFor(1500ms);
        EXPECT_EQ(previewFrames.load(), 0);
    }

    static bool opens()
    {
        // Counts from zero, so frames shown earlier do not help; four new ones must arrive within
        // five seconds.
        previewFrames = 0;
        return waitUntil([] { return previewFrames.load() > 3; }, 5s);
    }
};

TEST_F(ScreenLock, PreviewShutWhileLockedAndOpenAgainWhenUnlocked)
{
    const struct
    {
        const char *name;
        int format;
        QString lock, unlock;
    } cases[] = {
        {"screen saver, YUY2", kYuy2_640, "screensaver active", "screensaver inactive"},
        {"screen saver, MJPEG", kMjpeg_1920, "screensaver active", "screensaver inactive"},
        {"logind's LockedHint", kYuy2_640, "session locked", "session unlocked"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bus for each case, running before the window is built so that the window finds
        // it, and starting unlocked.
        PrivateBus bus(true);
        ASSERT_TRUE(bus.ready());
        TForm_main form;
        preview(form, c.format);
        ASSERT_TRUE(opens()) << "no preview before the lock";

        bus.tell(c.lock);
        // The lock travels over D-Bus, so the camera learns of it some time after `tell`.
        ASSERT_TRUE(waitUntil([] { return campai->previewShut(); }));
        expectShut();

        bus.tell(c.unlock);
        EXPECT_TRUE(waitUntil([] { return !campai->previewShut(); }));
        EXPECT_TRUE(opens()) << "the preview did not open again";
        form.close();
    }
}

TEST_F(ScreenLock, AScreenLockedAtStartKeepsThePreviewShutUntilUnlocked)
{
    // The screen saver reports itself active from the beginning, so no change is announced and the
    // window has to find out the state by itself.
    PrivateBus bus(true, {QStringLiteral("--screensaver-active")});
    ASSERT_TRUE(bus.ready());
    TForm_main form;
    ASSERT_TRUE(waitUntil([] { return campai->previewShut(); }));
    preview(form, kYuy2_640);
    expectShut();
    bus.tell(QStringLiteral("screensaver inactive"));
    EXPECT_TRUE(opens());
}

TEST_F(ScreenLock, WithoutTheServicesThePreviewStaysOpenAndNoBoxShows)
{
    const struct
    {
        const char *name;
        bool daemon;
    } cases[] = {{"a bus without the services", true}, {"no bus at all", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Holds a daemon only in the first case and ends it with the loop's pass.
        std::optional<PrivateBus> bus;
        if (c.daemon) {
            bus.emplace(false);
            ASSERT_TRUE(bus->ready());
        } else {
            // No socket exists at this address, so connecting fails.
            PrivateBus::pointBusesAt(QStringLiteral("unix:path=/nonexistent/lampwatch-test-bus"));
        }
        ModalAnswer unexpected;
        answerNextMessageBox(&unexpected, 0, 500ms);
        {
            // The inner scope destroys the window while the bus addresses still stand; they are
            // cleared only afterwards, so that later tests do not inherit them.
            TForm_main form;
            preview(form, kYuy2_640);
            processEventsFor(500ms);
            EXPECT_FALSE(campai->previewShut());
            EXPECT_TRUE(opens());
            form.close();
        }
        EXPECT_FALSE(unexpected.seen) << "no box for a missing service";
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

TEST(ScreenlessPlatform, ThePreviewIsAlwaysShut)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    countPreviewFrames();
    const QByteArray asked = qgetenv("LAMPWATCH_OFFSCREEN_PREVIEW");
    // With this variable set the preview can open on the offscreen platform, so it is taken away
    // for this test and put back at the end.
    qunsetenv("LAMPWATCH_OFFSCREEN_PREVIEW");
    {
        SimPanel::resetAll();
        QWidget panel;
        panel.resize(400, 300);
        panel.show();
        // Built directly on a bare panel, without the main window, so the result is the camera
        // class's own doing.
        Tqovpai cam(&panel, &panel);
        QStringList names, formats;
        cam.getcamera(names);
        cam.getvidiosize(0, formats);
        EXPECT_TRUE(cam.previewShut());
        cam.setPreviewShut(false);
        EXPECT_TRUE(cam.previewShut()) << "nobody can see it: it stays shut";
        previewFrames = 0;
        cam.selectandplay(kMjpeg_1920);
        // Frames still reach `pai`, so the zero count below is not just a camera that stands
        // still.
        EXPECT_TRUE(waitUntil([&] {
            QImage frame;
            cam.pai(frame);
            return !frame.isNull();
        }));
        processEventsFor(1000ms);
        EXPECT_EQ(previewFrames.load(), 0);
    }
    qputenv("LAMPWATCH_OFFSCREEN_PREVIEW", asked);
}

} // namespace
