#pragma once

#include "monitor/FrameSource.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

/// A local camera's frames for a command that runs without a window: no
/// preview, the newest frame converted to 24-bit BGR when it is grabbed.
/// Every call is made on the thread of the application object; no GStreamer
/// type shows here.
class DeviceFrames : public FrameSource
{
    Q_DECLARE_TR_FUNCTIONS(DeviceFrames)

public:
    enum class Opened { Playing, NotFound, NoSuchFormat, Failed };

    DeviceFrames();
    /// Stops the stream (joining its threads) before anything else goes.
    ~DeviceFrames() override;
    DeviceFrames(const DeviceFrames &) = delete;
    DeviceFrames &operator=(const DeviceFrames &) = delete;

    /// Finds the camera by its listed name or a remembered identity, picks
    /// the format whose listed text is `format` (empty: the largest raw
    /// one) and starts streaming. A stream that sends no first frame within
    /// startTimeout, or stops later, is told to the stopped handler. Anything
    /// but Playing comes with a message for the user in *why.
    Opened open(const QString &camera, const QString &format, std::chrono::milliseconds startTimeout, QString *why);

    /// Called once, on the application's thread, with a message naming the
    /// camera when its stream stops by itself (busy, unplugged, no frame in
    /// time).
    void setStoppedHandler(std::function<void(const QString &why)> handler);

    /// The name of the opened camera and the text of its format.
    QString cameraName() const;
    QString formatText() const;

    void grab(QImage &frame) override;

    struct Private;

private:
    std::unique_ptr<Private> d;
};
