#include "RegionJudge.h"

#include "countcolor.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace {

using Counts = FaultMonitor::Counts;
using Verdict = FaultMonitor::Verdict;

// Fractions written by hand or computed from a drag may be a hair off.
constexpr double kSlack = 1e-6;

QString stateText(bool on, bool blinking)
{
    return blinking ? QStringLiteral("blinking") : on ? QStringLiteral("on") : QStringLiteral("off");
}

QString fractionsText(const QRectF &r)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(r.x(), 0, 'g', 6)
        .arg(r.y(), 0, 'g', 6)
        .arg(r.width(), 0, 'g', 6)
        .arg(r.height(), 0, 'g', 6);
}

int rescaled(int count, qint64 to, qint64 from)
{
    return from > 0 && to != from ? int(std::llround(double(count) * double(to) / double(from))) : count;
}

} // namespace

RegionJudge::RegionJudge(const LampRegions &regions)
    : m_regions(regions)
{
}

QString RegionJudge::problem(const QRectF &region, const QString &lamp)
{
    if (region == QRectF())
        return QStringLiteral("%1的区域尚未标定，或设置值不是“x,y,宽,高”四个数。").arg(lamp);
    if (!(region.width() > kSlack && region.height() > kSlack))
        return QStringLiteral("%1的区域大小为零（%2）。").arg(lamp, fractionsText(region));
    if (!(region.left() >= -kSlack && region.top() >= -kSlack && region.right() <= 1 + kSlack
          && region.bottom() <= 1 + kSlack))
        return QStringLiteral("%1的区域超出画面（%2）：区域须完全在画面之内，各值为画面宽高的比例（0 到 1）。")
            .arg(lamp, fractionsText(region));
    return {};
}

QString RegionJudge::problems(const LampRegions &regions)
{
    QStringList found;
    for (const QString &text : {problem(regions.green, QStringLiteral("绿灯")), problem(regions.red, QStringLiteral("红灯"))})
        if (!text.isEmpty())
            found.append(text);
    return found.join(QLatin1Char('\n'));
}

QRect RegionJudge::toPixels(const QRectF &region, QSize frame)
{
    if (frame.isEmpty())
        return {};
    const int w = frame.width(), h = frame.height();
    const int left = std::clamp(int(std::floor(region.left() * w + kSlack)), 0, w - 1);
    const int top = std::clamp(int(std::floor(region.top() * h + kSlack)), 0, h - 1);
    const int right = std::clamp(int(std::ceil(region.right() * w - kSlack)), left + 1, w);
    const int bottom = std::clamp(int(std::ceil(region.bottom() * h - kSlack)), top + 1, h);
    return QRect(left, top, right - left, bottom - top);
}

void RegionJudge::Lamp::add(std::vector<Seen> seen)
{
    history.push_back(std::move(seen));
    while (history.size() > std::size_t(blinkWindow) + 1)
        history.pop_front();
    // Two changes alone would make one flash (dark, lit, dark) a blink and
    // defeat the steady-state wait; a blink is lit at two separate times.
    int changes = 0;
    int litSpells = 0;
    bool first = true;
    bool previous = false;
    for (const std::vector<Seen> &step : history) {
        for (const Seen &sample : step) {
            if (first)
                litSpells = sample.on ? 1 : 0;
            else {
                changes += sample.on != previous;
                litSpells += sample.on && !previous;
            }
            first = false;
            previous = sample.on;
        }
    }
    blinking = changes >= 2 && litSpells >= 2;
}

int RegionJudge::Lamp::litCount() const
{
    int most = 0;
    for (const std::vector<Seen> &step : history)
        for (const Seen &sample : step)
            most = std::max(most, sample.count);
    return most;
}

bool RegionJudge::Lamp::on() const
{
    // A step is lit when any of its samples is.
    if (history.empty())
        return false;
    const std::vector<Seen> &last = history.back();
    return std::any_of(last.begin(), last.end(), [](const Seen &s) { return s.on; });
}

QSize RegionJudge::lastFrame(const std::vector<FaultMonitor::Sample> &samples)
{
    for (auto it = samples.rbegin(); it != samples.rend(); ++it)
        if (it->frame.isValid())
            return it->frame;
    return {};
}

RegionJudge::Areas RegionJudge::areasAt(QSize frame) const
{
    const QRect red = toPixels(m_regions.red, frame);
    const QRect green = toPixels(m_regions.green, frame);
    return {qint64(red.width()) * red.height(), qint64(green.width()) * green.height()};
}

bool RegionJudge::isOn(int count, qint64 area) const
{
    return 100 * qint64(count) > qint64(m_regions.percent) * area;
}

Counts RegionJudge::takeReference(const QImage &frame)
{
    Counts counts;
    counts.red = countcolor(0, FaultMonitor::colourMargin, frame, toPixels(m_regions.red, frame.size()));
    counts.green = countcolor(1, FaultMonitor::colourMargin, frame, toPixels(m_regions.green, frame.size()));
    restart(counts, frame.isNull() ? QSize() : frame.size());
    return counts;
}

RegionJudge::Outcome RegionJudge::step(const QImage &frame, bool infault, Counts reference)
{
    Counts now;
    now.green = countcolor(1, FaultMonitor::colourMargin, frame, toPixels(m_regions.green, frame.size()));
    now.red = countcolor(0, FaultMonitor::colourMargin, frame, toPixels(m_regions.red, frame.size()));
    return judge(infault, reference, now, frame.isNull() ? QSize() : frame.size());
}

void RegionJudge::restart(Counts reference, QSize frame)
{
    restart({FaultMonitor::Sample{reference, frame}});
}

Counts RegionJudge::restart(const std::vector<FaultMonitor::Sample> &samples)
{
    const QSize frame = lastFrame(samples);
    m_referenceFrame = frame;
    m_red = {};
    m_green = {};
    m_held = 0;
    m_heldInFault = false;
    const Areas areas = areasAt(frame);
    return see(samples, areas);
}

Counts RegionJudge::see(const std::vector<FaultMonitor::Sample> &samples, const Areas &areas)
{
    // Counts are compared at the size of the latest frame; whether a lamp is
    // on is judged at the size each sample was read at.
    std::vector<Seen> red, green;
    Counts most;
    for (const FaultMonitor::Sample &sample : samples) {
        const Areas at = sample.frame.isValid() ? areasAt(sample.frame) : areas;
        const int redCount = rescaled(sample.counts.red, areas.red, at.red);
        const int greenCount = rescaled(sample.counts.green, areas.green, at.green);
        red.push_back({redCount, isOn(sample.counts.red, at.red)});
        green.push_back({greenCount, isOn(sample.counts.green, at.green)});
        most.red = std::max(most.red, redCount);
        most.green = std::max(most.green, greenCount);
    }
    if (samples.empty()) {
        red.push_back({});
        green.push_back({});
    }
    m_red.add(std::move(red));
    m_green.add(std::move(green));
    return most;
}

RegionJudge::Outcome RegionJudge::judge(bool infault, Counts reference, Counts now, QSize frame)
{
    return judge(infault, reference, {FaultMonitor::Sample{now, frame}});
}

RegionJudge::Outcome RegionJudge::judge(bool infault, Counts reference, const std::vector<FaultMonitor::Sample> &samples)
{
    // Without a frame nothing is seen: the counts are 0, judged against the
    // regions as they were last seen.
    const QSize frame = lastFrame(samples);
    const Areas referenceAreas = areasAt(m_referenceFrame);
    const Areas areas = frame.isValid() ? areasAt(frame) : referenceAreas;
    // After a change of format the reference is read at the new size, so the
    // same field of view compares alike.
    if (frame.isValid() && m_referenceFrame.isValid()) {
        reference.red = rescaled(reference.red, areas.red, referenceAreas.red);
        reference.green = rescaled(reference.green, areas.green, referenceAreas.green);
    }
    const Counts now = see(samples, areas);
    const qint64 red = m_red.blinking ? m_red.litCount() : now.red;
    const qint64 green = m_green.blinking ? m_green.litCount() : now.green;
    const qint64 percent = m_regions.percent;
    // 100 * change > percent * area: "more than percent % of the area" in whole numbers.
    auto beyond = [percent](qint64 change, qint64 area) { return 100 * change > percent * area; };

    if (infault != m_heldInFault) {
        m_held = 0;
        m_heldInFault = infault;
    }
    bool changed;
    if (!infault)
        changed = beyond(red - reference.red, areas.red) || beyond(reference.green - green, areas.green);
    else
        changed = beyond(reference.red - red, areas.red) || beyond(green - reference.green, areas.green);
    m_held = changed ? m_held + 1 : 0;

    Outcome outcome;
    outcome.counts = now;
    outcome.lamps = lamps();
    if (!infault && m_red.blinking) {
        outcome.verdict = Verdict::Fault;
    } else if (m_held >= std::max(1, m_regions.steps)) {
        outcome.verdict = infault ? Verdict::Cleared : Verdict::Fault;
    }
    if (outcome.verdict != Verdict::None) {
        m_held = 0;
        m_heldInFault = !infault;
    }
    return outcome;
}

QString RegionJudge::lamps() const
{
    const bool redOn = m_red.on();
    const bool greenOn = m_green.on();
    return QStringLiteral("red=%1 green=%2").arg(stateText(redOn, m_red.blinking), stateText(greenOn, m_green.blinking));
}
