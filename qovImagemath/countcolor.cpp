#include "countcolor.h"

#include <QImage>

int countcolor(int kind, int limit, const FrameView &bmp)
{
    (void)kind; (void)limit; (void)bmp;
    return 0; // stub
}

int countcolor(int kind, int limit, const QImage &bmp)
{
    if (bmp.isNull())
        return 0;
    return countcolor(kind, limit, FrameView{bmp.constBits(), bmp.width(), bmp.height(), bmp.bytesPerLine()});
}
