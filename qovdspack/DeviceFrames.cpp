/*
 * Opens one local camera by listed name or remembered identity and hands out its recent picture on
 * request. open() finds the device through the catalog, picks one entry from listFormats() and
 * builds a CaptureStream from the two. grab() then takes recent samples from that stream and keeps
 * the first that converts. Private holds what both share, along with the handler the stream's
 * callback reaches through a bare pointer. grab() yields nothing until an open() has returned
 * Playing.
 */
#include "qovdspack/DeviceFrames.h"

#include "qovdspack/CaptureStream.h"
#include "qovdspack/DeviceCatalog.h"
#include "qovdspack/FormatList.h"
#include "qovdspack/FrameConverter.h"
#include "qovdspack/Logging.h"
#include "qovdspack/MediaError.h"

#include <QImage>

#include <algorithm>

using namespace gsthandles;
using namespace qovdspack;

namespace {

// A frame older than this is no picture of now.
constexpr std::chrono::milliseconds kStaleLimit{3000};

} // namespace

struct DeviceFrames::Private
{
    DeviceCatalog catalog;
    GstPtr<GstDevice> device;
    QString name;
    QString format;
    std::unique_ptr<CaptureStream> stream;
    FrameConverter converter;
    std::function<void(const QString &)> stopped;
};

DeviceFrames::DeviceFrames()
    : d(std::make_unique<Private>())
{
}

DeviceFrames::~DeviceFrames()
{
    // The stream's callback reads name and stopped through a bare pointer to Private. Members are
    // destroyed in reverse order, so without this reset stopped would go before the stream.
    d->stream.reset();
}

DeviceFrames::Opened DeviceFrames::open(const QString &camera, const QString &format,
                                        std::chrono::milliseconds startTimeout, QString *why)
{
    std::vector<GstPtr<GstDevice>> devices = d->catalog.devices();
    QStringList ids, names;
    for (const auto &device : devices) {
        ids << DeviceCatalog::identity(device.get());
        names << DeviceCatalog::displayName(device.get());
    }
    // A listed name first; else what a settings file remembers of a camera.
    qsizetype index = names.indexOf(camera);
    // Cameras of one model can share a listed name, and indexOf() then gives the first. Only a
    // text that is no listed name is tried as an identity; of several matches the first is taken
    // too.
    if (index < 0) {
        const QList<int> matching = DeviceCatalog::matching(camera, ids);
        index = matching.isEmpty() ? -1 : matching.front();
    }
    if (index < 0) {
        *why = names.isEmpty() ? tr("找不到摄像头“%1”：本机没有可用的摄像头").arg(camera)
                               : tr("找不到摄像头“%1”。本机的摄像头：%2").arg(camera, names.join(QStringLiteral("、")));
        return Opened::NotFound;
    }
    // ids and names were filled in step with devices, so one index serves all three.
    d->device = std::move(devices[std::size_t(index)]);
    d->name = names[index];

    CapsPtr caps{gst_device_get_caps(d->device.get())};
    const std::vector<FormatEntry> formats = listFormats(caps.get(), &installedDecoderPlays);
    const FormatEntry *chosen = nullptr;
    // With no format asked for, the largest raw area wins: 1280 x 720 (921600 pixels) replaces 640
    // x 480 (307200). Of equal areas the earlier entry stays.
    for (const FormatEntry &entry : formats) {
        if (format.isEmpty() ? entry.encoding == Encoding::Raw
                                   && (!chosen || entry.width * entry.height > chosen->width * chosen->height)
                             : entry.description == format)
            chosen = &entry;
    }
    if (!chosen && format.isEmpty() && !formats.empty())
        chosen = &formats.front(); // a camera without raw formats: its own first choice
    if (!chosen) {
        QStringList listed;
        for (const FormatEntry &entry : formats)
            listed << entry.description;
        *why = format.isEmpty() ? tr("摄像头“%1”没有可用的拍摄规格").arg(d->name)
                                : tr("摄像头“%1”没有拍摄规格“%2”。可用的规格：%3")
                                      .arg(d->name, format, listed.join(QStringLiteral("；")));
        return Opened::NoSuchFormat;
    }
    d->format = chosen->description;

    // Nobody sees a preview here: its branch stays shut behind its valve.
    CapsPtr previewCaps{gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, 16,
                                            "height", G_TYPE_INT, 16, nullptr)};
    // The request carries bare pointers: both caps belong to locals of this call, the device to
    // Private.
    StreamRequest request;
    request.device = d->device.get();
    request.cameraName = d->name;
    request.sourceCaps = chosen->caps.get();
    request.encoding = chosen->encoding;
    request.previewCaps = previewCaps.get();
    request.previewSeen = false;
    request.grabsPerSecond = 10;
    request.startTimeout = startTimeout;
    Private *p = d.get();
    CaptureStream::Handlers handlers;
    handlers.stopped = [p](const QString &reason) {
        const QString message = tr("摄像头“%1”停止工作：%2").arg(p->name, reason);
        qCWarning(lcCamera, "%s", qUtf8Printable(message));
        // Looked up when the stream stops, so a handler set after open() is still called.
        if (p->stopped)
            p->stopped(message);
    };
    try {
        d->stream = std::make_unique<CaptureStream>(request, std::move(handlers));
        d->stream->play();
    } catch (const MediaError &e) {
        // play() can throw after the stream was stored; dropping it makes grab() return at its
        // first check.
        d->stream.reset();
        *why = tr("无法打开摄像头“%1”（可能正被其他程序使用）：%2").arg(d->name, QString::fromUtf8(e.what()));
        qCWarning(lcCamera, "camera \"%s\": %s", qUtf8Printable(d->name), e.what());
        return Opened::Failed;
    }
    return Opened::Playing;
}

void DeviceFrames::setStoppedHandler(std::function<void(const QString &)> handler)
{
    d->stopped = std::move(handler);
}

QString DeviceFrames::cameraName() const
{
    return d->name;
}

QString DeviceFrames::formatText() const
{
    return d->format;
}

// Leaves frame as it was when there is no stream, no recent frame or none that converts, since
// toBgr() assigns its output on success alone.
void DeviceFrames::grab(QImage &frame)
{
    if (!d->stream)
        return;
    for (const SamplePtr &sample : d->stream->recentFrames(kStaleLimit)) {
        QString why;
        if (d->converter.toBgr(sample.get(), frame, &why))
            return;
        qCDebug(lcCamera, "camera \"%s\": a frame is passed over: %s", qUtf8Printable(d->name), qUtf8Printable(why));
    }
}
