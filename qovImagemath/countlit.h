#pragma once

#include "qovImagemath/LampColour.h"
#include "qovImagemath/countcolor.h"

class QImage;
class QRect;

/// Counts the pixels of bmp in which a lamp of that colour shows lit. Each
/// pixel is judged alone from its red r, green g and blue b (0..255, signed
/// differences), with the dominance margin 30 of countcolor:
///
/// - Red:   r - g > 30 and r - b > 30  (exactly countcolor(0, 30, bmp))
/// - Green: g - r > 30 and g - b > 30  (exactly countcolor(1, 30, bmp))
/// - Blue:  b - r > 30 and b - g > 30 and b >= 160
/// - Amber: r - b > 30 and g - b > 30 and 2g > r + b and g - r <= 30 and r >= 160
///          (red and green both clearly above blue; green above the
///          midpoint of red and blue, so that reds and orange-reds, whose
///          green lies close to their blue, stay out; green not clearly above
///          red, so that yellow-greens stay out)
/// - White: r, g and b all >= 200, and the largest minus the smallest <= 30
///
/// Lamp pictures are often over-exposed: a near-white centre and the colour
/// only in the halo around it. The coloured rules ignore such a centre and
/// count the halo, which on a region drawn tightly around a lit lamp covers
/// well over a tenth of it; a lit white lamp counts by its bright centre.
///
/// The floor of 160 on the lamp's own channel keeps unlit amber and blue
/// lamps out, whose dull plastic can lead by more than 30 (dark blue
/// 30, 40, 90), since those two colours count by their state alone. Red and
/// green keep the plain rule, which also sees saturated dark red or green
/// plastic: they are judged against a reference taken at the start, which
/// holds whatever an unlit lamp shows.
///
/// Each rule is meant for its own lamp's region. Counted over the whole
/// picture, colours overlap: the clipped centre of any over-exposed lamp
/// passes as white, and an orange-toned amber lamp (255, 191, 0) passes the
/// red rule as well, since r leads g by more than 30. Neither matters when
/// each lamp has a region of its own, as the white and red rules then read
/// only the white and red lamps; what a neighbour's glow adds at the edge of
/// a region stays far below the share a lit lamp fills. Conversely no lit
/// red, green or blue lamp, plain or over-exposed, passes the amber rule, and
/// no lit white lamp passes a coloured rule.
int countlit(LampColour colour, const FrameView &bmp);

/// Whether one pixel (red r, green g, blue b, each 0..255) passes the rule
/// of that colour above: what countlit counts, one pixel at a time.
bool litAs(LampColour colour, int r, int g, int b);

/// The same over the part of a 24-bit BGR QImage inside area (clipped to the
/// image); a null image or an area outside it counts 0.
int countlit(LampColour colour, const QImage &bmp, const QRect &area);
