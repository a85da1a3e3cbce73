#pragma once

#include "monitor/FrameSource.h"
#include "qovdspack/RtspAddress.h"

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

/// An IP camera's RTSP stream as a monitoring run takes its frames: H.264,
/// H.265 or MJPEG, decoded frame by frame on GStreamer's threads, the newest
/// decoded frame kept, the others dropped. Everything that touches GStreamer
/// or the network runs on a thread of its own; the calls below are made on
/// the GUI thread and never wait on the network.
///
/// The stream is asked for over TCP, and over UDP when the camera refuses
/// TCP. A stream that breaks, ends or stops sending makes the camera lost;
/// it is tried again after 1 s, then after twice as long each time, up to
/// 30 s, and is back with its first frame. A wrong address or login is told
/// once (until frames have come), then tried again quietly like a lost one.
class IpCameraFrames : public FrameSource
{
    Q_DECLARE_TR_FUNCTIONS(IpCameraFrames)

public:
    struct Timing
    {
        /// grab hands out no frame older than this.
        std::chrono::milliseconds freshLimit{500};
        /// No frame for this long after frames came: the camera is lost.
        std::chrono::milliseconds staleLimit{3000};
        /// No first frame this long after an attempt started: lost.
        std::chrono::milliseconds startTimeout{10000};
        /// The waits between attempts: the first, doubled up to the last.
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds lastRetry{30000};
    };

    /// cameraName names the camera in messages and logs. Nothing runs
    /// before start().
    IpCameraFrames(const RtspAddress &address, const QString &cameraName, Timing timing);
    IpCameraFrames(const RtspAddress &address, const QString &cameraName);
    /// Ends the stream: the thread is told to stop and is joined; a stream
    /// being torn down takes rtspsrc's teardown wait (100 ms) at most.
    ~IpCameraFrames() override;
    IpCameraFrames(const IpCameraFrames &) = delete;
    IpCameraFrames &operator=(const IpCameraFrames &) = delete;

    /// Called on the GUI thread when the camera is lost (lost true, with a
    /// message naming it) and when it is back (lost false); once per change.
    void setLostHandler(std::function<void(bool lost, const QString &why)> handler);
    /// Called on the GUI thread with a message for the user when the camera
    /// refuses the login, has no stream at the address, the address is no
    /// RTSP address, or its stream cannot be decoded here. Once per kind
    /// until frames come.
    void setRefusedHandler(std::function<void(const QString &message)> handler);

    /// Starts connecting on the stream's own thread and returns at once.
    void start();

    void grab(QImage &frame) override;
    bool thumbnail(QImage &thumb, bool) override { return thumbnailOfGrab(thumb); }
    bool sampleLamps(const std::shared_ptr<LampSampler> &sampler, int perSecond) override;

    /// The address as it may be shown: without the login.
    QString displayAddress() const;
    /// Whether the camera is lost now, as last told to the lost handler.
    bool lost() const;
    /// Connection attempts begun so far.
    int attempts() const;
    /// Whether the frames now come over UDP (the camera refused TCP).
    bool overUdp() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
