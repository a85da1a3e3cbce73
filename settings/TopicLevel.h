#pragma once

#include <QString>

/// How a name from the settings becomes one level of an MQTT topic. Two
/// names that become the same level share the topics, the client id and the
/// commands at the broker: the settings take only the first of them.
namespace TopicLevel {

/// '/', '+', '#', a leading '$', control characters and Unicode's
/// noncharacters become '_' (one each); at most 100 characters; blank gives
/// the fallback (cleaned too), or "lampwatch".
QString of(const QString &text, const QString &fallback);

} // namespace TopicLevel
