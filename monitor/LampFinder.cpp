#include "monitor/LampFinder.h"

#include "monitor/PictureWatch.h"
#include "qovImagemath/countlit.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>

namespace {

// A reduced picture of at most this size is plenty for lamps that fill a few
// percent of the frame, and keeps a look to about a millisecond.
constexpr int kReducedWidth = 320;
constexpr int kReducedHeight = 240;
// Fewer pixels than this are sensor noise or a reflection, not a lamp.
constexpr int kMinPixels = 12;
constexpr int kMinSide = 3;
// The same lamp seen again covers nearly the same rectangle.
constexpr double kSameLampOverlap = 0.5;
// How far a lamp's rectangle may wander between looks (noise, blur), as a
// share of its size, before it counts as something that moves.
constexpr double kMaxShift = 0.15;
constexpr double kMaxResize = 0.2;

constexpr double kSteadyConfidence = 0.6;
constexpr double kChangedConfidence = 0.9;
constexpr double kBlinkingConfidence = 0.95;

// Amber first: an orange-toned amber also passes the red rule. White last:
// the clipped centre of any over-exposed lamp passes it.
constexpr std::array kClassOrder{LampColour::Amber, LampColour::Red, LampColour::Green, LampColour::Blue,
                                 LampColour::White};
constexpr std::int8_t kUnlit = -1;

std::int8_t classOf(int r, int g, int b)
{
    for (std::size_t i = 0; i < kClassOrder.size(); ++i)
        if (litAs(kClassOrder[i], r, g, b))
            return std::int8_t(i);
    return kUnlit;
}

struct Component
{
    std::int8_t cls = kUnlit;
    int left = 0, top = 0, right = 0, bottom = 0; // inclusive
    int pixels = 0;
    bool absorbed = false;

    int area() const { return (right - left + 1) * (bottom - top + 1); }
    bool holdsCentreOf(const Component &o) const
    {
        const int cx2 = o.left + o.right, cy2 = o.top + o.bottom;
        return cx2 >= 2 * left && cx2 <= 2 * right && cy2 >= 2 * top && cy2 <= 2 * bottom;
    }
    void absorb(const Component &o)
    {
        left = std::min(left, o.left);
        top = std::min(top, o.top);
        right = std::max(right, o.right);
        bottom = std::max(bottom, o.bottom);
        pixels += o.pixels;
    }
};

// Each pixel's colour class in a reduced picture (RGB888), whose block
// averages also calm sensor noise.
std::vector<std::int8_t> classify(const QImage &reduced)
{
    const int width = reduced.width(), height = reduced.height();
    std::vector<std::int8_t> classes(std::size_t(width) * std::size_t(height), kUnlit);
    for (int y = 0; y < height; ++y) {
        const uchar *px = reduced.constScanLine(y);
        for (int x = 0; x < width; ++x, px += 3)
            classes[std::size_t(y) * std::size_t(width) + std::size_t(x)] = classOf(px[0], px[1], px[2]);
    }
    return classes;
}

// Connected runs of one class, four neighbours each.
std::vector<Component> componentsOf(std::vector<std::int8_t> &classes, int width, int height)
{
    std::vector<Component> found;
    std::vector<int> stack;
    std::vector<bool> seen(classes.size(), false);
    for (int start = 0; start < int(classes.size()); ++start) {
        if (classes[std::size_t(start)] == kUnlit || seen[std::size_t(start)])
            continue;
        Component c;
        c.cls = classes[std::size_t(start)];
        c.left = c.right = start % width;
        c.top = c.bottom = start / width;
        seen[std::size_t(start)] = true;
        stack.assign(1, start);
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int x = at % width, y = at / width;
            ++c.pixels;
            c.left = std::min(c.left, x);
            c.right = std::max(c.right, x);
            c.top = std::min(c.top, y);
            c.bottom = std::max(c.bottom, y);
            const std::array<std::pair<int, int>, 4> next{{{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}};
            for (const auto &[nx, ny] : next) {
                if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                    continue;
                const std::size_t i = std::size_t(ny) * std::size_t(width) + std::size_t(nx);
                if (!seen[i] && classes[i] == c.cls) {
                    seen[i] = true;
                    stack.push_back(int(i));
                }
            }
        }
        found.push_back(c);
    }
    return found;
}

double overlap(const QRectF &a, const QRectF &b)
{
    const QRectF common = a.intersected(b);
    const double both = common.width() * common.height();
    const double either = a.width() * a.height() + b.width() * b.height() - both;
    return either > 0 ? both / either : 0;
}

bool near(const QRectF &a, const QRectF &b)
{
    const QPointF d = a.center() - b.center();
    const double reach = 1.5 * std::max({a.width(), a.height(), b.width(), b.height()});
    return std::hypot(d.x(), d.y()) < reach;
}

} // namespace

LampFinder::LampFinder(int looksPerSecond)
    : m_intervalMs(1000 / std::max(1, looksPerSecond))
{
}

bool LampFinder::feed(const QImage &frame, qint64 ms)
{
    // A tenth of slack: a timer ticking at the look rate fires a little early
    // now and then, and must not lose every other look.
    if (frame.isNull() || (m_looks > 0 && ms - m_lastLookMs < m_intervalMs - m_intervalMs / 10))
        return false;
    m_lastLookMs = ms;
    follow(blobsOf(frame));
    ++m_looks;
    return true;
}

std::vector<LampFinder::Blob> LampFinder::blobsOf(const QImage &frame)
{
    if (frame.isNull())
        return {};
    const int step = std::max({1, (frame.width() + kReducedWidth - 1) / kReducedWidth,
                               (frame.height() + kReducedHeight - 1) / kReducedHeight});
    const QImage reduced = PictureWatch::thumbnail(frame, step);
    const int width = reduced.width(), height = reduced.height();
    if (width <= 0 || height <= 0)
        return {};
    std::vector<std::int8_t> classes = classify(reduced);
    std::vector<Component> parts = componentsOf(classes, width, height);

    // An over-exposed lamp is a coloured ring around a near-white middle, and
    // a blurred one has bits of other classes at its edge: what lies within a
    // larger blob belongs to it.
    std::sort(parts.begin(), parts.end(), [](const Component &a, const Component &b) { return a.area() > b.area(); });
    for (std::size_t i = 0; i < parts.size(); ++i) {
        for (std::size_t j = 0; j < i && !parts[i].absorbed; ++j) {
            if (!parts[j].absorbed && parts[j].holdsCentreOf(parts[i])) {
                parts[j].absorb(parts[i]);
                parts[i].absorbed = true;
            }
        }
    }

    std::vector<Blob> blobs;
    const double fx = double(step) / frame.width(), fy = double(step) / frame.height();
    for (const Component &c : parts) {
        if (c.absorbed || c.pixels < kMinPixels || c.right - c.left + 1 < kMinSide || c.bottom - c.top + 1 < kMinSide)
            continue;
        const QRectF region(c.left * fx, c.top * fy, (c.right - c.left + 1) * fx, (c.bottom - c.top + 1) * fy);
        blobs.push_back({kClassOrder[std::size_t(c.cls)], region, c.pixels});
    }
    return blobs;
}

void LampFinder::follow(const std::vector<Blob> &blobs)
{
    const int look = m_looks;
    const std::size_t known = m_tracks.size();
    std::vector<bool> matched(known, false);
    for (const Blob &blob : blobs) {
        std::size_t best = known;
        double bestOverlap = kSameLampOverlap;
        for (std::size_t t = 0; t < known; ++t) {
            const double o = overlap(blob.region, m_tracks[t].regions.back());
            if (!matched[t] && m_tracks[t].colour == blob.colour && o >= bestOverlap) {
                best = t;
                bestOverlap = o;
            }
        }
        if (best < known) {
            matched[best] = true;
            m_tracks[best].seenAt.push_back(look);
            m_tracks[best].regions.push_back(blob.region);
        } else {
            m_tracks.push_back({blob.colour, {look}, {blob.region}});
        }
    }
    // A blob of a colour that shows up beside one of that colour gone since
    // the last look is one thing that moved: neither is a lamp.
    for (std::size_t n = known; n < m_tracks.size(); ++n) {
        for (std::size_t t = 0; t < known; ++t) {
            Track &old = m_tracks[t];
            if (!matched[t] && old.colour == m_tracks[n].colour && old.seenAt.back() == look - 1
                && near(old.regions.back(), m_tracks[n].regions.back())) {
                old.moved = true;
                m_tracks[n].moved = true;
            }
        }
    }
}

bool LampFinder::jumps(const Track &t) const
{
    // Whether another place of its colour was lit at look `at` and is not at
    // look `now`: the thing seen there went away as this one came, or came
    // as this one went.
    const auto vacated = [&](int at, int now) {
        return std::any_of(m_tracks.begin(), m_tracks.end(), [&](const Track &other) {
            return &other != &t && other.colour == t.colour && other.lit(at) && !other.lit(now);
        });
    };
    // Its times there, each a run of looks in a row. A lamp lights and goes
    // out on its own; a thing passing by comes as it leaves another place
    // and leaves as it comes to another, whether one look catches it there
    // or (coming late) two; caught at a place but once, it came and went
    // with the thing it is.
    int runs = 0;
    int handed = 0;
    bool flash = false; // one short run, handed on at both ends
    for (std::size_t i = 0; i < t.seenAt.size();) {
        std::size_t last = i;
        while (last + 1 < t.seenAt.size() && t.seenAt[last + 1] == t.seenAt[last] + 1)
            ++last;
        const int first = t.seenAt[i], end = t.seenAt[last];
        const bool came = first > 0 && vacated(first - 1, first);
        const bool went = end + 1 < m_looks && vacated(end + 1, end);
        ++runs;
        handed += came || went;
        flash = came && went && last - i < 2;
        i = last + 1;
    }
    return runs >= 2 ? 2 * handed > runs : flash;
}

std::vector<FoundLamp> LampFinder::lamps() const
{
    std::vector<FoundLamp> found;
    for (const Track &t : m_tracks) {
        if (t.moved || t.seenAt.size() < 2 || jumps(t))
            continue;
        // Where it mostly is: the median of its looks. A lamp stays there,
        // but for a look or two when something passes in front of it.
        const auto median = [&t](auto of) {
            std::vector<double> values;
            for (const QRectF &r : t.regions)
                values.push_back(of(r));
            std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
            return values[values.size() / 2];
        };
        const double mx = median([](const QRectF &r) { return r.center().x(); });
        const double my = median([](const QRectF &r) { return r.center().y(); });
        const double mw = median([](const QRectF &r) { return r.width(); });
        const double mh = median([](const QRectF &r) { return r.height(); });
        double x = 0, y = 0, w = 0, h = 0;
        int still = 0;
        for (const QRectF &r : t.regions) {
            if (std::abs(r.center().x() - mx) > kMaxShift * mw || std::abs(r.center().y() - my) > kMaxShift * mh
                || std::abs(r.width() - mw) > kMaxResize * mw || std::abs(r.height() - mh) > kMaxResize * mh)
                continue;
            ++still;
            x += r.center().x();
            y += r.center().y();
            w += r.width();
            h += r.height();
        }
        if (still < 2 || 3 * still < 2 * int(t.regions.size()))
            continue;
        x /= still, y /= still, w /= still, h /= still;
        const std::set<int> lit(t.seenAt.begin(), t.seenAt.end());
        int changes = 0, wentOut = 0;
        for (int i = 1; i < m_looks; ++i) {
            const bool before = lit.count(i - 1) > 0, now = lit.count(i) > 0;
            changes += before != now;
            wentOut += before && !now;
        }
        FoundLamp lamp;
        lamp.colour = t.colour;
        // Three decimals are finer than the lamp's edge is ever seen.
        const auto round = [](double v) { return std::round(v * 1000.0) / 1000.0; };
        lamp.region = QRectF(round(x - w / 2), round(y - h / 2), round(w), round(h));
        lamp.blinking = wentOut >= 2;
        lamp.confidence = lamp.blinking ? kBlinkingConfidence : changes > 0 ? kChangedConfidence : kSteadyConfidence;
        found.push_back(lamp);
    }

    // Columns from left to right (a lamp whose middle lies within half a
    // width of a column's first lamp stands in it), each from top to bottom.
    std::sort(found.begin(), found.end(),
              [](const FoundLamp &a, const FoundLamp &b) { return a.region.center().x() < b.region.center().x(); });
    std::vector<int> column(found.size(), 0);
    for (std::size_t i = 1, head = 0; i < found.size(); ++i) {
        if (std::abs(found[i].region.center().x() - found[head].region.center().x()) > found[head].region.width() / 2)
            head = i;
        column[i] = int(head);
    }
    std::vector<std::size_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (column[a] != column[b])
            return column[a] < column[b];
        return found[a].region.center().y() < found[b].region.center().y();
    });
    std::vector<FoundLamp> ordered;
    for (std::size_t i : order)
        ordered.push_back(found[i]);
    return ordered;
}
