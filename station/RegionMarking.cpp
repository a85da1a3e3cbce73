#include "RegionMarking.h"

#include "FaultMonitor.h"
#include "SettingsKeeper.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRegions, "lampwatch.regions")

RegionMarking::RegionMarking(FaultMonitor *monitor, SettingsKeeper *settings, QObject *parent)
    : QObject(parent), m_monitor(monitor), m_settings(settings)
{
}

void RegionMarking::start()
{
    connect(m_settings, &SettingsKeeper::changed, this, [this] { follow(false); });
    follow(true);
}

void RegionMarking::takeMarked(const QRectF &green, const QRectF &red)
{
    StationSettings changed = m_settings->current();
    changed.regionsEnabled = true;
    changed.greenRegion = green;
    changed.redRegion = red;
    qCInfo(lcRegions, "lamps marked: green %s, red %s", qUtf8Printable(Settings::regionText(green)),
           qUtf8Printable(Settings::regionText(red)));
    m_settings->apply(changed);
}

void RegionMarking::follow(bool atStart)
{
    const StationSettings &s = m_settings->current();
    QString followed = s.regionsEnabled
                           ? QStringLiteral("%1|%2|%3|%4")
                                 .arg(Settings::regionText(s.greenRegion), Settings::regionText(s.redRegion))
                                 .arg(s.regionsPercent)
                                 .arg(s.regionsSteps)
                           : QString();
    for (const StackLamp &lamp : s.lamps)
        followed += QStringLiteral("|%1 %2 %3 %4")
                        .arg(colourName(lamp.colour), Settings::regionText(lamp.region), meaningName(lamp.meaning))
                        .arg(lamp.alarm);
    // Other parts of the settings change too; say nothing twice.
    if (!atStart && followed == m_followed)
        return;
    m_followed = followed;

    std::optional<LampRegions> regions;
    if (s.regionsEnabled)
        regions = LampRegions{s.greenRegion, s.redRegion, s.regionsPercent, s.regionsSteps, s.lamps};
    const QString problem = m_monitor->useRegions(regions);
    Q_EMIT regionsChanged(s.regionsEnabled && problem.isEmpty(), s.greenRegion, s.redRegion);
    if (!problem.isEmpty()) {
        const QString message = QStringLiteral("指示灯区域的设置无法使用：\n%1\n程序按整幅画面监视。请在画面上点右键，"
                                               "选“标定指示灯位置…”重新标定。")
                                    .arg(problem);
        qCWarning(lcRegions, "%s", qUtf8Printable(message));
        Q_EMIT problemOccurred(message);
    } else if (regions && m_monitor->state() != StationState::Stopped) {
        qCInfo(lcRegions, "new lamp regions take effect when monitoring starts again");
    }
}
