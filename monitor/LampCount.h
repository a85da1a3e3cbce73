#pragma once

#include "monitor/LampRegions.h"
#include "monitor/MonitorTypes.h"

#include <QRect>
#include <QRectF>
#include <QSize>

#include <vector>

class QImage;

/// Counting the lamps of a stack in their regions: what the sampler does on
/// the streaming thread and the judge on a whole frame.
namespace lampcount {

/// The region in pixels of a frame of that size: inside the frame and at
/// least one pixel each way (empty only for an empty frame).
QRect toPixels(const QRectF &region, QSize frame);
/// Whether a lamp is judged against the reference: red meaning a fault,
/// green meaning running.
bool followsReference(const StackLamp &lamp);
/// The red and the green reference lamps' counts, summed by colour, of the
/// stack's counts in its order.
monitoring::Counts sums(const std::vector<StackLamp> &stack, const std::vector<int> &counts);
/// The counts of one whole frame, each lamp in its region and colour (a
/// null frame: zero, no frame).
monitoring::Sample count(const QImage &frame, const std::vector<StackLamp> &stack);

} // namespace lampcount
