#pragma once

#include "LampColour.h"
#include "countcolor.h"

class QImage;
class QRect;

/// Counts the pixels of bmp in which a lamp of that colour shows lit.
/// Red, green and blue count as countcolor does with a margin of 30.
int countlit(LampColour colour, const FrameView &bmp);

/// The same over the part of a 24-bit BGR QImage inside area (clipped to the
/// image); a null image or an area outside it counts 0.
int countlit(LampColour colour, const QImage &bmp, const QRect &area);
