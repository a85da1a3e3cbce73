#include "qovdspack/CameraFrames.h"

#include "qovdspack/Tqovpai.h"
#include "monitor/LampSampler.h"

#include <QImage>

CameraFrames::CameraFrames(Tqovpai *camera)
    : m_camera(camera)
{
}

CameraFrames::~CameraFrames() = default;

void CameraFrames::grab(QImage &frame)
{
    m_camera->pai(frame);
}

bool CameraFrames::thumbnail(QImage &thumb, bool onlyNewer)
{
    return m_camera->paiThumbnail(thumb, onlyNewer);
}

bool CameraFrames::sampleLamps(const std::shared_ptr<LampSampler> &sampler, int perSecond)
{
    if (!sampler) {
        m_camera->setLampSampling(0, {}, {});
        return true;
    }
    // The callbacks hold the sampler: the streaming thread may still be in
    // one of them when the run lets go of it.
    m_camera->setLampSampling(
        perSecond, [sampler](QSize frame) { return sampler->area(frame); },
        [sampler](const QImage &part, const QRect &where, QSize frame) { sampler->add(part, where, frame); });
    return true;
}
