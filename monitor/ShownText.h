#pragma once

#include <QString>

/// Text from outside (a machine's or a station's name, who answered an
/// alarm and what they wrote) as the station shows it: in the window, the
/// log, the journal, a notification, a message. Pure functions, any thread.
namespace ShownText {

/// The characters that reorder the text around them (the embeddings,
/// overrides and isolates, U+202A–U+202E and U+2066–U+2069, and the
/// direction marks U+200E, U+200F and U+061C): a name holding one can be
/// shown as another name.
bool isDirectionControl(char32_t code);
/// One line of text: control characters and line or paragraph separators
/// become a space, so that nothing forges a line of its own in a log;
/// direction controls are taken out; trimmed.
QString clean(const QString &text);

} // namespace ShownText
