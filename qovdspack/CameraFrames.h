#pragma once

#include "monitor/FrameSource.h"

class Tqovpai;

/// A camera controller's frames as a monitoring run takes them: the latest
/// frame, and the lamp regions of the frames that stream in, read on the
/// streaming thread.
class CameraFrames : public FrameSource
{
public:
    explicit CameraFrames(Tqovpai *camera);
    ~CameraFrames() override;

    void grab(QImage &frame) override;
    bool thumbnail(QImage &thumb, bool onlyNewer) override;
    bool sampleLamps(const std::shared_ptr<LampSampler> &sampler, int perSecond) override;

private:
    Tqovpai *m_camera;
};
