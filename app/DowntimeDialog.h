#pragma once

#include "records/DowntimeReport.h"

#include <QDate>
#include <QDialog>
#include <QFutureWatcher>

class DowntimeTimeline;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

/// "故障统计": the last 7 days from the fault journal, as a timeline and a
/// table (one row a day and a total), with "导出CSV…" to save the table.
/// Non-modal; the journal is read on a worker thread, so monitoring never
/// waits for it. On a station with machine entries a selector above the
/// table shows all machines together ("全部机器") or one of them.
class DowntimeDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int days = 7;
    /// The figures are read again this often while the dialog is open, as
    /// the day's bars grow.
    static constexpr int refreshMs = 60 * 1000;

    explicit DowntimeDialog(QWidget *parent = nullptr);
    ~DowntimeDialog() override;

    /// Reads the journal in `folder` again (in the background). While the
    /// station monitors, the monitoring still open in the journal lasts
    /// until now.
    void refresh(const QString &folder, bool monitoring);

    /// The station's machines by name, the first machine first, when the
    /// settings have machine entries: the selector offers "全部机器" and each
    /// of them, and reads again. Empty (the default): no selector, every row.
    void setMachines(const QStringList &names);
    QStringList machines() const { return m_machineNames; }

    /// True while a reading runs.
    bool isReading() const;
    /// The range shown.
    QDate firstDay() const { return m_from; }
    QDate lastDay() const { return m_to; }

Q_SIGNALS:
    /// A reading has been shown (or its failure).
    void refreshed();

private:
    struct Reading
    {
        DowntimeReport report;
        QString error;
    };

    void start();
    void display(const Reading &reading);
    void exportCsv();
    void save(const QString &path);

    QString m_folder;
    QStringList m_machineNames;
    bool m_monitoring = false;
    bool m_again = false;
    QDate m_from;
    QDate m_to;
    QByteArray m_csv;
    QComboBox *m_machineBox = nullptr;
    DowntimeTimeline *m_timeline = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_export = nullptr;
    QTimer *m_timer = nullptr;
    QFutureWatcher<Reading> m_reading;
    QFutureWatcher<QString> m_saving;
};
