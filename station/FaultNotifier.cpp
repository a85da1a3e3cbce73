/*
 * Turns a fault event into a title and text and emits them for a desktop notification.
 */
#include "FaultNotifier.h"

#include "SettingsKeeper.h"

FaultNotifier::FaultNotifier(SettingsKeeper *settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
}

void FaultNotifier::take(const MonitorEvent &event)
{
    if (event.kind != MonitorEvent::Kind::Fault || !m_settings->current().notifications)
        return;
    QString text = event.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // An event without a camera name gives the time alone, with no empty second line.
    if (!event.camera.isEmpty())
        text += QLatin1Char('\n') + event.camera;
    Q_EMIT notificationRaised(QStringLiteral("监测到故障"), text);
}
