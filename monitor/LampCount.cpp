/*
 * Turns a frame and a lamp stack into per-lamp counts, taken in pixel rectangles cut from the
 * fractional regions, then sums the reference lamps' counts by colour.
 */
#include "monitor/LampCount.h"

#include "qovImagemath/countlit.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace lampcount {

// Fractions written by hand or computed from a drag may be a hair off.
constexpr double kSlack = 1e-6;

QRect toPixels(const QRectF &region, QSize frame)
{
    if (frame.isEmpty())
        return {};
    const int w = frame.width(), h = frame.height();
    // Without the slack, 0.29 of 100 pixels comes out just under 29 and would floor to 28.
    const int left = std::clamp(int(std::floor(region.left() * w + kSlack)), 0, w - 1);
    const int top = std::clamp(int(std::floor(region.top() * h + kSlack)), 0, h - 1);
    // left is at most w - 1, so left + 1 never passes w and even a zero-width region keeps one
    // pixel.
    const int right = std::clamp(int(std::ceil(region.right() * w - kSlack)), left + 1, w);
    const int bottom = std::clamp(int(std::ceil(region.bottom() * h - kSlack)), top + 1, h);
    return QRect(left, top, right - left, bottom - top);
}

bool followsReference(const StackLamp &lamp)
{
    return (lamp.colour == LampColour::Red && lamp.meaning == LampMeaning::Fault)
           || (lamp.colour == LampColour::Green && lamp.meaning == LampMeaning::Running);
}

monitoring::Counts sums(const std::vector<StackLamp> &stack, const std::vector<int> &counts)
{
    monitoring::Counts sum;
    // Stops at the shorter list: a lamp without a count adds nothing.
    for (std::size_t i = 0; i < stack.size() && i < counts.size(); ++i) {
        if (!followsReference(stack[i]))
            continue;
        (stack[i].colour == LampColour::Red ? sum.red : sum.green) += counts[i];
    }
    return sum;
}

monitoring::Sample count(const QImage &frame, const std::vector<StackLamp> &stack)
{
    monitoring::Sample sample;
    if (frame.isNull())
        return sample;
    sample.frame = frame.size();
    // Keeps stack order, by which sums() pairs counts with lamps.
    for (const StackLamp &lamp : stack)
        sample.lamps.push_back(countlit(lamp.colour, frame, toPixels(lamp.region, frame.size())));
    sample.counts = sums(stack, sample.lamps);
    return sample;
}

} // namespace lampcount
