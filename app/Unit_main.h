#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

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

    /// Runs a handler as the event loop does: an exception that escapes it is
    /// shown in the error box and the program goes on.
    void handle(void (TForm_main::*handler)());

    /// Shows the error box for an exception's message (modal, error icon, OK,
    /// captioned with the program's title).
    static void showErrorBox(const QString &message);

    static constexpr quint32 SysCommandMinimize = 0xF020; // SC_MINIMIZE, a macro of <windows.h>

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
#endif

private:
    void buildParts();
    void showMainWindow();
    void appendLog(const QString &text);

    QRect m_normalGeometry;
    bool m_closed = false;
};
