#include "qovdspack/Tqovpai.h"

#include "qovdspack/CaptureStream.h"
#include "qovdspack/DeviceCatalog.h"
#include "qovdspack/FormatList.h"
#include "qovdspack/FrameConverter.h"
#include "qovdspack/LampAreaReader.h"
#include "qovdspack/Logging.h"
#include "qovdspack/PreviewWidget.h"

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>

using namespace gsthandles;
using namespace qovdspack;

namespace {

// The preview never asks for more pixels than this, whatever the panel's size.
constexpr int kMaxPreviewWidth = 1280;
constexpr int kMaxPreviewHeight = 1024;
constexpr int kMinPreviewSide = 16;

// Every stream needs these; a decoder is looked for only when its format is chosen.
constexpr const char *kAlwaysNeeded[] = {"capsfilter", "queue", "tee", "valve", "appsink", "videoconvertscale",
                                         "videorate"};

// Enough that the frame a whole-picture step measures is never older than
// 200 ms, also from a camera at 25 or 15 frames a second.
constexpr int kWholePictureGrabsPerSecond = 8;

// How often the running camera's frames are checked for a stall or a run of
// frames that cannot be read.
constexpr std::chrono::milliseconds kHealthCheckInterval{250};

[[noreturn]] void fail(const QString &message)
{
    throw MediaError(message.toStdString());
}

// Nobody sees a window on the screenless platform. The tests, which run
// there, ask for the preview anyway to look at it.
bool screenless()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen")
           && qEnvironmentVariableIntValue("LAMPWATCH_OFFSCREEN_PREVIEW") == 0;
}

using Clock = std::chrono::steady_clock;

gint64 nowUs()
{
    return g_get_monotonic_time();
}

// Whether the frames read lately could be read: since when every frame
// read has failed (0: the last one read fine). Written by pai and by the
// lamp sampler's streaming thread.
struct ReadHealth
{
    std::atomic<gint64> failingSinceUs{0};
    void read() { failingSinceUs.store(0); }
    void failed()
    {
        gint64 none = 0;
        failingSinceUs.compare_exchange_strong(none, nowUs());
    }
};

// The lamp sampler's side of the grabber: runs on its streaming thread.
struct SampleReader
{
    SampleReader(std::function<QRect(QSize)> area, std::function<void(const QImage &, const QRect &, QSize)> take,
                 std::shared_ptr<ReadHealth> readHealth)
        : read(std::move(area), std::move(take)), health(std::move(readHealth))
    {
    }

    LampAreaReader read;
    std::shared_ptr<ReadHealth> health;

    void operator()(GstSample *sample)
    {
        switch (read(sample)) {
        case LampAreaReader::Read::Taken: health->read(); break;
        case LampAreaReader::Read::Failed: health->failed(); break;
        case LampAreaReader::Read::Nothing: break;
        }
    }
};

} // namespace

struct Tqovpai::Private
{
    QPointer<PreviewWidget> pai1;
    DeviceCatalog catalog;
    std::vector<GstPtr<GstDevice>> listed;

    GstPtr<GstDevice> bound;
    QString boundName;
    QString boundId;
    CapsPtr boundCaps;
    std::vector<FormatEntry> formats;

    std::unique_ptr<CaptureStream> stream;
    QSize previewSize;
    FrameConverter converter;
    FrameConverter thumbConverter;
    // The timestamp of the frame the latest thumbnail was made of.
    GstClockTime thumbTime = GST_CLOCK_TIME_NONE;

    // The last frame pai could read, standing in for newer ones it cannot.
    SamplePtr lastRead;
    Clock::time_point lastReadAt;
    std::shared_ptr<ReadHealth> health = std::make_shared<ReadHealth>();
    QTimer healthCheck;
    bool framesStopped = false;
    std::function<void(bool, const QString &)> framesStoppedHandler;
    // A first frame that could not be read: the stream gets the stale-frame
    // limit to send one that can.
    std::optional<Clock::time_point> probingSince;

    int samplesPerSecond = 0;
    std::function<void(GstSample *)> sampleTap;

    std::chrono::milliseconds staleLimit{3000};
    std::chrono::milliseconds startTimeout{10000};
    std::function<void(const QString &)> streamStopped;
    bool previewShut = screenless();

    ~Private() { stopStream(); }

    bool previewSeen() const { return !previewShut && pai1 && pai1->isSeen(); }

    void followPreviewSeen()
    {
        const bool seen = previewSeen();
        if (stream)
            stream->setPreviewSeen(seen);
        if (!seen && pai1)
            pai1->clearFrame();
    }

    void stopStream()
    {
        stream.reset();
        healthCheck.stop();
        lastRead.reset();
        probingSince.reset();
        framesStopped = false;
        health->read();
        if (pai1)
            pai1->clearFrame();
    }

    void applySampling()
    {
        if (!stream)
            return;
        stream->setGrabRate(samplesPerSecond > 0 ? samplesPerSecond : kWholePictureGrabsPerSecond);
        stream->setFrameTap(samplesPerSecond > 0 ? sampleTap : nullptr);
    }

    void checkHealth()
    {
        if (!stream)
            return;
        if (probingSince)
            probeFirstFrame();
        if (!stream)
            return;
        const std::optional<std::chrono::milliseconds> age = stream->frameAge();
        if (!age)
            return;
        const gint64 failingSince = health->failingSinceUs.load();
        const bool stalled = *age > staleLimit;
        const bool unreadable = failingSince != 0 && nowUs() - failingSince > staleLimit.count() * 1000;
        if ((stalled || unreadable) == framesStopped)
            return;
        framesStopped = stalled || unreadable;
        const QString seconds = QString::number(double(staleLimit.count()) / 1000.0);
        QString why;
        if (stalled)
            why = Tqovpai::tr("摄像头“%1”已有 %2 秒没有送来画面").arg(boundName, seconds);
        else if (unreadable)
            why = Tqovpai::tr("摄像头“%1”送来的画面已有 %2 秒无法读取").arg(boundName, seconds);
        if (framesStopped)
            qCWarning(lcCamera, "%s", qUtf8Printable(why));
        else
            qCInfo(lcCamera, "camera \"%s\": frames come again", qUtf8Printable(boundName));
        if (!framesStoppedHandler)
            return;
        const auto handler = framesStoppedHandler;
        try {
            handler(framesStopped, why);
        } catch (const std::exception &e) {
            qCWarning(lcCamera, "the frames-stopped handler for camera \"%s\" failed: %s", qUtf8Printable(boundName),
                      e.what());
        } catch (...) {
            qCWarning(lcCamera, "the frames-stopped handler for camera \"%s\" failed", qUtf8Printable(boundName));
        }
    }

    // Reads the newest frames the grabber kept, newest first; the last one
    // read stands in while it is fresh. Null when none can be read.
    bool readLatest(QImage &bmp)
    {
        QString why;
        const std::vector<SamplePtr> frames = stream->recentFrames(staleLimit);
        for (const SamplePtr &sample : frames) {
            if (converter.toBgr(sample.get(), bmp, &why)) {
                health->read();
                lastRead = SamplePtr{gst_sample_ref(sample.get())};
                lastReadAt = Clock::now();
                return true;
            }
            qCDebug(lcCamera, "camera \"%s\": a frame is passed over: %s", qUtf8Printable(boundName),
                    qUtf8Printable(why));
        }
        if (!why.isEmpty())
            health->failed();
        // Only while the camera sends: a stalled camera gives no picture.
        if (!frames.empty() && lastRead && Clock::now() - lastReadAt <= staleLimit)
            return converter.toBgr(lastRead.get(), bmp, &why);
        return false;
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
        if (!stream || !pai1)
            return;
        const QSize old = previewSize;
        CapsPtr caps = previewCaps();
        if (previewSize != old)
            stream->setPreviewCaps(caps.get());
    }

    void handleStreamStopped(const QString &reason)
    {
        stopStream();
        const QString message = Tqovpai::tr("摄像头“%1”停止工作：%2").arg(boundName, reason);
        qCWarning(lcCamera, "%s", qUtf8Printable(message));
        if (!streamStopped)
            return;
        try {
            streamStopped(message);
        } catch (const std::exception &e) {
            qCWarning(lcCamera, "the stream-stopped handler for camera \"%s\" failed: %s", qUtf8Printable(boundName),
                      e.what());
        } catch (...) {
            qCWarning(lcCamera, "the stream-stopped handler for camera \"%s\" failed", qUtf8Printable(boundName));
        }
    }

    // A stream whose frames cannot be converted would leave a live preview
    // over a blind monitor: the first frame is tried at once, and one that
    // cannot be read gives the camera the stale-frame limit to send one that
    // can (a cut first frame is no broken format).
    void checkFirstFrame()
    {
        if (!stream)
            return;
        probingSince = Clock::now();
        probeFirstFrame();
    }

    void probeFirstFrame()
    {
        SamplePtr sample = stream->latestFrame(std::chrono::hours(1));
        if (!sample)
            return;
        QImage probe;
        QString why;
        if (converter.toBgr(sample.get(), probe, &why)) {
            probingSince.reset();
            return;
        }
        if (Clock::now() - *probingSince > staleLimit) {
            probingSince.reset();
            stream->fail(Tqovpai::tr("无法读取画面：%1").arg(why));
        }
    }

    // The filter for the device's own choice: the kind of format it can play
    // (raw if it offers any, else MJPEG), every size left to the device, and
    // square pixels stated where the device leaves them open.
    std::pair<CapsPtr, Encoding> ownChoice() const
    {
        const bool anyRaw = std::any_of(formats.begin(), formats.end(),
                                        [](const FormatEntry &f) { return f.encoding == Encoding::Raw; });
        const Encoding encoding = anyRaw || formats.empty() ? Encoding::Raw : formats.front().encoding;
        CapsPtr filter{gst_caps_new_empty()};
        for (const FormatEntry &f : formats)
            if (f.encoding == encoding)
                filter.reset(gst_caps_merge(filter.release(), gst_caps_copy(f.caps.get())));
        if (gst_caps_is_empty(filter.get()))
            filter.reset(gst_caps_new_empty_simple("video/x-raw"));
        return {std::move(filter), encoding};
    }
};

Tqovpai::Tqovpai(QWidget *form, QWidget *pnl1)
{
    // pai1 is a child of pnl1, which belongs to form: Qt's parent chain
    // already gives form the owner's role, so form is not kept.
    Q_UNUSED(form);
    for (const char *element : kAlwaysNeeded) {
        GstPtr<GstElementFactory> factory = adopt(gst_element_factory_find(element));
        if (!factory)
            fail(missingElementMessage(element));
    }
    d = std::make_unique<Private>();
    d->pai1 = new PreviewWidget(pnl1);
    Private *p = d.get();
    d->pai1->setResizedHandler([p] { p->followPreviewSize(); });
    d->pai1->setSeenChangedHandler([p](bool) { p->followPreviewSeen(); });
    d->healthCheck.setInterval(kHealthCheckInterval);
    QObject::connect(&d->healthCheck, &QTimer::timeout, [p] { p->checkHealth(); });
}

Tqovpai::~Tqovpai()
{
    d->stopStream();
    if (d->pai1) {
        d->pai1->setResizedHandler({});
        d->pai1->setSeenChangedHandler({});
        delete d->pai1.data();
    }
}

int Tqovpai::getcamera(QStringList &lst)
{
    lst.clear();
    d->listed = d->catalog.devices();
    for (const auto &device : d->listed)
        lst.append(DeviceCatalog::displayName(device.get()));
    return int(d->listed.size());
}

int Tqovpai::getvidiosize(int cameranum, QStringList &lst)
{
    lst.clear();
    d->stopStream();
    d->bound.reset();
    d->boundName.clear();
    d->boundId.clear();
    d->boundCaps.reset();
    d->formats.clear();

    if (cameranum < 0 || std::size_t(cameranum) >= d->listed.size()) {
        if (d->listed.empty())
            fail(tr("没有可用的摄像头，请接好摄像头后重新启动程序"));
        fail(tr("没有编号为 %1 的摄像头（共有 %2 个摄像头）").arg(cameranum).arg(d->listed.size()));
    }
    GstDevice *listed = d->listed[std::size_t(cameranum)].get();
    const QString wanted = DeviceCatalog::identity(listed);
    for (auto &present : d->catalog.devices()) {
        if (DeviceCatalog::identity(present.get()) == wanted) {
            d->bound = std::move(present);
            break;
        }
    }
    if (!d->bound) {
        qCWarning(lcCamera, "camera \"%s\" (%s) is gone", qUtf8Printable(DeviceCatalog::displayName(listed)),
                  qUtf8Printable(wanted));
        fail(tr("摄像头“%1”已不在，可能已被拔出或断开，请检查连接后重新选择")
                 .arg(DeviceCatalog::displayName(listed)));
    }
    d->boundName = DeviceCatalog::displayName(d->bound.get());
    d->boundId = wanted;
    d->boundCaps.reset(gst_device_get_caps(d->bound.get()));
    d->formats = listFormats(d->boundCaps.get(), &installedDecoderPlays);
    if (lcCamera().isDebugEnabled()) {
        CharPtr text{d->boundCaps ? gst_caps_to_string(d->boundCaps.get()) : nullptr};
        qCDebug(lcCamera, "camera \"%s\" offers %s; listed %d formats", qUtf8Printable(d->boundName),
                text ? text.get() : "nothing", int(d->formats.size()));
    }
    for (const FormatEntry &format : d->formats)
        lst.append(format.description);
    return lst.size();
}

void Tqovpai::selectandplay(int vidiosize)
{
    d->stopStream();
    if (!d->bound)
        fail(tr("尚未选定摄像头，请先选择摄像头"));
    const int count = int(d->formats.size());
    if (vidiosize < -1 || vidiosize >= count)
        fail(tr("没有编号为 %1 的视频格式（摄像头“%2”共有 %3 种格式）")
                 .arg(vidiosize)
                 .arg(d->boundName)
                 .arg(count));

    CapsPtr filter;
    Encoding encoding = Encoding::Raw;
    if (vidiosize >= 0) {
        const FormatEntry &format = d->formats[std::size_t(vidiosize)];
        filter.reset(gst_caps_copy(format.caps.get()));
        encoding = format.encoding;
    } else {
        std::tie(filter, encoding) = d->ownChoice();
    }
    CapsPtr preview = d->previewCaps();

    StreamRequest request;
    request.device = d->bound.get();
    request.cameraName = d->boundName;
    request.sourceCaps = filter.get();
    request.encoding = encoding;
    request.previewCaps = preview.get();
    request.previewSeen = d->previewSeen();
    request.startTimeout = d->startTimeout;
    request.grabsPerSecond = d->samplesPerSecond > 0 ? d->samplesPerSecond : kWholePictureGrabsPerSecond;

    Private *p = d.get();
    CaptureStream::Handlers handlers;
    handlers.stopped = [p](const QString &reason) { p->handleStreamStopped(reason); };
    handlers.preview = [p](QImage picture) {
        if (p->previewSeen())
            p->pai1->setFrame(std::move(picture));
    };
    handlers.firstFrame = [p] { p->checkFirstFrame(); };
    try {
        if (lcCamera().isDebugEnabled()) {
            CharPtr text{gst_caps_to_string(filter.get())};
            qCDebug(lcCamera, "camera \"%s\": playing %s", qUtf8Printable(d->boundName), text.get());
        }
        d->stream = std::make_unique<CaptureStream>(request, std::move(handlers));
        d->applySampling();
        d->stream->play();
        d->healthCheck.start();
    } catch (const MediaError &e) {
        qCWarning(lcCamera, "camera \"%s\": %s", qUtf8Printable(d->boundName), e.what());
        d->stopStream();
        throw;
    }
}

void Tqovpai::pai(QImage &bmp)
{
    if (!d->stream)
        return;
    d->readLatest(bmp);
}

bool Tqovpai::paiThumbnail(QImage &thumb, bool onlyNewer)
{
    if (!d->stream)
        return false;
    QString why;
    for (const SamplePtr &sample : d->stream->recentFrames(d->staleLimit)) {
        const GstClockTime time = GST_BUFFER_PTS(gst_sample_get_buffer(sample.get()));
        if (onlyNewer && GST_CLOCK_TIME_IS_VALID(time) && time == d->thumbTime)
            return false;
        if (d->thumbConverter.toThumbnail(sample.get(), thumb, &why)) {
            d->thumbTime = time;
            return true;
        }
        qCDebug(lcCamera, "camera \"%s\": a frame is passed over for the picture check: %s",
                qUtf8Printable(d->boundName), qUtf8Printable(why));
    }
    return false;
}

void Tqovpai::setLampSampling(int perSecond, std::function<QRect(QSize)> area,
                              std::function<void(const QImage &, const QRect &, QSize)> take)
{
    d->samplesPerSecond = area && take ? std::max(0, perSecond) : 0;
    d->sampleTap = nullptr;
    if (d->samplesPerSecond > 0) {
        auto reader = std::make_shared<SampleReader>(std::move(area), std::move(take), d->health);
        d->sampleTap = [reader](GstSample *sample) { (*reader)(sample); };
    }
    d->applySampling();
}

void Tqovpai::setFramesStoppedHandler(std::function<void(bool, const QString &)> handler)
{
    d->framesStoppedHandler = std::move(handler);
}

void Tqovpai::setPreviewShut(bool shut)
{
    if (screenless())
        shut = true;
    if (shut == d->previewShut)
        return;
    d->previewShut = shut;
    d->followPreviewSeen();
}

bool Tqovpai::previewShut() const
{
    return d->previewShut;
}

QWidget *Tqovpai::pai1() const
{
    return d->pai1.data();
}

QStringList Tqovpai::VideoMediaTypes() const
{
    QStringList descriptions;
    for (const FormatEntry &format : d->formats)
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

void Tqovpai::setStartTimeoutMs(int ms)
{
    d->startTimeout = std::chrono::milliseconds(std::max(0, ms));
}

QStringList Tqovpai::cameraIds() const
{
    QStringList ids;
    for (const auto &device : d->listed)
        ids.append(DeviceCatalog::identity(device.get()));
    return ids;
}

QList<int> Tqovpai::camerasMatching(const QString &rememberedId, const QString &rememberedName) const
{
    return DeviceCatalog::matching(rememberedId.isEmpty() ? DeviceCatalog::nameIdentity(rememberedName) : rememberedId,
                                   cameraIds());
}

QString Tqovpai::cameraDescription(int cameranum) const
{
    if (cameranum < 0 || std::size_t(cameranum) >= d->listed.size())
        return {};
    return DeviceCatalog::describe(d->listed[std::size_t(cameranum)].get());
}

QStringList Tqovpai::cameraFormats(int cameranum) const
{
    QStringList lst;
    if (cameranum < 0 || std::size_t(cameranum) >= d->listed.size())
        return lst;
    // The capabilities the device monitor read when the camera came: the
    // device is not opened, and the running preview goes on.
    const CapsPtr caps(gst_device_get_caps(d->listed[std::size_t(cameranum)].get()));
    for (const FormatEntry &format : listFormats(caps.get(), &installedDecoderPlays))
        lst.append(format.description);
    return lst;
}

QString Tqovpai::boundCameraId() const
{
    return d->boundId;
}

void Tqovpai::setDevicesChangedHandler(std::function<void()> handler)
{
    d->catalog.setChangedHandler(std::move(handler));
}
