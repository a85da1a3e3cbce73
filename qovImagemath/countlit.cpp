/*
 * Counts the pixels that pass the lit rule of one lamp colour. Red and green are handed to
 * countcolorVia with the margin 30, while amber, blue and white have walks of their own here, in
 * scalar, SSE2 and AVX2 form. The scalar rules amber, blue and white also serve litAs, so a single
 * pixel and a scalar count are judged by the same code. A change to a rule must reach
 * countlit_blocks.inc too, since each path has to give the same count.
 */
#include "qovImagemath/countlit.h"
#include "qovImagemath/countcolor_paths.h"

#include <QImage>
#include <QRect>

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define COUNTLIT_HAVE_SSE2 1
#include <emmintrin.h>
#endif

#if defined(COUNTLIT_HAVE_SSE2) && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define COUNTLIT_HAVE_AVX2 1
#include <immintrin.h>
#endif

namespace {

// A lead must be strictly more than this, whereas a spread or an excess of green over red may
// equal it. The two floors below are inclusive.
constexpr int kMargin = 30;
constexpr int kColourFloor = 160;
constexpr int kWhiteFloor = 200;

// The rules one pixel at a time, as the header writes them: sums of
// comparisons with no branch.
int amber(int r, int g, int b)
{
    // (255, 191, 0) passes: blue trails by 255 and 191, 382 > 255, and green is below red. The
    // orange-red (200, 90, 40) fails only at the midpoint test, as 180 is not more than 240.
    return (r - b > kMargin) & (g - b > kMargin) & (2 * g > r + b) & (g - r <= kMargin) & (r >= kColourFloor);
}

int blue(int r, int g, int b)
{
    // (40, 90, 200) passes with leads of 160 and 110. (30, 40, 90) leads by 60 and 50 but stays
    // under the floor.
    return (b - r > kMargin) & (b - g > kMargin) & (b >= kColourFloor);
}

int white(int r, int g, int b)
{
    const int lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const int hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
    // The darkest channel reaching the floor means all three do. (255, 240, 230) passes with a
    // spread of 25; (255, 250, 220) is bright enough but its spread of 35 is too tinted.
    return (lo >= kWhiteFloor) & (hi - lo <= kMargin);
}

// passOne must return exactly 0 or 1, because its results are summed. The bytes are handed over in
// reverse, as the rules take red first and the row stores blue first.
int countRowScalar(const unsigned char *row, int from, int to, int (*passOne)(int, int, int))
{
    int n = 0;
    for (const unsigned char *px = row + 3 * std::ptrdiff_t(from), *end = row + 3 * std::ptrdiff_t(to); px != end;
         px += 3)
        n += passOne(px[2], px[1], px[0]);
    return n;
}

std::int64_t countFrameScalar(LampColour colour, const FrameView &bmp)
{
    // Whatever is neither amber nor blue is judged as white, so red and green must not get here;
    // countlitVia returns for them earlier.
    int (*passOne)(int, int, int) = colour == LampColour::Amber ? amber : colour == LampColour::Blue ? blue : white;
    std::int64_t n = 0;
    for (int y = 0; y < bmp.height; ++y)
        n += countRowScalar(bmp.bits + y * bmp.stride, 0, bmp.width, passOne);
    return n;
}

#ifdef COUNTLIT_HAVE_SSE2
namespace sse2 {
#define COUNTLIT_TARGET
using Vec = __m128i;
constexpr int kLanes = 16;
inline Vec load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline Vec zero() { return _mm_setzero_si128(); }
inline Vec splat(int byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
inline Vec maxU8(Vec a, Vec b) { return _mm_max_epu8(a, b); }
inline Vec minU8(Vec a, Vec b) { return _mm_min_epu8(a, b); }
inline Vec subsU8(Vec a, Vec b) { return _mm_subs_epu8(a, b); }
inline Vec eqU8(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
inline Vec subU8(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
inline Vec andV(Vec a, Vec b) { return _mm_and_si128(a, b); }
inline Vec orV(Vec a, Vec b) { return _mm_or_si128(a, b); }
// Inverts the first operand, not the second: the result is (~a) & b, so swapping the arguments
// changes it.
inline Vec andNotV(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
// Adds up the byte lanes as unsigned values, so a lane used as a counter contributes up to 255.
inline std::int64_t sumBytes(Vec v)
{
    const Vec s = _mm_sad_epu8(v, _mm_setzero_si128());
    return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}
#include "qovImagemath/countlit_blocks.inc"
#undef COUNTLIT_TARGET
} // namespace sse2
#endif

#ifdef COUNTLIT_HAVE_AVX2
namespace avx2 {
// Every helper needs the attribute, since the compiler refuses to inline AVX2 intrinsics into a
// function built for a lesser target.
#define COUNTLIT_TARGET __attribute__((target("avx2")))
using Vec = __m256i;
constexpr int kLanes = 32;
COUNTLIT_TARGET inline Vec load(const unsigned char *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
COUNTLIT_TARGET inline Vec zero() { return _mm256_setzero_si256(); }
COUNTLIT_TARGET inline Vec splat(int byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
COUNTLIT_TARGET inline Vec maxU8(Vec a, Vec b) { return _mm256_max_epu8(a, b); }
COUNTLIT_TARGET inline Vec minU8(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
COUNTLIT_TARGET inline Vec subsU8(Vec a, Vec b) { return _mm256_subs_epu8(a, b); }
COUNTLIT_TARGET inline Vec eqU8(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
COUNTLIT_TARGET inline Vec subU8(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
COUNTLIT_TARGET inline Vec andV(Vec a, Vec b) { return _mm256_and_si256(a, b); }
COUNTLIT_TARGET inline Vec orV(Vec a, Vec b) { return _mm256_or_si256(a, b); }
COUNTLIT_TARGET inline Vec andNotV(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
COUNTLIT_TARGET inline std::int64_t sumBytes(Vec v)
{
    const Vec s = _mm256_sad_epu8(v, _mm256_setzero_si256());
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return _mm_cvtsi128_si32(h) + _mm_cvtsi128_si32(_mm_srli_si128(h, 8));
}
#include "qovImagemath/countlit_blocks.inc"
#undef COUNTLIT_TARGET
} // namespace avx2
#endif

} // namespace

int countlitVia(CountcolorPath path, LampColour colour, const FrameView &bmp)
{
    if (!bmp.bits || bmp.width <= 0 || bmp.height <= 0)
        return 0;
    switch (colour) {
    // These two return before the availability check below because countcolorVia makes the same
    // check itself.
    case LampColour::Red: return countcolorVia(path, 0, kMargin, bmp);
    case LampColour::Green: return countcolorVia(path, 1, kMargin, bmp);
    case LampColour::Amber:
    case LampColour::Blue:
    case LampColour::White: break;
    // A value outside the enumerators counts nothing, instead of falling through to the white
    // rule.
    default: return 0;
    }
    if (!countcolorPathAvailable(path))
        path = CountcolorPath::Scalar;
    switch (path) {
#ifdef COUNTLIT_HAVE_AVX2
    case CountcolorPath::Avx2:
        return static_cast<int>(avx2::countFrame(colour, bmp));
#endif
#ifdef COUNTLIT_HAVE_SSE2
    case CountcolorPath::Sse2:
        return static_cast<int>(sse2::countFrame(colour, bmp));
#endif
    // Also takes a path whose case is not compiled in here, so the count stays right and only the
    // speed differs.
    default:
        return static_cast<int>(countFrameScalar(colour, bmp));
    }
}

bool litAs(LampColour colour, int r, int g, int b)
{
    switch (colour) {
    // Has to match countcolor with limit kMargin, which is what countlit uses for red and green.
    case LampColour::Red: return r - g > kMargin && r - b > kMargin;
    case LampColour::Green: return g - r > kMargin && g - b > kMargin;
    case LampColour::Amber: return amber(r, g, b) != 0;
    case LampColour::Blue: return blue(r, g, b) != 0;
    case LampColour::White: return white(r, g, b) != 0;
    }
    return false;
}

int countlit(LampColour colour, const FrameView &bmp)
{
    return countlitVia(countcolorFastestPath(), colour, bmp);
}

int countlit(LampColour colour, const QImage &bmp, const QRect &area)
{
    // Another pixel layout would be misread as blue, green, red triples, so it counts 0.
    if (bmp.isNull() || bmp.format() != QImage::Format_BGR888)
        return 0;
    const FrameView whole{bmp.constBits(), bmp.width(), bmp.height(), bmp.bytesPerLine()};
    return countlit(colour, cropped(whole, area.x(), area.y(), area.width(), area.height()));
}
