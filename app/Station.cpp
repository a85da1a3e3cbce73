// What the station adds to the window: the listeners of the monitor's events
// and the services that follow the settings.
#include "Unit_main.h"

#include "Autostart.h"
#include "FaultMonitor.h"
#include "Journal.h"
#include "MediaPlayer.h"
#include "MqttPublisher.h"
#include "SettingsDialog.h"
#include "SleepInhibitor.h"
#include "Tqovpai.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLoggingCategory>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcAlarm, "lampwatch.alarm")

void TForm_main::startStation()
{
    // A child of the window: it says "offline" to the broker when the window
    // goes at the program's end.
    auto *publisher = new MqttPublisher(this);
    publisher->setObjectName(QStringLiteral("mqttPublisher"));
    connect(monitor, &FaultMonitor::eventOccurred, publisher, &MqttPublisher::publishEvent);
    connect(monitor, &FaultMonitor::stateChanged, publisher, &MqttPublisher::publishState);
    connect(publisher, &MqttPublisher::problemOccurred, this, [](const QString &message) {
        // Delayed to the next turn of the event loop, so the box opens after the publisher's own
        // code has returned. qApp is the context, so the box does not depend on this window.
        QTimer::singleShot(0, qApp, [message] { showErrorBox(message); });
    });
    connect(this, &TForm_main::settingsChanged, publisher, [this, publisher] { publisher->configure(settings); });
    // settingsChanged speaks only of later changes, so the settings loaded at the start are passed
    // on here.
    publisher->configure(settings);

    journal = new Journal(settings.journalFolder, this);
    connect(monitor, &FaultMonitor::eventOccurred, journal, &Journal::record);
    connect(journal, &Journal::failed, this, [this](const QString &message) {
        // After the monitoring step that tried to write has finished.
        QTimer::singleShot(0, this, [message] { showErrorBox(message); });
    });
    connect(this, &TForm_main::settingsChanged, journal, [this] { journal->setFolder(settings.journalFolder); });

    QAction *openJournal = pictureMenu->addAction(QStringLiteral("打开故障记录"));
    openJournal->setObjectName(QStringLiteral("openJournal"));
    // openJournal throws its errors; handle() catches them and shows them in a box.
    connect(openJournal, &QAction::triggered, this, [this] { handle(&TForm_main::openJournal); });

    // Desktops that refuse to raise a window nobody clicked still show this.
    connect(monitor, &FaultMonitor::eventOccurred, this, [this](const MonitorEvent &event) {
        // The switch is read at each event, so turning notifications on or off takes effect
        // without connecting again.
        if (event.kind != MonitorEvent::Kind::Fault || !settings.notifications)
            return;
        // The time stands on the first line and the camera, when the event names one, on a second.
        QString text = event.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!event.camera.isEmpty())
            text += QLatin1Char('\n') + event.camera;
        TrayIcon1->showMessage(QStringLiteral("监测到故障"), text, QSystemTrayIcon::Critical);
    });

    auto *inhibitor = new SleepInhibitor(QStringLiteral("正在监视设备指示灯"), this);
    // Held in any state but Stopped, so the computer is also kept awake while monitoring has a
    // fault or waits for its camera.
    connect(monitor, &FaultMonitor::stateChanged, inhibitor,
            [inhibitor](StationState state) { inhibitor->setHeld(state != StationState::Stopped); });
    connect(this, &TForm_main::closing, inhibitor, [inhibitor] { inhibitor->setHeld(false); });

    const auto followAutostart = [this] {
        QString error;
        if (!Autostart().apply(settings.autostart, QCoreApplication::applicationFilePath(), &error))
            showErrorBox(error);
    };
    // Run once now and again after each change, so the desktop's entry follows both the setting
    // and the present path of the program.
    followAutostart();
    connect(this, &TForm_main::settingsChanged, this, followAutostart);

    QAction *edit = pictureMenu->addAction(QStringLiteral("设置…"));
    edit->setObjectName(QStringLiteral("settingsAction"));
    connect(edit, &QAction::triggered, this, [this] {
        auto *dialog = new SettingsDialog(settings, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog deletes itself on closing, but through a deferred delete, so it still exists
        // when accepted reaches this slot.
        connect(dialog, &QDialog::accepted, this, [this, dialog] { applySettings(dialog->result()); });
        dialog->open(); // no nested event loop: monitoring goes on meanwhile
    });

    startRegions();

    // campai is null when FormCreate failed before it made the controller; the rest of the station
    // works without it.
    if (campai) {
        // The setting is in seconds and the controller takes milliseconds: 10 becomes 10000.
        campai->setStartTimeoutMs(settings.cameraStartTimeoutS * 1000);
        connect(this, &TForm_main::settingsChanged, this,
                [this] { campai->setStartTimeoutMs(settings.cameraStartTimeoutS * 1000); });
        campai->setDevicesChangedHandler([this] { handle(&TForm_main::camerasChanged); });
        campai->setFramesStoppedHandler([this](bool stopped, const QString &) { cameraFramesStopped(stopped); });
    }

    // Comes last, so the listeners connected above hear the first events of a resumed run.
    if (settings.resume || startOptions.resume)
        resumeMonitoring();
}

void TForm_main::openJournal()
{
    // mkpath also succeeds when the folder is already there. The texts are thrown as UTF-8, which
    // is how handle() reads them back.
    const QString folder = journal->folder();
    // A file manager shown a missing folder shows an error instead.
    if (!QDir().mkpath(folder))
        throw std::runtime_error(
            QStringLiteral("无法建立故障记录文件夹 “%1”").arg(QDir::toNativeSeparators(folder)).toStdString());
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        throw std::runtime_error(QStringLiteral("无法打开故障记录文件夹 “%1”：桌面没有可用的文件管理器")
                                     .arg(QDir::toNativeSeparators(folder))
                                     .toStdString());
}

void TForm_main::reportSilentAlarm()
{
    // The flag is set only once silence was found, so an alarm that could be heard leaves the
    // check active for the next one. After one report the window does not repeat it.
    if (m_silenceReported || !MediaPlayer1->outputIsSilent())
        return;
    m_silenceReported = true;
    qCWarning(lcAlarm) << "the alarm" << MediaPlayer1->fileName() << "plays into no audio device";
    QTimer::singleShot(0, this, [] {
        showErrorBox(QStringLiteral("报警声音无法被听到：没有可用的声音输出设备（电脑没有声卡或扬声器，"
                                    "声音服务 PulseAudio / PipeWire 没有运行，或缺少 GStreamer 的声音输出组件"
                                    " gstreamer1.0-pulseaudio / gstreamer1.0-alsa）。故障照常记录，窗口照常弹出"));
    });
}

void TForm_main::applySettings(const StationSettings &changed)
{
    // A failed save is reported but does not stop the change: the new settings hold for this run
    // and settingsChanged is still emitted, so the services follow them.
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
    changed.cameraId = campai ? campai->boundCameraId() : QString();
    changed.cameraFormat = format;
    // Choosing what is already stored writes no file and emits nothing.
    if (changed != settings)
        applySettings(changed);
}
