/*
 * Filters text one UTF-16 unit at a time: direction controls are dropped, line breakers become
 * spaces, and the ends are trimmed last.
 */
#include "monitor/ShownText.h"

namespace ShownText {

bool isDirectionControl(char32_t code)
{
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0x200E
           || code == 0x200F || code == 0x061C;
}

QString clean(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (isDirectionControl(c.unicode()))
            continue;
        // Every break gives its own space, so "a\r\nb" keeps two.
        const bool breaks = c.category() == QChar::Other_Control || c == QChar::LineSeparator
                            || c == QChar::ParagraphSeparator || c == QChar(0x85);
        clean.append(breaks ? QChar(u' ') : c);
    }
    return clean.trimmed();
}

} // namespace ShownText
