#pragma once

#include "monitor/LampRegions.h"
#include "monitor/MonitorTypes.h"

#include <QPointF>
#include <QRect>
#include <QRectF>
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
    /// Reads every region moved by this much, in fractions of the frame
    /// (a camera that was knocked aside and is followed); (0, 0) at first.
    void setOffset(QPointF offset);

protected:
    /// A sampler that counts no lamps of its own (see SharedFrames).
    LampSampler() = default;

private:
    QRectF regionOf(const StackLamp &lamp) const;

    const std::vector<StackLamp> m_stack;
    mutable std::mutex m_mutex;
    QPointF m_offset;
    std::vector<Sample> m_samples;
};
