// What the station adds to the window: the listeners of the monitor's events
// and the services that follow the settings.
#include "Unit_main.h"

#include "FaultMonitor.h"

#include <QTimer>

void TForm_main::startStation()
{
    startRegions();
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
