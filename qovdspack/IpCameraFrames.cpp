/*
 * Receives an RTSP camera's video through GStreamer and hands the newest decoded frame to a GUI
 * that polls for it. start() launches one thread that runs connection attempts in a loop, each
 * with a pipeline of its own, and waits longer between failures until frames come. GStreamer's
 * streaming thread stores each decoded frame under a mutex and may also pass it to a lamp sampler;
 * grab() takes a reference and converts it. All three threads meet in Shared, whose fields are
 * grouped by the thread or mutex that governs them. Loss and refusal are posted to the GUI thread,
 * and the destructor stops and joins the worker before Shared can go.
 */
#include "qovdspack/IpCameraFrames.h"

#include "gsthandles/GstHandles.h"
#include "monitor/LampSampler.h"
#include "qovdspack/FrameConverter.h"
#include "qovdspack/LampAreaReader.h"
#include "qovdspack/Logging.h"

#include <QImage>
#include <QMetaObject>

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

using namespace gsthandles;
using namespace qovdspack;

namespace {

// How long rtspsrc's jitter buffer holds packets: enough to put UDP packets
// back in order, little beside the half second a frame may be old.
constexpr guint kLatencyMs = 100;
// A camera that takes longer than this to accept the connection is not there.
constexpr guint64 kConnectTimeoutUs = 5000000;
// How often the stream's thread looks at its bus, its frames and the stop.
constexpr std::chrono::milliseconds kWatchInterval{50};

// Microseconds on the monotonic clock, so setting the system time neither ages a frame nor ends an
// attempt. Only differences between two readings mean anything.
gint64 nowUs()
{
    return g_get_monotonic_time();
}

// Brings the Timing limits to the unit of nowUs(): 1500 ms becomes 1500000.
gint64 toUs(std::chrono::milliseconds ms)
{
    return gint64(ms.count()) * 1000;
}

// What the camera told that trying again will not change by itself. Told
// to the user once each until frames come.
enum Refusal : unsigned {
    // The values are single bits because refusalsTold collects them in one mask. A new reason
    // needs the next free power of two.
    NoRefusal = 0,
    LoginRefused = 1,
    NoSuchStream = 2,
    NoAddress = 4,
    NoDecoder = 8,
};

// The result of one attempt, which run() turns into a retry, a switch to UDP or the end of the
// thread. The defaults describe an ordinary loss, so most failure paths fill in only why.
struct AttemptEnd
{
    enum How
    {
        Stopped,     // the owner ends the stream
        Broke,       // an error, the end, or no frames: lost, try again
        TcpRefused,  // the camera will not send over TCP: try UDP at once
    } how = Broke;
    // May still quote GStreamer's raw text; tellLost and tellRefused scrub it before it is logged
    // or posted.
    QString why; // for the user
    Refusal refusal = NoRefusal;
};

} // namespace

// Owned by IpCameraFrames and used by the worker through a plain pointer, which holds because the
// destructor joins that thread first. Posted calls carry only a weak pointer, so one still queued
// does not prolong its life.
struct IpCameraFrames::Shared
{
    RtspAddress address;
    QString name;
    Timing timing;
    std::weak_ptr<Shared> self;

    std::thread worker;
    std::mutex stopMutex;
    std::condition_variable stopWake;
    bool stopping = false;

    // The newest decoded frame, written by the appsink's streaming thread.
    std::mutex frameMutex;
    SamplePtr newest;
    // Arrival time of newest, guarded by frameMutex with it so that grab() judges the age of the
    // very frame it takes.
    gint64 newestUs = 0;
    // Held by shared pointer so the streaming thread can copy it under the lock and call it after
    // unlocking, even if sampleLamps replaces it meanwhile.
    std::shared_ptr<std::function<void(GstSample *)>> tap;
    std::atomic<gint64> tapIntervalUs{0};
    gint64 tapNextDue = 0; // the streaming thread only
    // 0 means that no frame has come in the current attempt; attempt() resets it. watch() polls it
    // without taking frameMutex.
    std::atomic<gint64> lastFrameUs{0};

    std::atomic<int> attempts{0};
    // Once set it stays set for the life of this object, so later reconnections go straight to
    // UDP.
    std::atomic<bool> udp{false};

    // The stream's thread only.
    GstElement *currentSource = nullptr; // the attempt's rtspsrc, compared with message sources only
    // What was last announced, from the worker's side. The GUI's own copy, lost, follows when the
    // posted call runs.
    bool lostTold = false;
    unsigned refusalsTold = NoRefusal;

    // GUI thread only.
    bool alive = true;
    bool lost = false;
    FrameConverter converter;
    std::function<void(bool, const QString &)> lostHandler;
    std::function<void(const QString &)> refusedHandler;

    // Never a secret of the address in a text that leaves this class,
    // whatever GStreamer put into it (its messages may quote the location).
    QString scrubbed(QString text) const
    {
        for (const QString &secret : address.secrets())
            text.replace(secret, QStringLiteral("***"));
        return text;
    }

    // Runs call on the application object's thread. The destructor clears alive on that same
    // thread, so a call that is still queued by then finds either no Shared or alive false, and no
    // handler runs after destruction.
    void post(std::function<void(Shared &)> call)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = self, call = std::move(call)] {
                if (const auto s = weak.lock(); s && s->alive)
                    call(*s);
            },
            Qt::QueuedConnection);
    }

    // Announces changes only. lostTold starts false, so a stream that comes up at the first try
    // says nothing, and during one outage only the first reason is passed on, however many
    // attempts fail.
    void tellLost(bool nowLost, const QString &why)
    {
        if (nowLost == lostTold)
            return;
        lostTold = nowLost;
        if (nowLost)
            qCWarning(lcCamera, "IP camera \"%s\" (%s) lost: %s", qUtf8Printable(name),
                      qUtf8Printable(address.display()), qUtf8Printable(scrubbed(why)));
        else
            qCInfo(lcCamera, "IP camera \"%s\" (%s): frames come again", qUtf8Printable(name),
                   qUtf8Printable(address.display()));
        post([nowLost, why = scrubbed(why)](Shared &s) {
            s.lost = nowLost;
            // The handler is copied before the call, so it stays intact if it installs another
            // handler or destroys the owner while running.
            if (const auto handler = s.lostHandler)
                handler(nowLost, why);
        });
    }

    // Tells each kind of refusal once until firstFrame() clears the mask. With LoginRefused (1)
    // and NoDecoder (8) told, the mask is 9: another login refusal is silent, while NoSuchStream
    // (4 & 9 is 0 for NoAddress, 2 & 9 is 0 here) still gets through.
    void tellRefused(Refusal refusal, const QString &message)
    {
        if (refusal == NoRefusal || (refusalsTold & refusal))
            return;
        refusalsTold |= refusal;
        qCWarning(lcCamera, "IP camera \"%s\" (%s) refused: %s", qUtf8Printable(name),
                  qUtf8Printable(address.display()), qUtf8Printable(scrubbed(message)));
        post([message = scrubbed(message)](Shared &s) {
            if (const auto handler = s.refusedHandler)
                handler(message);
        });
    }

    // Waits out the backoff; false when the owner ends the stream meanwhile.
    bool pause(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(stopMutex);
        // wait_for returns the predicate's value, so a stop set before the wait began returns
        // false at once, and a spurious wake-up does not shorten the wait.
        return !stopWake.wait_for(lock, wait, [this] { return stopping; });
    }

    bool stopRequested()
    {
        std::lock_guard lock(stopMutex);
        return stopping;
    }

    // The worker's whole life. It returns when the owner stops the stream or at once when the
    // address is invalid, as no retry could change that.
    void run()
    {
        if (!address.isValid()) {
            tellRefused(NoAddress, address.problem());
            tellLost(true, address.problem());
            return;
        }
        std::chrono::milliseconds backoff = timing.firstRetry;
        // A camera that has just refused TCP may still be tearing down
        // that session and answer the UDP request with 503 (busy): the
        // first UDP attempt that fails is tried again once, unannounced.
        bool switchGrace = false;
        while (true) {
            ++attempts;
            bool framesCame = false;
            const AttemptEnd end = attempt(&framesCame);
            if (end.how == AttemptEnd::Stopped)
                return;
            // Only an attempt that delivered frames resets the wait; a camera that connects but
            // sends nothing keeps backing off.
            if (framesCame)
                backoff = timing.firstRetry;
            if (end.how == AttemptEnd::TcpRefused) {
                qCInfo(lcCamera, "IP camera \"%s\" (%s) refuses TCP; asking for UDP", qUtf8Printable(name),
                       qUtf8Printable(address.display()));
                // Goes on without a pause and without telling the user. This cannot loop, because
                // classify() returns TcpRefused only while udp is false.
                udp = true;
                switchGrace = true;
                continue;
            }
            // The exchange uses up the grace whatever the outcome, so it covers just the attempt
            // right after the switch. A failure with a definite refusal skips it, since repeating
            // would not help the user.
            if (std::exchange(switchGrace, false) && !framesCame && end.refusal == NoRefusal) {
                qCDebug(lcCamera, "IP camera \"%s\": the first attempt over UDP failed; once more",
                        qUtf8Printable(name));
                if (!pause(timing.firstRetry))
                    return;
                continue;
            }
            tellRefused(end.refusal, end.why);
            tellLost(true, end.why);
            qCDebug(lcCamera, "IP camera \"%s\": next attempt in %lld ms", qUtf8Printable(name),
                    static_cast<long long>(backoff.count()));
            if (!pause(backoff))
                return;
            // Doubles after each wait up to lastRetry: with limits of 1 s and 10 s the waits are
            // 1, 2, 4, 8, 10, 10 s.
            backoff = std::min(backoff * 2, timing.lastRetry);
        }
    }

    // Called by watch() on the worker, not by the streaming thread, which is why lostTold and
    // refusalsTold need no lock. Clearing the mask lets the same refusal be told again in a later
    // outage.
    void firstFrame()
    {
        refusalsTold = NoRefusal;
        tellLost(false, {});
    }

    // Maps an error message to what run() should do next. The order of the tests matters: a
    // missing codec reported by rtspsrc itself, over TCP and before any frame, means refused
    // transport, while the same code in other cases means a missing decoder.
    AttemptEnd classify(GstMessage *message)
    {
        GError *rawError = nullptr;
        gchar *rawDebug = nullptr;
        // Hands over ownership of both the error and the debug string, hence the handles right
        // below.
        gst_message_parse_error(message, &rawError, &rawDebug);
        const ErrorPtr error{rawError};
        const CharPtr debug{rawDebug};
        const CharPtr source{gst_object_get_path_string(GST_MESSAGE_SRC(message))};
        const QString text = error && error->message ? QString::fromUtf8(error->message) : IpCameraFrames::tr("未知错误");
        qCDebug(lcCamera, "IP camera \"%s\": error from %s: %s (%s)", qUtf8Printable(name), source.get(),
                qUtf8Printable(scrubbed(text)), qUtf8Printable(scrubbed(QString::fromUtf8(debug ? debug.get() : ""))));
        AttemptEnd end;
        if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED) {
            end.refusal = LoginRefused;
            end.why = IpCameraFrames::tr("网络摄像头“%1”（%2）拒绝登录：用户名或密码不对").arg(name, address.display());
        } else if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_FOUND) {
            end.refusal = NoSuchStream;
            end.why = IpCameraFrames::tr("网络摄像头“%1”上没有地址 %2 所指的视频流，请检查地址中的路径").arg(name, address.display());
        } else if (error && GST_MESSAGE_SRC(message) == GST_OBJECT(currentSource) && !udp && lastFrameUs.load() == 0
                   && ((error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_SETTINGS)
                       || (error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND))) {
            // rtspsrc's word for a camera that set up no stream over the
            // transports it was allowed: here, TCP.
            end.how = AttemptEnd::TcpRefused;
        } else if (error
                   && ((error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN)
                       || (error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND))) {
            end.refusal = NoDecoder;
            end.why = IpCameraFrames::tr("无法解码网络摄像头“%1”的视频流：缺少解码器（请安装 Debian 软件包 gstreamer1.0-libav）")
                          .arg(name);
        } else {
            end.why = IpCameraFrames::tr("网络摄像头“%1”（%2）的视频流中断：%3").arg(name, address.display(), text);
        }
        return end;
    }

    // Runs on the streaming thread for each decoded frame. It must stay short, because the
    // sampler's work is done here too and holds up the next frame.
    static GstFlowReturn onSample(GstAppSink *appsink, gpointer data)
    {
        Shared &self = *static_cast<Shared *>(data);
        SamplePtr sample{gst_app_sink_pull_sample(appsink)};
        if (!sample)
            return GST_FLOW_OK;
        const gint64 now = nowUs();
        std::shared_ptr<std::function<void(GstSample *)>> tap;
        SamplePtr released; // let go of outside the lock
        {
            std::lock_guard lock(self.frameMutex);
            // Takes a second reference for newest, while sample keeps its own for the tap. The
            // displaced frame moves to released and is freed after the lock, so grab() does not
            // wait for that.
            released = std::exchange(self.newest, SamplePtr{gst_sample_ref(sample.get())});
            self.newestUs = now;
            tap = self.tap;
        }
        // Written after newest is in place: once the worker sees a non-zero value here, grab() has
        // a frame to find.
        self.lastFrameUs = now;
        const gint64 interval = self.tapIntervalUs.load();
        if (tap && interval > 0) {
            // Timing jitter of a few milliseconds must not skip a frame that is due.
            constexpr gint64 kSlackUs = 8000;
            if (now + kSlackUs >= self.tapNextDue) {
                // Steps from the due time rather than from now, so early or late frames do not
                // shift the rhythm. With an interval of 100000 and a due time of 1000000, a frame
                // at 995000 passes and the next is due at 1100000. After a gap longer than one
                // interval, or on the first frame, it restarts from now, which avoids a burst of
                // catching up.
                self.tapNextDue = now - self.tapNextDue > interval ? now + interval : self.tapNextDue + interval;
                (*tap)(sample.get());
            }
        }
        return GST_FLOW_OK;
    }

    // rtspsrc's pads: the first video stream goes to the decoder.
    static void onSourcePad(GstElement *, GstPad *pad, gpointer decoder)
    {
        // A pad may have no negotiated caps yet; what it could carry is then asked for instead. A
        // pad that names no media type is still tried.
        CapsPtr caps{gst_pad_get_current_caps(pad)};
        if (!caps)
            caps.reset(gst_pad_query_caps(pad, nullptr));
        const GstStructure *s = caps && !gst_caps_is_empty(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
        const gchar *media = s ? gst_structure_get_string(s, "media") : nullptr;
        if (media && g_strcmp0(media, "video") != 0)
            return;
        GstPtr<GstPad> sinkPad = adopt(gst_element_get_static_pad(GST_ELEMENT(decoder), "sink"));
        // The decoder has one sink pad, so once it is linked, further video streams are ignored.
        if (!gst_pad_is_linked(sinkPad.get()))
            gst_pad_link(pad, sinkPad.get());
    }

    static void onDecodedPad(GstElement *, GstPad *pad, gpointer appsink)
    {
        GstPtr<GstPad> sinkPad = adopt(gst_element_get_static_pad(GST_ELEMENT(appsink), "sink"));
        if (!gst_pad_is_linked(sinkPad.get()))
            gst_pad_link(pad, sinkPad.get());
    }

    // One connection, from the first request to the teardown.
    AttemptEnd attempt(bool *framesCame)
    {
        // Must precede the pipeline's start: a value left from the previous attempt would look
        // like a first frame, or at once like a stale one.
        lastFrameUs = 0;
        const bool overUdp = udp;
        qCDebug(lcCamera, "IP camera \"%s\" (%s): attempt %d over %s", qUtf8Printable(name),
                qUtf8Printable(address.display()), attempts.load(), overUdp ? "UDP" : "TCP");

        // Each handle owns a reference besides the one the bin takes, so the elements remain valid
        // through watch() and the teardown, whatever the bin does.
        GstPtr<GstElement> pipeline = sink(gst_pipeline_new("lampwatch-ipcamera"));
        GstPtr<GstElement> source = sink(gst_element_factory_make("rtspsrc", nullptr));
        GstPtr<GstElement> decoder = sink(gst_element_factory_make("decodebin", nullptr));
        GstPtr<GstElement> appsink = sink(gst_element_factory_make("appsink", nullptr));
        if (!source || !decoder || !appsink) {
            AttemptEnd end;
            end.refusal = NoDecoder;
            end.why = IpCameraFrames::tr("缺少 GStreamer 组件 “%1”（请安装 Debian 软件包 %2）")
                          .arg(QLatin1String(!source ? "rtspsrc" : !decoder ? "decodebin" : "appsink"),
                               QLatin1String(!source ? "gstreamer1.0-plugins-good" : "gstreamer1.0-plugins-base"));
            return end;
        }
        const QByteArray location = address.location().toUtf8();
        // The arguments are variadic and are not converted, so each must have the property's exact
        // width; that is why the constants are declared guint and guint64.
        g_object_set(source.get(), "location", location.constData(), "latency", kLatencyMs, "tcp-timeout",
                     kConnectTimeoutUs, nullptr);
        if (!address.user().isEmpty()) {
            const QByteArray user = address.user().toUtf8();
            const QByteArray password = address.password().toUtf8();
            g_object_set(source.get(), "user-id", user.constData(), "user-pw", password.constData(), nullptr);
        }
        // Sets the flags property from its text form, so rtspsrc's own flag type is not needed
        // here. Just one transport is allowed per attempt; run() decides about the other.
        gst_util_set_object_arg(G_OBJECT(source.get()), "protocols", overUdp ? "udp" : "tcp");
        // Every frame is decoded (an H.264 frame needs the ones before it);
        // only decoded frames are dropped, here, while the newest is kept.
        CapsPtr raw{gst_caps_new_empty_simple("video/x-raw")};
        // One buffer with drop makes a slow reader lose old frames instead of blocking the
        // decoder. Without sync a frame is passed on once decoded, not held for its timestamp;
        // without qos the sink does not ask upstream to skip frames; and the sink keeps no extra
        // reference to the last one.
        g_object_set(appsink.get(), "caps", raw.get(), "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "qos", FALSE,
                     "enable-last-sample", FALSE, nullptr);

        GstBin *bin = GST_BIN(pipeline.get());
        gst_bin_add_many(bin, source.get(), decoder.get(), appsink.get(), nullptr);
        // The callbacks use this Shared without holding it: the pipeline is
        // stopped, joining its threads, before this attempt returns, and
        // the Shared outlives the stream's thread.
        g_signal_connect(source.get(), "pad-added", G_CALLBACK(&Shared::onSourcePad), decoder.get());
        g_signal_connect(decoder.get(), "pad-added", G_CALLBACK(&Shared::onDecodedPad), appsink.get());
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &Shared::onSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(appsink.get()), &callbacks, this, nullptr);

        GstPtr<GstBus> bus = adopt(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
        // Set before watch() starts the pipeline, since classify() compares message sources with
        // it.
        currentSource = source.get();
        const AttemptEnd end = watch(pipeline.get(), bus.get(), framesCame);
        // Has to come before the handles go and before newest is cleared: after it no streaming
        // thread is left that could store another frame.
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        currentSource = nullptr;
        {
            std::lock_guard lock(frameMutex);
            // A frame of the ended connection must not be shown as current; grab() finds nothing
            // until the next attempt delivers.
            newest.reset();
        }
        return end;
    }

    // Starts the pipeline and stays until it fails, ends, falls silent or the owner stops. The
    // caller does the teardown on every one of these paths.
    AttemptEnd watch(GstElement *pipeline, GstBus *bus, bool *framesCame)
    {
        const gint64 started = nowUs();
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            // An element that refuses to start has usually posted its reason; this takes it
            // without waiting, and the general text below serves when there is none.
            if (MessagePtr error{gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)})
                return classify(error.get());
            AttemptEnd end;
            end.why = IpCameraFrames::tr("网络摄像头“%1”（%2）的视频流无法启动").arg(name, address.display());
            return end;
        }
        while (!stopRequested()) {
            // Doubles as the loop's sleep: it returns early for an error or end of stream,
            // otherwise after 50 ms, which is also about how long a stop request may go unnoticed.
            MessagePtr message{gst_bus_timed_pop_filtered(
                bus, GstClockTime(kWatchInterval.count()) * GST_MSECOND,
                GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))};
            if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
                return classify(message.get());
            if (message) {
                AttemptEnd end;
                end.why = IpCameraFrames::tr("网络摄像头“%1”（%2）的视频流已结束").arg(name, address.display());
                return end;
            }
            // Read before lastFrameUs, so a frame arriving in between can be newer than now. The
            // difference is then a small negative number, which the signed type keeps below the
            // limit.
            const gint64 now = nowUs();
            const gint64 last = lastFrameUs.load();
            if (last != 0 && !*framesCame) {
                *framesCame = true;
                firstFrame();
            }
            // Applies once frames have come; before that, startTimeout below counts from the start
            // of the attempt. Just one of the two limits is in force at a time.
            if (last != 0 && now - last > toUs(timing.staleLimit)) {
                AttemptEnd end;
                end.why = IpCameraFrames::tr("网络摄像头“%1”（%2）已有 %3 秒没有送来画面")
                              .arg(name, address.display())
                              .arg(double(timing.staleLimit.count()) / 1000.0);
                return end;
            }
            if (last == 0 && now - started > toUs(timing.startTimeout)) {
                AttemptEnd end;
                end.why = IpCameraFrames::tr("网络摄像头“%1”（%2）在 %3 秒内没有送来画面")
                              .arg(name, address.display())
                              .arg(double(timing.startTimeout.count()) / 1000.0);
                return end;
            }
        }
        return {AttemptEnd::Stopped, {}, NoRefusal};
    }
};

IpCameraFrames::IpCameraFrames(const RtspAddress &address, const QString &cameraName, Timing timing)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->address = address;
    m_shared->name = cameraName;
    m_shared->timing = timing;
    // A weak pointer to itself, so post() can hand out references without Shared keeping itself
    // alive.
    m_shared->self = m_shared;
}

IpCameraFrames::IpCameraFrames(const RtspAddress &address, const QString &cameraName)
    : IpCameraFrames(address, cameraName, Timing{})
{
}

// Blocks until the worker has left its attempt, including the pipeline's shutdown. Clearing alive
// first silences calls already queued.
IpCameraFrames::~IpCameraFrames()
{
    m_shared->alive = false;
    {
        std::lock_guard lock(m_shared->stopMutex);
        // Set under stopMutex so that the change cannot fall between pause()'s test and its wait,
        // where the wake-up would be missed.
        m_shared->stopping = true;
    }
    m_shared->stopWake.notify_all();
    if (m_shared->worker.joinable())
        m_shared->worker.join();
}

// Needs no lock, as the handlers are read only in posted calls on the GUI thread; call it from
// there.
void IpCameraFrames::setLostHandler(std::function<void(bool, const QString &)> handler)
{
    m_shared->lostHandler = std::move(handler);
}

void IpCameraFrames::setRefusedHandler(std::function<void(const QString &)> handler)
{
    m_shared->refusedHandler = std::move(handler);
}

void IpCameraFrames::start()
{
    // Also true after the thread has ended by itself over an invalid address, so a second start()
    // does nothing then either.
    if (m_shared->worker.joinable())
        return;
    qCInfo(lcCamera, "IP camera \"%s\": connecting to %s", qUtf8Printable(m_shared->name),
           qUtf8Printable(m_shared->address.display()));
    Shared *shared = m_shared.get();
    m_shared->worker = std::thread([shared] { shared->run(); });
}

// Leaves frame untouched when there is no frame, when the newest is older than freshLimit or when
// conversion fails, so the caller has to tell a new picture from an unchanged one itself.
void IpCameraFrames::grab(QImage &frame)
{
    SamplePtr sample;
    {
        std::lock_guard lock(m_shared->frameMutex);
        if (!m_shared->newest || nowUs() - m_shared->newestUs > toUs(m_shared->timing.freshLimit))
            return;
        // Only the reference is taken under the lock. The conversion runs outside it, so the
        // streaming thread can store the next frame meanwhile.
        sample.reset(gst_sample_ref(m_shared->newest.get()));
    }
    QString why;
    if (!m_shared->converter.toBgr(sample.get(), frame, &why))
        qCDebug(lcCamera, "IP camera \"%s\": a frame is passed over: %s", qUtf8Printable(m_shared->name),
                qUtf8Printable(why));
}

// Replaces the current tap; a null sampler or a rate of zero or less turns sampling off. The
// sampler is called on the streaming thread, so it has to cope with that.
bool IpCameraFrames::sampleLamps(const std::shared_ptr<LampSampler> &sampler, int perSecond)
{
    std::shared_ptr<std::function<void(GstSample *)>> tap;
    if (sampler && perSecond > 0) {
        // The reader holds the sampler: the streaming thread may still be in
        // it when the run lets go of it.
        auto reader = std::make_shared<LampAreaReader>(
            [sampler](QSize frame) { return sampler->area(frame); },
            [sampler](const QImage &part, const QRect &where, QSize frame) { sampler->add(part, where, frame); });
        tap = std::make_shared<std::function<void(GstSample *)>>([reader](GstSample *sample) { (*reader)(sample); });
    }
    // Whole microseconds between samples: 30 per second gives 33333. 0 switches the tap off in
    // onSample even before the pointer itself is exchanged.
    m_shared->tapIntervalUs = tap ? 1000000 / perSecond : 0;
    std::lock_guard lock(m_shared->frameMutex);
    m_shared->tap = std::move(tap);
    return true;
}

QString IpCameraFrames::displayAddress() const
{
    return m_shared->address.display();
}

// The state as last delivered to the GUI thread, so it agrees with what the lost handler was told.
bool IpCameraFrames::lost() const
{
    return m_shared->lost;
}

int IpCameraFrames::attempts() const
{
    return m_shared->attempts;
}

bool IpCameraFrames::overUdp() const
{
    return m_shared->udp;
}
