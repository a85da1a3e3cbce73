/*
 * Counts the pixels whose chosen channel leads both others by more than a limit. The QImage
 * overloads wrap the image's memory in a FrameView, one of them clipping it with cropped first,
 * and pass it on to countcolorVia, which settles arguments with a known answer and hands the rest
 * to a scalar, SSE2 or AVX2 walk. The sse2 and avx2 namespaces define the same small set of byte
 * operations under the same names, so that countcolor_blocks.inc can be compiled once against
 * each.
 */
#include "qovImagemath/countcolor.h"
#include "qovImagemath/countcolor_paths.h"

#include <QImage>
#include <QRect>

#include <algorithm>

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define COUNTCOLOR_HAVE_SSE2 1
#include <emmintrin.h>
#endif

// The AVX2 path needs per-function target attributes and a run-time CPU check,
// which GCC and Clang offer on x86.
#if defined(COUNTCOLOR_HAVE_SSE2) && (defined(__GNUC__) || defined(__clang__)) \
    && (defined(__x86_64__) || defined(__i386__))
#define COUNTCOLOR_HAVE_AVX2 1
#include <immintrin.h>
#endif

namespace {

// Byte offsets of the tested channel and of the two it must beat, within one
// blue, green, red pixel.
struct Channels
{
    int primary;
    int first;
    int second;
};

// Indexed by kind. Pixels are stored blue first, so red, kind 0, has its tested byte at offset 2.
constexpr Channels kChannelsOfKind[3] = {
    {2, 0, 1}, // red
    {1, 0, 2}, // green
    {0, 1, 2}, // blue
};

int countRowScalar(const unsigned char *row, int from, int to, const Channels &c, int limit)
{
    int n = 0;
    for (const unsigned char *px = row + 3 * std::ptrdiff_t(from), *end = row + 3 * std::ptrdiff_t(to);
         px != end; px += 3) {
        const int p = px[c.primary];
        // Plain & evaluates both comparisons without a branch. Bytes (20, 50, 90) tested for red
        // with limit 30 give leads of 70 and 40 and add 1; with limit 40 the second lead only
        // equals the limit and adds 0.
        n += (p - px[c.first] > limit) & (p - px[c.second] > limit);
    }
    return n;
}

std::int64_t countFrameScalar(const FrameView &bmp, const Channels &c, int limit)
{
    std::int64_t n = 0;
    for (int y = 0; y < bmp.height; ++y)
        n += countRowScalar(bmp.bits + y * bmp.stride, 0, bmp.width, c, limit);
    return n;
}

#ifdef COUNTCOLOR_HAVE_SSE2
namespace sse2 {
#define COUNTCOLOR_TARGET
using Vec = __m128i;
constexpr int kLanes = 16;
inline Vec load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline Vec zero() { return _mm_setzero_si128(); }
// The cast keeps the bit pattern: 200 becomes a negative char, but the unsigned operations read it
// as 200 again.
inline Vec splat(int byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
inline Vec maxU8(Vec a, Vec b) { return _mm_max_epu8(a, b); }
inline Vec addsU8(Vec a, Vec b) { return _mm_adds_epu8(a, b); }
// Stops at 0 instead of wrapping, so a lane is non-zero exactly where a > b, an unsigned test SSE2
// has no direct comparison for.
inline Vec subsU8(Vec a, Vec b) { return _mm_subs_epu8(a, b); }
inline Vec eqU8(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
// Wraps modulo 256. Subtracting an eqU8 mask, 0xFF where equal, therefore adds 1 to a lane; such a
// lane can take 255 steps before it wraps to 0.
inline Vec subU8(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
inline Vec andV(Vec a, Vec b) { return _mm_and_si128(a, b); }
// The sum of absolute differences from zero adds each group of 8 bytes into a 64-bit half. A half
// is at most 8 * 255 = 2040, so reading its low 32 bits loses nothing.
inline std::int64_t sumBytes(Vec v)
{
    const Vec s = _mm_sad_epu8(v, _mm_setzero_si128());
    return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}
#include "qovImagemath/countcolor_blocks.inc"
#undef COUNTCOLOR_TARGET
} // namespace sse2
#endif

#ifdef COUNTCOLOR_HAVE_AVX2
namespace avx2 {
// Lets these functions use AVX2 instructions while the rest of the file keeps the build's
// baseline. They may run only after countcolorPathAvailable has confirmed the CPU.
#define COUNTCOLOR_TARGET __attribute__((target("avx2")))
using Vec = __m256i;
constexpr int kLanes = 32;
COUNTCOLOR_TARGET inline Vec load(const unsigned char *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
COUNTCOLOR_TARGET inline Vec zero() { return _mm256_setzero_si256(); }
COUNTCOLOR_TARGET inline Vec splat(int byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
COUNTCOLOR_TARGET inline Vec maxU8(Vec a, Vec b) { return _mm256_max_epu8(a, b); }
COUNTCOLOR_TARGET inline Vec addsU8(Vec a, Vec b) { return _mm256_adds_epu8(a, b); }
COUNTCOLOR_TARGET inline Vec subsU8(Vec a, Vec b) { return _mm256_subs_epu8(a, b); }
COUNTCOLOR_TARGET inline Vec eqU8(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
COUNTCOLOR_TARGET inline Vec subU8(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
COUNTCOLOR_TARGET inline Vec andV(Vec a, Vec b) { return _mm256_and_si256(a, b); }
COUNTCOLOR_TARGET inline std::int64_t sumBytes(Vec v)
{
    const Vec s = _mm256_sad_epu8(v, _mm256_setzero_si256());
    // The AVX2 sum leaves four partial totals; folding the upper 128 bits onto the lower leaves
    // two to read.
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return _mm_cvtsi128_si32(h) + _mm_cvtsi128_si32(_mm_srli_si128(h, 8));
}
#include "qovImagemath/countcolor_blocks.inc"
#undef COUNTCOLOR_TARGET
} // namespace avx2
#endif

} // namespace

bool countcolorPathAvailable(CountcolorPath path)
{
    switch (path) {
    case CountcolorPath::Scalar:
        return true;
    case CountcolorPath::Sse2:
#ifdef COUNTCOLOR_HAVE_SSE2
        return true;
#else
        return false;
#endif
    case CountcolorPath::Avx2:
#ifdef COUNTCOLOR_HAVE_AVX2
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

CountcolorPath countcolorFastestPath()
{
    // The CPU is asked once, on the first call; the widest available path wins.
    static const CountcolorPath fastest = [] {
        for (CountcolorPath p : {CountcolorPath::Avx2, CountcolorPath::Sse2})
            if (countcolorPathAvailable(p))
                return p;
        return CountcolorPath::Scalar;
    }();
    return fastest;
}

int countcolorVia(CountcolorPath path, int kind, int limit, const FrameView &bmp)
{
    if (kind < 0 || kind > 2 || !bmp.bits || bmp.width <= 0 || bmp.height <= 0)
        return 0;
    // Channel differences lie in -255..255: past these limits every pixel
    // fails, or passes, whatever its colour.
    if (limit >= 255)
        return 0;
    // At -255 itself pixels must still be looked at: a channel of 0 against 255 differs by exactly
    // -255, which is not strictly more.
    if (limit < -255)
        return static_cast<int>(std::int64_t(bmp.width) * bmp.height);

    const Channels &c = kChannelsOfKind[kind];
    // Must come before the switch, or a CPU without AVX2 would be sent into AVX2 code.
    if (!countcolorPathAvailable(path))
        path = CountcolorPath::Scalar;
    switch (path) {
#ifdef COUNTCOLOR_HAVE_AVX2
    case CountcolorPath::Avx2:
        return static_cast<int>(avx2::countFrame(bmp, c, limit));
#endif
#ifdef COUNTCOLOR_HAVE_SSE2
    case CountcolorPath::Sse2:
        return static_cast<int>(sse2::countFrame(bmp, c, limit));
#endif
    default:
        return static_cast<int>(countFrameScalar(bmp, c, limit));
    }
}

int countcolor(int kind, int limit, const FrameView &bmp)
{
    return countcolorVia(countcolorFastestPath(), kind, limit, bmp);
}

int countcolor(int kind, int limit, const QImage &bmp)
{
    if (bmp.isNull())
        return 0;
    return countcolor(kind, limit, FrameView{bmp.constBits(), bmp.width(), bmp.height(), bmp.bytesPerLine()});
}

// The edges are half-open. In a 640 x 480 frame, x = -10, y = 5, width 50 and height 20 give
// columns 0 to 40 and rows 5 to 25, a 40 x 20 view. The view borrows the frame's memory and must
// not outlive it.
FrameView cropped(const FrameView &bmp, int x, int y, int width, int height)
{
    // 64-bit sums: a rectangle from settings may lie far outside any frame.
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(x) + width, bmp.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(y) + height, bmp.height);
    if (!bmp.bits || width <= 0 || height <= 0 || left >= right || top >= bottom)
        return {};
    return FrameView{bmp.bits + top * bmp.stride + 3 * left, int(right - left), int(bottom - top), bmp.stride};
}

int countcolor(int kind, int limit, const QImage &bmp, const QRect &area)
{
    if (bmp.isNull())
        return 0;
    const FrameView whole{bmp.constBits(), bmp.width(), bmp.height(), bmp.bytesPerLine()};
    return countcolor(kind, limit, cropped(whole, area.x(), area.y(), area.width(), area.height()));
}
