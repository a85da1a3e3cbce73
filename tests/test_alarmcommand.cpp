// Reading an alarm command that came over the broker: what is taken, and
// the kind of each payload that is not.
#include "publishing/AlarmCommand.h"
#include "tests/support.h"

#include <QByteArray>

#include <gtest/gtest.h>

using Action = AlarmCommand::Action;

// Each row states all fields, also those its payload leaves out: empty texts, 0 minutes, no alarm
// number and an Undefined id.
TEST(AlarmCommand, ValidPayloadsAreReadWithEveryField)
{
    const struct
    {
        QByteArray payload;
        Action action;
        // Expected after tidying: spaces at the ends go, and a line break inside becomes a space,
        // so that a name cannot start a line of its own.
        QString by;
        QString comment;
        // Stays 0 for a shelving until cleared, and for unshelve, where even a "minutes" of the
        // wrong type is ignored.
        int minutes;
        bool untilCleared;
        // One row uses 4294967301, which is 2^32 + 5 and would come out as 5 if it were cut to 32
        // bits.
        std::optional<qint64> alarm;
        // Handed back with its JSON type, so 5 stays a number, and an id sent as null is told
        // apart from one that was not sent.
        QJsonValue id;
    } cases[] = {
        {R"({"action":"acknowledge","by":" 王工 ","comment":"换了保险丝"})", Action::Acknowledge, "王工", "换了保险丝", 0,
         false, {}, QJsonValue(QJsonValue::Undefined)},
        {R"({"action":"acknowledge","alarm":4294967301,"id":"hmi-17"})", Action::Acknowledge, "", "", 0, false,
         4294967301, QJsonValue("hmi-17")},
        {R"({"action":"shelve","minutes":30,"by":"Li"})", Action::Shelve, "Li", "", 30, false, {},
         QJsonValue(QJsonValue::Undefined)},
        {R"({"action":"shelve","minutes":30.0,"by":"Li","id":5})", Action::Shelve, "Li", "", 30, false, {},
         QJsonValue(5)},
        {R"({"action":"shelve","until":"cleared","by":"Li","alarm":3})", Action::Shelve, "Li", "", 0, true, 3,
         QJsonValue(QJsonValue::Undefined)},
        {R"({"action":"unshelve","by":"Li","minutes":"ignored"})", Action::Unshelve, "Li", "", 0, false, {},
         QJsonValue(QJsonValue::Undefined)},
        {R"({"action":"test","by":"Home Assistant","id":null})", Action::Test, "Home Assistant", "", 0, false, {},
         QJsonValue(QJsonValue::Null)},
        // One line each, without the characters that reorder what is shown.
        {R"({"action":"acknowledge","by":"Li\nlampwatch.alarm: acknowledged by boss","comment":"a\r\nb\u2028c"})",
         Action::Acknowledge, "Li lampwatch.alarm: acknowledged by boss", "a  b c", 0, false, {},
         QJsonValue(QJsonValue::Undefined)},
        {R"({"action":"test","by":"\u202Eevil\u202C \u2066Li\u2069\u200F","comment":"\t ok \u0085"})", Action::Test,
         "evil Li", "ok", 0, false, {}, QJsonValue(QJsonValue::Undefined)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.payload.toStdString());
        // Starts non-empty so that the check below proves that parse clears it on success.
        QString problem = "unset";
        const std::optional<AlarmCommand> command = AlarmCommand::parse(c.payload, &problem);
        // ASSERT, because the lines below dereference the command.
        ASSERT_TRUE(command.has_value()) << problem.toStdString();
        EXPECT_TRUE(problem.isEmpty());
        EXPECT_EQ(command->action, c.action);
        EXPECT_EQ(command->by, c.by);
        EXPECT_EQ(command->comment, c.comment);
        EXPECT_EQ(command->minutes, c.minutes);
        EXPECT_EQ(command->untilCleared, c.untilCleared);
        EXPECT_EQ(command->alarm, c.alarm);
        EXPECT_EQ(command->id, c.id);
    }
    // The names are the same words that the payloads above use for their action.
    const std::pair<Action, const char *> names[] = {
        {Action::Acknowledge, "acknowledge"}, {Action::Shelve, "shelve"}, {Action::Unshelve, "unshelve"}, {Action::Test, "test"}};
    AlarmCommand named;
    for (const auto &[action, name] : names) {
        named.action = action;
        EXPECT_EQ(named.actionName(), name);
    }
}

TEST(AlarmCommand, PayloadsThatCannotBeTakenAreRefusedWithTheirKind)
{
    // JSON allows spaces after the object, so a payload with this padding is refused for its size
    // alone.
    const QByteArray padding(AlarmCommand::maxPayload, ' ');
    const struct
    {
        QByteArray payload;
        // Only an object counts as JSON here, so a valid array or string is "not_json" too.
        // Minutes go by value and not by spelling: 30.0 is taken above, while 2.5, 0 and 1e12 are
        // "wrong_type". A shelving with both minutes and until is "wrong_type", one with neither
        // is "no_duration".
        const char *problem;
    } cases[] = {
        {"", "not_json"},
        {"acknowledge", "not_json"},
        {R"(["acknowledge"])", "not_json"},
        {R"({"action":"acknowledge")", "not_json"},
        {"\"acknowledge\"", "not_json"},
        {R"({"action":"acknowledge","by":"x"})" + padding, "too_large"},
        {R"({"by":"Li"})", "unknown_action"},
        {R"({"action":"silence","by":"Li"})", "unknown_action"},
        {R"({"action":"Acknowledge","by":"Li"})", "unknown_action"},
        {R"({"action":1})", "unknown_action"},
        {R"({"action":"acknowledge","by":7})", "wrong_type"},
        {R"({"action":"acknowledge","by":null})", "wrong_type"},
        {R"({"action":"acknowledge","comment":["x"]})", "wrong_type"},
        {R"({"action":"acknowledge","alarm":"12"})", "wrong_type"},
        {R"({"action":"acknowledge","alarm":0})", "wrong_type"},
        {R"({"action":"acknowledge","alarm":1.5})", "wrong_type"},
        {R"({"action":"shelve","minutes":0})", "wrong_type"},
        {R"({"action":"shelve","minutes":-5})", "wrong_type"},
        {R"({"action":"shelve","minutes":2.5})", "wrong_type"},
        {R"({"action":"shelve","minutes":"30"})", "wrong_type"},
        {R"({"action":"shelve","minutes":1e12})", "wrong_type"},
        {R"({"action":"shelve","until":"tomorrow"})", "wrong_type"},
        {R"({"action":"shelve","minutes":30,"until":"cleared"})", "wrong_type"},
        {R"({"action":"shelve","by":"Li"})", "no_duration"},
    };
    for (const auto &c : cases) {
        // Cut to 80 bytes so that the padded payload does not flood a failure message.
        SCOPED_TRACE(c.payload.left(80).toStdString());
        QString problem;
        EXPECT_FALSE(AlarmCommand::parse(c.payload, &problem).has_value());
        EXPECT_EQ(problem, c.problem);
    }
    // The limit itself is taken.
    QByteArray full = R"({"action":"test","by":"x"})";
    // The object has 26 bytes and the spaces fill it up to exactly maxPayload. The null pointer
    // below shows that a caller may leave out the problem.
    full += QByteArray(AlarmCommand::maxPayload - full.size(), ' ');
    EXPECT_TRUE(AlarmCommand::parse(full, nullptr).has_value());
}
