#include "StackLamp.h"

#include <array>

namespace {

constexpr std::array kColours{LampColour::Red, LampColour::Amber, LampColour::Green, LampColour::Blue,
                              LampColour::White};
constexpr std::array kMeanings{LampMeaning::Fault, LampMeaning::Warning, LampMeaning::Running,
                               LampMeaning::Attention, LampMeaning::Info};

} // namespace

StackLamp StackLamp::ofColour(LampColour colour, const QRectF &region)
{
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
    switch (colour) {
    case LampColour::Red: return QStringLiteral("红灯");
    case LampColour::Amber: return QStringLiteral("黄灯");
    case LampColour::Green: return QStringLiteral("绿灯");
    case LampColour::Blue: return QStringLiteral("蓝灯");
    case LampColour::White: return QStringLiteral("白灯");
    }
    return {};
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
