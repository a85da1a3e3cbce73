#pragma once

// Turns the frame the grabber kept into 24-bit blue-green-red rows: raw
// frames in the camera's own format, or a JPEG image decoded on demand; the
// whole frame or only an area of it.

#include "gsthandles/GstHandles.h"
#include "qovdspack/JpegDecoder.h"

#include <QCoreApplication>
#include <QImage>
#include <QRect>
#include <QString>

#include <vector>

namespace qovdspack {

class FrameConverter
{
    Q_DECLARE_TR_FUNCTIONS(FrameConverter)

public:
    /// Writes the sample, or only area (in frame pixels) when it is not
    /// empty, into out as QImage::Format_BGR888 of the frame's or the area's
    /// size. Raw YUV is read with the colorimetry the caps state, BT.601
    /// studio range where they state none. A JPEG frame that is cut short or
    /// damaged fails. On failure out is left as it was and why says what went
    /// wrong.
    bool toBgr(GstSample *sample, QImage &out, QString *why, const QRect &area = {});

    /// Writes the sample at 1/8 of its size each way into out, as
    /// PictureWatch::thumbnail makes it from the whole frame (Format_RGB888,
    /// a remainder at the right and bottom edges dropped): a JPEG image is
    /// decoded at that scale straight away (its DC coefficients, the 8 x 8
    /// blocks' means), a raw frame converted whole and scaled down. On
    /// failure out is left as it was and why says what went wrong.
    bool toThumbnail(GstSample *sample, QImage &out, QString *why);

    /// The frame's size in pixels, what toBgr's area is measured in: a JPEG
    /// image's as its own header states it (a camera's caps may name
    /// another), a raw frame's as its caps state it. False with why when it
    /// cannot be told.
    bool frameSize(GstSample *sample, QSize *size, QString *why);

private:
    QImage targetImage(const QSize &size);
    bool convertRaw(const GstVideoInfo &info, GstBuffer *buffer, const QRect &area, QImage &image, QString *why);
    bool convertWithGStreamer(GstVideoInfo in, GstVideoFrame *source, const QRect &area, QImage &image,
                              QString *why);
    bool decodeJpeg(GstBuffer *buffer, const QRect &area, QImage &image, QString *why);

    QImage m_last;
    QImage m_aligned;              // an area widened to whole chroma samples
    QImage m_whole;                // the whole frame, for formats converted by GStreamer
    std::vector<guint8> m_scratch; // ARGB rows between two conversion steps
    JpegDecoder m_jpeg;
    GstVideoInfo m_converterIn{};
    GstVideoInfo m_converterOut{};
    gsthandles::ConverterPtr m_converter;
};

} // namespace qovdspack
