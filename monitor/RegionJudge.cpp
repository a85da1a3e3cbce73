#include "monitor/RegionJudge.h"

#include "monitor/LampCount.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Counts = monitoring::Counts;
using Verdict = monitoring::Verdict;
using Change = monitoring::Change;
using lampcount::followsReference;
using lampcount::toPixels;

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
    const std::vector<StackLamp> stack = regions.stack();
    int reds = 0, greens = 0;
    for (const StackLamp &lamp : stack) {
        Lamp judged;
        judged.lamp = lamp;
        judged.byReference = followsReference(lamp);
        reds += judged.byReference && lamp.colour == LampColour::Red;
        greens += judged.byReference && lamp.colour == LampColour::Green;
        m_lamps.push_back(std::move(judged));
    }
    for (Lamp &lamp : m_lamps)
        lamp.sharesReference = lamp.byReference && (lamp.lamp.colour == LampColour::Red ? reds : greens) == 1;
}

QString RegionJudge::problem(const QRectF &region, const QString &lamp)
{
    if (region == QRectF())
        return tr("%1的区域尚未标定，或设置值不是“x,y,宽,高”四个数。").arg(lamp);
    if (!(region.width() > kSlack && region.height() > kSlack))
        return tr("%1的区域大小为零（%2）。").arg(lamp, fractionsText(region));
    if (!(region.left() >= -kSlack && region.top() >= -kSlack && region.right() <= 1 + kSlack
          && region.bottom() <= 1 + kSlack))
        return tr("%1的区域超出画面（%2）：区域须完全在画面之内，各值为画面宽高的比例（0 到 1）。")
            .arg(lamp, fractionsText(region));
    return {};
}

QString RegionJudge::lampName(int number, LampColour colour)
{
    return tr("第 %1 个灯（%2）").arg(number).arg(colourLabel(colour));
}

QString RegionJudge::problems(const LampRegions &regions)
{
    QStringList found;
    const auto add = [&found](const QString &text) {
        if (!text.isEmpty())
            found.append(text);
    };
    if (regions.lamps.empty()) {
        add(problem(regions.green, colourLabel(LampColour::Green)));
        add(problem(regions.red, colourLabel(LampColour::Red)));
    }
    for (std::size_t i = 0; i < regions.lamps.size(); ++i)
        add(problem(regions.lamps[i].region, lampName(int(i) + 1, regions.lamps[i].colour)));
    return found.join(QLatin1Char('\n'));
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

QSize RegionJudge::lastFrame(const std::vector<Sample> &samples)
{
    for (auto it = samples.rbegin(); it != samples.rend(); ++it)
        if (it->frame.isValid())
            return it->frame;
    return {};
}

std::vector<StackLamp> RegionJudge::stackNow() const
{
    std::vector<StackLamp> stack = m_regions.stack();
    for (StackLamp &lamp : stack)
        lamp.region.translate(m_offset);
    return stack;
}

RegionJudge::Areas RegionJudge::areasAt(QSize frame) const
{
    Areas areas;
    areas.reserve(m_lamps.size());
    for (const Lamp &lamp : m_lamps) {
        const QRect pixels = toPixels(lamp.lamp.region, frame);
        areas.push_back(qint64(pixels.width()) * pixels.height());
    }
    return areas;
}

bool RegionJudge::isOn(int count, qint64 area) const
{
    return 100 * qint64(count) > qint64(m_regions.percent) * area;
}

int RegionJudge::countOf(std::size_t lamp, const Sample &sample) const
{
    if (lamp < sample.lamps.size())
        return sample.lamps[lamp];
    if (sample.lamps.empty() && m_lamps[lamp].sharesReference)
        return m_lamps[lamp].lamp.colour == LampColour::Red ? sample.counts.red : sample.counts.green;
    return 0;
}

Counts RegionJudge::takeReference(const QImage &frame)
{
    return restart({lampcount::count(frame, stackNow())});
}

RegionJudge::Outcome RegionJudge::step(const QImage &frame, bool infault, Counts reference)
{
    return judge(infault, reference, {lampcount::count(frame, stackNow())});
}

void RegionJudge::restart(Counts reference, QSize frame)
{
    restart({Sample{reference, frame}});
}

Counts RegionJudge::restart(const std::vector<Sample> &samples)
{
    const QSize frame = lastFrame(samples);
    m_referenceFrame = frame;
    for (Lamp &lamp : m_lamps) {
        lamp.history.clear();
        lamp.blinking = false;
    }
    m_held = 0;
    m_referenceFault = false;
    m_fault = m_warning = m_attention = {};
    const std::vector<int> counts = see(samples, areasAt(frame));
    for (std::size_t i = 0; i < m_lamps.size(); ++i)
        m_lamps[i].reference = counts[i];
    // The reference is the first observation of what the lamps tell.
    observe();
    return sums(counts);
}

std::vector<int> RegionJudge::see(const std::vector<Sample> &samples, const Areas &areas)
{
    // Counts are compared at the size of the latest frame; whether a lamp is
    // on is judged at the size each sample was read at.
    std::vector<std::vector<Seen>> seen(m_lamps.size());
    std::vector<int> most(m_lamps.size(), 0);
    for (const Sample &sample : samples) {
        const Areas at = sample.frame.isValid() ? areasAt(sample.frame) : areas;
        for (std::size_t i = 0; i < m_lamps.size(); ++i) {
            const int count = countOf(i, sample);
            const int compared = rescaled(count, areas[i], at[i]);
            seen[i].push_back({compared, isOn(count, at[i])});
            most[i] = std::max(most[i], compared);
        }
    }
    for (std::size_t i = 0; i < m_lamps.size(); ++i) {
        if (seen[i].empty())
            seen[i].push_back({});
        m_lamps[i].add(std::move(seen[i]));
    }
    return most;
}

Counts RegionJudge::sums(const std::vector<int> &counts) const
{
    Counts sum;
    for (std::size_t i = 0; i < m_lamps.size(); ++i) {
        if (m_lamps[i].byReference)
            (m_lamps[i].lamp.colour == LampColour::Red ? sum.red : sum.green) += counts[i];
    }
    return sum;
}

bool RegionJudge::shown(LampMeaning meaning, bool withAlarm) const
{
    return std::any_of(m_lamps.begin(), m_lamps.end(), [&](const Lamp &l) {
        return !l.byReference && l.lamp.meaning == meaning && (!withAlarm || l.lamp.alarm) && l.shows();
    });
}

void RegionJudge::observe()
{
    const auto count = [](Presence &presence, bool present) {
        presence.present = present ? presence.present + 1 : 0;
        presence.absent = present ? 0 : presence.absent + 1;
    };
    count(m_fault, shown(LampMeaning::Fault, false));
    count(m_warning, shown(LampMeaning::Warning, false));
    count(m_attention, shown(LampMeaning::Attention, false));
}

Change RegionJudge::follow(Presence &presence) const
{
    const int steps = std::max(1, m_regions.steps);
    if (!presence.inForce && presence.present >= steps) {
        presence.inForce = true;
        return Change::Raised;
    }
    if (presence.inForce && presence.absent >= steps) {
        presence.inForce = false;
        return Change::Cleared;
    }
    return Change::None;
}

RegionJudge::Outcome RegionJudge::judge(bool infault, Counts reference, Counts now, QSize frame)
{
    return judge(infault, reference, {Sample{now, frame}});
}

RegionJudge::Outcome RegionJudge::judge(bool infault, Counts reference, const std::vector<Sample> &samples)
{
    // The caller's fault is the one in force: one it holds that was not
    // raised here is taken as the reference rule's, and one it ended ends
    // both of the fault's causes.
    if (infault != (m_referenceFault || m_fault.inForce)) {
        m_held = 0;
        if (infault) {
            m_referenceFault = true;
        } else {
            m_referenceFault = false;
            m_fault.inForce = false;
        }
    }

    // Without a frame nothing is seen: the counts are 0, judged against the
    // regions as they were last seen.
    const QSize frame = lastFrame(samples);
    const Areas referenceAreas = areasAt(m_referenceFrame);
    const Areas areas = frame.isValid() ? areasAt(frame) : referenceAreas;
    const std::vector<int> now = see(samples, areas);
    observe();

    const qint64 percent = m_regions.percent;
    // 100 * change > percent * area: "more than percent % of the area" in whole numbers.
    auto beyond = [percent](qint64 change, qint64 area) { return 100 * change > percent * area; };
    // Per colour (0 red, 1 green): a lamp moved beyond the percent towards a
    // fault (a red rise, a green fall).
    bool towardsFault[2] = {false, false};
    bool redBlinking = false;
    for (std::size_t i = 0; i < m_lamps.size(); ++i) {
        const Lamp &lamp = m_lamps[i];
        if (!lamp.byReference)
            continue;
        const bool red = lamp.lamp.colour == LampColour::Red;
        qint64 base = lamp.sharesReference ? (red ? reference.red : reference.green) : lamp.reference;
        // After a change of format the reference is read at the new size, so
        // the same field of view compares alike.
        if (frame.isValid() && m_referenceFrame.isValid())
            base = rescaled(int(base), areas[i], referenceAreas[i]);
        const qint64 seen = lamp.blinking ? lamp.litCount() : now[i];
        const qint64 change = red ? seen - base : base - seen;
        towardsFault[red ? 0 : 1] = towardsFault[red ? 0 : 1] || beyond(change, areas[i]);
        redBlinking = redBlinking || (red && lamp.blinking);
    }
    // A fault ends once every lamp is back at its reference state: red no
    // more than the percent above its reference, green no more than the
    // percent below it. (Waiting for the mirror, red falling below its
    // reference or green rising above it, would never end the fault of a
    // machine whose reference was green on and red off.)
    const bool changed = m_referenceFault ? !towardsFault[0] && !towardsFault[1] : towardsFault[0] || towardsFault[1];
    m_held = changed ? m_held + 1 : 0;
    bool raisedByReference = false;
    if (!m_referenceFault && redBlinking) {
        m_referenceFault = raisedByReference = true;
        m_held = 0;
    } else if (m_held >= std::max(1, m_regions.steps)) {
        m_referenceFault = raisedByReference = !m_referenceFault;
        m_held = 0;
    }
    const Change lampFault = follow(m_fault);

    Outcome outcome;
    outcome.counts = sums(now);
    outcome.lamps = lamps();
    const bool fault = m_referenceFault || m_fault.inForce;
    if (!infault && fault) {
        outcome.verdict = Verdict::Fault;
        const bool anyFaultLamp = std::any_of(m_lamps.begin(), m_lamps.end(),
                                              [](const Lamp &l) { return l.lamp.meaning == LampMeaning::Fault; });
        const bool faultLampAlarms = std::any_of(m_lamps.begin(), m_lamps.end(), [](const Lamp &l) {
            return l.lamp.meaning == LampMeaning::Fault && l.lamp.alarm;
        });
        outcome.faultAlarm = (raisedByReference && (faultLampAlarms || !anyFaultLamp))
                             || (lampFault == Change::Raised && shown(LampMeaning::Fault, true));
    } else if (infault && !fault) {
        outcome.verdict = Verdict::Cleared;
    }
    outcome.warning = follow(m_warning);
    outcome.warningAlarm = outcome.warning == Change::Raised && shown(LampMeaning::Warning, true);
    outcome.attention = follow(m_attention);
    outcome.attentionAlarm = outcome.attention == Change::Raised && shown(LampMeaning::Attention, true);
    return outcome;
}

QStringList RegionJudge::states() const
{
    QStringList states;
    for (const Lamp &lamp : m_lamps)
        states.append(stateText(lamp.on(), lamp.blinking));
    return states;
}

QString RegionJudge::lamps() const
{
    if (m_regions.lamps.empty()) {
        // The green lamp is lamp 1, the red one lamp 2.
        const Lamp &red = m_lamps[1];
        const Lamp &green = m_lamps[0];
        return QStringLiteral("red=%1 green=%2")
            .arg(stateText(red.on(), red.blinking), stateText(green.on(), green.blinking));
    }
    std::array<int, 5> total{}, numbered{};
    for (const Lamp &lamp : m_lamps)
        ++total[std::size_t(lamp.lamp.colour)];
    QStringList parts;
    for (const Lamp &lamp : m_lamps) {
        const auto colour = std::size_t(lamp.lamp.colour);
        QString name = colourName(lamp.lamp.colour);
        if (total[colour] > 1)
            name += QString::number(++numbered[colour]);
        parts.append(name + QLatin1Char('=') + stateText(lamp.on(), lamp.blinking));
    }
    return parts.join(QLatin1Char(' '));
}
