/*
 * Reads a JSON payload into an AlarmCommand, or refuses it with a short word. The checks run in a
 * fixed order: size, JSON, action, texts, alarm number, and for a shelve its duration. The first
 * one to fail ends the reading, so a payload with several faults reports just that one. Keys that
 * are not looked up are ignored.
 */
#include "publishing/AlarmCommand.h"

#include "monitor/ShownText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <array>
#include <limits>
#include <utility>

namespace {

// Read in both directions, by parse() and actionName(). The count is written out, so a new action
// has to raise it too.
constexpr std::array<std::pair<AlarmCommand::Action, const char *>, 4> actionNames{{
    {AlarmCommand::Action::Acknowledge, "acknowledge"},
    {AlarmCommand::Action::Shelve, "shelve"},
    {AlarmCommand::Action::Unshelve, "unshelve"},
    {AlarmCommand::Action::Test, "test"},
}};

std::optional<AlarmCommand> refuse(QString *problem, const char *kind)
{
    // The caller may pass null when the reason does not interest it.
    if (problem)
        *problem = QString::fromLatin1(kind);
    return std::nullopt;
}

// A whole number from 1 to `most`, or nothing. JSON has only one kind of
// number: 5.0 counts as 5, 5.5 and "5" do not.
std::optional<qint64> positiveWhole(const QJsonValue &value, qint64 most)
{
    if (!value.isDouble())
        return std::nullopt;
    // For 5.5 toInteger() returns the 0 given here, which the lower bound then refuses.
    const qint64 whole = value.toInteger(0);
    if (whole < 1 || whole > most || double(whole) != value.toDouble())
        return std::nullopt;
    return whole;
}

// An absent text is empty; a present one must be a string, kept to one
// line without direction controls: it goes into the log as it is.
bool textOf(const QJsonObject &object, const char *key, QString *out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // The output keeps its default when the key is absent. A JSON null is present and not a
    // string, so it is refused.
    if (value.isUndefined())
        return true;
    if (!value.isString())
        return false;
    *out = ShownText::clean(value.toString());
    return true;
}

} // namespace

std::optional<AlarmCommand> AlarmCommand::parse(const QByteArray &payload, QString *problem)
{
    // Tested before parsing, so that an oversized payload costs no JSON work.
    if (payload.size() > maxPayload)
        return refuse(problem, "too_large");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refuse(problem, "not_json");
    const QJsonObject object = document.object();

    AlarmCommand command;
    const QJsonValue action = object.value(QLatin1String("action"));
    bool known = false;
    // The match is exact, case included: "Acknowledge" is unknown.
    for (const auto &[value, name] : actionNames) {
        if (action.isString() && action.toString() == QLatin1String(name)) {
            command.action = value;
            known = true;
        }
    }
    if (!known)
        return refuse(problem, "unknown_action");
    if (!textOf(object, "by", &command.by) || !textOf(object, "comment", &command.comment))
        return refuse(problem, "wrong_type");
    if (const QJsonValue alarm = object.value(QLatin1String("alarm")); !alarm.isUndefined()) {
        command.alarm = positiveWhole(alarm, std::numeric_limits<qint64>::max());
        if (!command.alarm)
            return refuse(problem, "wrong_type");
    }
    // Taken as it came, whatever its JSON type, and undefined when absent.
    command.id = object.value(QLatin1String("id"));

    // Only a shelve has a duration; with the other actions "minutes" and "until" are not looked
    // at.
    if (command.action == Action::Shelve) {
        const QJsonValue minutes = object.value(QLatin1String("minutes"));
        const QJsonValue until = object.value(QLatin1String("until"));
        if (!minutes.isUndefined() && !until.isUndefined())
            return refuse(problem, "wrong_type");
        if (!minutes.isUndefined()) {
            const std::optional<qint64> whole = positiveWhole(minutes, maxMinutes);
            if (!whole)
                return refuse(problem, "wrong_type");
            // The cast cannot overflow: maxMinutes is 527040.
            command.minutes = int(*whole);
        } else if (!until.isUndefined()) {
            if (until != QJsonValue(QLatin1String("cleared")))
                return refuse(problem, "wrong_type");
            command.untilCleared = true;
        } else {
            return refuse(problem, "no_duration");
        }
    }
    // Clears a word left by an earlier call that used the same string.
    if (problem)
        problem->clear();
    return command;
}

QString AlarmCommand::actionName() const
{
    for (const auto &[value, name] : actionNames)
        if (value == action)
            return QString::fromLatin1(name);
    return {};
}
