/*
 * Turns event kinds and station states into text of two sorts: fixed English identifiers, which
 * are not translated, and translated lines for the log pane. The logLine overloads form a chain:
 * the one for an event extracts the reason from its detail, the one with a reason words the
 * picture's blindness, and the rest falls through to the one that knows only the kind.
 */
#include "monitor/MonitorEvent.h"

#include <QCoreApplication>

QString eventName(MonitorEvent::Kind kind)
{
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // added without a name. The return after the switch covers values outside the enumerators.
    switch (kind) {
    case MonitorEvent::Kind::Fault: return QStringLiteral("fault");
    case MonitorEvent::Kind::Cleared: return QStringLiteral("cleared");
    case MonitorEvent::Kind::Started: return QStringLiteral("started");
    case MonitorEvent::Kind::Stopped: return QStringLiteral("stopped");
    case MonitorEvent::Kind::CameraLost: return QStringLiteral("camera_lost");
    case MonitorEvent::Kind::CameraBack: return QStringLiteral("camera_back");
    case MonitorEvent::Kind::Warning: return QStringLiteral("warning");
    case MonitorEvent::Kind::WarningCleared: return QStringLiteral("warning_cleared");
    case MonitorEvent::Kind::Attention: return QStringLiteral("attention");
    case MonitorEvent::Kind::AttentionCleared: return QStringLiteral("attention_cleared");
    case MonitorEvent::Kind::Alarm: return QStringLiteral("alarm");
    case MonitorEvent::Kind::Acknowledged: return QStringLiteral("acknowledged");
    case MonitorEvent::Kind::Shelved: return QStringLiteral("shelved");
    case MonitorEvent::Kind::Unshelved: return QStringLiteral("unshelved");
    case MonitorEvent::Kind::ShelveEnded: return QStringLiteral("shelve_ended");
    case MonitorEvent::Kind::Test: return QStringLiteral("test");
    case MonitorEvent::Kind::Blind: return QStringLiteral("blind");
    case MonitorEvent::Kind::BlindCleared: return QStringLiteral("blind_cleared");
    }
    return {};
}

QString logLine(MonitorEvent::Kind kind)
{
    // QT_TRANSLATE_NOOP only marks a literal for extraction and leaves it as it is. The lookup
    // happens in the return below, under the same "MonitorEvent" context, so the line follows the
    // translator installed at the time of the call.
    const char *text = nullptr;
    switch (kind) {
    case MonitorEvent::Kind::Fault: text = QT_TRANSLATE_NOOP("MonitorEvent", "监测到故障"); break;
    case MonitorEvent::Kind::Cleared: text = QT_TRANSLATE_NOOP("MonitorEvent", "故障解除"); break;
    case MonitorEvent::Kind::Warning: text = QT_TRANSLATE_NOOP("MonitorEvent", "监测到预警"); break;
    case MonitorEvent::Kind::WarningCleared: text = QT_TRANSLATE_NOOP("MonitorEvent", "预警解除"); break;
    case MonitorEvent::Kind::Attention: text = QT_TRANSLATE_NOOP("MonitorEvent", "监测到呼叫，需要人员处理"); break;
    case MonitorEvent::Kind::AttentionCleared: text = QT_TRANSLATE_NOOP("MonitorEvent", "呼叫解除"); break;
    // These kinds leave `text` null and give an empty string, so a caller has to cope with having
    // no line to show.
    case MonitorEvent::Kind::Started:
    case MonitorEvent::Kind::Stopped:
    case MonitorEvent::Kind::CameraLost:
    case MonitorEvent::Kind::CameraBack:
    case MonitorEvent::Kind::Alarm:
    case MonitorEvent::Kind::Acknowledged:
    case MonitorEvent::Kind::Shelved:
    case MonitorEvent::Kind::Unshelved:
    case MonitorEvent::Kind::ShelveEnded:
    case MonitorEvent::Kind::Test:
    case MonitorEvent::Kind::Blind:
    case MonitorEvent::Kind::BlindCleared: break;
    }
    return text ? QCoreApplication::translate("MonitorEvent", text) : QString();
}

QString logLine(MonitorEvent::Kind kind, const QString &reason)
{
    // Tested before the reason is looked at: MonitoringRun::setBlind passes the reason that has
    // just ended, so "covered" here would otherwise match the table and announce the covering
    // again.
    if (kind == MonitorEvent::Kind::BlindCleared)
        return QCoreApplication::translate("MonitorEvent", "摄像头画面恢复");
    if (kind != MonitorEvent::Kind::Blind)
        return logLine(kind);
    // The table is built once and keeps the untranslated literals; translating on each call lets a
    // change of language take effect.
    static const struct
    {
        const char *reason;
        const char *text;
    } lines[] = {
        {"covered", QT_TRANSLATE_NOOP("MonitorEvent", "摄像头被遮挡")},
        {"moved", QT_TRANSLATE_NOOP("MonitorEvent", "摄像头位置移动")},
        {"washed_out", QT_TRANSLATE_NOOP("MonitorEvent", "画面过亮")},
        {"colourless", QT_TRANSLATE_NOOP("MonitorEvent", "画面无颜色")},
        {"frozen", QT_TRANSLATE_NOOP("MonitorEvent", "画面静止")},
    };
    // The match is exact and case-sensitive, so a reason that is empty or not in the table gets
    // the general line below.
    for (const auto &line : lines)
        if (reason == QLatin1String(line.reason))
            return QCoreApplication::translate("MonitorEvent", line.text);
    //: The camera's picture is unusable for a reason without a line of its own.
    return QCoreApplication::translate("MonitorEvent", "摄像头画面不可用");
}

QString logLine(const MonitorEvent &event)
{
    // A detail without "reason" yields an empty string: harmless for a fault, which ignores it,
    // while Blind then gets its general line.
    return logLine(event.kind, event.detail.value(QStringLiteral("reason")).toString());
}

QString stateName(StationState state)
{
    switch (state) {
    case StationState::Stopped: return QStringLiteral("stopped");
    case StationState::Running: return QStringLiteral("running");
    case StationState::Fault: return QStringLiteral("fault");
    case StationState::CameraLost: return QStringLiteral("camera_lost");
    case StationState::Warning: return QStringLiteral("warning");
    case StationState::Attention: return QStringLiteral("attention");
    case StationState::Blind: return QStringLiteral("blind");
    }
    return {};
}
