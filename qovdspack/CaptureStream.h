#pragma once

// One running capture of one camera in one format: the pipeline, the grabber
// that keeps the newest full-size frame, the preview branch, the bus, and
// their teardown in one fixed order.

#include "qovdspack/FormatList.h"
#include "gsthandles/GstHandles.h"

#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qovdspack {

struct StreamRequest
{
    GstDevice *device = nullptr;
    QString cameraName;
    const GstCaps *sourceCaps = nullptr; // what the source's capsfilter lets through
    Encoding encoding = Encoding::Raw;
    const GstCaps *previewCaps = nullptr;
    bool previewSeen = true;
    int grabsPerSecond = 0; // 0: every frame the camera sends
    std::chrono::milliseconds startTimeout{10000};
};

class CaptureStream
{
    Q_DECLARE_TR_FUNCTIONS(CaptureStream)

public:
    /// Each runs on the GUI thread, through a queued call that does nothing
    /// once the stream is gone. A stopped report comes at most once.
    struct Handlers
    {
        std::function<void(const QString &reason)> stopped;
        std::function<void(QImage)> preview; // a picture of at most the preview caps' size
        std::function<void()> firstFrame;
    };

    /// Builds the pipeline; throws MediaError naming a missing element and
    /// its package, or a pipeline that cannot be linked.
    CaptureStream(const StreamRequest &request, Handlers handlers);
    /// Stops the pipeline (joining its streaming threads), then releases it.
    ~CaptureStream();
    CaptureStream(const CaptureStream &) = delete;
    CaptureStream &operator=(const CaptureStream &) = delete;

    /// Sets the pipeline playing and returns at once. Throws MediaError when
    /// the state change fails at once, with GStreamer's message.
    void play();

    /// The newest full-size frame as the camera sent it, or null when there
    /// is none, the stream stopped, or it is older than staleLimit.
    gsthandles::SamplePtr latestFrame(std::chrono::milliseconds staleLimit) const;
    /// The newest frames the grabber kept, newest first, each younger than
    /// staleLimit: the frame before the newest stands in when the newest
    /// cannot be read.
    std::vector<gsthandles::SamplePtr> recentFrames(std::chrono::milliseconds staleLimit) const;
    /// How long ago the grabber last received a frame; nullopt before the
    /// first one and once the stream has stopped.
    std::optional<std::chrono::milliseconds> frameAge() const;

    /// At most this many frames a second reach the grabber; the others are
    /// dropped as they leave the camera's branch point, before they are
    /// queued. Never more than the camera sends.
    void setGrabRate(int perSecond);
    /// Called on the grabber's streaming thread with each frame it receives
    /// (never on the GUI thread); an empty function ends the calls. It must
    /// not block for long: the grabber drops frames meanwhile.
    void setFrameTap(std::function<void(GstSample *)> tap);

    /// While unseen, the preview branch lets nothing through: nothing is
    /// decoded, converted or scaled for it.
    void setPreviewSeen(bool seen);
    void setPreviewCaps(const GstCaps *caps);

    /// Stops delivering frames and reports reason through the stopped handler.
    void fail(const QString &reason);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    gsthandles::GstPtr<GstElement> m_pipeline;
    gsthandles::GstPtr<GstElement> m_valve;
    gsthandles::GstPtr<GstElement> m_previewFilter;
    QTimer m_firstFrameDeadline;
    std::chrono::milliseconds m_startTimeout;
};

/// The message for a GStreamer element that is not installed, naming its
/// Debian package.
QString missingElementMessage(const char *element);

} // namespace qovdspack
