#pragma once

// Turns the frame the grabber kept into 24-bit blue-green-red rows: raw
// frames in the camera's own format, or a JPEG image decoded on demand.

#include "GstHandles.h"

#include <QImage>
#include <QString>

#include <vector>

namespace qovdspack {

class FrameConverter
{
public:
    /// Writes the sample into out as QImage::Format_BGR888. On failure out is
    /// left as it was and why says what went wrong.
    bool toBgr(GstSample *sample, QImage &out, QString *why);

private:
    QImage targetImage(int width, int height);
    bool convertRaw(const GstVideoInfo &info, GstBuffer *buffer, QImage &image, QString *why);
    bool convertWithGStreamer(GstVideoInfo in, GstVideoFrame *source, QImage &image, QString *why);
    bool decodeJpeg(GstBuffer *buffer, QImage &image, QString *why);
    bool decodeJpegWithGStreamer(GstBuffer *buffer, QImage &image, QString *why);

    QImage m_last;
    std::vector<guint8> m_scratch; // ARGB rows between two conversion steps
    GstVideoInfo m_converterIn{};
    GstVideoInfo m_converterOut{};
    gsthandles::ConverterPtr m_converter;
};

} // namespace qovdspack
