#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QMetaType>
#include <QString>

#include <optional>

/// An answer to an alarm that came from outside the station, over the
/// broker's <base>/command topic, as JSON:
///   {"action":"acknowledge","by":"…","comment":"…"}
///   {"action":"shelve","minutes":N,"by":"…"}  or  {"action":"shelve","until":"cleared","by":"…"}
///   {"action":"unshelve","by":"…"}
///   {"action":"test","by":"…"}
/// each with an optional "alarm" (the seq of the event that started the
/// alarm meant) and "id" (handed back in the answer). Whether the station
/// does what is asked is the station's to decide; this only reads it.
struct AlarmCommand
{
    enum class Action { Acknowledge, Shelve, Unshelve, Test };
    /// The largest payload taken.
    static constexpr int maxPayload = 4096;
    /// The longest shelve a command may name; the station's own limit is
    /// usually far below.
    static constexpr int maxMinutes = 366 * 24 * 60;

    Action action = Action::Acknowledge;
    QString by;      // cleaned as ShownText::clean does: one line, no direction controls
    QString comment; // the same
    int minutes = 0;           // shelve: minutes > 0, or until "cleared"
    bool untilCleared = false;
    std::optional<qint64> alarm; // "alarm": seq of the event that started the alarm meant
    QJsonValue id = QJsonValue(QJsonValue::Undefined); // "id", returned in the answer

    /// The command in `payload`, or nothing with the kind of problem in
    /// `problem`: "too_large" (over maxPayload bytes), "not_json" (not a JSON
    /// object), "unknown_action" (missing or not one of the four),
    /// "wrong_type" (a field of the wrong type or value: "by" or "comment"
    /// not a string, "minutes" not a positive whole number up to maxMinutes,
    /// "until" other than "cleared", "alarm" not a positive whole number,
    /// both "minutes" and "until"), "no_duration" (a shelve without either).
    static std::optional<AlarmCommand> parse(const QByteArray &payload, QString *problem);
    /// "acknowledge" | "shelve" | "unshelve" | "test"
    QString actionName() const;
};

Q_DECLARE_METATYPE(AlarmCommand)
