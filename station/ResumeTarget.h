#pragma once

#include <QString>

/// What resuming asks of the window: the same choices a user makes, through
/// the window's own handlers, so that a resumed start is a user's start.
class ResumeTarget
{
public:
    virtual ~ResumeTarget() = default;

    /// Whether a camera controller runs at all (it may have failed to start).
    virtual bool hasCameraController() const = 0;
    /// The entry of the camera list for this identity, else for this name; -1 when absent.
    virtual int findCamera(const QString &id, const QString &name) const = 0;
    /// Selects camera entry `index` and runs the camera choice's handler.
    virtual void chooseCamera(int index) = 0;
    /// The entry of the format list with exactly this text; -1 when absent.
    virtual int findFormat(const QString &format) const = 0;
    /// Selects format entry `index` and runs the format choice's handler.
    virtual void chooseFormat(int index) = 0;
    /// Whether the camera has delivered a picture yet.
    virtual bool hasFrame() const = 0;
    virtual bool isMonitoring() const = 0;
    /// Starts monitoring as the start button does.
    virtual void startMonitoring() = 0;
};
