#pragma once

// Decodes the JPEG frames of USB cameras with libjpeg-turbo straight into
// 24-bit blue-green-red rows, whole, one area only, or at a reduced DCT scale.

#include <QCoreApplication>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstddef>
#include <vector>

namespace qovdspack {

class JpegDecoder
{
    Q_DECLARE_TR_FUNCTIONS(JpegDecoder)

public:
    /// Reads the picture's size from the frame's header.
    bool pictureSize(const uchar *data, std::size_t size, QSize *picture, QString *why);

    /// Decodes the picture, or only area (in picture pixels) when it is not
    /// empty, into out as QImage::Format_BGR888 of the picture's or the area's
    /// size. out's own pixels are written when it has that size and nobody
    /// else holds them. A frame whose data ends before the last row needed,
    /// a multi-scan or arithmetic-coded frame whose data ends before its end
    /// marker, or a damaged frame fails with why saying so; out is then left
    /// as it was or holds an unfinished picture.
    bool decode(const uchar *data, std::size_t size, QImage &out, QString *why, const QRect &area = {});

    /// Decodes the whole picture at 1/denominator of its size (1, 2, 4 or 8;
    /// each side rounded up) into out, on the terms of decode().
    bool decodeScaled(const uchar *data, std::size_t size, int denominator, QImage &out, QString *why);

    /// Decodes the whole picture at the smallest scale (of 1, 1/2, 1/4, 1/8)
    /// that still fills bounds with the picture's own shape, as scaleFor
    /// picks it from the size the frame's header states, on the terms of
    /// decode().
    bool decodeToShow(const uchar *data, std::size_t size, const QSize &bounds, QImage &out, QString *why);

    /// The largest denominator (1, 2, 4 or 8) whose scaled picture is at
    /// most 10 % smaller on each side than shown, the size it is shown at.
    static int scaleFor(const QSize &picture, const QSize &shown);

private:
    // denominator 0: the one that fits the picture into bounds.
    bool run(const uchar *data, std::size_t size, int denominator, const QSize &bounds, const QRect &area,
             QImage &out, QString *why);

    std::vector<uchar> m_row; // one decoded row of the cropped columns
};

} // namespace qovdspack
