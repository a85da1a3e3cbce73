#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

/// What a monitoring station is doing, as a dashboard shows it.
/// Its order is not its seriousness: camera_lost > blind > fault > warning >
/// attention > running > stopped.
enum class StationState { Stopped, Running, Fault, CameraLost, Warning, Attention, Blind };

/// One thing that happened to the monitoring, with the counts behind it.
struct MonitorEvent
{
    enum class Kind {
        Fault,
        Cleared,
        Started,
        Stopped,
        CameraLost,
        CameraBack,
        Warning,
        WarningCleared,
        Attention,
        AttentionCleared,
        // An alarm's life, with the alarms that get answered: it starts
        // (a fault, or a lamp with the alarm), it is acknowledged, shelved
        // and unshelved by somebody, a shelve ends by itself; and a test of
        // the whole chain, which is never a fault.
        Alarm,
        Acknowledged,
        Shelved,
        Unshelved,
        ShelveEnded,
        Test,
        // The camera's own picture can no longer be trusted (covered, moved,
        // washed out, colourless, frozen: the reason is in the detail), and
        // is usable again.
        Blind,
        BlindCleared
    };

    Kind kind = Kind::Started;
    /// Local time with its offset from UTC, read when the event happened.
    QDateTime time;
    /// The display name of the camera in use; empty when none is chosen.
    QString camera;
    /// The counts of the step that led to the event (for Started, the reference).
    int red = 0;
    int green = 0;
    int redReference = 0;
    int greenReference = 0;
    /// With lamp regions on, the lamps' states ("red=on green=off"); empty otherwise.
    QString lamps;
    /// The picture kept of what the camera saw (a fault, a warning, an
    /// attention call), relative to the journal folder; empty when none.
    QString picture;
    /// The machine's name on a station that watches several; empty on a
    /// station that watches one (the journal's and the report's machine 1).
    QString machine;
    /// Whether the event sounds the alarm and brings the window forward (a
    /// fault, a warning or an attention call raised by a lamp with the alarm).
    bool alarm = false;
    /// What else the event says, with English keys: who acknowledged,
    /// shelved or tested, their comment, until when a shelve lasts, when the
    /// alarm acknowledged started. Empty for the monitoring's own events.
    QJsonObject detail;
};
Q_DECLARE_METATYPE(MonitorEvent)

/// "fault", "cleared", "started", "stopped", "camera_lost", "camera_back",
/// "warning", "warning_cleared", "attention", "attention_cleared", "alarm",
/// "acknowledged", "shelved", "unshelved", "shelve_ended", "test", "blind",
/// "blind_cleared".
QString eventName(MonitorEvent::Kind kind);
/// The log pane's line for an event a monitoring step tells, translated:
/// "监测到故障", "故障解除", "监测到预警", "预警解除",
/// "监测到呼叫，需要人员处理", "呼叫解除"; empty for the others.
QString logLine(MonitorEvent::Kind kind);
/// The log pane's line for the picture's blindness, translated: by the
/// reason ("covered": "摄像头被遮挡", "moved": "摄像头位置移动", "washed_out":
/// "画面过亮", "colourless": "画面无颜色", "frozen": "画面静止") for Blind,
/// "摄像头画面恢复" for BlindCleared; logLine(kind) for the others.
QString logLine(MonitorEvent::Kind kind, const QString &reason);
/// The line for an event as the log pane and a notification title it:
/// logLine(kind, the reason in its detail).
QString logLine(const MonitorEvent &event);
/// "stopped", "running", "fault", "camera_lost", "warning", "attention", "blind".
QString stateName(StationState state);
