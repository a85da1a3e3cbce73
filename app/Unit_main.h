#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ResumeTarget.h"
#include "Settings.h"
#include "StartOptions.h"

#include <functional>
#include <memory>

class FaultMonitor;
class Journal;
class MediaPlayer;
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
class RegionMarking;
class RegionOverlay;
class Resume;
class SettingsKeeper;
class Station;
class Tqovpai;

/// The camera controller, created by FormCreate and released by FormClose.
extern std::unique_ptr<Tqovpai> campai;
/// True from a fault until the end of that fault is seen.
extern bool infault;
/// Red- and green-dominant pixel counts of the reference frame.
extern int redbase;
extern int greenbase;

/// Replaces the one-in-five draw of the update question at start-up (tests
/// set it before creating the window; an empty function restores the draw).
extern std::function<int()> updateQuestionDraw;

/// Where the monitor takes its frames from; empty means the camera
/// controller. Tests put hand-built frames here.
extern std::function<void(QImage &)> monitorFrameSource;
/// Fills bitmap with the frame the monitor would take now.
void currentFrame(QImage &bitmap);

/// The maker's web address, line 4 of the notice.
QString makerUrl();
/// Where the alarm sound "提示音乐.mp3" is looked for, in order: the
/// executable's folder, $XDG_DATA_HOME/lampwatch, each $XDG_DATA_DIRS/lampwatch.
QStringList alarmFileCandidates();
/// The alarm sound: the first of alarmFileCandidates() that exists (even if
/// it cannot be played), else the one in the executable's folder.
QString alarmFileName();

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

    /// Turns monitoring steps into events for the log's listeners (journal,
    /// notification, publisher, ...).
    FaultMonitor *monitor = nullptr;
    /// Keeps the station's settings: read at start, written on change.
    SettingsKeeper *const settingsKeeper;
    /// The station's settings now (the defaults without a file).
    const StationSettings &settings;
    /// The monitor's listeners and the services that follow the settings.
    Station *station = nullptr;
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

    // Event handlers. They may throw; events reach them through handle(),
    // which shows what escapes in the error box.
    void FormCreate();
    void FormClose();
    void cbb1Change();
    void cbb2Change();
    void btn1Click();
    void Timer1Timer();
    void mmo1Click();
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
    void buildParts();
    /// Wires what the station adds beyond the described window to the
    /// window's parts; runs once, after FormCreate.
    void startStation();
    /// The lamp regions: the picture menu's entry and the overlay.
    void startRegions();
    /// Keeps the user's camera and format choice in the settings.
    void rememberChoice(const QString &camera, const QString &format);
    /// Follows cameras plugged in and out: refreshes the camera list, notes
    /// the loss of the camera in use and binds it again when it comes back.
    void camerasChanged();
    /// Follows the camera in use stopping and resuming sending frames.
    void cameraFramesStopped(bool stopped);
    /// Binds camera `index` again in the format it had, if it is the camera
    /// that was lost; true when it plays again.
    bool bindAgain(int index);
    void showMainWindow();
    void appendLog(const QString &text);
    /// Tells the user, once per run, that the alarm plays into no device.
    void reportSilentAlarm();

    /// The camera and format the user last chose, as the controller knows them.
    struct CameraInUse
    {
        QString id;
        QString name;
        QString format;
        QStringList formats;
    };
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

    QString m_chosenCameraId;
    CameraInUse m_inUse;
    bool m_cameraLost = false;
    /// Monitoring by lamp regions has started; its first step takes the reference.
    bool m_referencePending = false;
    Resume *m_resume = nullptr;
    RegionMarking *m_regionMarking = nullptr;
    QRect m_normalGeometry;
    bool m_closed = false;
    bool m_silenceReported = false;
};
