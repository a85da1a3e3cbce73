#pragma once

#include "monitor/StackLamp.h"

#include <QRectF>

#include <vector>

/// Where the lamps are in the picture and how steady a change must be.
struct LampRegions
{
    /// Fractions of the frame (x, y, width, height, each in 0..1).
    QRectF green;
    QRectF red;
    /// A change counts when it exceeds this share of the lamp's region.
    int percent = 10;
    /// Consecutive steps a change must hold before it counts.
    int steps = 2;
    /// A stack light's lamps, numbered from 1 in this order. When empty, the
    /// lamps are the green one and the red one above.
    std::vector<StackLamp> lamps = {};
    /// The regions follow a camera that was knocked aside by up to 10 % of
    /// the picture's width, instead of the camera being blind from 3 % on.
    bool follow = false;

    /// The lamps judged: `lamps`, or else the green lamp (1) and the red
    /// lamp (2) with the meanings of their colours.
    std::vector<StackLamp> stack() const
    {
        if (!lamps.empty())
            return lamps;
        return {StackLamp::ofColour(LampColour::Green, green), StackLamp::ofColour(LampColour::Red, red)};
    }
};
