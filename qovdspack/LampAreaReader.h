#pragma once

// Reads the lamps' part of a frame that streams in and hands it on, on the
// streaming thread that delivers the frame.

#include "qovdspack/FrameConverter.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <functional>

namespace qovdspack {

class LampAreaReader
{
public:
    enum class Read
    {
        Taken,   // the area was read and handed to take
        Nothing, // no area wanted in a frame of this size
        Failed,  // the frame could not be read
    };

    /// area(frame size) is the part to read, in frame pixels; take(part,
    /// area, frame size) gets it as QImage::Format_BGR888 of the area's size.
    LampAreaReader(std::function<QRect(QSize)> area, std::function<void(const QImage &, const QRect &, QSize)> take);

    Read operator()(GstSample *sample);

private:
    std::function<QRect(QSize)> m_area;
    std::function<void(const QImage &, const QRect &, QSize)> m_take;
    FrameConverter m_converter;
    QImage m_part;
};

} // namespace qovdspack
