#pragma once

#include "qovImagemath/LampColour.h"
#include "qovImagemath/countcolor.h"

/// The ways countcolor can walk a frame. All give exactly the same counts;
/// countcolor uses the fastest one this build and this CPU offer. Tests and
/// the benchmark name a path to check or measure each one.
enum class CountcolorPath
{
    Scalar, ///< portable, one pixel at a time
    Sse2,   ///< 16 pixels at a time, x86 with SSE2
    Avx2,   ///< 32 pixels at a time, x86 CPUs that report AVX2
};

/// Whether this build has the path and this CPU can run it. Scalar always can.
bool countcolorPathAvailable(CountcolorPath path);

/// The path countcolor uses on this CPU.
CountcolorPath countcolorFastestPath();

/// countcolor through the given path; a path that is not available counts
/// through Scalar instead.
int countcolorVia(CountcolorPath path, int kind, int limit, const FrameView &bmp);

/// countlit through the given path, as countcolorVia; the same counts on
/// every path.
int countlitVia(CountcolorPath path, LampColour colour, const FrameView &bmp);
