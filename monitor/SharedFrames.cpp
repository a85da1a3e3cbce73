/*
 * Lets several views draw on one camera. Pictures are pulled: a view's request goes through to the
 * camera, and small pictures pass through a shared cache with a serial number. Lamp samples are
 * pushed: a view stores its sampler and rate, the shared object gathers those of all views into
 * one fan, and the camera feeds that fan. The fan's list is behind a mutex because the camera's
 * streaming thread reads it while views change it.
 */
#include "monitor/SharedFrames.h"

#include "monitor/LampSampler.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <mutex>

/// The samplers of the views as one: reads the part holding every view's
/// lamps and hands it to each. Called on the camera's streaming thread.
class SharedFrames::Fan : public LampSampler
{
public:
    void set(std::vector<std::shared_ptr<LampSampler>> samplers)
    {
        std::lock_guard lock(m_mutex);
        m_samplers = std::move(samplers);
    }

    QRect area(QSize frame) const override
    {
        std::lock_guard lock(m_mutex);
        // Starts null, and uniting with a null rectangle gives the other one, so without samplers
        // the area stays null.
        QRect all;
        for (const auto &sampler : m_samplers)
            all = all.united(sampler->area(frame));
        return all;
    }

    void add(const QImage &part, const QRect &where, QSize frame) override
    {
        std::vector<std::shared_ptr<LampSampler>> samplers;
        {
            // Copied so that the lock is not held while the samplers work; the shared pointers
            // keep them alive even if the list is replaced meanwhile.
            std::lock_guard lock(m_mutex);
            samplers = m_samplers;
        }
        for (const auto &sampler : samplers)
            sampler->add(part, where, frame);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<LampSampler>> m_samplers;
};

class SharedFrames::View : public FrameSource
{
public:
    explicit View(SharedFrames *shared) : m_shared(shared) {}

    void grab(QImage &frame) override { m_shared->m_camera->grab(frame); }
    // Each view asks for itself: the camera's "nothing newer" would hide the
    // frame from every view but the first.
    bool thumbnail(QImage &thumb, bool onlyNewer) override { return m_shared->thumbnailFor(this, thumb, onlyNewer); }

    bool sampleLamps(const std::shared_ptr<LampSampler> &sampler, int perSecond) override
    {
        m_sampler = sampler;
        m_perSecond = perSecond;
        m_shared->resample();
        // Withdrawing a sampler succeeds even when no other view is sampling.
        return m_shared->m_sampling || !sampler;
    }

    std::shared_ptr<LampSampler> m_sampler;
    int m_perSecond = 0;
    quint64 m_thumbSerial = 0; // of the small picture this view had last

private:
    SharedFrames *m_shared;
};

SharedFrames::SharedFrames(FrameSource *camera)
    : m_camera(camera), m_fan(std::make_shared<Fan>())
{
}

SharedFrames::~SharedFrames()
{
    if (m_sampling)
        m_camera->sampleLamps(nullptr, 0);
}

FrameSource *SharedFrames::addView()
{
    m_views.push_back(std::make_unique<View>(this));
    return m_views.back().get();
}

bool SharedFrames::thumbnailFor(View *view, QImage &thumb, bool onlyNewer)
{
    if (QImage newer; m_camera->thumbnail(newer, true)) {
        m_thumb = std::move(newer);
        ++m_thumbSerial;
    }
    // With the serial at 3, a view that last had 2 gets the cached picture and one that had 3 gets
    // none.
    if (m_thumb.isNull() || (onlyNewer && view->m_thumbSerial == m_thumbSerial))
        return false;
    view->m_thumbSerial = m_thumbSerial;
    thumb = m_thumb;
    return true;
}

void SharedFrames::resample()
{
    std::vector<std::shared_ptr<LampSampler>> samplers;
    int perSecond = 0;
    for (const auto &view : m_views)
        if (view->m_sampler) {
            samplers.push_back(view->m_sampler);
            // The fastest request wins: rates 2 and 5 give 5, for both views.
            perSecond = std::max(perSecond, view->m_perSecond);
        }
    m_fan->set(samplers);
    if (samplers.empty()) {
        if (m_sampling)
            m_camera->sampleLamps(nullptr, 0);
        m_sampling = false;
        return;
    }
    m_sampling = m_camera->sampleLamps(m_fan, perSecond);
}
