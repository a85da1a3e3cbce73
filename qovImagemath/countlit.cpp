#include "countlit.h"

#include <QImage>
#include <QRect>

namespace {

constexpr int kMargin = 30;
constexpr int kColourFloor = 160;
constexpr int kWhiteFloor = 200;

// Every rule is a sum of comparisons, with no branch per pixel: the compiler
// can keep the loop straight and vectorise it where it sees fit.
template<typename Lit>
int countPixels(const FrameView &bmp, Lit lit)
{
    int n = 0;
    for (int y = 0; y < bmp.height; ++y) {
        const unsigned char *px = bmp.bits + y * bmp.stride;
        int row = 0;
        for (int x = 0; x < bmp.width; ++x)
            row += lit(px[3 * x + 2], px[3 * x + 1], px[3 * x]);
        n += row;
    }
    return n;
}

inline int amber(int r, int g, int b)
{
    return (r - b > kMargin) & (g - b > kMargin) & (2 * g > r + b) & (g - r <= kMargin) & (r >= kColourFloor);
}

inline int blue(int r, int g, int b)
{
    return (b - r > kMargin) & (b - g > kMargin) & (b >= kColourFloor);
}

inline int white(int r, int g, int b)
{
    const int lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const int hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
    return (lo >= kWhiteFloor) & (hi - lo <= kMargin);
}

} // namespace

int countlit(LampColour colour, const FrameView &bmp)
{
    if (!bmp.bits || bmp.width <= 0 || bmp.height <= 0)
        return 0;
    switch (colour) {
    case LampColour::Red: return countcolor(0, kMargin, bmp);
    case LampColour::Green: return countcolor(1, kMargin, bmp);
    case LampColour::Blue: return countPixels(bmp, blue);
    case LampColour::Amber: return countPixels(bmp, amber);
    case LampColour::White: return countPixels(bmp, white);
    }
    return 0;
}

int countlit(LampColour colour, const QImage &bmp, const QRect &area)
{
    if (bmp.isNull() || bmp.format() != QImage::Format_BGR888)
        return 0;
    const FrameView whole{bmp.constBits(), bmp.width(), bmp.height(), bmp.bytesPerLine()};
    return countlit(colour, cropped(whole, area.x(), area.y(), area.width(), area.height()));
}
