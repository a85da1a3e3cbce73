#include "Tqovpai.h"

#include "GstHandles.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

using namespace gsthandles;

namespace {

using Clock = std::chrono::steady_clock;

// How long selectandplay waits for the first frames before giving up.
constexpr auto kStartTimeout = std::chrono::seconds(3);
// The preview never asks for more pixels than this, whatever the panel's size.
constexpr int kMaxPreviewWidth = 1280;
constexpr int kMaxPreviewHeight = 1024;
constexpr int kMinPreviewSide = 16;
constexpr int kPreviewMaxFps = 15;

struct NeededElement
{
    const char *element;
    const char *package;
};
constexpr NeededElement kNeededElements[] = {
    {"capsfilter", "libgstreamer1.0-0"},
    {"queue", "libgstreamer1.0-0"},
    {"tee", "libgstreamer1.0-0"},
    {"appsink", "gstreamer1.0-plugins-base"},
    {"videoconvertscale", "gstreamer1.0-plugins-base"},
    {"videorate", "gstreamer1.0-plugins-base"},
    {"jpegdec", "gstreamer1.0-plugins-good"},
};

QString missingElementMessage(const char *element)
{
    const char *package = "gstreamer1.0-plugins-base";
    for (const NeededElement &needed : kNeededElements)
        if (qstrcmp(needed.element, element) == 0)
            package = needed.package;
    return QStringLiteral("缺少 GStreamer 组件 “%1”（请安装 Debian 软件包 %2）")
        .arg(QString::fromUtf8(element), QString::fromUtf8(package));
}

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

QString displayName(GstDevice *device)
{
    CharPtr name{gst_device_get_display_name(device)};
    return QString::fromUtf8(name.get());
}

QString serialize(const GValue *value)
{
    CharPtr text{gst_value_serialize(value)};
    return QString::fromUtf8(text.get());
}

// Device objects are new on every probe, so a device is recognised by what it
// says about itself. The properties can be listed with:
//   gst-device-monitor-1.0 Video/Source
QString deviceIdentity(GstDevice *device)
{
    StructurePtr props{gst_device_get_properties(device)};
    if (props) {
        for (const char *key : {"object.id", "device.path", "api.v4l2.path"}) {
            if (const GValue *value = gst_structure_get_value(props.get(), key))
                return QString::fromUtf8(key) + u'=' + serialize(value);
        }
    }
    CapsPtr caps{gst_device_get_caps(device)};
    CharPtr capsText{caps ? gst_caps_to_string(caps.get()) : nullptr};
    return displayName(device) + u'|' + QString::fromUtf8(capsText ? capsText.get() : "");
}

std::vector<const GValue *> listValues(const GValue *value)
{
    std::vector<const GValue *> values;
    if (!value)
        return values;
    if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i)
            values.push_back(gst_value_list_get_value(value, i));
    } else {
        values.push_back(value);
    }
    return values;
}

struct Size
{
    int width;
    int height;
};

bool inIntRange(const GValue *value, int x)
{
    if (G_VALUE_HOLDS_INT(value))
        return g_value_get_int(value) == x;
    if (GST_VALUE_HOLDS_INT_RANGE(value)) {
        const int step = std::max(1, gst_value_get_int_range_step(value));
        return x >= gst_value_get_int_range_min(value) && x <= gst_value_get_int_range_max(value)
               && (x - gst_value_get_int_range_min(value)) % step == 0;
    }
    return false;
}

int largestInt(const GValue *value)
{
    if (G_VALUE_HOLDS_INT(value))
        return g_value_get_int(value);
    if (GST_VALUE_HOLDS_INT_RANGE(value))
        return gst_value_get_int_range_max(value);
    return 0;
}

// Exact sizes are taken as the device lists them; a size range becomes the
// common sizes it admits, or its largest size when it admits none of them.
std::vector<Size> expandSizes(const GValue *widthValue, const GValue *heightValue)
{
    std::vector<Size> sizes;
    if (!widthValue || !heightValue)
        return sizes;
    const auto widths = listValues(widthValue);
    const auto heights = listValues(heightValue);
    const bool exact = std::all_of(widths.begin(), widths.end(), [](auto v) { return G_VALUE_HOLDS_INT(v); })
                       && std::all_of(heights.begin(), heights.end(), [](auto v) { return G_VALUE_HOLDS_INT(v); });
    if (exact) {
        for (const GValue *w : widths)
            for (const GValue *h : heights)
                sizes.push_back({g_value_get_int(w), g_value_get_int(h)});
        return sizes;
    }
    static constexpr Size kCommon[] = {{320, 240}, {640, 480}, {800, 600}, {1280, 720}, {1920, 1080}};
    for (const Size common : kCommon) {
        const bool fits = std::any_of(widths.begin(), widths.end(), [&](auto w) { return inIntRange(w, common.width); })
                          && std::any_of(heights.begin(), heights.end(), [&](auto h) { return inIntRange(h, common.height); });
        if (fits)
            sizes.push_back(common);
    }
    if (sizes.empty()) {
        int w = 0, h = 0;
        for (const GValue *v : widths)
            w = std::max(w, largestInt(v));
        for (const GValue *v : heights)
            h = std::max(h, largestInt(v));
        if (w > 0 && h > 0)
            sizes.push_back({w, h});
    }
    return sizes;
}

struct Rate
{
    int num;
    int den;
};

// A frame-rate range becomes one rate: its top, unless the top is a
// placeholder for "unbounded" and 30 fps lies inside.
std::vector<Rate> expandRates(const GValue *value)
{
    std::vector<Rate> rates;
    for (const GValue *v : listValues(value)) {
        if (GST_VALUE_HOLDS_FRACTION(v)) {
            rates.push_back({gst_value_get_fraction_numerator(v), gst_value_get_fraction_denominator(v)});
        } else if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
            const GValue *lo = gst_value_get_fraction_range_min(v);
            const GValue *hi = gst_value_get_fraction_range_max(v);
            const double low = double(gst_value_get_fraction_numerator(lo)) / gst_value_get_fraction_denominator(lo);
            const double high = double(gst_value_get_fraction_numerator(hi)) / gst_value_get_fraction_denominator(hi);
            if (high > 240 && low <= 30)
                rates.push_back({30, 1});
            else
                rates.push_back({gst_value_get_fraction_numerator(hi), gst_value_get_fraction_denominator(hi)});
        }
    }
    return rates;
}

QString rateText(Rate rate)
{
    if (rate.den != 0 && rate.num % rate.den == 0)
        return QString::number(rate.num / rate.den);
    QString text = QString::number(double(rate.num) / rate.den, 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

enum class Encoding { Raw, Jpeg, Other };

struct VideoFormat
{
    QString description;
    CapsPtr caps;
    Encoding encoding;
};

QString encodingLabel(const QString &mediaType)
{
    if (mediaType == u"image/jpeg")
        return QStringLiteral("MJPEG");
    QString label = mediaType.section(u'/', 1);
    if (label.startsWith(u"x-"))
        label = label.mid(2);
    return label.toUpper();
}

std::vector<VideoFormat> expandFormats(GstCaps *caps)
{
    std::vector<VideoFormat> formats;
    if (!caps || gst_caps_is_any(caps))
        return formats;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure *structure = gst_caps_get_structure(caps, i);
        GstCapsFeatures *features = gst_caps_get_features(caps, i);
        const QString mediaType = QString::fromUtf8(gst_structure_get_name(structure));
        const Encoding encoding = mediaType == u"video/x-raw"    ? Encoding::Raw
                                  : mediaType == u"image/jpeg" ? Encoding::Jpeg
                                                               : Encoding::Other;

        std::vector<const GValue *> pixelFormats{nullptr};
        if (encoding == Encoding::Raw) {
            pixelFormats.clear();
            for (const GValue *v : listValues(gst_structure_get_value(structure, "format")))
                if (G_VALUE_HOLDS_STRING(v))
                    pixelFormats.push_back(v);
        }
        const auto sizes = expandSizes(gst_structure_get_value(structure, "width"),
                                       gst_structure_get_value(structure, "height"));
        auto rates = expandRates(gst_structure_get_value(structure, "framerate"));
        const bool hasRate = !rates.empty();
        if (!hasRate)
            rates.push_back({0, 1});

        for (const GValue *pixelFormat : pixelFormats) {
            const QString label = pixelFormat ? QString::fromUtf8(g_value_get_string(pixelFormat))
                                              : encodingLabel(mediaType);
            for (const Size size : sizes) {
                for (const Rate rate : rates) {
                    GstStructure *concrete = gst_structure_copy(structure);
                    if (pixelFormat)
                        gst_structure_set_value(concrete, "format", pixelFormat);
                    gst_structure_set(concrete, "width", G_TYPE_INT, size.width, "height", G_TYPE_INT, size.height,
                                      nullptr);
                    QString description = QStringLiteral("%1 %2 x %3").arg(label).arg(size.width).arg(size.height);
                    if (hasRate) {
                        gst_structure_set(concrete, "framerate", GST_TYPE_FRACTION, rate.num, rate.den, nullptr);
                        description += QStringLiteral(", %1 fps").arg(rateText(rate));
                    }
                    CapsPtr one{gst_caps_new_empty()};
                    gst_caps_append_structure_full(one.get(), concrete,
                                                   features ? gst_caps_features_copy(features) : nullptr);
                    formats.push_back({description, std::move(one), encoding});
                }
            }
        }
    }
    return formats;
}

// Unmaps on every path out.
class MappedFrame
{
public:
    MappedFrame(GstVideoInfo *info, GstBuffer *buffer, GstMapFlags flags)
        : m_mapped(gst_video_frame_map(&m_frame, info, buffer, flags))
    {
    }
    ~MappedFrame()
    {
        if (m_mapped)
            gst_video_frame_unmap(&m_frame);
    }
    MappedFrame(const MappedFrame &) = delete;
    MappedFrame &operator=(const MappedFrame &) = delete;

    explicit operator bool() const { return m_mapped; }
    GstVideoFrame *get() { return &m_frame; }

private:
    GstVideoFrame m_frame{};
    bool m_mapped;
};

// A sample mapped for reading, kept alive for as long as a QImage shows it.
struct HeldFrame
{
    HeldFrame(SamplePtr held, GstVideoInfo *info)
        : sample(std::move(held)), frame(info, gst_sample_get_buffer(sample.get()), GST_MAP_READ)
    {
    }
    static void release(void *held) { delete static_cast<HeldFrame *>(held); }

    SamplePtr sample;
    MappedFrame frame;
};

// The preview surface: paints the newest preview frame scaled to fit,
// dark around it and dark when there is none.
class PreviewWidget : public QWidget
{
public:
    explicit PreviewWidget(QWidget *panel) : QWidget(panel)
    {
        setObjectName(QStringLiteral("pai1"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(panel->rect());
        panel->installEventFilter(this);
        // A drag of the window edge sends a burst of resizes; renegotiate once.
        m_resizeSettled.setSingleShot(true);
        m_resizeSettled.setInterval(100);
        QObject::connect(&m_resizeSettled, &QTimer::timeout, this, [this] {
            if (m_onResized)
                m_onResized();
        });
        show();
    }

    void setFrame(QImage frame)
    {
        m_frame = std::move(frame);
        update();
    }
    void clearFrame()
    {
        if (m_frame.isNull())
            return;
        m_frame = QImage();
        update();
    }
    void setResizedHandler(std::function<void()> handler) { m_onResized = std::move(handler); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }

protected:
    void resizeEvent(QResizeEvent *) override { m_resizeSettled.start(); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QColor dark(16, 16, 16);
        if (m_frame.isNull()) {
            painter.fillRect(rect(), dark);
            return;
        }
        const QSize fitted = m_frame.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        for (const QRect &border : QRegion(rect()).subtracted(target))
            painter.fillRect(border, dark);
        painter.drawImage(target, m_frame);
    }

private:
    QImage m_frame;
    QTimer m_resizeSettled;
    std::function<void()> m_onResized;
};

} // namespace

struct Tqovpai::Private
{
    // What the streaming threads share with the GUI thread for one pipeline.
    // Held by shared_ptr: the bus handler and the appsink callbacks own
    // references, so a call still in flight after teardown finds it alive.
    struct Stream
    {
        std::mutex mutex;
        std::condition_variable changed;
        SamplePtr grabbed;
        Clock::time_point grabbedAt;
        SamplePtr preview;
        bool playing = false;
        bool stopped = false; // an error or the end of the stream: deliver nothing more
        QString gstMessage;
        std::atomic<bool> repaintPending{false};
        GstElement *pipeline = nullptr; // compared with message sources only

        // GUI thread only; cleared when this pipeline is torn down, which
        // turns every call still queued for it into a no-op.
        Private *owner = nullptr;
    };
    using StreamRef = std::shared_ptr<Stream>;

    QPointer<PreviewWidget> pai1;

    GstPtr<GstDeviceMonitor> monitor;
    std::vector<GstPtr<GstDevice>> devices;

    GstPtr<GstDevice> bound;
    QString boundName;
    std::vector<VideoFormat> formats;

    GstPtr<GstElement> pipeline;
    GstPtr<GstElement> previewFilter;
    QSize previewSize;
    StreamRef stream;

    GstVideoInfo converterIn{};
    GstVideoInfo converterOut{};
    ConverterPtr converter;
    QImage lastFrame;

    std::chrono::milliseconds staleLimit{3000};
    std::function<void(const QString &)> streamStopped;

    ~Private() { stopPipeline(); }

    std::vector<GstPtr<GstDevice>> probeDevices()
    {
        if (!monitor) {
            monitor = adopt(gst_device_monitor_new());
            gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
        }
        // Without start(), this asks every provider to probe afresh.
        DeviceListPtr list{gst_device_monitor_get_devices(monitor.get())};
        std::vector<GstPtr<GstDevice>> found;
        for (GList *item = list.get(); item; item = item->next)
            found.emplace_back(static_cast<GstDevice *>(gst_object_ref(item->data)));
        return found;
    }

    // The one place that ends a pipeline, in the one safe order.
    void stopPipeline()
    {
        if (pipeline) {
            // Joins the streaming threads, so no callback runs past this line.
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
            GstPtr<GstBus> bus = adopt(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
            gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
            previewFilter.reset();
            pipeline.reset();
        }
        if (stream) {
            stream->owner = nullptr;
            stream.reset();
        }
        if (pai1)
            pai1->clearFrame();
    }

    CapsPtr previewCaps()
    {
        QSize want(kMaxPreviewWidth, kMaxPreviewHeight);
        if (pai1) {
            const qreal ratio = pai1->devicePixelRatioF();
            want = QSize(qRound(pai1->width() * ratio), qRound(pai1->height() * ratio));
        }
        want = want.boundedTo(QSize(kMaxPreviewWidth, kMaxPreviewHeight))
                   .expandedTo(QSize(kMinPreviewSide, kMinPreviewSide));
        previewSize = want;
        // Ranges with square pixels let the scaler keep the picture's shape and
        // never scale up past the camera's own size.
        return CapsPtr{gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                           G_BYTE_ORDER == G_LITTLE_ENDIAN ? "BGRx" : "xRGB", "width",
                                           GST_TYPE_INT_RANGE, kMinPreviewSide, want.width(), "height",
                                           GST_TYPE_INT_RANGE, kMinPreviewSide, want.height(),
                                           "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr)};
    }

    void followPreviewSize()
    {
        if (!previewFilter || !pai1)
            return;
        const QSize old = previewSize;
        CapsPtr caps = previewCaps();
        if (previewSize != old)
            g_object_set(previewFilter.get(), "caps", caps.get(), nullptr);
    }

    // Runs on the GUI thread, queued by the preview appsink.
    void showPreviewFrame(Stream &s)
    {
        s.repaintPending = false;
        SamplePtr sample;
        {
            std::lock_guard lock(s.mutex);
            if (s.preview)
                sample.reset(gst_sample_ref(s.preview.get()));
        }
        if (!sample || !pai1)
            return;
        GstVideoInfo info;
        GstCaps *caps = gst_sample_get_caps(sample.get());
        if (!caps || !gst_video_info_from_caps(&info, caps))
            return;
        // The image paints straight from the mapped sample, which it keeps
        // until the widget lets go of it.
        auto *held = new HeldFrame(std::move(sample), &info);
        if (!held->frame) {
            delete held;
            return;
        }
        GstVideoFrame *frame = held->frame.get();
        pai1->setFrame(QImage(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)),
                              GST_VIDEO_FRAME_WIDTH(frame), GST_VIDEO_FRAME_HEIGHT(frame),
                              GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), QImage::Format_RGB32, &HeldFrame::release,
                              held));
    }

    // Runs on the GUI thread, queued by the bus handler.
    void handleStreamStopped(const QString &gstMessage)
    {
        stopPipeline();
        if (!streamStopped)
            return;
        const QString message = QStringLiteral("摄像头停止工作：%1").arg(gstMessage);
        try {
            streamStopped(message);
        } catch (const std::exception &e) {
            qWarning("lampwatch: the stream-stopped handler for camera \"%s\" failed: %s",
                     qUtf8Printable(boundName), e.what());
        } catch (...) {
            qWarning("lampwatch: the stream-stopped handler for camera \"%s\" failed", qUtf8Printable(boundName));
        }
    }

    static void releaseStreamRef(gpointer data) { delete static_cast<StreamRef *>(data); }

    static StreamRef &streamOf(gpointer data) { return *static_cast<StreamRef *>(data); }

    static GstFlowReturn onGrabbedSample(GstAppSink *sink, gpointer data)
    {
        Stream &s = *streamOf(data);
        SamplePtr sample{gst_app_sink_pull_sample(sink)};
        if (!sample)
            return GST_FLOW_OK;
        std::lock_guard lock(s.mutex);
        if (!s.stopped) {
            s.grabbed.swap(sample);
            s.grabbedAt = Clock::now();
        }
        return GST_FLOW_OK;
    }

    static GstFlowReturn onPreviewSample(GstAppSink *sink, gpointer data)
    {
        const StreamRef &ref = streamOf(data);
        Stream &s = *ref;
        SamplePtr sample{gst_app_sink_pull_sample(sink)};
        if (!sample)
            return GST_FLOW_OK;
        {
            std::lock_guard lock(s.mutex);
            if (s.stopped)
                return GST_FLOW_OK;
            s.preview.swap(sample);
        }
        // One repaint in flight at a time, however fast frames come.
        if (!s.repaintPending.exchange(true)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak = std::weak_ptr<Stream>(ref)] {
                    if (StreamRef st = weak.lock(); st && st->owner)
                        st->owner->showPreviewFrame(*st);
                },
                Qt::QueuedConnection);
        }
        return GST_FLOW_OK;
    }

    // A sync handler that drops a message owns it: without the unref every
    // message, and through them the pipeline itself, would stay alive.
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        inspectBusMessage(message, data);
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    static void inspectBusMessage(GstMessage *message, gpointer data)
    {
        const StreamRef &ref = streamOf(data);
        Stream &s = *ref;
        QString text;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_STATE_CHANGED:
            if (GST_MESSAGE_SRC(message) == GST_OBJECT_CAST(s.pipeline)) {
                GstState newState = GST_STATE_VOID_PENDING;
                gst_message_parse_state_changed(message, nullptr, &newState, nullptr);
                if (newState == GST_STATE_PLAYING) {
                    {
                        std::lock_guard lock(s.mutex);
                        s.playing = true;
                    }
                    s.changed.notify_all();
                }
            }
            return;
        case GST_MESSAGE_ERROR: {
            GError *rawError = nullptr;
            gchar *rawDebug = nullptr;
            gst_message_parse_error(message, &rawError, &rawDebug);
            ErrorPtr error{rawError};
            CharPtr debug{rawDebug};
            text = QString::fromUtf8(error ? error->message : "未知错误");
            break;
        }
        case GST_MESSAGE_EOS:
            text = QStringLiteral("视频流已结束");
            break;
        default:
            // Nobody pops this bus: every message is dropped, none piles up.
            return;
        }

        SamplePtr grabbed, preview;
        {
            std::lock_guard lock(s.mutex);
            if (s.stopped)
                return;
            s.stopped = true;
            s.gstMessage = text;
            grabbed.swap(s.grabbed);
            preview.swap(s.preview);
        }
        s.changed.notify_all();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = std::weak_ptr<Stream>(ref), text] {
                if (StreamRef st = weak.lock(); st && st->owner)
                    st->owner->handleStreamStopped(text);
            },
            Qt::QueuedConnection);
    }

    void buildAndPlay(GstCaps *filterCaps, bool jpeg);
    bool convertToBgr(GstSample *sample, QImage &out);
};

void Tqovpai::Private::buildAndPlay(GstCaps *filterCaps, bool jpeg)
{
    GstPtr<GstElement> newPipeline = sink(gst_pipeline_new("lampwatch-camera"));
    GstPtr<GstElement> source = sink(gst_device_create_element(bound.get(), nullptr));
    if (!source)
        fail(QStringLiteral("无法打开摄像头“%1”：GStreamer 未能为它创建采集组件").arg(boundName));
    GstPtr<GstElement> sourceFilter = makeElement("capsfilter");
    g_object_set(sourceFilter.get(), "caps", filterCaps, nullptr);
    GstPtr<GstElement> decoder = jpeg ? makeElement("jpegdec") : nullptr;
    GstPtr<GstElement> tee = makeElement("tee");

    auto makeLeakyQueue = [] {
        GstPtr<GstElement> queue = makeElement("queue");
        g_object_set(queue.get(), "leaky", 2 /* downstream: drop the oldest */, "max-size-buffers", 1u,
                     "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
        return queue;
    };
    auto makeAppSink = [](const char *name, GstCaps *caps) {
        GstPtr<GstElement> appsink = makeElement("appsink", name);
        g_object_set(appsink.get(), "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "qos", FALSE,
                     "enable-last-sample", FALSE, nullptr);
        if (caps)
            gst_app_sink_set_caps(GST_APP_SINK(appsink.get()), caps);
        return appsink;
    };

    // The grabber keeps frames in the camera's own raw format: converting a
    // full-size frame is left to pai, for the one frame it is asked for.
    GstPtr<GstElement> grabQueue = makeLeakyQueue();
    CapsPtr anyRaw{gst_caps_new_empty_simple("video/x-raw")};
    GstPtr<GstElement> grabber = makeAppSink("grabber", anyRaw.get());

    // The preview is scaled and converted in one pass that reads only the
    // source pixels it keeps (nearest neighbour, chroma taken as it is), so
    // its cost follows the panel's size and not the camera's. Separate
    // videoscale and videoconvert steps cost about three times as much.
    GstPtr<GstElement> previewQueue = makeLeakyQueue();
    // An operator glancing at a lamp panel needs no more than 15 pictures a
    // second; the frames dropped here cost neither conversion nor painting.
    GstPtr<GstElement> previewRate = makeElement("videorate");
    g_object_set(previewRate.get(), "drop-only", TRUE, "max-rate", kPreviewMaxFps, nullptr);
    GstPtr<GstElement> scaleConvert = makeElement("videoconvertscale");
    gst_util_set_object_arg(G_OBJECT(scaleConvert.get()), "method", "nearest-neighbour");
    gst_util_set_object_arg(G_OBJECT(scaleConvert.get()), "chroma-mode", "none");
    gst_util_set_object_arg(G_OBJECT(scaleConvert.get()), "dither", "none");
    GstPtr<GstElement> newPreviewFilter = makeElement("capsfilter");
    CapsPtr smallCaps = previewCaps();
    g_object_set(newPreviewFilter.get(), "caps", smallCaps.get(), nullptr);
    GstPtr<GstElement> preview = makeAppSink("preview", nullptr);

    GstBin *bin = GST_BIN(newPipeline.get());
    for (GstElement *element : {source.get(), sourceFilter.get(), decoder.get(), tee.get(), grabQueue.get(),
                                grabber.get(), previewQueue.get(), previewRate.get(), scaleConvert.get(), newPreviewFilter.get(),
                                preview.get()}) {
        if (element && !gst_bin_add(bin, element))
            fail(QStringLiteral("无法为摄像头“%1”搭建视频管道").arg(boundName));
    }
    const bool linked =
        gst_element_link(source.get(), sourceFilter.get())
        && (decoder ? gst_element_link_many(sourceFilter.get(), decoder.get(), tee.get(), nullptr)
                    : gst_element_link(sourceFilter.get(), tee.get()))
        && gst_element_link_many(tee.get(), grabQueue.get(), grabber.get(), nullptr)
        && gst_element_link_many(tee.get(), previewQueue.get(), previewRate.get(), scaleConvert.get(), newPreviewFilter.get(),
                                 preview.get(), nullptr);
    if (!linked)
        fail(QStringLiteral("无法为摄像头“%1”连接视频管道：所选格式与摄像头不匹配").arg(boundName));

    auto newStream = std::make_shared<Stream>();
    newStream->pipeline = newPipeline.get();
    newStream->owner = this;

    GstPtr<GstBus> bus = adopt(gst_pipeline_get_bus(GST_PIPELINE(newPipeline.get())));
    gst_bus_set_sync_handler(bus.get(), &Private::onBusMessage, new StreamRef(newStream), &Private::releaseStreamRef);
    GstAppSinkCallbacks grabCallbacks{};
    grabCallbacks.new_sample = &Private::onGrabbedSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(grabber.get()), &grabCallbacks, new StreamRef(newStream),
                               &Private::releaseStreamRef);
    GstAppSinkCallbacks previewCallbacks{};
    previewCallbacks.new_sample = &Private::onPreviewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(preview.get()), &previewCallbacks, new StreamRef(newStream),
                               &Private::releaseStreamRef);

    // From here on stopPipeline() owns the teardown, whatever happens next.
    pipeline = std::move(newPipeline);
    previewFilter = std::move(newPreviewFilter);
    stream = newStream;

    const GstStateChangeReturn ret = gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    bool started = false;
    QString why;
    {
        std::unique_lock lock(newStream->mutex);
        if (ret != GST_STATE_CHANGE_FAILURE)
            newStream->changed.wait_until(lock, Clock::now() + kStartTimeout,
                                          [&] { return newStream->playing || newStream->stopped; });
        started = newStream->playing && !newStream->stopped;
        why = newStream->gstMessage;
    }
    if (started)
        return;
    stopPipeline();
    if (why.isEmpty())
        why = ret == GST_STATE_CHANGE_FAILURE ? QStringLiteral("GStreamer 无法启动视频管道")
                                              : QStringLiteral("%1 秒内没有收到画面")
                                                    .arg(std::chrono::seconds(kStartTimeout).count());
    fail(QStringLiteral("无法启动摄像头“%1”：%2").arg(boundName, why));
}

bool Tqovpai::Private::convertToBgr(GstSample *sample, QImage &out)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo in;
    if (!caps || !buffer || !gst_video_info_from_caps(&in, caps))
        return false;
    MappedFrame source(&in, buffer, GST_MAP_READ);
    if (!source)
        return false;

    // The last frame's pixels are reused once its caller has let go of them:
    // a fresh full-size image costs more in page faults than the conversion.
    const QSize size(GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in));
    if (lastFrame.size() != size || !lastFrame.isDetached())
        lastFrame = QImage(size, QImage::Format_BGR888);
    QImage image = std::move(lastFrame);
    if (image.isNull())
        return false;
    GstVideoInfo target;
    gst_video_info_set_format(&target, GST_VIDEO_FORMAT_BGR, image.width(), image.height());
    GST_VIDEO_INFO_PLANE_STRIDE(&target, 0) = image.bytesPerLine();
    GST_VIDEO_INFO_SIZE(&target) = gsize(image.sizeInBytes());
    // The converter insists on matching rates; a still frame has none of its own.
    GST_VIDEO_INFO_FPS_N(&target) = GST_VIDEO_INFO_FPS_N(&in);
    GST_VIDEO_INFO_FPS_D(&target) = GST_VIDEO_INFO_FPS_D(&in);

    if (!converter || !gst_video_info_is_equal(&converterIn, &in)
        || !gst_video_info_is_equal(&converterOut, &target)) {
        // Lamp colours need no chroma interpolation nor dithering; without
        // them a 1080p frame converts in about half the time.
        GstStructure *options = gst_structure_new(
            "GstVideoConverter", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u,
            GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE,
            GST_VIDEO_CONVERTER_OPT_CHROMA_MODE, GST_TYPE_VIDEO_CHROMA_MODE, GST_VIDEO_CHROMA_MODE_NONE, nullptr);
        converter.reset(gst_video_converter_new(&in, &target, options));
        if (!converter)
            return false;
        converterIn = in;
        converterOut = target;
    }

    BufferPtr wrapped{gst_buffer_new_wrapped_full(GstMemoryFlags(0), image.bits(), gsize(image.sizeInBytes()), 0,
                                                  gsize(image.sizeInBytes()), nullptr, nullptr)};
    {
        MappedFrame destination(&target, wrapped.get(), GST_MAP_WRITE);
        if (!destination)
            return false;
        gst_video_converter_frame(converter.get(), source.get(), destination.get());
    }
    out = image;
    lastFrame = std::move(image);
    return true;
}

Tqovpai::Tqovpai(QWidget *form, QWidget *pnl1)
{
    // pai1 is a child of pnl1, which belongs to form: Qt's parent chain
    // already gives form the owner's role, so form is not kept.
    Q_UNUSED(form);
    for (const NeededElement &needed : kNeededElements) {
        GstPtr<GstElementFactory> factory = adopt(gst_element_factory_find(needed.element));
        if (!factory)
            fail(missingElementMessage(needed.element));
    }
    d = std::make_unique<Private>();
    d->pai1 = new PreviewWidget(pnl1);
    Private *p = d.get();
    d->pai1->setResizedHandler([p] { p->followPreviewSize(); });
}

Tqovpai::~Tqovpai()
{
    d->stopPipeline();
    if (d->pai1) {
        d->pai1->setResizedHandler({});
        delete d->pai1.data();
    }
}

int Tqovpai::getcamera(QStringList &lst)
{
    lst.clear();
    d->devices = d->probeDevices();
    for (const auto &device : d->devices)
        lst.append(displayName(device.get()));
    return int(d->devices.size());
}

int Tqovpai::getvidiosize(int cameranum, QStringList &lst)
{
    lst.clear();
    d->stopPipeline();
    d->bound.reset();
    d->boundName.clear();
    d->formats.clear();

    if (cameranum < 0 || std::size_t(cameranum) >= d->devices.size()) {
        if (d->devices.empty())
            fail(QStringLiteral("没有可用的摄像头，请接好摄像头后重新启动程序"));
        fail(QStringLiteral("没有编号为 %1 的摄像头（共有 %2 个摄像头）").arg(cameranum).arg(d->devices.size()));
    }
    GstDevice *listed = d->devices[std::size_t(cameranum)].get();
    const QString wanted = deviceIdentity(listed);
    for (auto &present : d->probeDevices()) {
        if (deviceIdentity(present.get()) == wanted) {
            d->bound = std::move(present);
            break;
        }
    }
    if (!d->bound)
        fail(QStringLiteral("摄像头“%1”已不在，可能已被拔出或断开，请检查连接后重新选择")
                 .arg(displayName(listed)));
    d->boundName = displayName(d->bound.get());

    CapsPtr caps{gst_device_get_caps(d->bound.get())};
    d->formats = expandFormats(caps.get());
    for (const VideoFormat &format : d->formats)
        lst.append(format.description);
    return lst.size();
}

void Tqovpai::selectandplay(int vidiosize)
{
    d->stopPipeline();
    if (!d->bound)
        fail(QStringLiteral("尚未选定摄像头，请先选择摄像头"));
    const int count = int(d->formats.size());
    if (vidiosize < -1 || vidiosize >= count)
        fail(QStringLiteral("没有编号为 %1 的视频格式（摄像头“%2”共有 %3 种格式）")
                 .arg(vidiosize)
                 .arg(d->boundName)
                 .arg(count));

    CapsPtr filterCaps;
    bool jpeg = false;
    if (vidiosize >= 0) {
        const VideoFormat &format = d->formats[std::size_t(vidiosize)];
        if (format.encoding == Encoding::Other)
            fail(QStringLiteral("暂不支持视频格式“%1”，请选择其它格式").arg(format.description));
        filterCaps.reset(gst_caps_copy(format.caps.get()));
        jpeg = format.encoding == Encoding::Jpeg;
    } else {
        // The device picks its own format, among those that can be shown:
        // raw if it offers any, else MJPEG.
        const bool anyRaw = std::any_of(d->formats.begin(), d->formats.end(),
                                        [](const VideoFormat &f) { return f.encoding == Encoding::Raw; });
        const bool anyJpeg = std::any_of(d->formats.begin(), d->formats.end(),
                                         [](const VideoFormat &f) { return f.encoding == Encoding::Jpeg; });
        jpeg = !anyRaw && anyJpeg;
        filterCaps.reset(gst_caps_new_empty_simple(jpeg ? "image/jpeg" : "video/x-raw"));
    }
    try {
        d->buildAndPlay(filterCaps.get(), jpeg);
    } catch (...) {
        d->stopPipeline();
        throw;
    }
}

void Tqovpai::pai(QImage &bmp)
{
    if (!d->stream)
        return;
    SamplePtr sample;
    {
        Private::Stream &s = *d->stream;
        std::lock_guard lock(s.mutex);
        if (s.stopped || !s.grabbed || Clock::now() - s.grabbedAt > d->staleLimit)
            return;
        sample.reset(gst_sample_ref(s.grabbed.get()));
    }
    d->convertToBgr(sample.get(), bmp);
}

QWidget *Tqovpai::pai1() const
{
    return d->pai1.data();
}

QStringList Tqovpai::VideoMediaTypes() const
{
    QStringList descriptions;
    for (const VideoFormat &format : d->formats)
        descriptions.append(format.description);
    return descriptions;
}

void Tqovpai::setStreamStoppedHandler(std::function<void(const QString &)> handler)
{
    d->streamStopped = std::move(handler);
}

void Tqovpai::setStaleFrameLimitMs(int ms)
{
    d->staleLimit = std::chrono::milliseconds(std::max(0, ms));
}
