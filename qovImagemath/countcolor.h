#pragma once

#include <cstddef>

class QImage;
class QRect;

/// Rows of 3-byte pixels in blue, green, red order; row y starts at
/// bits + y * stride. Only width * 3 bytes of each row are pixels.
struct FrameView
{
    const unsigned char *bits = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
};

/// Counts the pixels in which channel `kind` (0 red, 1 green, 2 blue)
/// exceeds each of the two other channels by strictly more than `limit`.
/// Differences are signed; any other kind counts nothing. The row padding
/// is never read. The bitmap must hold 24-bit BGR rows.
int countcolor(int kind, int limit, const FrameView &bmp);

/// The same over a QImage of 24-bit BGR rows (QImage::Format_BGR888);
/// a null image counts 0.
int countcolor(int kind, int limit, const QImage &bmp);

/// The pixels of bmp inside the rectangle (x, y, width, height), clipped to
/// the frame: the same rows and stride, starting at the rectangle's first
/// pixel, so counting it reads only the rectangle's rows and columns. An
/// empty view when nothing of the rectangle lies in the frame.
FrameView cropped(const FrameView &bmp, int x, int y, int width, int height);

/// countcolor over the part of a 24-bit BGR QImage inside area (clipped to
/// the image); a null image or an area outside it counts 0.
int countcolor(int kind, int limit, const QImage &bmp, const QRect &area);
