// What the station adds to the window: the listeners of the monitor's events
// and the services that follow the settings.
#include "Unit_main.h"

#include "FaultMonitor.h"
#include "MqttPublisher.h"

#include <QApplication>
#include <QTimer>

void TForm_main::startStation()
{
    // A child of the window: it says "offline" to the broker when the window
    // goes at the program's end.
    auto *publisher = new MqttPublisher(this);
    publisher->setObjectName(QStringLiteral("mqttPublisher"));
    connect(monitor, &FaultMonitor::eventOccurred, publisher, &MqttPublisher::publishEvent);
    connect(monitor, &FaultMonitor::stateChanged, publisher, &MqttPublisher::publishState);
    connect(publisher, &MqttPublisher::problemOccurred, this, [](const QString &message) {
        QTimer::singleShot(0, qApp, [message] { showErrorBox(message); });
    });
    connect(this, &TForm_main::settingsChanged, publisher, [this, publisher] { publisher->configure(settings); });
    publisher->configure(settings);
}

void TForm_main::applySettings(const StationSettings &changed)
{
    QString error;
    if (!Settings().save(changed, &error)) {
        qWarning("%s", qUtf8Printable(error));
        QTimer::singleShot(0, this, [error] { showErrorBox(error); });
    }
    settings = changed;
    Q_EMIT settingsChanged();
}
