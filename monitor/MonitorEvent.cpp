#include "monitor/MonitorEvent.h"

#include <QCoreApplication>

QString eventName(MonitorEvent::Kind kind)
{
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
    }
    return {};
}

QString logLine(MonitorEvent::Kind kind)
{
    const char *text = nullptr;
    switch (kind) {
    case MonitorEvent::Kind::Fault: text = QT_TRANSLATE_NOOP("MonitorEvent", "监测到故障"); break;
    case MonitorEvent::Kind::Cleared: text = QT_TRANSLATE_NOOP("MonitorEvent", "故障解除"); break;
    case MonitorEvent::Kind::Warning: text = QT_TRANSLATE_NOOP("MonitorEvent", "监测到预警"); break;
    case MonitorEvent::Kind::WarningCleared: text = QT_TRANSLATE_NOOP("MonitorEvent", "预警解除"); break;
    case MonitorEvent::Kind::Attention: text = QT_TRANSLATE_NOOP("MonitorEvent", "监测到呼叫，需要人员处理"); break;
    case MonitorEvent::Kind::AttentionCleared: text = QT_TRANSLATE_NOOP("MonitorEvent", "呼叫解除"); break;
    case MonitorEvent::Kind::Started:
    case MonitorEvent::Kind::Stopped:
    case MonitorEvent::Kind::CameraLost:
    case MonitorEvent::Kind::CameraBack:
    case MonitorEvent::Kind::Alarm:
    case MonitorEvent::Kind::Acknowledged:
    case MonitorEvent::Kind::Shelved:
    case MonitorEvent::Kind::Unshelved:
    case MonitorEvent::Kind::ShelveEnded:
    case MonitorEvent::Kind::Test: break;
    }
    return text ? QCoreApplication::translate("MonitorEvent", text) : QString();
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
    }
    return {};
}
