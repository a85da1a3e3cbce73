#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include "Settings.h"

#include <functional>
#include <memory>

class FaultMonitor;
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
class RegionOverlay;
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
/// The alarm sound: "提示音乐.mp3" in the executable's folder.
QString alarmFileName();

/// The main window: live preview, camera and format choice, the fault monitor
/// and its log, and the tray icon.
class TForm_main : public QWidget
{
    Q_OBJECT

public:
    /// Builds the window and runs FormCreate; show() it afterwards.
    explicit TForm_main(QWidget *parent = nullptr);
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
    /// The station's settings as read at start (the defaults without a file).
    StationSettings settings;
    /// The right-click menu of the live picture (pnl1).
    QMenu *pictureMenu = nullptr;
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
    /// Starts marking the lamps' regions on the live picture.
    void markLampsClick();
    /// The system-command handler; only SC_MINIMIZE is handled here.
    void FormSysCommand(quint32 command);

    /// Takes new settings: writes the settings file (an error box says why
    /// when it cannot be written), keeps them in `settings` and emits
    /// settingsChanged so that every part of the station follows them.
    void applySettings(const StationSettings &changed);

    /// Runs a handler as the event loop does: an exception that escapes it is
    /// shown in the error box and the program goes on.
    void handle(void (TForm_main::*handler)());

    /// Shows the error box for an exception's message (modal, error icon, OK,
    /// captioned with the program's title).
    static void showErrorBox(const QString &message);

    static constexpr quint32 SC_MINIMIZE = 0xF020;

Q_SIGNALS:
    void settingsChanged();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
#endif

private:
    void buildParts();
    /// Starts what the station adds beyond the described window (listeners
    /// of the monitor's events, services that follow the settings); runs
    /// once, after FormCreate.
    void startStation();
    /// The lamp regions part of startStation; follows the settings.
    void startRegions();
    void followRegionSettings(bool atStart);
    void showMainWindow();
    void appendLog(const QString &text);

    QString m_regionsFollowed;
    QRect m_normalGeometry;
    bool m_closed = false;
};
