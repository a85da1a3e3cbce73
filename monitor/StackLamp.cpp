/*
 * Turns lamp colours and meanings into words and back, and gives a lamp the defaults of its
 * colour. The switches hold the spelling; the reverse lookups walk the two arrays and compare
 * against what the switches return, so both directions agree. Nothing here keeps state between
 * calls.
 */
#include "monitor/StackLamp.h"

#include <QCoreApplication>

#include <array>

namespace {

// The colours colourFromName() tries: one left out here would still have a name, but could not be
// read back from it.
constexpr std::array kColours{LampColour::Red, LampColour::Amber, LampColour::Green, LampColour::Blue,
                              LampColour::White};
constexpr std::array kMeanings{LampMeaning::Fault, LampMeaning::Warning, LampMeaning::Running,
                               LampMeaning::Attention, LampMeaning::Info};

} // namespace

StackLamp StackLamp::ofColour(LampColour colour, const QRectF &region)
{
    // The values fill the members in the order StackLamp declares them, so reordering the struct
    // changes what lands where.
    return {colour, region, defaultMeaning(colour), defaultAlarm(colour)};
}

QString colourName(LampColour colour)
{
    switch (colour) {
    case LampColour::Red: return QStringLiteral("red");
    case LampColour::Amber: return QStringLiteral("amber");
    case LampColour::Green: return QStringLiteral("green");
    case LampColour::Blue: return QStringLiteral("blue");
    case LampColour::White: return QStringLiteral("white");
    }
    // Only a value outside the enumerators gets here. With no default label, the compiler can warn
    // of a colour the switch forgets.
    return {};
}

std::optional<LampColour> colourFromName(QStringView name)
{
    const QStringView trimmed = name.trimmed();
    for (LampColour colour : kColours)
        if (trimmed.compare(colourName(colour), Qt::CaseInsensitive) == 0)
            return colour;
    // Hand-edited files say "yellow" as often as "amber".
    if (trimmed.compare(QLatin1String("yellow"), Qt::CaseInsensitive) == 0)
        return LampColour::Amber;
    return std::nullopt;
}

QString colourLabel(LampColour colour)
{
    // The macro only marks a literal for extraction and leaves it untranslated. The lookup happens
    // on each call, so a translator installed later takes effect; its context must match the one
    // in the macro.
    const char *text = nullptr;
    switch (colour) {
    case LampColour::Red: text = QT_TRANSLATE_NOOP("StackLamp", "红灯"); break;
    case LampColour::Amber: text = QT_TRANSLATE_NOOP("StackLamp", "黄灯"); break;
    case LampColour::Green: text = QT_TRANSLATE_NOOP("StackLamp", "绿灯"); break;
    case LampColour::Blue: text = QT_TRANSLATE_NOOP("StackLamp", "蓝灯"); break;
    case LampColour::White: text = QT_TRANSLATE_NOOP("StackLamp", "白灯"); break;
    }
    return text ? QCoreApplication::translate("StackLamp", text) : QString();
}

QString meaningName(LampMeaning meaning)
{
    switch (meaning) {
    case LampMeaning::Fault: return QStringLiteral("fault");
    case LampMeaning::Warning: return QStringLiteral("warning");
    case LampMeaning::Running: return QStringLiteral("running");
    case LampMeaning::Attention: return QStringLiteral("attention");
    case LampMeaning::Info: return QStringLiteral("info");
    }
    return {};
}

std::optional<LampMeaning> meaningFromName(QStringView name)
{
    // Spaces around the word and its case do not matter: " Fault " is read as Fault.
    const QStringView trimmed = name.trimmed();
    for (LampMeaning meaning : kMeanings)
        if (trimmed.compare(meaningName(meaning), Qt::CaseInsensitive) == 0)
            return meaning;
    return std::nullopt;
}

LampMeaning defaultMeaning(LampColour colour)
{
    switch (colour) {
    case LampColour::Red: return LampMeaning::Fault;
    case LampColour::Amber: return LampMeaning::Warning;
    case LampColour::Green: return LampMeaning::Running;
    case LampColour::Blue: return LampMeaning::Attention;
    case LampColour::White: return LampMeaning::Info;
    }
    return LampMeaning::Info;
}

bool defaultAlarm(LampColour colour)
{
    return colour == LampColour::Red;
}
