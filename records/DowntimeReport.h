#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

/// Downtime figures read from the fault journal: how long the station
/// watched, stood in fault, had a warning or saw nothing, per local calendar
/// day (23 or 25 hours on a clock change) and for any range of days.
///
/// Monitoring runs from `started` to `stopped`; a station that died without
/// `stopped` monitored until its last event (a new `started` follows). A
/// fault runs from `fault` to `cleared`, `stopped` or the end of monitoring;
/// it counts once, on the day it starts, while its time is split at midnight.
/// The camera is blind from `camera_lost` to `camera_back` (part of the
/// monitored time). `attention` calls are counted, not timed; their
/// `attention_cleared` and the journal's own `picture_failed` notes change no
/// figure. Lines that are cut short or unknown are skipped and counted.
///
/// A station clock that was set wrong and then right leaves lines out of
/// order: a line later than now is skipped, and a line later than the line
/// after it is read at that line's time; both are counted. No widgets; safe
/// to build on any thread.
class DowntimeReport
{
    Q_DECLARE_TR_FUNCTIONS(DowntimeReport)

public:
    /// Sums over a day or a range.
    struct Figures
    {
        qint64 monitoredS = 0;
        qint64 faultS = 0;
        qint64 warningS = 0;
        qint64 blindS = 0;
        int faults = 0;            // faults that started within
        qint64 longestFaultS = 0;  // the whole of the longest of them
        int attentions = 0;        // attention calls that started within

        /// 1 − fault / monitored; none without monitored time.
        std::optional<double> availability() const;
        /// Fault time per fault; none where no fault started.
        std::optional<double> mttrS() const;
        /// Time without fault per fault; none where no fault started.
        std::optional<double> mtbfS() const;
    };

    struct Day
    {
        QDate date;
        Figures figures;
    };

    /// What the station did at a moment, as a timeline colours it.
    enum class State { NotMonitored, Running, Blind, Warning, Fault };

    /// A stretch of one state; times in seconds since the epoch, end excluded.
    struct Span
    {
        qint64 from = 0;
        qint64 to = 0;
        State state = State::NotMonitored;
    };

    struct Fault
    {
        qint64 from = 0;
        qint64 to = 0;
        bool open = false; // no end in the journal: it lasted until the end of the data
    };

    /// Reads every month's file (YYYY-MM.csv) of the journal folder. A
    /// monitoring still open at the end of the data lasts until `openUntil`
    /// when that is later than its last event (the station monitors now),
    /// otherwise until its last event. Lines later than `now` (the current
    /// time when invalid) are skipped. Returns false with a message for the
    /// user in *error when the folder or one of its files cannot be read.
    bool readFolder(const QString &folder, const QDateTime &openUntil, QString *error = nullptr,
                    const QDateTime &now = {});

    /// The same from files' contents, oldest first.
    void readFiles(const QList<QByteArray> &files, const QDateTime &openUntil, const QDateTime &now = {});

    /// The journal's files in a folder, oldest first.
    static QStringList journalFiles(const QString &folder);

    Figures figures(QDate from, QDate to) const;
    Figures figures(QDate day) const { return figures(day, day); }
    /// One entry per day from `from` to `to`.
    QList<Day> days(QDate from, QDate to) const;
    /// The day from its 00:00 to the next day's, in consecutive spans.
    QList<Span> timeline(QDate day) const;
    /// Faults that overlap [from, to), in seconds since the epoch.
    QList<Fault> faults(qint64 from, qint64 to) const;

    /// Whether the journal holds warnings at all (the warning column is shown then).
    bool hasWarnings() const { return m_hasWarnings; }
    /// Whether the journal holds attention calls at all (their count is shown then).
    bool hasAttentions() const { return m_hasAttentions; }
    /// Lines that were cut short, damaged or of an unknown event.
    int skippedLines() const { return m_skipped; }
    /// Lines stamped later than now, skipped.
    int futureLines() const { return m_future; }
    /// Lines stamped later than the line after them, read at that line's time.
    int outOfOrderLines() const { return m_outOfOrder; }
    /// Events read.
    int events() const { return m_events; }

    /// Local midnight at the start of the day, in seconds since the epoch.
    static qint64 dayStart(QDate day);

private:
    struct Interval
    {
        qint64 from;
        qint64 to;
    };
    using Intervals = std::vector<Interval>;

    enum class Kind;
    struct Line
    {
        qint64 time;
        Kind kind;
    };

    void readFile(const QByteArray &content, std::vector<Line> &lines);
    std::optional<Line> readLine(const char *begin, const char *end);
    static Kind kindOf(QByteArrayView name);
    void apply(const Line &line);
    void close(qint64 at);
    static qint64 overlap(const Intervals &list, qint64 from, qint64 to);
    static bool covers(const Intervals &list, qint64 at);

    Intervals m_monitored;
    Intervals m_fault;
    Intervals m_warning;
    Intervals m_blind;
    std::vector<Fault> m_faults;
    std::vector<qint64> m_attentions; // when each attention call started
    bool m_hasWarnings = false;
    bool m_hasAttentions = false;
    int m_skipped = 0;
    int m_future = 0;
    int m_outOfOrder = 0;
    int m_events = 0;

    // The state while reading.
    qint64 m_last = 0;
    std::optional<qint64> m_monitorStart;
    std::optional<qint64> m_faultStart;
    std::optional<qint64> m_warningStart;
    std::optional<qint64> m_blindStart;
    bool m_attentionOpen = false;
};
