#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class AlarmBar;
class AlarmLifecycle;
class DesktopNotifications;
class QAction;
class QFrame;
class TForm_main;

/// Where alarms get answered in the window: the bar over the picture for the
/// machine shown, "确认报警" in the tray's menu while an alarm waits,
/// "试验报警" in the tray's menu, the desktop notification's button, and the
/// horn, the window and the log lines each machine's alarm asks for. With
/// alarms that get answered off (the default), only a test alarm does
/// anything here: the window, its tray menu and its notifications are the
/// described ones.
class AlarmAnswers : public QObject
{
    Q_OBJECT

public:
    explicit AlarmAnswers(TForm_main *form);

    /// Follows the station's alarms of the machines watched now; again
    /// whenever the machines are built anew.
    void bind();
    /// Shows the alarm of the machine shown now.
    void refresh();
    /// Whether alarms get answered (the settings' alarm/acknowledge).
    bool answersAlarms() const;

    AlarmBar *bar() const { return m_bar; }
    /// The tray menu's "确认报警": there while an alarm waits.
    QAction *trayAcknowledge() const { return m_trayAcknowledge; }
    /// The tray menu's "试验报警": there while alarms get answered.
    QAction *trayTest() const { return m_trayTest; }

    /// A test alarm on the machine shown, by whoever is named in the bar.
    void test();
    /// Acknowledges every alarm waiting, on any machine, in the name given
    /// (empty: the last name used).
    void acknowledgeAll(const QString &name = {});

private:
    /// The alarms followed, in the order of the machines (one for the one machine).
    struct Followed
    {
        QPointer<AlarmLifecycle> alarm;
        QString machine;
        bool waited = false;
    };
    AlarmLifecycle *shown() const;
    int indexOf(const QString &machine) const;
    /// The name to record: the one given, else the last used, else the desktop login.
    QString who(const QString &name);
    void followState(int index);
    void followSettings();
    void notify(const QString &title, const QString &text, const QString &machine, bool alarm);
    void placeBar();
    bool eventFilter(QObject *watched, QEvent *event) override;

    TForm_main *m_form;
    QFrame *m_panel = nullptr;
    AlarmBar *m_bar;
    QAction *m_trayAcknowledge;
    QAction *m_trayTest;
    DesktopNotifications *m_notifications = nullptr;
    QList<Followed> m_followed;
};
