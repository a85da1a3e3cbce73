#pragma once

// Where the lamps of the simulated stack light are. Plain C++ with no
// GStreamer or Qt type, so that tests can include it beside their own.

namespace simcam {

/// A rectangle in fractions of the frame (each in 0..1).
struct FrameFraction
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

/// The stack light's lamps from the top: red, amber, green, blue, white.
inline constexpr int StackLampCount = 5;

/// The rectangle that lamp `index` (0 red at the top .. 4 white at the
/// bottom) of the stack layout fills: the lamp is the ellipse inscribed in
/// it, at every frame size. An index outside 0..4 gives an empty rectangle.
constexpr FrameFraction stackLampRegion(int index)
{
    if (index < 0 || index >= StackLampCount)
        return {};
    return FrameFraction{0.42, 0.05 + 0.18 * index, 0.16, 0.16};
}

} // namespace simcam
