#include "countlit.h"

#include <QImage>
#include <QRect>

#include <algorithm>

namespace {

constexpr int kMargin = 30;

template<typename Lit>
int countPixels(const FrameView &bmp, Lit lit)
{
    int n = 0;
    for (int y = 0; y < bmp.height; ++y) {
        const unsigned char *px = bmp.bits + y * bmp.stride;
        for (int x = 0; x < bmp.width; ++x, px += 3)
            n += lit(px[2], px[1], px[0]);
    }
    return n;
}

} // namespace

int countlit(LampColour colour, const FrameView &bmp)
{
    switch (colour) {
    case LampColour::Red: return countcolor(0, kMargin, bmp);
    case LampColour::Green: return countcolor(1, kMargin, bmp);
    case LampColour::Blue: return countcolor(2, kMargin, bmp);
    case LampColour::Amber:
        return countPixels(bmp, [](int r, int g, int b) { return r - b > kMargin && g - b > kMargin && r >= g; });
    case LampColour::White:
        return countPixels(bmp, [](int r, int g, int b) {
            return std::min({r, g, b}) >= 200 && std::max({r, g, b}) - std::min({r, g, b}) <= kMargin;
        });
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
