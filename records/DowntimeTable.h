#pragma once

#include "records/DowntimeReport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

/// The downtime figures as a table: one row per day and a last row for the
/// whole range, as text aligned for a terminal, as CSV, or as cells for a
/// window. The warning column is there only when the journal holds warnings,
/// the attention calls' count only when it holds attention calls, and the
/// alarms' answers (the mean time to acknowledge and the count of alarms
/// never acknowledged) only when an alarm started within the range.
class DowntimeTable
{
    Q_DECLARE_TR_FUNCTIONS(DowntimeTable)

public:
    DowntimeTable(const DowntimeReport &report, QDate from, QDate to);

    QDate from() const { return m_from; }
    QDate to() const { return m_to; }
    bool hasWarnings() const { return m_warnings; }
    bool hasAttentions() const { return m_attentions; }
    bool hasAlarms() const { return m_alarms; }

    /// Column titles for people.
    QStringList headers() const;
    /// Rows of cells for people: the days, then the total ("合计").
    QList<QStringList> rows() const;
    /// The table aligned in columns (CJK characters count two columns), one
    /// line per row, with the titles first.
    QString text() const;
    /// CSV with a header row of keys (date, monitored_s, fault_s, [warning_s,]
    /// blind_s, faults, longest_fault_s, [attentions,] availability, mttr_s,
    /// mtbf_s[, mtta_s, unacknowledged]);
    /// seconds as integers, availability as a fraction, empty where undefined;
    /// the last row's date is the range "from/to".
    QByteArray csv() const;
    /// As csv(), with a first column `machine` that holds this name in every
    /// row (quoted as CSV needs, and kept from being read as a formula); the
    /// header row only with `withHeader`, so that the tables of several
    /// machines make one CSV.
    QByteArray csv(const QString &machine, bool withHeader) const;

    /// "H:MM:SS" (hours past 24 where a range is longer than a day).
    static QString duration(qint64 seconds);
    /// A duration, or "—" where it is undefined.
    static QString duration(std::optional<double> seconds);
    /// "99.52%", or "—" where it is undefined.
    static QString percent(std::optional<double> fraction);

private:
    QByteArray csvHeader() const;
    QList<QByteArray> csvRows() const;
    QStringList cells(const QString &label, const DowntimeReport::Figures &f) const;

    QDate m_from;
    QDate m_to;
    bool m_warnings = false;
    bool m_attentions = false;
    bool m_alarms = false;
    QList<DowntimeReport::Day> m_days;
    DowntimeReport::Figures m_total;
};
