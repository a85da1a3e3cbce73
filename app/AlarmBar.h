#pragma once

#include "station/AlarmLifecycle.h"

#include <QDateTime>
#include <QFrame>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

/// The bar over the live picture while an alarm waits for an
/// acknowledgement, or is shelved: who answers it, "确认报警" (Enter in the
/// name acknowledges too), shelving for a while or until it clears, and
/// ending a shelve. Hidden otherwise.
class AlarmBar : public QFrame
{
    Q_OBJECT

public:
    explicit AlarmBar(QWidget *parent = nullptr);

    /// Shows the alarm's state: the bar appears while it is unacknowledged
    /// or shelved (`machine`, when several are watched, says whose). A
    /// shelved alarm that nobody acknowledged (`unanswered`) keeps its
    /// "确认报警".
    void showState(AlarmLifecycle::State state, const QDateTime &shelvedUntil, const QString &machine,
                   bool unanswered = false);
    /// The shelves offered go up to this many minutes.
    void setMaxShelveMinutes(int minutes);
    /// The name field's text, prefilled with the last name used.
    QString name() const;
    void setName(const QString &name);

    QLineEdit *nameEdit() const { return m_name; }
    QPushButton *acknowledgeButton() const { return m_acknowledge; }
    QToolButton *shelveButton() const { return m_shelve; }
    QPushButton *unshelveButton() const { return m_unshelve; }

Q_SIGNALS:
    void acknowledgeRequested(const QString &name);
    /// Minutes, or 0: until the alarm clears.
    void shelveRequested(int minutes, const QString &name);
    void unshelveRequested(const QString &name);

private:
    QLabel *m_text;
    QLineEdit *m_name;
    QPushButton *m_acknowledge;
    QToolButton *m_shelve;
    QPushButton *m_unshelve;
};
