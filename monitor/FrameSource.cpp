/*
 * Makes a thumbnail from a full grab; a still-null frame means none came.
 */
#include "monitor/FrameSource.h"

#include "monitor/PictureWatch.h"

#include <QImage>

bool FrameSource::thumbnailOfGrab(QImage &thumb)
{
    QImage frame;
    grab(frame);
    if (frame.isNull())
        return false;
    thumb = PictureWatch::thumbnail(frame);
    return true;
}
