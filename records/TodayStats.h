#pragma once

#include "records/DowntimeReport.h"
#include "monitor/MonitorEvent.h"

#include <QByteArray>
#include <QDate>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

class QTimer;

/// Today's downtime figures for a dashboard, read from the journal in the
/// background after the journal has written a row and at midnight, and
/// handed out as JSON through updated().
class TodayStats : public QObject
{
    Q_OBJECT

public:
    /// Rows written within this of each other are read at once.
    static constexpr int settleMs = 1000;

    explicit TodayStats(QObject *parent = nullptr);
    ~TodayStats() override;

    void setFolder(const QString &folder);
    /// Counts only one machine's rows: those naming it and, for the first
    /// machine (`isFirstMachine`), those naming none. An empty name (the
    /// default): every row. Reads again when the machine changes.
    void setMachine(const QString &name, bool isFirstMachine);
    QString machine() const { return m_machine; }
    /// Off: nothing is read. Turning it on reads at once.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    /// {"date","monitored_s","fault_s","blind_s","faults","longest_fault_s",
    /// "availability" (a fraction),"mttr_s","mtbf_s"}, null where undefined,
    /// "warning_s" when the journal holds warnings, and "mtta_s" and
    /// "unacknowledged" once an alarm started that day.
    static QByteArray json(QDate day, const DowntimeReport::Figures &figures, bool warnings);

public Q_SLOTS:
    /// The journal has written a row: reads again shortly.
    void noteWritten();
    /// While the station monitors, its monitoring lasts until now in the figures.
    void noteState(StationState state);
    /// Reads now (in the background).
    void refresh();

Q_SIGNALS:
    void updated(const QByteArray &json);

private:
    void armMidnight();

    QString m_folder;
    QString m_machine;
    bool m_firstMachine = false;
    bool m_enabled = false;
    bool m_monitoring = false;
    bool m_again = false;
    QTimer *m_settle = nullptr;
    QTimer *m_midnight = nullptr;
    QFutureWatcher<QByteArray> m_reading;
};
