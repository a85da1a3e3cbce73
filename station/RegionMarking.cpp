#include "station/RegionMarking.h"

#include "monitor/MonitoringRun.h"
#include "settings/SettingsKeeper.h"

#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>
#include <optional>

Q_LOGGING_CATEGORY(lcRegions, "lampwatch.regions")

RegionMarking::RegionMarking(MonitoringRun *monitor, SettingsKeeper *settings, QObject *parent)
    : QObject(parent), m_monitor(monitor), m_settings(settings)
{
}

void RegionMarking::start()
{
    connect(m_settings, &SettingsKeeper::changed, this, [this] { follow(false); });
    follow(true);
}

namespace {

// The marked lamps as regions turned on: a green lamp then a red one as the
// two regions of old, anything else as a stack light whose lamps mean what
// their colours stand for. For the station's keys and a machine's alike.
template <class Regions>
void applyMarked(Regions &target, const std::vector<StackLamp> &lamps)
{
    target.regionsEnabled = true;
    target.lamps.clear();
    const bool pair = lamps.size() == 2 && lamps[0].colour == LampColour::Green && lamps[1].colour == LampColour::Red;
    QStringList marked;
    for (const StackLamp &lamp : lamps) {
        marked << colourName(lamp.colour) + QLatin1Char(' ') + Settings::regionText(lamp.region);
        if (!pair)
            target.lamps.push_back(StackLamp::ofColour(lamp.colour, lamp.region));
    }
    // The first green and red lamps of a stack stay the two regions too: a
    // file read by a program that knows only those still watches them.
    const auto first = [&](LampColour colour) {
        const auto it = std::find_if(lamps.begin(), lamps.end(), [colour](const StackLamp &l) { return l.colour == colour; });
        return it == lamps.end() ? std::optional<QRectF>() : std::optional<QRectF>(it->region);
    };
    if (const auto green = first(LampColour::Green))
        target.greenRegion = *green;
    if (const auto red = first(LampColour::Red))
        target.redRegion = *red;
    qCInfo(lcRegions, "lamps marked: %s", qUtf8Printable(marked.join(QStringLiteral(", "))));
}

} // namespace

void RegionMarking::takeMarked(const std::vector<StackLamp> &lamps)
{
    if (lamps.empty())
        return;
    StationSettings changed = m_settings->current();
    applyMarked(changed, lamps);
    m_settings->apply(changed);
}

void RegionMarking::takeMarkedFor(const QString &machine, const std::vector<StackLamp> &lamps)
{
    if (lamps.empty())
        return;
    StationSettings changed = m_settings->current();
    for (Machine &entry : changed.machines)
        if (entry.name.trimmed() == machine)
            applyMarked(entry, lamps);
    if (changed != m_settings->current())
        m_settings->apply(changed);
}

void RegionMarking::follow(bool atStart)
{
    const StationSettings &s = m_settings->current();
    QString followed;
    if (s.regionsEnabled) {
        followed = QStringLiteral("%1|%2|%3|%4")
                       .arg(Settings::regionText(s.greenRegion), Settings::regionText(s.redRegion))
                       .arg(s.regionsPercent)
                       .arg(s.regionsSteps);
        followed += s.regionsFollow ? QStringLiteral("|follow") : QString();
        for (const StackLamp &lamp : s.lamps)
            followed += QStringLiteral("|%1 %2 %3 %4")
                            .arg(colourName(lamp.colour), Settings::regionText(lamp.region), meaningName(lamp.meaning))
                            .arg(lamp.alarm);
    }
    // Other parts of the settings change too; say nothing twice.
    if (!atStart && followed == m_followed)
        return;
    m_followed = followed;

    std::optional<LampRegions> regions;
    if (s.regionsEnabled)
        regions = LampRegions{s.greenRegion, s.redRegion, s.regionsPercent, s.regionsSteps, s.lamps, s.regionsFollow};
    const QString problem = m_monitor->useRegions(regions);
    Q_EMIT regionsChanged(s.regionsEnabled && problem.isEmpty(), regions ? regions->stack() : std::vector<StackLamp>());
    if (!problem.isEmpty()) {
        const QString message = tr("指示灯区域的设置无法使用：\n%1\n程序按整幅画面监视。请在画面上点右键，"
                                   "选“标定指示灯位置…”重新标定。")
                                    .arg(problem);
        qCWarning(lcRegions, "%s", qUtf8Printable(message));
        Q_EMIT problemOccurred(message);
    } else if (regions && m_monitor->state() != StationState::Stopped) {
        qCInfo(lcRegions, "new lamp regions take effect when monitoring starts again");
    }
}
