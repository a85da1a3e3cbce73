#include "LampSampler.h"

#include "RegionJudge.h"
#include "countcolor.h"

#include <QImage>

LampSampler::LampSampler(const LampRegions &regions)
    : m_regions(regions)
{
}

QRect LampSampler::area(QSize frame) const
{
    return RegionJudge::toPixels(m_regions.red, frame).united(RegionJudge::toPixels(m_regions.green, frame));
}

void LampSampler::add(const QImage &part, const QRect &where, QSize frame)
{
    const QPoint origin = where.topLeft();
    const QRect red = RegionJudge::toPixels(m_regions.red, frame).translated(-origin);
    const QRect green = RegionJudge::toPixels(m_regions.green, frame).translated(-origin);
    Sample sample;
    sample.counts.red = countcolor(0, FaultMonitor::colourMargin, part, red);
    sample.counts.green = countcolor(1, FaultMonitor::colourMargin, part, green);
    sample.frame = frame;
    std::lock_guard lock(m_mutex);
    if (m_samples.size() >= std::size_t(maxKept))
        m_samples.erase(m_samples.begin());
    m_samples.push_back(sample);
}

std::vector<LampSampler::Sample> LampSampler::take()
{
    std::vector<Sample> taken;
    std::lock_guard lock(m_mutex);
    taken.swap(m_samples);
    return taken;
}

LampSampler::Sample LampSampler::count(const QImage &frame, const LampRegions &regions)
{
    Sample sample;
    if (frame.isNull())
        return sample;
    sample.frame = frame.size();
    sample.counts.red = countcolor(0, FaultMonitor::colourMargin, frame, RegionJudge::toPixels(regions.red, frame.size()));
    sample.counts.green =
        countcolor(1, FaultMonitor::colourMargin, frame, RegionJudge::toPixels(regions.green, frame.size()));
    return sample;
}
