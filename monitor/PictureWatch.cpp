#include "monitor/PictureWatch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

namespace {

using fft2d::Complex;

// The thumbnail's scale: 1920 x 1080 becomes 240 x 135.
constexpr int Scale = 8;

// ---- What the checks count as near white, bright and coloured ----
// Near white: every channel at 235 or more. A clipped sensor reads 255, a
// studio-range camera's white 235 before expansion; the simulated panel's
// over-exposed lamp centres are 245..255.
constexpr int ClippedLevel = 235;
// A pixel brighter than the picture's mean luma by this much is a light in
// the dark (a lit lamp on a black panel), which a covered lens never shows.
constexpr int BrightMargin = 40;
// A pixel whose largest and smallest channels differ by this much has a
// colour. The simulated panel's unlit lamps differ by 20 (14 at 0.7 x
// exposure), its grey face by 0; sensor noise of sigma 3 per channel leaves
// under 1.5 in an 8 x 8 mean.
constexpr int ColouredChroma = 10;

// ---- The reasons' thresholds ----
// Covered: dark, flat and without a light. Measured in thumbnails of the
// simulated panel with noise of sigma 3: its face reads luma 40, 28 at 0.7 x
// exposure (the darkest drift it must survive); a lens cap 2, a hand over
// the lens 12. The panel with every lamp off is as flat as a covered lens
// (spread 0.9..1.2 against 0.5..0.7): only its brightness tells them apart.
constexpr double CoveredLuma = 20;
// With one lamp lit the panel spreads 12..17 and has 2.7 % bright pixels; a
// black panel with a lit lamp is therefore never covered.
constexpr double CoveredSpread = 6;
constexpr double CoveredBrightShare = 0.002;
// Washed out: a third of the picture clipped, and a quarter more than the
// reference. All five lamps of the simulated stack light lit and
// over-exposed clip 1.7 % of the thumbnail, the two-lamp panel's 0.8 %; the
// panel at 7 x exposure 97 %.
constexpr double WashedOutShare = 0.30;
constexpr double WashedOutOverReference = 0.25;
// Colourless: (almost) no coloured pixel left and the mean chroma near zero,
// where the reference had at least 1 % coloured pixels that are no light
// (no channel over the mean luma plus BrightMargin): the colour a lamp going
// out takes with it is no sign of a colourless camera. The simulated panel
// has 5.0..5.8 % coloured pixels whatever its lamps show (its unlit lamps
// count) and a mean chroma of 0.8 (every lamp off, 0.7 x exposure) to 13; of
// them no light 5.5 % with every lamp off, 2.8 % with one lamp lit, 0.15 %
// with both lit (its colour then all in its lights); the stack light 4.3 %
// and more. Behind clear lenses it has no colour with every lamp off, and
// with one lamp lit 2.9 %, of them no light 0.06..0.12 % (the rim of the
// lamp's disc). The camera's night mode 0 % and 0.
constexpr double ColourlessShare = 0.0025;
constexpr double ColourlessChroma = 2.5;
constexpr double ColourfulReference = 0.01;
// Frozen: identical thumbnails for this long.
constexpr qint64 FrozenMs = 3000;
// Moved: the scene shifted by more than this share of the width.
constexpr double MovedShare = 0.03;
// How clearly the correlation peak must stand out of the surface around it
// (its height over the surface's mean, in the surface's standard
// deviations) for a match. Measured on the simulated panel with noise of
// sigma 3: the same picture 120, any lamps lit or unlit 37..90, a stack
// light's lamps taking turns 79..106, exposure and white balance drifting
// >= 103, out of focus 75, moved 4..30 % 80..130, a frame half grey 75, a
// frame with a block of garbage 17; the panel against a picture of noise
// (nothing to match) 7.5..8.
constexpr double MatchMin = 15.0;
// A gradient this strong (luma over two pixels) is an edge: the panel's
// unlit green lamp on its face gives 7 (5 at 0.7 x exposure), sensor noise
// of sigma 3 at full size under 1 in a thumbnail.
constexpr float EdgeLevel = 4.0f;
// Each edge enters the correlation weighed |g| / (|g| + EdgeSoftness): an
// edge weighs about the same whatever its contrast, so that a lamp lighting
// up does not outweigh everything else in the picture and pull the match
// onto another lamp (plain gradients matched the lit red lamp to the
// reference's lit green one, a "shift" of 40 % of the width).
constexpr float EdgeSoftness = 8.0f;
// A reference with edges on fewer pixels than this share has no structure
// to follow (the simulated panel has 0.6 %, with every lamp off 0.4 %); a
// later picture with fewer than this share of the reference's edges is too
// flat to measure.
constexpr double ReferenceEdgesMin = 0.002;
constexpr double FlatEdgeShare = 0.25;
// The cross-power spectrum is whitened against its mean magnitude times
// this, so that frequencies holding nothing but noise weigh less than in
// plain phase correlation.
constexpr float Whitening = 0.05f;
// The peak's surroundings left out of the surface statistics.
constexpr int PeakRadius = 4;

// A side of the transform: the next power of two, or the one below when the
// picture is at most 1/8 longer than it (135 rows become 128 rather than
// 256; the window makes the cut-off rows count little anyway).
int transformSide(int n)
{
    const int p = fft2d::powerOfTwoAtLeast(std::max(1, n));
    if (p >= 16 && n * 8 <= (p / 2) * 9)
        return p / 2;
    return p;
}

inline int lumaOf(int r, int g, int b)
{
    return (77 * r + 150 * g + 29 * b + 128) >> 8;
}

QImage asRgb888(const QImage &image)
{
    return image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
}

// Byte offsets of red, green and blue in a pixel and the pixel's size, for
// the formats the thumbnail reads directly; false for the rest.
bool layoutOf(QImage::Format format, int *r, int *g, int *b, int *size)
{
    switch (format) {
    case QImage::Format_RGB888:
        *r = 0, *g = 1, *b = 2, *size = 3;
        return true;
    case QImage::Format_BGR888:
        *r = 2, *g = 1, *b = 0, *size = 3;
        return true;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        // 0xAARRGGBB in the machine's order.
        if constexpr (std::endian::native == std::endian::little)
            *r = 2, *g = 1, *b = 0;
        else
            *r = 1, *g = 2, *b = 3;
        *size = 4;
        return true;
    default:
        return false;
    }
}

} // namespace

QString PictureWatch::reasonName(Reason reason)
{
    switch (reason) {
    case Reason::Covered:
        return QStringLiteral("covered");
    case Reason::Moved:
        return QStringLiteral("moved");
    case Reason::WashedOut:
        return QStringLiteral("washed_out");
    case Reason::Colourless:
        return QStringLiteral("colourless");
    case Reason::Frozen:
        return QStringLiteral("frozen");
    case Reason::None:
        break;
    }
    return QString();
}

QImage PictureWatch::thumbnail(const QImage &frame)
{
    return thumbnail(frame, Scale);
}

QImage PictureWatch::thumbnail(const QImage &frame, int scale)
{
    scale = std::max(1, scale);
    if (frame.isNull())
        return QImage();
    int ro = 0, go = 0, bo = 0, size = 0;
    const QImage source = layoutOf(frame.format(), &ro, &go, &bo, &size) ? frame
                                                                           : frame.convertToFormat(QImage::Format_RGB888);
    if (source.format() != frame.format())
        layoutOf(source.format(), &ro, &go, &bo, &size);
    const int blockW = std::min(scale, source.width()), blockH = std::min(scale, source.height());
    const int outW = source.width() / blockW, outH = source.height() / blockH;
    QImage out(outW, outH, QImage::Format_RGB888);
    if (out.isNull())
        return QImage();
    std::vector<std::uint32_t> sums(std::size_t(outW) * 3);
    const std::uint32_t count = std::uint32_t(blockW * blockH);
    for (int oy = 0; oy < outH; ++oy) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int dy = 0; dy < blockH; ++dy) {
            const uchar *row = source.constScanLine(oy * blockH + dy);
            std::uint32_t *sum = sums.data();
            for (int ox = 0; ox < outW; ++ox, sum += 3) {
                std::uint32_t r = 0, g = 0, b = 0;
                const uchar *px = row + std::ptrdiff_t(ox) * blockW * size;
                for (int dx = 0; dx < blockW; ++dx, px += size) {
                    r += px[ro];
                    g += px[go];
                    b += px[bo];
                }
                sum[0] += r;
                sum[1] += g;
                sum[2] += b;
            }
        }
        uchar *dest = out.scanLine(oy);
        for (int i = 0; i < outW * 3; ++i)
            dest[i] = uchar((sums[std::size_t(i)] + count / 2) / count);
    }
    return out;
}

PictureWatch::Figures PictureWatch::figures(const QImage &thumb)
{
    Figures f;
    const QImage image = asRgb888(thumb);
    const int w = image.width(), h = image.height();
    if (w <= 0 || h <= 0)
        return f;
    std::vector<std::uint8_t> luma(std::size_t(w) * std::size_t(h));
    // Each coloured pixel's largest channel; 0 for the rest.
    std::vector<std::uint8_t> colourPeak(luma.size());
    std::uint64_t sum = 0, sumSq = 0, clipped = 0, coloured = 0, chroma = 0;
    for (int y = 0; y < h; ++y) {
        const uchar *px = image.constScanLine(y);
        std::uint8_t *l = luma.data() + std::ptrdiff_t(y) * w;
        for (int x = 0; x < w; ++x, px += 3) {
            const int r = px[0], g = px[1], b = px[2];
            const int y8 = lumaOf(r, g, b);
            l[x] = std::uint8_t(y8);
            sum += std::uint64_t(y8);
            sumSq += std::uint64_t(y8 * y8);
            const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
            clipped += lo >= ClippedLevel;
            const bool colour = hi - lo >= ColouredChroma;
            colourPeak[std::size_t(y) * std::size_t(w) + std::size_t(x)] = colour ? std::uint8_t(hi) : 0;
            coloured += colour;
            chroma += std::uint64_t(hi - lo);
        }
    }
    const double n = double(w) * h;
    f.meanLuma = double(sum) / n;
    f.lumaSpread = std::sqrt(std::max(0.0, double(sumSq) / n - f.meanLuma * f.meanLuma));
    f.clippedShare = double(clipped) / n;
    f.colouredShare = double(coloured) / n;
    f.meanChroma = double(chroma) / n;
    const int bright = int(f.meanLuma) + BrightMargin;
    std::uint64_t lights = 0, steady = 0;
    for (std::size_t i = 0; i < luma.size(); ++i) {
        lights += luma[i] > bright;
        // A lit red or blue lamp has little luma, but one channel far up.
        steady += colourPeak[i] > 0 && colourPeak[i] <= bright;
    }
    f.brightShare = double(lights) / n;
    f.steadyColouredShare = double(steady) / n;
    return f;
}

PictureWatch::Structure PictureWatch::structureOf(const QImage &thumb) const
{
    Structure s;
    const QImage image = asRgb888(thumb);
    const int w = std::min(image.width(), m_fftWidth), h = std::min(image.height(), m_fftHeight);
    if (w < 3 || h < 3)
        return s;
    // The centred part of the picture that fits the transform.
    const int left = (image.width() - w) / 2, top = (image.height() - h) / 2;
    std::vector<float> luma(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar *px = image.constScanLine(top + y) + 3 * left;
        for (int x = 0; x < w; ++x, px += 3)
            luma[std::size_t(y) * w + x] = float(lumaOf(px[0], px[1], px[2]));
    }
    std::vector<float> windowX(static_cast<std::size_t>(w)), windowY(static_cast<std::size_t>(h));
    for (int x = 0; x < w; ++x)
        windowX[std::size_t(x)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * x / (w - 1)));
    for (int y = 0; y < h; ++y)
        windowY[std::size_t(y)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * y / (h - 1)));
    // Each pixel's edge as a complex number: its orientation at twice its
    // angle, so that an edge reads the same whichever side is brighter (a
    // stack light's lamp is darker than its housing when unlit and brighter
    // when lit), weighed by its strength softly so that a lamp lighting up
    // does not outweigh the rest of the picture.
    s.spectrum.assign(std::size_t(m_fftWidth) * std::size_t(m_fftHeight), Complex());
    int edges = 0;
    for (int y = 1; y < h - 1; ++y) {
        const float *row = luma.data() + std::ptrdiff_t(y) * w;
        for (int x = 1; x < w - 1; ++x) {
            const float gx = row[x + 1] - row[x - 1];
            const float gy = row[x + w] - row[x - w];
            const float magnitude = std::sqrt(gx * gx + gy * gy);
            edges += magnitude >= EdgeLevel;
            if (magnitude <= 0)
                continue;
            const float weight = windowX[std::size_t(x)] * windowY[std::size_t(y)]
                                 / (magnitude * (magnitude + EdgeSoftness));
            s.spectrum[std::size_t(y) * m_fftWidth + x] = Complex((gx * gx - gy * gy) * weight, 2 * gx * gy * weight);
        }
    }
    s.edgeShare = double(edges) / (double(w - 2) * (h - 2));
    fft2d::transform(s.spectrum, m_fftWidth, m_fftHeight, false);
    return s;
}

void PictureWatch::takeReference(const QImage &thumb, qint64 ms)
{
    // Everything but the limit set for the camera's moves and the caller's
    // word on colour starts afresh.
    const double movedShare = m_movedShare;
    const bool colourSeen = m_colourSeen;
    *this = PictureWatch();
    m_movedShare = movedShare;
    m_colourSeen = colourSeen;
    if (thumb.isNull())
        return;
    m_haveReference = true;
    m_reference = asRgb888(thumb);
    m_fftWidth = transformSide(m_reference.width());
    m_fftHeight = transformSide(m_reference.height());
    m_referenceFigures = figures(m_reference);
    m_referenceStructure = structureOf(m_reference);
    const Figures &f = m_referenceFigures;
    m_referenceReason = unusable(f);
    // No colour to lose: an ordinary start, but worth telling the user.
    m_referenceNoColour = m_referenceReason == Reason::None && f.colouredShare < ColourlessShare
                          && f.meanChroma < ColourlessChroma;
    m_inForce = m_referenceReason;
    m_previous = m_reference;
    m_sameSince = ms;
}

bool PictureWatch::moved(const QImage &thumb)
{
    m_matchStrength = 0;
    if (m_referenceStructure.spectrum.empty() || m_referenceStructure.edgeShare < ReferenceEdgesMin
        || thumb.size() != m_reference.size())
        return false;
    Structure current = structureOf(thumb);
    if (current.spectrum.empty() || current.edgeShare < FlatEdgeShare * m_referenceStructure.edgeShare)
        return false;
    // Phase correlation: the cross-power spectrum, whitened, back to a
    // surface whose peak sits at the shift.
    std::vector<Complex> &cross = current.spectrum;
    const std::vector<Complex> &ref = m_referenceStructure.spectrum;
    double meanMagnitude = 0;
    for (std::size_t i = 0; i < cross.size(); ++i) {
        cross[i] *= std::conj(ref[i]);
        meanMagnitude += std::abs(cross[i]);
    }
    meanMagnitude /= double(cross.size());
    const float floor = Whitening * float(meanMagnitude);
    for (Complex &c : cross)
        c /= std::abs(c) + floor + 1e-20f;
    fft2d::transform(cross, m_fftWidth, m_fftHeight, true);

    const int W = m_fftWidth, H = m_fftHeight;
    auto at = [&](int x, int y) { return cross[std::size_t((y + H) % H) * W + std::size_t((x + W) % W)].real(); };
    auto signedOf = [](int i, int n) { return i > n / 2 ? i - n : i; };
    // The highest point of the surface within `radius` pixels of the
    // expected shift (any radius: the whole surface).
    // The shift a followed camera is known to have, in thumbnail pixels.
    const double ex = m_expected.x() * m_reference.width(), ey = m_expected.y() * m_reference.height();
    auto highest = [&](double radius, int *px, int *py) {
        float best = -1e30f;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const float v = cross[std::size_t(y) * W + x].real();
                if (v > best && std::hypot(signedOf(x, W) - ex, signedOf(y, H) - ey) <= radius)
                    best = v, *px = x, *py = y;
            }
    };
    // How far a point stands out of the surface away from it.
    auto strength = [&](int px, int py) {
        double sum = 0, sumSq = 0, n = 0;
        for (int y = 0; y < H; ++y) {
            const int dy = std::min(std::abs(y - py), H - std::abs(y - py));
            for (int x = 0; x < W; ++x) {
                const int dx = std::min(std::abs(x - px), W - std::abs(x - px));
                if (dx <= PeakRadius && dy <= PeakRadius)
                    continue;
                const double v = cross[std::size_t(y) * W + x].real();
                sum += v;
                sumSq += v * v;
                n += 1;
            }
        }
        const double mean = sum / std::max(1.0, n);
        const double spread = std::sqrt(std::max(1e-30, sumSq / std::max(1.0, n) - mean * mean));
        return (at(px, py) - mean) / spread;
    };
    // A picture that still matches in place (where a followed camera is
    // known to be) has not moved further, however well some other shift
    // matches too: a lamp lit now may line up with another lamp lit in the
    // reference. Only without a match in place does the best match anywhere
    // count.
    const double limit = MovedShare * m_reference.width();
    int px = 0, py = 0;
    highest(limit, &px, &py);
    m_matchStrength = strength(px, py);
    const bool inPlace = m_matchStrength >= MatchMin;
    if (!inPlace) {
        highest(std::numeric_limits<double>::infinity(), &px, &py);
        m_matchStrength = strength(px, py);
        // Edges enough, but the reference's nowhere among them: the camera
        // looks at something else.
        if (m_matchStrength < MatchMin)
            return true;
    }
    // The peak to a fraction of a pixel through a parabola each way.
    auto refine = [](float l, float c, float r) {
        const float d = l - 2 * c + r;
        return std::abs(d) > 1e-12f ? std::clamp(0.5f * (l - r) / d, -0.5f, 0.5f) : 0.0f;
    };
    const float peak = at(px, py);
    const double sx = signedOf(px, W) + refine(at(px - 1, py), peak, at(px + 1, py));
    const double sy = signedOf(py, H) + refine(at(px, py - 1), peak, at(px, py + 1));
    m_shift = QPointF(sx / m_reference.width(), sy / m_reference.height());
    return std::hypot(sx, sy) > m_movedShare * m_reference.width();
}

bool PictureWatch::sameAgain(const QImage &thumb, qint64 ms)
{
    const bool same = !m_previous.isNull() && thumb.size() == m_previous.size() && thumb == m_previous;
    if (!same) {
        m_previous = thumb;
        m_sameSince = ms;
    }
    return same;
}

void PictureWatch::glance(const QImage &thumb, qint64 ms)
{
    if (m_haveReference && m_referenceReason == Reason::None)
        sameAgain(asRgb888(thumb), ms);
}

PictureWatch::Reason PictureWatch::unusable(const Figures &f)
{
    if (f.meanLuma < CoveredLuma && f.lumaSpread < CoveredSpread && f.brightShare < CoveredBrightShare)
        return Reason::Covered;
    if (f.clippedShare > WashedOutShare)
        return Reason::WashedOut;
    return Reason::None;
}

void PictureWatch::setColourSeen(bool seen)
{
    m_colourSeen = seen;
    if (!seen)
        return;
    if (m_inForce == Reason::Colourless)
        m_inForce = Reason::None;
    if (m_candidate == Reason::Colourless) {
        m_candidate = Reason::None;
        m_candidateLooks = 0;
    }
}

PictureWatch::Reason PictureWatch::seen(const QImage &thumb, qint64 ms)
{
    // The same picture again: frozen once that has lasted long enough.
    const bool same = sameAgain(thumb, ms);
    const Figures f = figures(thumb);
    const bool isMoved = moved(thumb); // measured on every look, so that shift() follows
    if (f.meanLuma < CoveredLuma && f.lumaSpread < CoveredSpread && f.brightShare < CoveredBrightShare)
        return Reason::Covered;
    if (f.clippedShare > WashedOutShare && f.clippedShare > m_referenceFigures.clippedShare + WashedOutOverReference)
        return Reason::WashedOut;
    if (same && ms - m_sameSince >= FrozenMs)
        return Reason::Frozen;
    if (!m_colourSeen && m_referenceFigures.steadyColouredShare >= ColourfulReference
        && f.colouredShare < ColourlessShare && f.meanChroma < ColourlessChroma)
        return Reason::Colourless;
    if (isMoved)
        return Reason::Moved;
    return Reason::None;
}

PictureWatch::Reason PictureWatch::lookPastSpoiledReference(const QImage &thumb, qint64 ms)
{
    if (unusable(figures(thumb)) != Reason::None) {
        m_goodLooks = 0;
        return m_referenceReason;
    }
    if (++m_goodLooks < 2)
        return m_referenceReason;
    // Usable again: this picture is what the camera sees from now on.
    takeReference(thumb, ms);
    return m_referenceReason;
}

PictureWatch::Reason PictureWatch::look(const QImage &thumb, qint64 ms)
{
    if (!m_haveReference)
        return Reason::None;
    if (m_referenceReason != Reason::None)
        return lookPastSpoiledReference(asRgb888(thumb), ms);
    const Reason now = seen(asRgb888(thumb), ms);
    if (now == Reason::None) {
        m_candidate = Reason::None;
        m_candidateLooks = 0;
        if (m_inForce != Reason::None && ++m_goodLooks >= 2)
            m_inForce = Reason::None;
        return m_inForce;
    }
    m_goodLooks = 0;
    m_candidateLooks = now == m_candidate ? m_candidateLooks + 1 : 1;
    m_candidate = now;
    if (m_candidateLooks >= 2 || now == Reason::Frozen)
        m_inForce = now;
    return m_inForce;
}
