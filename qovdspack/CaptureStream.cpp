#include "qovdspack/CaptureStream.h"

#include "qovdspack/JpegDecoder.h"
#include "qovdspack/Logging.h"
#include "qovdspack/MediaError.h"

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>

#include <gst/app/gstappsink.h>

#include <atomic>
#include <mutex>

using namespace gsthandles;

namespace qovdspack {

namespace {

using Clock = std::chrono::steady_clock;

// An operator glancing at a lamp panel needs no more than 15 pictures a
// second; the frames dropped before the decoder cost neither decoding,
// conversion nor painting.
constexpr int kPreviewMaxFps = 15;

struct NeededElement
{
    const char *element;
    const char *package;
};
constexpr NeededElement kPackages[] = {
    {"capsfilter", "libgstreamer1.0-0"},         {"queue", "libgstreamer1.0-0"},
    {"tee", "libgstreamer1.0-0"},                {"valve", "libgstreamer1.0-0"},
    {"appsink", "gstreamer1.0-plugins-base"},    {"videoconvertscale", "gstreamer1.0-plugins-base"},
    {"videorate", "gstreamer1.0-plugins-base"},  {"decodebin", "gstreamer1.0-plugins-base"},
};

[[noreturn]] void fail(const QString &message)
{
    throw MediaError(message.toStdString());
}

GstPtr<GstElement> makeElement(const char *factory, const char *name = nullptr)
{
    GstPtr<GstElement> element = sink(gst_element_factory_make(factory, name));
    if (!element)
        fail(missingElementMessage(factory));
    return element;
}

// The largest size the preview caps allow: the panel's size in device pixels.
QSize boundsOf(const GstCaps *caps)
{
    const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    auto largest = [s](const char *field) {
        const GValue *value = s ? gst_structure_get_value(s, field) : nullptr;
        if (value && G_VALUE_HOLDS_INT(value))
            return g_value_get_int(value);
        if (value && GST_VALUE_HOLDS_INT_RANGE(value))
            return gst_value_get_int_range_max(value);
        return 0;
    };
    return {largest("width"), largest("height")};
}

// A mapped raw preview sample, kept alive for as long as a QImage shows it.
struct HeldFrame
{
    HeldFrame(SamplePtr held, const GstVideoInfo *info)
        : sample(std::move(held)), frame(info, gst_sample_get_buffer(sample.get()), GST_MAP_READ)
    {
    }
    static void release(void *held) { delete static_cast<HeldFrame *>(held); }

    SamplePtr sample;
    MappedFrame frame;
};

// The picture paints straight from the sample's 32-bit rows.
QImage wrapRawPreview(SamplePtr sample)
{
    GstVideoInfo info;
    GstCaps *caps = gst_sample_get_caps(sample.get());
    if (!caps || !gst_video_info_from_caps(&info, caps))
        return {};
    auto *held = new HeldFrame(std::move(sample), &info);
    if (!held->frame) {
        delete held;
        return {};
    }
    GstVideoFrame *frame = held->frame.get();
    return QImage(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)), GST_VIDEO_FRAME_WIDTH(frame),
                  GST_VIDEO_FRAME_HEIGHT(frame), GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), QImage::Format_RGB32,
                  &HeldFrame::release, held);
}

// Decodes JPEG preview frames on the streaming thread at the smallest DCT
// scale that still fills the panel's picture: 1/4 for 1080p in the default
// window. No full-size picture is ever made and nothing is scaled after.
class JpegPreview
{
public:
    QImage decode(GstSample *sample, const QSize &panel, const QString &cameraName)
    {
        MappedBuffer jpeg(gst_sample_get_buffer(sample), GST_MAP_READ);
        if (!jpeg)
            return {};
        QString why;
        // Two pictures take turns: one may still be on the screen.
        QImage &target = m_pictures[0].isDetached() || !m_pictures[1].isDetached() ? m_pictures[0] : m_pictures[1];
        // Scaled by the size the frame's own header states: a camera's caps
        // may name another.
        if (!m_decoder.decodeToShow(jpeg.data(), jpeg.size(), panel, target, &why))
            return skipped(cameraName, why);
        return target;
    }

private:
    // A damaged frame is simply not shown; the next one comes soon.
    static QImage skipped(const QString &cameraName, const QString &why)
    {
        qCDebug(lcCamera, "camera \"%s\": preview frame skipped: %s", qUtf8Printable(cameraName), qUtf8Printable(why));
        return {};
    }

    JpegDecoder m_decoder;
    QImage m_pictures[2];
};

} // namespace

QString missingElementMessage(const char *element)
{
    const char *package = "gstreamer1.0-plugins-base";
    for (const NeededElement &needed : kPackages)
        if (qstrcmp(needed.element, element) == 0)
            package = needed.package;
    return QCoreApplication::translate("CaptureStream", "缺少 GStreamer 组件 “%1”（请安装 Debian 软件包 %2）")
        .arg(QString::fromUtf8(element), QString::fromUtf8(package));
}

// What the streaming threads share with the GUI thread. The bus handler and
// the appsink callbacks own references, so a call still in flight after
// teardown finds it alive; `alive` turns every queued call into a no-op.
struct CaptureStream::Shared
{
    QString cameraName;
    GstElement *pipeline = nullptr; // compared with message sources only

    mutable std::mutex mutex;
    SamplePtr grabbed;
    Clock::time_point grabbedAt;
    QImage preview;
    QSize previewBounds;
    SamplePtr previous; // the frame before `grabbed`
    Clock::time_point previousAt;
    std::shared_ptr<const std::function<void(GstSample *)>> tap;
    bool stopped = false; // an error or the end of the stream: deliver nothing more
    QString error;        // the first error's text, for a start that fails at once
    std::atomic<bool> everGrabbed{false};
    std::atomic<bool> repaintPending{false};
    std::unique_ptr<JpegPreview> jpegPreview; // the preview's streaming thread only; null for raw

    // The grabber's rate: the branch point's thread alone reads nextDue.
    std::atomic<gint64> grabIntervalUs{0};
    std::atomic<bool> rateChanged{false};
    gint64 nextDue = 0;

    // GUI thread only.
    bool alive = true;
    Handlers handlers;

    static std::shared_ptr<Shared> &of(gpointer data) { return *static_cast<std::shared_ptr<Shared> *>(data); }
    static void release(gpointer data) { delete static_cast<std::shared_ptr<Shared> *>(data); }

    static void post(const std::shared_ptr<Shared> &self, std::function<void(Shared &)> call)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = std::weak_ptr<Shared>(self), call = std::move(call)] {
                if (const auto s = weak.lock(); s && s->alive)
                    call(*s);
            },
            Qt::QueuedConnection);
    }

    // Any thread. The first stop wins; frames are forgotten at once.
    static void stop(const std::shared_ptr<Shared> &self, const QString &reason)
    {
        SamplePtr grabbed, previous;
        QImage preview;
        {
            std::lock_guard lock(self->mutex);
            if (self->stopped)
                return;
            self->stopped = true;
            self->error = reason;
            grabbed.swap(self->grabbed);
            previous.swap(self->previous);
            preview.swap(self->preview);
        }
        post(self, [reason](Shared &s) {
            // Copied: the handler may well destroy the stream, and this with it.
            if (const auto handler = s.handlers.stopped)
                handler(reason);
        });
    }

    static GstFlowReturn onGrabbed(GstAppSink *appsink, gpointer data)
    {
        const auto &self = of(data);
        SamplePtr sample{gst_app_sink_pull_sample(appsink)};
        if (!sample)
            return GST_FLOW_OK;
        std::shared_ptr<const std::function<void(GstSample *)>> tap;
        SamplePtr released; // let go of outside the lock
        {
            std::lock_guard lock(self->mutex);
            if (self->stopped)
                return GST_FLOW_OK;
            released = std::move(self->previous);
            self->previous = std::move(self->grabbed);
            self->previousAt = self->grabbedAt;
            self->grabbed = SamplePtr{gst_sample_ref(sample.get())};
            self->grabbedAt = Clock::now();
            tap = self->tap;
        }
        if (tap && *tap)
            (*tap)(sample.get());
        if (!self->everGrabbed.exchange(true)) {
            post(self, [](Shared &s) {
                if (const auto handler = s.handlers.firstFrame)
                    handler();
            });
        }
        return GST_FLOW_OK;
    }

    static GstFlowReturn onPreview(GstAppSink *appsink, gpointer data)
    {
        const auto &self = of(data);
        SamplePtr sample{gst_app_sink_pull_sample(appsink)};
        if (!sample)
            return GST_FLOW_OK;
        QImage picture;
        if (self->jpegPreview) {
            QSize bounds;
            {
                std::lock_guard lock(self->mutex);
                bounds = self->previewBounds;
            }
            picture = self->jpegPreview->decode(sample.get(), bounds, self->cameraName);
        } else {
            picture = wrapRawPreview(std::move(sample));
        }
        if (picture.isNull())
            return GST_FLOW_OK;
        {
            std::lock_guard lock(self->mutex);
            if (self->stopped)
                return GST_FLOW_OK;
            self->preview.swap(picture);
        }
        // One repaint in flight at a time, however fast frames come.
        if (!self->repaintPending.exchange(true)) {
            post(self, [](Shared &s) {
                s.repaintPending = false;
                QImage newest;
                {
                    std::lock_guard lock(s.mutex);
                    newest.swap(s.preview);
                }
                if (!newest.isNull() && s.handlers.preview)
                    s.handlers.preview(std::move(newest));
            });
        }
        return GST_FLOW_OK;
    }

    // Runs on the thread that pushes the camera's frames into the branches:
    // a frame the grabber does not need is dropped before it is queued. The
    // due times advance by whole intervals, so that a camera whose rate is
    // no multiple of the grabber's still averages the grabber's rate.
    static GstPadProbeReturn onGrabberBuffer(GstPad *, GstPadProbeInfo *, gpointer data)
    {
        Shared &self = *of(data);
        const gint64 interval = self.grabIntervalUs.load(std::memory_order_relaxed);
        if (interval <= 0)
            return GST_PAD_PROBE_OK;
        const gint64 now = g_get_monotonic_time();
        if (self.rateChanged.exchange(false))
            self.nextDue = 0;
        // Timing jitter of a few milliseconds must not skip a frame that is due.
        constexpr gint64 kSlackUs = 8000;
        if (now + kSlackUs < self.nextDue)
            return GST_PAD_PROBE_DROP;
        self.nextDue = now - self.nextDue > interval ? now + interval : self.nextDue + interval;
        return GST_PAD_PROBE_OK;
    }

    // A sync handler that drops a message owns it: without the unref every
    // message, and through them the pipeline itself, would stay alive.
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        const MessagePtr owned{message};
        const auto &self = of(data);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError *rawError = nullptr;
            gchar *rawDebug = nullptr;
            gst_message_parse_error(message, &rawError, &rawDebug);
            const ErrorPtr error{rawError};
            const CharPtr debug{rawDebug};
            const CharPtr source{gst_object_get_path_string(GST_MESSAGE_SRC(message))};
            qCWarning(lcCamera, "camera \"%s\": error from %s: %s (%s)", qUtf8Printable(self->cameraName),
                      source.get(), error ? error->message : "?", debug ? debug.get() : "no debug text");
            stop(self, error && error->message ? QString::fromUtf8(error->message) : CaptureStream::tr("未知错误"));
            break;
        }
        case GST_MESSAGE_WARNING: {
            GError *rawError = nullptr;
            gchar *rawDebug = nullptr;
            gst_message_parse_warning(message, &rawError, &rawDebug);
            const ErrorPtr error{rawError};
            const CharPtr debug{rawDebug};
            qCWarning(lcCamera, "camera \"%s\": warning: %s (%s)", qUtf8Printable(self->cameraName),
                      error ? error->message : "?", debug ? debug.get() : "no debug text");
            break;
        }
        case GST_MESSAGE_EOS:
            qCInfo(lcCamera, "camera \"%s\": end of stream", qUtf8Printable(self->cameraName));
            stop(self, CaptureStream::tr("视频流已结束"));
            break;
        default:
            // Nobody pops this bus: every message is dropped, none piles up.
            break;
        }
        return GST_BUS_DROP;
    }
};

CaptureStream::CaptureStream(const StreamRequest &request, Handlers handlers)
    : m_shared(std::make_shared<Shared>()), m_startTimeout(request.startTimeout)
{
    m_shared->cameraName = request.cameraName;
    m_shared->handlers = std::move(handlers);
    const QString &name = request.cameraName;

    GstPtr<GstElement> pipeline = sink(gst_pipeline_new("lampwatch-camera"));
    GstPtr<GstElement> source = sink(gst_device_create_element(request.device, nullptr));
    if (!source)
        fail(tr("无法打开摄像头“%1”：GStreamer 未能为它创建采集组件").arg(name));
    GstPtr<GstElement> sourceFilter = makeElement("capsfilter");
    g_object_set(sourceFilter.get(), "caps", request.sourceCaps, nullptr);
    // Inter-frame codecs must be decoded frame by frame, before the branches.
    GstPtr<GstElement> decodeAll = request.encoding == Encoding::Other ? makeElement("decodebin") : nullptr;
    GstPtr<GstElement> tee = makeElement("tee");

    auto makeLeakyQueue = [] {
        GstPtr<GstElement> queue = makeElement("queue");
        g_object_set(queue.get(), "leaky", 2 /* downstream: drop the oldest */, "max-size-buffers", 1u,
                     "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
        return queue;
    };
    auto makeAppSink = [](const char *sinkName, GstCaps *caps) {
        GstPtr<GstElement> appsink = makeElement("appsink", sinkName);
        g_object_set(appsink.get(), "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "qos", FALSE,
                     "enable-last-sample", FALSE, nullptr);
        if (caps)
            gst_app_sink_set_caps(GST_APP_SINK(appsink.get()), caps);
        return appsink;
    };

    // The grabber keeps frames as the camera sent them, JPEG included:
    // converting or decoding a full-size frame is left to pai, for the one
    // frame a second it is asked for, and to the lamp sampler. Only the
    // frames they can use reach it (the probe on its queue's input).
    GstPtr<GstElement> grabQueue = makeLeakyQueue();
    gst_object_set_name(GST_OBJECT(grabQueue.get()), "grabqueue");
    CapsPtr grabCaps{gst_caps_new_empty_simple(request.encoding == Encoding::Jpeg ? "image/jpeg" : "video/x-raw")};
    GstPtr<GstElement> grabber = makeAppSink("grabber", grabCaps.get());

    // The preview: a valve that shuts while nobody can see it, then at most
    // 15 frames a second. Raw frames are scaled and converted in one pass
    // that reads only the source pixels it keeps (nearest neighbour, chroma
    // as it is), so its cost follows the panel's size and not the camera's.
    // JPEG frames reach the sink as they are and are decoded there, already
    // scaled down by the decoder.
    const bool jpeg = request.encoding == Encoding::Jpeg;
    GstPtr<GstElement> valve = makeElement("valve");
    g_object_set(valve.get(), "drop", request.previewSeen ? FALSE : TRUE, nullptr);
    GstPtr<GstElement> previewQueue = makeLeakyQueue();
    GstPtr<GstElement> previewRate = makeElement("videorate");
    g_object_set(previewRate.get(), "drop-only", TRUE, "max-rate", kPreviewMaxFps, nullptr);
    GstPtr<GstElement> scaleConvert = jpeg ? nullptr : makeElement("videoconvertscale");
    if (scaleConvert) {
        gst_util_set_object_arg(G_OBJECT(scaleConvert.get()), "method", "nearest-neighbour");
        gst_util_set_object_arg(G_OBJECT(scaleConvert.get()), "chroma-mode", "none");
        gst_util_set_object_arg(G_OBJECT(scaleConvert.get()), "dither", "none");
    }
    GstPtr<GstElement> previewFilter = makeElement("capsfilter");
    CapsPtr jpegCaps{jpeg ? gst_caps_new_empty_simple("image/jpeg") : nullptr};
    g_object_set(previewFilter.get(), "caps", jpeg ? jpegCaps.get() : request.previewCaps, nullptr);
    m_shared->previewBounds = boundsOf(request.previewCaps);
    if (jpeg)
        m_shared->jpegPreview = std::make_unique<JpegPreview>();
    GstPtr<GstElement> preview = makeAppSink("preview", nullptr);
    // Behind a shut valve this sink never gets a first frame: it must not
    // hold the pipeline back from playing while it waits for one.
    g_object_set(preview.get(), "async", FALSE, nullptr);

    GstBin *bin = GST_BIN(pipeline.get());
    for (GstElement *element :
         {source.get(), sourceFilter.get(), decodeAll.get(), tee.get(), grabQueue.get(), grabber.get(), valve.get(),
          previewQueue.get(), previewRate.get(), scaleConvert.get(), previewFilter.get(), preview.get()}) {
        if (element && !gst_bin_add(bin, element))
            fail(tr("无法为摄像头“%1”搭建视频管道").arg(name));
    }
    bool linked = gst_element_link(source.get(), sourceFilter.get());
    if (decodeAll) {
        linked = linked && gst_element_link(sourceFilter.get(), decodeAll.get());
        g_signal_connect(decodeAll.get(), "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer teeElement) {
                             GstPtr<GstPad> teeSink = adopt(gst_element_get_static_pad(GST_ELEMENT(teeElement), "sink"));
                             if (!gst_pad_is_linked(teeSink.get()))
                                 gst_pad_link(pad, teeSink.get());
                         }),
                         tee.get());
    } else {
        linked = linked && gst_element_link(sourceFilter.get(), tee.get());
    }
    linked = linked && gst_element_link_many(tee.get(), grabQueue.get(), grabber.get(), nullptr)
             && gst_element_link_many(tee.get(), valve.get(), previewQueue.get(), previewRate.get(), nullptr);
    if (scaleConvert)
        linked = linked && gst_element_link_many(previewRate.get(), scaleConvert.get(), previewFilter.get(), nullptr);
    else
        linked = linked && gst_element_link(previewRate.get(), previewFilter.get());
    linked = linked && gst_element_link(previewFilter.get(), preview.get());
    if (!linked)
        fail(tr("无法为摄像头“%1”连接视频管道：所选格式与摄像头不匹配").arg(name));

    m_shared->pipeline = pipeline.get();
    setGrabRate(request.grabsPerSecond);
    GstPtr<GstPad> grabQueueSink = adopt(gst_element_get_static_pad(grabQueue.get(), "sink"));
    gst_pad_add_probe(grabQueueSink.get(), GST_PAD_PROBE_TYPE_BUFFER, &Shared::onGrabberBuffer,
                      new std::shared_ptr<Shared>(m_shared), &Shared::release);
    GstPtr<GstBus> bus = adopt(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
    gst_bus_set_sync_handler(bus.get(), &Shared::onBusMessage, new std::shared_ptr<Shared>(m_shared),
                             &Shared::release);
    GstAppSinkCallbacks grabCallbacks{};
    grabCallbacks.new_sample = &Shared::onGrabbed;
    gst_app_sink_set_callbacks(GST_APP_SINK(grabber.get()), &grabCallbacks, new std::shared_ptr<Shared>(m_shared),
                               &Shared::release);
    GstAppSinkCallbacks previewCallbacks{};
    previewCallbacks.new_sample = &Shared::onPreview;
    gst_app_sink_set_callbacks(GST_APP_SINK(preview.get()), &previewCallbacks, new std::shared_ptr<Shared>(m_shared),
                               &Shared::release);

    m_pipeline = std::move(pipeline);
    m_valve = std::move(valve);
    if (!jpeg)
        m_previewFilter = std::move(previewFilter);

    m_firstFrameDeadline.setSingleShot(true);
    QObject::connect(&m_firstFrameDeadline, &QTimer::timeout, [this] {
        if (!m_shared->everGrabbed)
            Shared::stop(m_shared, tr("%1 秒内没有收到画面").arg(double(m_startTimeout.count()) / 1000.0));
    });
}

CaptureStream::~CaptureStream()
{
    m_firstFrameDeadline.stop();
    m_shared->alive = false;
    if (m_pipeline) {
        // Joins the streaming threads, so no callback runs past this line.
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        GstPtr<GstBus> bus = adopt(gst_pipeline_get_bus(GST_PIPELINE(m_pipeline.get())));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    }
    m_valve.reset();
    m_previewFilter.reset();
    m_pipeline.reset();
}

void CaptureStream::play()
{
    qCInfo(lcCamera, "camera \"%s\": starting", qUtf8Printable(m_shared->cameraName));
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        QString why;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->stopped = true;
            why = m_shared->error;
        }
        if (why.isEmpty())
            why = tr("GStreamer 无法启动视频管道");
        fail(tr("无法启动摄像头“%1”：%2").arg(m_shared->cameraName, why));
    }
    if (m_startTimeout.count() > 0)
        m_firstFrameDeadline.start(m_startTimeout);
}

SamplePtr CaptureStream::latestFrame(std::chrono::milliseconds staleLimit) const
{
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->stopped || !m_shared->grabbed || Clock::now() - m_shared->grabbedAt > staleLimit)
        return nullptr;
    return SamplePtr{gst_sample_ref(m_shared->grabbed.get())};
}

std::vector<SamplePtr> CaptureStream::recentFrames(std::chrono::milliseconds staleLimit) const
{
    std::vector<SamplePtr> frames;
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->stopped)
        return frames;
    const Clock::time_point now = Clock::now();
    if (m_shared->grabbed && now - m_shared->grabbedAt <= staleLimit)
        frames.emplace_back(gst_sample_ref(m_shared->grabbed.get()));
    if (m_shared->previous && now - m_shared->previousAt <= staleLimit)
        frames.emplace_back(gst_sample_ref(m_shared->previous.get()));
    return frames;
}

std::optional<std::chrono::milliseconds> CaptureStream::frameAge() const
{
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->stopped || !m_shared->grabbed)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_shared->grabbedAt);
}

void CaptureStream::setGrabRate(int perSecond)
{
    m_shared->grabIntervalUs = perSecond > 0 ? 1000000 / perSecond : 0;
    m_shared->rateChanged = true;
}

void CaptureStream::setFrameTap(std::function<void(GstSample *)> tap)
{
    auto shared = tap ? std::make_shared<const std::function<void(GstSample *)>>(std::move(tap)) : nullptr;
    std::lock_guard lock(m_shared->mutex);
    m_shared->tap = std::move(shared);
}

void CaptureStream::setPreviewSeen(bool seen)
{
    qCDebug(lcCamera, "camera \"%s\": preview %s", qUtf8Printable(m_shared->cameraName), seen ? "shown" : "hidden");
    g_object_set(m_valve.get(), "drop", seen ? FALSE : TRUE, nullptr);
}

void CaptureStream::setPreviewCaps(const GstCaps *caps)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->previewBounds = boundsOf(caps);
    }
    if (m_previewFilter)
        g_object_set(m_previewFilter.get(), "caps", caps, nullptr);
}

void CaptureStream::fail(const QString &reason)
{
    qCWarning(lcCamera, "camera \"%s\": %s", qUtf8Printable(m_shared->cameraName), qUtf8Printable(reason));
    Shared::stop(m_shared, reason);
}

} // namespace qovdspack
