#pragma once

#include <cstddef>

class QImage;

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
