#pragma once

#include "qovImagemath/LampColour.h"

#include <QRectF>
#include <QString>
#include <QStringView>

#include <optional>

/// What a lit lamp tells: the station's state it stands for.
enum class LampMeaning { Fault, Warning, Running, Attention, Info };

/// One lamp of a stack light: where it is in the picture (fractions of the
/// frame), its colour, what it means when lit, and whether it sounds the
/// alarm and brings the window forward.
struct StackLamp
{
    LampColour colour = LampColour::Red;
    QRectF region;
    LampMeaning meaning = LampMeaning::Fault;
    bool alarm = true;

    /// A lamp of that colour with the meaning and alarm its colour stands for:
    /// red fault with the alarm, amber warning, green running, blue
    /// attention, white info.
    static StackLamp ofColour(LampColour colour, const QRectF &region = {});

    friend bool operator==(const StackLamp &, const StackLamp &) = default;
};

/// "red", "amber", "green", "blue", "white".
QString colourName(LampColour colour);
std::optional<LampColour> colourFromName(QStringView name);
/// "红灯", "黄灯", "绿灯", "蓝灯", "白灯".
QString colourLabel(LampColour colour);
/// "fault", "warning", "running", "attention", "info".
QString meaningName(LampMeaning meaning);
std::optional<LampMeaning> meaningFromName(QStringView name);
LampMeaning defaultMeaning(LampColour colour);
bool defaultAlarm(LampColour colour);
