#include "settings/TopicLevel.h"

namespace {

constexpr int maxLevel = 100;

} // namespace

namespace TopicLevel {

QString of(const QString &text, const QString &fallback)
{
    QString kept = text.trimmed().left(maxLevel);
    if (kept.size() == maxLevel && kept.back().isHighSurrogate())
        kept.chop(1); // not half a character
    QString part;
    part.reserve(kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const qsizetype first = i;
        char32_t code = kept.at(i).unicode();
        if (QChar::isHighSurrogate(code) && i + 1 < kept.size() && kept.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(kept.at(i), kept.at(i + 1)), ++i;
        // A noncharacter or a lone surrogate is no valid UTF-8 for a broker:
        // the client library refuses every topic holding one.
        const bool forbidden = code == '/' || code == '+' || code == '#' || (part.isEmpty() && code == '$')
                               || QChar::category(code) == QChar::Other_Control || QChar::isNonCharacter(code)
                               || QChar::isSurrogate(code);
        if (forbidden)
            part += QLatin1Char('_');
        else
            part += QStringView(kept).sliced(first, i - first + 1);
    }
    if (part.isEmpty())
        return fallback.isEmpty() ? QStringLiteral("lampwatch") : of(fallback, QStringLiteral("lampwatch"));
    return part;
}

} // namespace TopicLevel
