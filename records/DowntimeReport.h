#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <limits>
#include <memory>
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
/// The camera is blind from `camera_lost` to `camera_back`, and from `blind`
/// (its picture cannot be trusted) to `blind_cleared`: the union of both is
/// blind time, part of the monitored time and never running. `attention` calls are counted, not timed; their
/// `attention_cleared` and the journal's own `picture_failed` notes change no
/// figure. Lines that are cut short or unknown are skipped and counted.
///
/// Alarms that get answered: an alarm starts at an `alarm` row and counts on
/// the day it starts; the machine's next `acknowledged` row answers it (from
/// the start its detail names in `alarm_started`, where it names one), and a
/// `stopped` or `started` row or a later `alarm` row before that leaves it
/// unanswered, as does the end of the data. Whether and when an alarm was
/// answered is taken from the whole journal, as a fault's length is. These
/// rows, `shelved`, `unshelved`, `shelve_ended` and a `test` of the alarm
/// change no other figure: they neither start monitoring nor prolong it.
///
/// A station clock that was set wrong and then right leaves lines out of
/// order: a line later than now is skipped, and a line later than the line
/// after it is read at that line's time; both are counted. No widgets; safe
/// to build on any thread.
///
/// On a station that watches several machines each row names its machine;
/// a row that names none (a file without the column, or a station of one
/// machine) is the first machine's. Each machine is followed on its own. A
/// report as read is of all machines: their figures added up, and a
/// timeline showing at each moment the most serious state of any of them.
/// forMachine() gives one machine's, forAllMachines() all of them with the
/// rows that name none given to the first machine.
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
        int alarms = 0;            // alarms that started within
        int acknowledged = 0;      // of them, those acknowledged (at any time)
        int unacknowledged = 0;    // of them, those never acknowledged
        qint64 acknowledgeS = 0;   // the acknowledged ones' times to acknowledgement, added up

        /// 1 − fault / monitored; none without monitored time.
        std::optional<double> availability() const;
        /// Fault time per fault; none where no fault started.
        std::optional<double> mttrS() const;
        /// Time without fault per fault; none where no fault started.
        std::optional<double> mtbfS() const;
        /// Time from an alarm's start to its acknowledgement, on average;
        /// none where no alarm was acknowledged.
        std::optional<double> mttaS() const;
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

    /// Reads every month's files (YYYY-MM.csv, YYYY-MM.2.csv, ...) of the
    /// journal folder, each by its own header. A
    /// monitoring still open at the end of the data lasts until `openUntil`
    /// when that is later than its last event (the station monitors now),
    /// otherwise until its last event. Lines later than `now` (the current
    /// time when invalid) are skipped. Returns false with a message for the
    /// user in *error when the folder or one of its files cannot be read.
    bool readFolder(const QString &folder, const QDateTime &openUntil, QString *error = nullptr,
                    const QDateTime &now = {});

    /// The same from files' contents, oldest first.
    void readFiles(const QList<QByteArray> &files, const QDateTime &openUntil, const QDateTime &now = {});

    /// The journal's files in a folder, oldest first: by month, and a
    /// month's in the order they were begun.
    static QStringList journalFiles(const QString &folder);

    /// One machine's report from the rows read: those naming it and, for the
    /// first machine (`first`), those naming none.
    DowntimeReport forMachine(const QString &name, bool first) const;
    /// Every machine's report from the rows read, the rows naming none
    /// counted as the first machine's (`firstMachine`; empty: as a machine
    /// of their own, as they are read).
    DowntimeReport forAllMachines(const QString &firstMachine) const;
    /// The machines the rows name, in the order they first come.
    QStringList machinesNamed() const;

    Figures figures(QDate from, QDate to) const;
    Figures figures(QDate day) const { return figures(day, day); }
    /// One entry per day from `from` to `to`.
    QList<Day> days(QDate from, QDate to) const;
    /// The day from its 00:00 to the next day's, in consecutive spans.
    QList<Span> timeline(QDate day) const;
    /// Faults that overlap [from, to), in seconds since the epoch.
    QList<Fault> faults(qint64 from, qint64 to) const;

    /// Whether the journal holds warnings at all, of any machine (the
    /// warning column is shown then).
    bool hasWarnings() const { return m_read->hasWarnings; }
    /// Whether the journal holds attention calls at all, of any machine
    /// (their count is shown then).
    bool hasAttentions() const { return m_read->hasAttentions; }
    /// Whether an alarm of any machine started within the days (the columns
    /// of the alarms' answers are shown then).
    bool hasAlarms(QDate from, QDate to) const;
    /// Lines that were cut short, damaged or of an unknown event, in the
    /// whole journal.
    int skippedLines() const { return m_read->skipped; }
    /// Lines stamped later than now, skipped, in the whole journal.
    int futureLines() const { return m_read->future; }
    /// Lines stamped later than the line after them, read at that line's
    /// time, in the whole journal.
    int outOfOrderLines() const { return m_read->outOfOrder; }
    /// Events read of the machines reported.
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

    static constexpr qint64 noTime = std::numeric_limits<qint64>::min();

    enum class Kind;
    struct Line
    {
        qint64 time;
        Kind kind;
        int machine; // into Read::machines; 0: none named
        // Of an `acknowledged` row: when its alarm started, by its detail;
        // noTime when it names no start.
        qint64 alarmStarted = noTime;
    };

    // The journal as read, shared by the reports made from it.
    struct Read
    {
        std::vector<Line> lines;
        QStringList machines{QString()};
        QDateTime openUntil;
        bool hasWarnings = false;
        bool hasAttentions = false;
        int skipped = 0;
        int future = 0;
        int outOfOrder = 0;
    };

    // One machine followed through its rows.
    struct Track
    {
        Intervals monitored;
        Intervals fault;
        Intervals warning;
        Intervals blind;
        std::vector<Fault> faults;
        std::vector<qint64> attentions; // when each attention call started
        struct Alarm
        {
            qint64 from = 0;
            qint64 acknowledgeS = -1; // from its start to its acknowledgement; -1: never acknowledged
        };
        std::vector<Alarm> alarms;

        // The state while reading.
        qint64 last = 0;
        std::optional<qint64> monitorStart;
        std::optional<qint64> faultStart;
        std::optional<qint64> warningStart;
        std::optional<qint64> blindStart;
        bool cameraLost = false;   // from camera_lost to camera_back
        bool pictureBlind = false; // from blind to blind_cleared
        bool attentionOpen = false;
        std::optional<size_t> alarmOpen; // into alarms: the alarm not yet acknowledged

        void apply(const Line &line);
        void close(qint64 at);
        Figures figures(qint64 from, qint64 to) const;
        State state(qint64 at) const;
    };

    class FileReader;

    // The tracks for a machine's rows: trackOf[machine] is its track, or -1
    // for rows not reported.
    void follow(const std::vector<int> &trackOf, int tracks);
    static Kind kindOf(QByteArrayView name);
    static qint64 overlap(const Intervals &list, qint64 from, qint64 to);
    static bool covers(const Intervals &list, qint64 at);

    std::shared_ptr<const Read> m_read = std::make_shared<Read>();
    std::vector<Track> m_tracks;
    int m_events = 0;
};
