#pragma once

#include <memory>

class LampSampler;
class QImage;

/// Where a monitoring run takes its frames from: one camera, or the frames
/// a test hands in. Called on the GUI thread.
class FrameSource
{
public:
    virtual ~FrameSource() = default;

    /// Fills `frame` with the latest frame as QImage::Format_BGR888; leaves
    /// it as it was when there is none.
    virtual void grab(QImage &frame) = 0;

    /// The latest frame at 1/8 of its size each way, as
    /// PictureWatch::thumbnail makes it, for the checks of the picture
    /// itself. False, with thumb untouched, when there is no frame, or
    /// with onlyNewer (where the source can tell) no frame newer than the
    /// last one asked for. A source that cannot tell its picture this way
    /// (this one) is not watched: frames handed in by hand repeat without a
    /// sensor's noise.
    virtual bool thumbnail(QImage &thumb, bool onlyNewer)
    {
        (void)thumb;
        (void)onlyNewer;
        return false;
    }
    /// thumbnail() for a source whose frames are decoded anyway: the whole
    /// frame grab() gives, scaled down.
    bool thumbnailOfGrab(QImage &thumb);

    /// Hands the lamps' regions of the frames that stream in to `sampler`,
    /// about `perSecond` times a second, off the GUI thread; a null sampler
    /// ends that. False when this source cannot sample: the run then counts
    /// a whole frame at each step.
    virtual bool sampleLamps(const std::shared_ptr<LampSampler> &sampler, int perSecond)
    {
        (void)sampler;
        (void)perSecond;
        return false;
    }
};
