/*
 * Turns one monitor event into the title and text of a notification and emits them; showing it is
 * left to whoever is connected to the signal. take() settles the title first and drops the event
 * when there is none or notifications are off. It then builds the text line by line: the time, the
 * masked camera address if there is one, and for events other than a fault the lamps that
 * litLamps() finds lit.
 */
#include "desktop/FaultNotifier.h"

#include "monitor/CameraAddress.h"
#include "monitor/StackLamp.h"

#include <QCoreApplication>

namespace {

// "黄灯亮，绿灯闪烁" from "red=off amber=on green=blinking"; numbered
// lamps keep their number ("红灯2亮").
QString litLamps(const QString &lamps)
{
    QStringList lit;
    for (const QString &part : lamps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QStringView state = QStringView(part).mid(equals + 1);
        // Any other state, such as "off", leaves the lamp out, so with no lamp lit the result is
        // empty and take() adds no line.
        if (state != QLatin1String("on") && state != QLatin1String("blinking"))
            continue;
        QStringView name = QStringView(part).left(equals);
        qsizetype digits = name.size();
        // Splits a trailing number off the name: "red2" gives "red" for the colour lookup and "2"
        // to put back behind the label. A name without a known colour is shown as written.
        while (digits > 0 && name[digits - 1].isDigit())
            --digits;
        const std::optional<LampColour> colour = colourFromName(name.left(digits));
        const QString lamp = (colour ? colourLabel(*colour) : name.left(digits).toString()) + name.mid(digits).toString();
        lit.append(state == QLatin1String("on") ? QCoreApplication::translate("FaultNotifier", "%1亮").arg(lamp)
                                                : QCoreApplication::translate("FaultNotifier", "%1闪烁").arg(lamp));
    }
    //: Between the lamps of a notification: "黄灯亮，绿灯闪烁".
    return lit.join(QCoreApplication::translate("FaultNotifier", "，"));
}

} // namespace

FaultNotifier::FaultNotifier(QObject *parent)
    : QObject(parent)
{
}

void FaultNotifier::take(const MonitorEvent &event)
{
    // Titled as the log pane says it: "监测到故障", "预警解除", ...
    const QString title = event.kind == MonitorEvent::Kind::Test ? tr("试验报警") : logLine(event);
    if (title.isEmpty() || !m_enabled)
        return;
    QString text = event.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!event.camera.isEmpty())
        text += QLatin1Char('\n') + CameraAddress::masked(event.camera);
    // The fault's notification says what it always said.
    if (event.kind != MonitorEvent::Kind::Fault) {
        if (const QString lit = litLamps(event.lamps); !lit.isEmpty())
            text += QLatin1Char('\n') + lit;
    }
    Q_EMIT notificationRaised(title, text, event.machine, event.alarm);
}
