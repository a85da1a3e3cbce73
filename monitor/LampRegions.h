#pragma once

#include <QRectF>

/// Where the two lamps are in the picture and how steady a change must be.
struct LampRegions
{
    /// Fractions of the frame (x, y, width, height, each in 0..1).
    QRectF green;
    QRectF red;
    /// A change counts when it exceeds this share of the lamp's region.
    int percent = 10;
    /// Consecutive steps a change must hold before it counts.
    int steps = 2;
};
