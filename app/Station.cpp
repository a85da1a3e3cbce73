// What the station adds to the window: the listeners of the monitor's events
// and the services that follow the settings.
#include "Unit_main.h"

#include "Autostart.h"
#include "FaultMonitor.h"
#include "SettingsDialog.h"
#include "SleepInhibitor.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>

void TForm_main::startStation()
{
    auto *inhibitor = new SleepInhibitor(QStringLiteral("正在监视设备指示灯"), this);
    connect(monitor, &FaultMonitor::stateChanged, inhibitor,
            [inhibitor](StationState state) { inhibitor->setHeld(state != StationState::Stopped); });
    connect(this, &TForm_main::closing, inhibitor, [inhibitor] { inhibitor->setHeld(false); });

    const auto followAutostart = [this] {
        QString error;
        if (!Autostart().apply(settings.autostart, QCoreApplication::applicationFilePath(), &error))
            showErrorBox(error);
    };
    followAutostart();
    connect(this, &TForm_main::settingsChanged, this, followAutostart);

    QAction *edit = pictureMenu->addAction(QStringLiteral("设置…"));
    edit->setObjectName(QStringLiteral("settingsAction"));
    connect(edit, &QAction::triggered, this, [this] {
        auto *dialog = new SettingsDialog(settings, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::accepted, this, [this, dialog] { applySettings(dialog->result()); });
        dialog->open(); // no nested event loop: monitoring goes on meanwhile
    });

    if (settings.resume || startOptions.resume)
        resumeMonitoring();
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

void TForm_main::rememberChoice(const QString &camera, const QString &format)
{
    StationSettings changed = settings;
    changed.cameraName = camera;
    // The controller does not hand out its devices' identities yet: the
    // display name stands in for the identity.
    changed.cameraId = camera;
    changed.cameraFormat = format;
    if (changed != settings)
        applySettings(changed);
}
