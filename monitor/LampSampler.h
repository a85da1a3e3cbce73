#pragma once

#include "monitor/LampRegions.h"
#include "monitor/MonitorTypes.h"

#include <QRect>
#include <QSize>

#include <mutex>
#include <vector>

class QImage;

/// Counts the lamps in the frames a streaming thread hands over and keeps
/// the counts until the next monitoring step takes them. Every call may come
/// from any thread; no widgets, no GStreamer.
class LampSampler
{
public:
    using Sample = monitoring::Sample;

    /// Samples kept while no step takes them; older ones are forgotten.
    static constexpr int maxKept = 100;

    explicit LampSampler(const LampRegions &regions);
    virtual ~LampSampler() = default;

    /// The part of a frame of that size that add() reads: the smallest
    /// rectangle holding every lamp's region, in frame pixels.
    virtual QRect area(QSize frame) const;
    /// Counts each lamp in its region and colour in a frame's part: `part`
    /// holds the pixels of `where` in a frame of `frame` size, as
    /// QImage::Format_BGR888.
    virtual void add(const QImage &part, const QRect &where, QSize frame);
    /// The samples since the last call, oldest first.
    std::vector<Sample> take();

protected:
    /// A sampler that counts no lamps of its own (see SharedFrames).
    LampSampler() = default;

private:
    const std::vector<StackLamp> m_stack;
    std::mutex m_mutex;
    std::vector<Sample> m_samples;
};
