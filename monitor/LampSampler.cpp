/*
 * Counts lamp pixels in parts of frames and queues the results until a monitoring step collects
 * them. area() says which part to cut out, add() counts each lamp there and take() empties the
 * queue. One mutex guards the offset and the queue, while the lamp list is const and read without
 * it.
 */
#include "monitor/LampSampler.h"

#include "monitor/LampCount.h"
#include "qovImagemath/countlit.h"

#include <QImage>

LampSampler::LampSampler(const LampRegions &regions)
    : m_stack(regions.stack())
{
}

void LampSampler::setOffset(QPointF offset)
{
    std::lock_guard lock(m_mutex);
    m_offset = offset;
}

QRectF LampSampler::regionOf(const StackLamp &lamp) const
{
    std::lock_guard lock(m_mutex);
    return lamp.region.translated(m_offset);
}

QRect LampSampler::area(QSize frame) const
{
    QRect all;
    for (const StackLamp &lamp : m_stack)
        all = all.united(lampcount::toPixels(regionOf(lamp), frame));
    return all;
}

void LampSampler::add(const QImage &part, const QRect &where, QSize frame)
{
    // Regions are in frame pixels, the part starts at its own (0, 0): with `where` at (200, 100),
    // a lamp at (220, 130) is read at (20, 30).
    const QPoint origin = where.topLeft();
    Sample sample;
    sample.lamps.reserve(m_stack.size());
    for (const StackLamp &lamp : m_stack)
        sample.lamps.push_back(countlit(
            lamp.colour, part,
            // The offset may have moved since the part was chosen.
            lampcount::toPixels(regionOf(lamp), frame).translated(-origin).intersected(part.rect())));
    sample.counts = lampcount::sums(m_stack, sample.lamps);
    sample.frame = frame;
    // Locked only after counting: regionOf() takes this same non-recursive mutex.
    std::lock_guard lock(m_mutex);
    if (m_samples.size() >= std::size_t(maxKept))
        m_samples.erase(m_samples.begin());
    m_samples.push_back(std::move(sample));
}

std::vector<LampSampler::Sample> LampSampler::take()
{
    std::vector<Sample> taken;
    std::lock_guard lock(m_mutex);
    taken.swap(m_samples);
    return taken;
}
