#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/AlarmFile.h"
#include "monitor/MonitorEvent.h"
#include "station/ResumeTarget.h"
#include "settings/Settings.h"
#include "app/StartOptions.h"

#include <functional>
#include <memory>

class AlarmAnswers;
class CameraFollower;
class CameraFrames;
class FrameSource;
class Journal;
class MachineFleet;
class MachineTiles;
class MediaPlayer;
class MonitoringRun;
class QAction;
class QComboBox;
class QFrame;
class QImage;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class RegionOverlay;
class Resume;
class SettingsKeeper;
class Station;
class Tqovpai;

/// The camera controller, created by FormCreate and released by FormClose.
extern std::unique_ptr<Tqovpai> campai;

/// Replaces the one-in-five draw of the update question at start-up (tests
/// set it before creating the window; an empty function restores the draw).
extern std::function<int()> updateQuestionDraw;


/// The maker's web address, line 4 of the notice.
QString makerUrl();

/// The main window: live preview, camera and format choice, the fault monitor
/// and its log, and the tray icon. The station's features are objects of
/// their own (station/) that the window wires to its parts; resuming chooses
/// through the window's handlers (ResumeTarget).
class TForm_main : public QWidget, private ResumeTarget
{
    Q_OBJECT

public:
    /// Builds the window and runs FormCreate; show() it afterwards (or
    /// showAtStart). The options are the command line's for this run.
    explicit TForm_main(QWidget *parent = nullptr, const StartOptions &options = {});
    ~TForm_main() override;

    // The window's parts, named as in its layout table.
    QFrame *pnl1 = nullptr;
    QFrame *pnl2 = nullptr;
    QFrame *pnl3 = nullptr;
    QPlainTextEdit *mmo1 = nullptr;
    QLabel *lbl1 = nullptr;
    QLabel *lbl2 = nullptr;
    QComboBox *cbb1 = nullptr;
    QComboBox *cbb2 = nullptr;
    QPushButton *btn1 = nullptr;
    QTimer *Timer1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *N1 = nullptr;
    QAction *N2 = nullptr;
    QSystemTrayIcon *TrayIcon1 = nullptr;
    std::unique_ptr<MediaPlayer> MediaPlayer1;

    /// The monitoring of the machine the window shows: the window's handlers
    /// start, stop and step it, and show what it tells.
    MonitoringRun *run = nullptr;
    /// The camera controller's frames, as the monitoring takes them (null
    /// when there is no controller).
    FrameSource *cameraFrames() const;
    /// Brings back the user's camera and format choice at the start; null
    /// until the station is wired.
    Resume *resume() const { return m_resume; }
    /// Keeps the station's settings: read at start, written on change.
    SettingsKeeper *const settingsKeeper;
    /// The station's settings now (the defaults without a file).
    const StationSettings &settings;
    /// The monitor's listeners and the services that follow the settings.
    Station *station = nullptr;
    /// With several machines (the settings' machines/ entries): their
    /// monitoring, the row of tiles above the lists, and the picture of the
    /// machine shown, over pnl1. All null for the one described machine.
    MachineFleet *fleet = nullptr;
    MachineTiles *tiles = nullptr;
    QLabel *machinePicture = nullptr;
    /// The machine the window shows (an index into fleet).
    int shownMachine() const { return m_shown; }
    void showMachine(int index);
    /// The right-click menu of the live picture (pnl1).
    QMenu *pictureMenu = nullptr;
    /// Keeps every event of the monitor in a dated file.
    Journal *journal = nullptr;
    /// The command line's options for this run.
    const StartOptions startOptions;
    /// "标定指示灯位置…" in pictureMenu, and the layer over the picture where
    /// the lamps are marked and their regions outlined.
    QAction *markLampsAction = nullptr;
    RegionOverlay *regionOverlay = nullptr;
    /// "自动寻找指示灯…" in pictureMenu: the lamps proposed on the picture.
    QAction *findLampsAction = nullptr;
    /// Where alarms get answered: the bar over the picture, the tray's and
    /// the notifications' "确认报警", a test alarm.
    AlarmAnswers *alarmAnswers = nullptr;

    // Event handlers. They may throw; events reach them through handle(),
    // which shows what escapes in the error box.
    void FormCreate();
    void FormClose();
    void cbb1Change();
    void cbb2Change();
    void btn1Click();
    void Timer1Timer();
    void mmo1Click();
    void startAllClick();
    void stopAllClick();
    void N1Click();
    void N2Click();
    /// The system-command handler; only SysCommandMinimize is handled here.
    void FormSysCommand(quint32 command);

    /// Takes new settings: writes the settings file (an error box says why
    /// when it cannot be written), keeps them in `settings`, and every part
    /// of the station follows them.
    void applySettings(const StationSettings &changed);

    /// Runs a handler as the event loop does: an exception that escapes it is
    /// shown in the error box and the program goes on.
    void handle(void (TForm_main::*handler)());

    /// Shows the error box for an exception's message (application-modal,
    /// error icon, OK, captioned with the program's title) and returns at
    /// once: monitoring steps go on while it is open. A box with the same
    /// text still open is not opened a second time.
    static void showErrorBox(const QString &message);

    static constexpr quint32 SysCommandMinimize = 0xF020; // SC_MINIMIZE, a macro of <windows.h>

Q_SIGNALS:
    /// Emitted once when the window closes and the program ends: station
    /// services let go of what they hold.
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
#endif

private:
    friend class AlarmAnswers;

    void buildParts();
    /// The station of several machines: the tiles, the fleet and its wiring.
    void startMachines();
    /// Builds the fleet anew when the machines of the settings changed.
    void followMachines();
    void machineStateChanged(int index, StationState state);
    void refreshMachinePicture();
    void updateTrayTip();
    /// Writes another camera or format for the machine shown, and for every
    /// machine sharing its camera once the user agrees.
    void changeMachineCamera(const MachineCamera &camera);
    /// Wires what the station adds beyond the described window to the
    /// window's parts; runs once, after FormCreate.
    void startStation();
    /// Keeps the user's camera and format choice in the settings.
    void rememberChoice(const QString &camera, const QString &format);
    /// Follows cameras plugged in and out: refreshes the camera list, notes
    /// the loss of the camera in use and binds it again when it comes back.
    void camerasChanged();
    /// Follows the camera in use stopping and resuming sending frames.
    void cameraFramesStopped(bool stopped);
    void showMainWindow();
    void soundAlarm();
    /// The log pane's text for what the monitoring tells.
    static QString logText(MonitorEvent::Kind kind, const QString &reason = {});
    void appendLog(const QString &text);
    /// Tells the user, once per run, that the alarm plays into no device.
    void reportSilentAlarm();

    // ResumeTarget: the user's choices, made through the handlers.
    bool hasCameraController() const override;
    QList<int> findCameras(const QString &id, const QString &name) const override;
    QString describeCamera(int index) const override;
    void chooseCamera(int index) override;
    int findFormat(const QString &format) const override;
    void chooseFormat(int index) override;
    bool hasFrame() const override;
    bool isMonitoring() const override;
    void startMonitoring() override;

    std::unique_ptr<CameraFollower> m_cameraFollower;
    std::unique_ptr<CameraFrames> m_cameraFrames;
    Resume *m_resume = nullptr;
    QRect m_normalGeometry;
    bool m_closed = false;
    bool m_silenceReported = false;
    int m_shown = 0;
    std::vector<Machine> m_fleetMachines;
    QString m_trayTitle;
    QString m_publishingStatus;
};
