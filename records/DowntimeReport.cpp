/*
 * Turns the text of journal files into lists of intervals for each machine and answers questions
 * about days and ranges from them. readFolder loads the files, readFiles has a FileReader turn
 * them into Lines and puts their times in order, and follow feeds each Line to the Track of its
 * machine. The Lines stay in one Read that is not changed after reading and is shared by the
 * reports that forMachine and forAllMachines derive, so those need no second look at the files.
 * The order of times carries the rest: a Track appends its intervals as they come, and the queries
 * find their place in them by binary search. A report that has read nothing has no tracks, so its
 * figures are zero and its timeline is one unmonitored span.
 */
#include "records/DowntimeReport.h"

#include "records/Journal.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil): a hundred thousand lines are read far quicker than
// through QDateTime's parser.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // The year is counted from March, so a leap day falls at its end and shifts no later month.
    // January and February belong to the year before.
    y -= m <= 2;
    // Division in C++ rounds towards zero, so a negative year is moved down first to land in the
    // right 400-year era. That keeps yoe within 0 to 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // The five months from March have 153 days, a pattern that repeats, which gives the day of the
    // year without a table of months.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days. For 1970-01-01 y is 1969, era 4, yoe 369, doy 306 and doe 135080;
    // 584388 + 135080 - 719468 gives 0.
    return era * 146097 + qint64(doe) - 719468;
}

// Reads exactly n decimal digits, with no sign or space allowed, and writes *value only when all
// of them are digits. The caller must know that n characters can be read.
bool digits(const char *p, int n, int *value)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        v = v * 10 + (p[i] - '0');
    }
    *value = v;
    return true;
}

// "2024-06-11T14:03:07+08:00" (or "...Z"), as the journal writes it.
std::optional<qint64> parseTime(const char *p, qsizetype n)
{
    // The length is checked before anything else because the fields below are read at fixed
    // positions, up to p[24] in the long form.
    if (n != 25 && n != 20)
        return std::nullopt;
    int y, mo, d, h, mi, s;
    if (!digits(p, 4, &y) || p[4] != '-' || !digits(p + 5, 2, &mo) || p[7] != '-' || !digits(p + 8, 2, &d)
        || p[10] != 'T' || !digits(p + 11, 2, &h) || p[13] != ':' || !digits(p + 14, 2, &mi) || p[16] != ':'
        || !digits(p + 17, 2, &s))
        return std::nullopt;
    // A second of 60 is let through for a leap second and comes out as the first second of the
    // next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    int offset = 0;
    if (n == 20) {
        if (p[19] != 'Z')
            return std::nullopt;
    } else {
        int oh, om;
        if ((p[19] != '+' && p[19] != '-') || !digits(p + 20, 2, &oh) || p[22] != ':' || !digits(p + 23, 2, &om)
            || oh > 23 || om > 59)
            return std::nullopt;
        // The offset is what local time is ahead of UTC, so it is subtracted below. 14:03:07+08:00
        // is 50587 s into the day less 28800, which is 21787 s or 06:03:07 UTC.
        offset = (oh * 3600 + om * 60) * (p[19] == '-' ? -1 : 1);
    }
    return daysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + s - offset;
}

} // namespace

// The order of the kinds has no meaning, as they are only compared for equality; the order of
// State does matter.
enum class DowntimeReport::Kind {
    Started,
    Stopped,
    Fault,
    Cleared,
    CameraLost,
    CameraBack,
    Warning,
    WarningCleared,
    Attention,
    AttentionCleared,
    Alarm,
    Acknowledged,
    Shelve, // shelved, unshelved, shelve_ended: the alarm's sound, not the machine
    Test,   // a test of the alarm, never a fault
    Blind,  // the picture cannot be trusted: blind as a lost camera is
    BlindCleared,
    Note, // a line of the journal's own (a picture that failed): no event
    Unknown
};

// Names are matched exactly, case included. A name not in the table gives Unknown, which readLine
// counts as a skipped line, so a new journal event needs an entry here.
DowntimeReport::Kind DowntimeReport::kindOf(QByteArrayView name)
{
    // With lamp regions the lamps' states follow the name: "fault (red=on green=off)".
    const qsizetype bracket = name.indexOf(" (");
    if (bracket >= 0)
        name = name.first(bracket);
    static const struct
    {
        QByteArrayView name;
        Kind kind;
    } kinds[] = {{"started", Kind::Started},
                 {"stopped", Kind::Stopped},
                 {"fault", Kind::Fault},
                 {"cleared", Kind::Cleared},
                 {"camera_lost", Kind::CameraLost},
                 {"camera_back", Kind::CameraBack},
                 {"warning", Kind::Warning},
                 {"warning_cleared", Kind::WarningCleared},
                 {"attention", Kind::Attention},
                 {"attention_cleared", Kind::AttentionCleared},
                 {"alarm", Kind::Alarm},
                 {"acknowledged", Kind::Acknowledged},
                 {"shelved", Kind::Shelve},
                 {"unshelved", Kind::Shelve},
                 {"shelve_ended", Kind::Shelve},
                 {"test", Kind::Test},
                 {"blind", Kind::Blind},
                 {"blind_cleared", Kind::BlindCleared},
                 {"picture_failed", Kind::Note}};
    for (const auto &k : kinds)
        if (k.name == name)
            return k.kind;
    return Kind::Unknown;
}

std::optional<double> DowntimeReport::Figures::availability() const
{
    // Guards the division. With 86400 s monitored and 4320 s in fault the result is 0.95.
    if (monitoredS <= 0)
        return std::nullopt;
    return 1.0 - double(faultS) / double(monitoredS);
}

std::optional<double> DowntimeReport::Figures::mttrS() const
{
    if (faults == 0)
        return std::nullopt;
    // The time is what falls within the range, while the count is of faults that start in it. A
    // fault from 23:50 to 00:30 gives 600 s for its first day; the second day has 1800 s of fault
    // but no fault of its own, so it has no mean.
    return double(faultS) / faults;
}

std::optional<double> DowntimeReport::Figures::mtbfS() const
{
    if (faults == 0)
        return std::nullopt;
    return double(monitoredS - faultS) / faults;
}

std::optional<double> DowntimeReport::Figures::mttaS() const
{
    if (acknowledged == 0)
        return std::nullopt;
    return double(acknowledgeS) / acknowledged;
}

QStringList DowntimeReport::journalFiles(const QString &folder)
{
    struct File
    {
        QString month;
        int part;
        QString name;
    };
    std::vector<File> found;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QString month;
        // A part of 0 marks a name that is not a journal file's, so other .csv files in the folder
        // are passed over.
        if (const int part = Journal::partOf(name, &month))
            found.push_back({month, part, name});
    }
    // By number: YYYY-MM.10.csv comes after YYYY-MM.9.csv.
    std::sort(found.begin(), found.end(),
              [](const File &a, const File &b) { return std::tie(a.month, a.part) < std::tie(b.month, b.part); });
    QStringList files;
    for (const File &f : found)
        files << QDir(folder).filePath(f.name);
    return files;
}

bool DowntimeReport::readFolder(const QString &folder, const QDateTime &openUntil, QString *error, const QDateTime &now)
{
    const QString shown = QDir::toNativeSeparators(folder);
    const QDir dir(folder);
    if (!dir.exists()) {
        if (error)
            *error = tr("故障记录文件夹 “%1” 不存在（还没有开始过监视，或设置中的记录文件夹不对）").arg(shown);
        return false;
    }
    // Without this check a folder that cannot be listed would look like an empty one and give an
    // empty report instead of an error.
    if (!dir.isReadable()) {
        if (error)
            *error = tr("无法读取故障记录文件夹 “%1”：没有读取权限").arg(shown);
        return false;
    }
    // The contents are collected before anything is parsed, so a file that fails to open leaves
    // the report as it was.
    QList<QByteArray> contents;
    for (const QString &path : journalFiles(folder)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = tr("无法读取故障记录文件 “%1”：%2").arg(QDir::toNativeSeparators(path), file.errorString());
            return false;
        }
        contents << file.readAll();
    }
    readFiles(contents, openUntil, now);
    return true;
}

// Reads one file's records by the header it has: the fields of a record,
// split at commas outside quotes, and its machine where it has the column.
class DowntimeReport::FileReader
{
public:
    // The index is the caller's and outlives a single file, so a machine keeps its number from one
    // month's file to the next.
    FileReader(Read &read, QHash<QByteArray, int> &machineIndex)
        : m_read(read)
        , m_machineIndex(machineIndex)
    {
    }

    void readFile(const QByteArray &content);

private:
    void readLine(const char *begin, const char *end);
    void readHeader();
    int machineOf(QByteArrayView field);
    qint64 alarmStartedOf(QByteArrayView field) const;

    Read &m_read;
    QHash<QByteArray, int> &m_machineIndex;
    // Views into the content being read, not copies: they hold only for the line at hand. The
    // buffer is reused from line to line.
    QVarLengthArray<QByteArrayView, 16> m_fields;
    // The file's own columns: a record is whole only with all of them
    // (seven at least), and the machine's, if it has one.
    qsizetype m_width = 7;
    qsizetype m_machineColumn = -1;
    qsizetype m_detailColumn = -1;
};

void DowntimeReport::FileReader::readFile(const QByteArray &content)
{
    // One reader goes through files whose headers may differ, so the columns of the file before
    // must not carry over. Rows ahead of a header are read as having seven fields and no machine.
    m_width = 7;
    m_machineColumn = -1;
    m_detailColumn = -1;
    const char *p = content.constData();
    const char *const end = p + content.size();
    while (p < end) {
        // Lines are split without regard to quotes. A record broken inside a quoted field is left
        // with an open quote and is counted as skipped by readLine.
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        const char *last = lineEnd;
        if (last > p && last[-1] == '\r')
            --last;
        // Empty lines are passed over here and do not count as skipped.
        if (last > p)
            readLine(p, last);
        p = lineEnd + 1;
    }
}

void DowntimeReport::FileReader::readHeader()
{
    m_machineColumn = -1;
    m_detailColumn = -1;
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i] == "machine")
            m_machineColumn = i;
        else if (m_fields[i] == "detail")
            m_detailColumn = i;
    }
    // With a machine column a row must have as many fields as the header, which is what lets
    // readLine index that column without a check of its own. Without one, seven are enough even if
    // the header is longer.
    m_width = m_machineColumn >= 0 ? std::max<qsizetype>(7, m_fields.size()) : 7;
}

int DowntimeReport::FileReader::machineOf(QByteArrayView field)
{
    if (field.isEmpty())
        return 0;
    QByteArray name;
    // CSV writes a quote inside a quoted field twice, so "Press ""A""" becomes Press "A".
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
        name = field.sliced(1, field.size() - 2).toByteArray().replace("\"\"", "\"");
    else
        name = field.toByteArray();
    // The mark that keeps a spreadsheet from running the name as a formula.
    if (name.startsWith('\''))
        name.remove(0, 1);
    // A name with nothing left after its mark counts as none, the same as an empty field.
    if (name.isEmpty())
        return 0;
    // Number 0 is taken from the start by the empty name in Read::machines, so the first machine
    // named gets 1. The hash and the list must grow together, as the number is the position in the
    // list.
    auto it = m_machineIndex.constFind(name);
    if (it == m_machineIndex.constEnd()) {
        it = m_machineIndex.insert(name, int(m_read.machines.size()));
        m_read.machines << QString::fromUtf8(name);
    }
    return *it;
}

// Gives noTime on any failure: broken JSON yields an empty object, a missing key an empty string,
// and parseTime refuses that for its length.
qint64 DowntimeReport::FileReader::alarmStartedOf(QByteArrayView field) const
{
    if (field.size() < 2 || field.front() != '"' || field.back() != '"')
        return noTime; // a JSON object has quotes, so the field is quoted
    const QByteArray json = field.sliced(1, field.size() - 2).toByteArray().replace("\"\"", "\"");
    const QByteArray started =
        QJsonDocument::fromJson(json).object().value(QLatin1String("alarm_started")).toString().toLatin1();
    return parseTime(started.constData(), started.size()).value_or(noTime);
}

void DowntimeReport::FileReader::readLine(const char *begin, const char *end)
{
    m_fields.clear();
    const char *fieldStart = begin;
    bool quoted = false;
    for (const char *p = begin; p < end; ++p) {
        if (*p == '"') {
            // A doubled quote flips this twice and so leaves the state as it was, which is why
            // escaped quotes need no case of their own.
            quoted = !quoted;
        } else if (*p == ',' && !quoted) {
            m_fields.append(QByteArrayView(fieldStart, p - fieldStart));
            fieldStart = p + 1;
        }
    }
    m_fields.append(QByteArrayView(fieldStart, end - fieldStart));
    // Tested on each line, so a header met again further down sets the columns from there on. It
    // is not counted as skipped.
    if (m_fields.front() == "time") {
        // The header, at the top of every file.
        readHeader();
        return;
    }
    // A quote still open at the end, or too few fields, means the line was cut short.
    if (quoted || m_fields.size() < m_width) {
        ++m_read.skipped;
        return;
    }
    const QByteArrayView timeField = m_fields[0];
    const std::optional<qint64> parsed = parseTime(timeField.data(), timeField.size());
    QByteArrayView name = m_fields[1];
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.sliced(1, name.size() - 2);
    const Kind kind = kindOf(name);
    if (!parsed || kind == Kind::Unknown) {
        ++m_read.skipped;
        return;
    }
    // The journal's notes say nothing of the station's state, and their
    // time is when they were written, not when anything happened.
    if (kind == Kind::Note)
        return;
    // Done only after the checks above, so a machine that appears just in skipped lines or notes
    // does not enter the list of machines.
    const int machine = m_machineColumn >= 0 ? machineOf(m_fields[m_machineColumn]) : 0;
    // The column is checked against this row's length because the width does not cover it: in a
    // file without a machine column the detail may lie beyond the seven fields required.
    const qint64 alarmStarted = kind == Kind::Acknowledged && m_detailColumn >= 0 && m_detailColumn < m_fields.size()
                                    ? alarmStartedOf(m_fields[m_detailColumn])
                                    : noTime;
    m_read.lines.push_back({*parsed, kind, machine, alarmStarted});
}

void DowntimeReport::readFiles(const QList<QByteArray> &files, const QDateTime &openUntil, const QDateTime &now)
{
    // Filled apart from m_read, so reports derived earlier keep the Read they share.
    auto read = std::make_shared<Read>();
    read->openUntil = openUntil;
    QHash<QByteArray, int> machineIndex;
    FileReader reader(*read, machineIndex);
    for (const QByteArray &content : files)
        reader.readFile(content);
    std::vector<Line> &lines = read->lines;

    // A clock set wrong, then right: nothing has happened after now, and a
    // line stamped later than the one after it happened no later than that
    // one. From the end back, every line is then no later than the next.
    // One clock for every machine of the station.
    const qint64 nowS = (now.isValid() ? now : QDateTime::currentDateTime()).toSecsSinceEpoch();
    // Must come before the pass below, which would otherwise pull a future line back to the time
    // of the next one and keep it as an event.
    const auto future = std::remove_if(lines.begin(), lines.end(), [nowS](const Line &l) { return l.time > nowS; });
    read->future = int(lines.end() - future);
    lines.erase(future, lines.end());
    qint64 next = std::numeric_limits<qint64>::max();
    // Times of 100, 500, 200 become 100, 200, 200, with one line counted as out of order.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->time > next) {
            it->time = next;
            ++read->outOfOrder;
        }
        next = it->time;
    }
    for (const Line &line : lines) {
        read->hasWarnings |= line.kind == Kind::Warning || line.kind == Kind::WarningCleared;
        read->hasAttentions |= line.kind == Kind::Attention || line.kind == Kind::AttentionCleared;
    }

    // Set before the tracks are built, since forAllMachines works from m_read and hands the same
    // pointer to the report assigned here.
    m_read = std::move(read);
    *this = forAllMachines({});
}

// Searches the lines read and not the tracks, so a report of one machine also answers for the
// others.
bool DowntimeReport::hasAlarms(QDate from, QDate to) const
{
    // The lines are in the order of their times once read.
    const std::vector<Line> &lines = m_read->lines;
    const qint64 a = dayStart(from);
    const qint64 b = dayStart(to.addDays(1));
    // A binary search for the first line of the range; the walk from there ends at the first line
    // past it.
    auto it = std::partition_point(lines.begin(), lines.end(), [a](const Line &l) { return l.time < a; });
    for (; it != lines.end() && it->time < b; ++it)
        if (it->kind == Kind::Alarm)
            return true;
    return false;
}

DowntimeReport DowntimeReport::forMachine(const QString &name, bool first) const
{
    // Rows of a machine left at -1 are passed over by follow.
    std::vector<int> trackOf(size_t(m_read->machines.size()), -1);
    // Entry 0 stands for rows that name no machine and is chosen by `first` alone, so an empty
    // name cannot pick it. Where both match, the two sets of rows share track 0 and are followed
    // as one machine in the order of time.
    for (qsizetype i = 0; i < m_read->machines.size(); ++i)
        if ((i == 0 && first) || (i > 0 && m_read->machines[i] == name))
            trackOf[size_t(i)] = 0;
    DowntimeReport report;
    report.m_read = m_read;
    report.follow(trackOf, 1);
    return report;
}

DowntimeReport DowntimeReport::forAllMachines(const QString &firstMachine) const
{
    const QStringList &machines = m_read->machines;
    std::vector<int> trackOf(size_t(machines.size()));
    for (qsizetype i = 0; i < machines.size(); ++i)
        trackOf[size_t(i)] = int(i);
    // The search starts at 1 to leave out the unnamed entry. A first machine that no row names is
    // not found, and the unnamed rows then keep track 0 for themselves.
    if (!firstMachine.isEmpty())
        if (const qsizetype named = machines.indexOf(firstMachine, 1); named > 0)
            trackOf[0] = int(named);
    DowntimeReport report;
    report.m_read = m_read;
    report.follow(trackOf, int(machines.size()));
    return report;
}

QStringList DowntimeReport::machinesNamed() const
{
    // Leaves out entry 0, the empty name.
    return m_read->machines.mid(1);
}

void DowntimeReport::follow(const std::vector<int> &trackOf, int tracks)
{
    std::vector<Track> all(static_cast<size_t>(tracks));
    std::vector<bool> seen(static_cast<size_t>(tracks), false);
    m_events = 0;
    for (const Line &line : m_read->lines) {
        const int t = trackOf[size_t(line.machine)];
        if (t < 0)
            continue;
        if (!seen[size_t(t)])
            all[size_t(t)].last = noTime;
        seen[size_t(t)] = true;
        all[size_t(t)].apply(line);
        ++m_events;
    }
    m_tracks.clear();
    for (size_t t = 0; t < all.size(); ++t) {
        // A machine without rows gets no track, as happens to track 0 once its rows are given to
        // the first machine.
        if (!seen[t])
            continue;
        Track &track = all[t];
        // Still monitoring at the end of the data. With a last event at 10:00 and openUntil at
        // 10:45 the monitoring, and a fault still open, end at 10:45; an earlier openUntil changes
        // nothing.
        if (track.monitorStart) {
            qint64 end = track.last;
            if (m_read->openUntil.isValid())
                end = std::max(end, m_read->openUntil.toSecsSinceEpoch());
            track.close(end);
        }
        m_tracks.push_back(std::move(track));
    }
}

// Expects lines in the order of their times. Each list then comes out sorted, and its intervals do
// not overlap, which overlap(), covers() and timeline() rely on.
void DowntimeReport::Track::apply(const Line &line)
{
    const qint64 t = line.time;
    const Kind kind = line.kind;
    // An alarm's answers tell nothing of the machine: no monitoring starts
    // or goes on by them.
    switch (kind) {
    case Kind::Alarm:
        // An alarm still unanswered stays so: the new one is answered next.
        alarmOpen = alarms.size();
        // The index was taken before this push and so names the new alarm. Being an index, it
        // stays good when the vector grows.
        alarms.push_back({t});
        return;
    case Kind::Acknowledged:
        if (alarmOpen) {
            Alarm &alarm = alarms[*alarmOpen];
            // The start the station knew, unless a clock set wrong put it
            // after its answer.
            const qint64 from = line.alarmStarted != noTime && line.alarmStarted <= t ? line.alarmStarted : alarm.from;
            // Only the waiting time uses the start from the detail; alarm.from still decides the
            // day. An alarm row at 10:00:00 with a start of 09:59:30, acknowledged at 10:02:00,
            // gives 150 s and not 120.
            alarm.acknowledgeS = std::max<qint64>(0, t - from);
            alarmOpen.reset();
        }
        return;
    case Kind::Shelve:
    case Kind::Test:
        return;
    default:
        break;
    }
    if (kind == Kind::Started) {
        alarmOpen.reset();
        if (monitorStart)
            close(last); // the station died: it watched until its last event
        // Set after close(), which clears it.
        monitorStart = t;
        last = t;
        return;
    }
    if (kind == Kind::Stopped) {
        alarmOpen.reset(); // a stop ends the alarm, answered or not
        if (monitorStart) {
            // Ended here and not left to close(), which would record the fault as open although
            // the stop gives it an end.
            if (faultStart) {
                faults.push_back({*faultStart, t, false});
                // A fault that begins and ends in the same second still counts as a fault but adds
                // no interval, so the interval lists hold none of zero length.
                if (t > *faultStart)
                    fault.push_back({*faultStart, t});
                faultStart.reset();
            }
            close(t);
        }
        last = t;
        return;
    }
    // An event without `started` before it (an older file removed): the
    // station was monitoring at least from then on.
    if (!monitorStart)
        monitorStart = t;
    last = t;
    const auto end_ = [t](std::optional<qint64> &start, Intervals &list) {
        if (start && t > *start)
            list.push_back({*start, t});
        start.reset();
    };
    switch (kind) {
    case Kind::Fault:
        // A second `fault` before `cleared` goes on with the first, keeping its start and counting
        // once.
        if (!faultStart)
            faultStart = t;
        break;
    case Kind::Cleared:
        if (faultStart) {
            // Recorded before end_, which clears faultStart.
            faults.push_back({*faultStart, t, false});
            end_(faultStart, fault);
        }
        break;
    case Kind::Warning:
        if (!warningStart)
            warningStart = t;
        break;
    case Kind::WarningCleared:
        end_(warningStart, warning);
        break;
    case Kind::Attention:
        // Repeated calls count as one until the attention is cleared or monitoring ends.
        if (!attentionOpen)
            attentions.push_back(t);
        attentionOpen = true;
        break;
    case Kind::AttentionCleared:
        attentionOpen = false;
        break;
    // Blind while the camera is lost or its picture cannot be trusted, or
    // both: the time counts once.
    case Kind::CameraLost:
    case Kind::Blind:
        (kind == Kind::CameraLost ? cameraLost : pictureBlind) = true;
        if (!blindStart)
            blindStart = t;
        break;
    case Kind::CameraBack:
    case Kind::BlindCleared:
        (kind == Kind::CameraBack ? cameraLost : pictureBlind) = false;
        // Ends only when neither cause is left. Lost at 10:00, blind at 10:05, back at 10:10 and
        // blind_cleared at 10:20 make one interval of 1200 s.
        if (!cameraLost && !pictureBlind)
            end_(blindStart, blind);
        break;
    default:
        break;
    }
}

// Ends whatever is still running, so no fault, warning or blindness reaches into the next
// monitoring. Open alarms are not touched: `started` and `stopped` reset them before they come
// here.
void DowntimeReport::Track::close(qint64 at)
{
    const auto end_ = [at](std::optional<qint64> &start, Intervals &list) {
        if (start && at > *start)
            list.push_back({*start, at});
        start.reset();
    };
    // Before end_ clears faultStart. The fault is marked open because no row gave its end.
    if (faultStart)
        faults.push_back({*faultStart, at, true});
    end_(faultStart, fault);
    end_(warningStart, warning);
    end_(blindStart, blind);
    cameraLost = pictureBlind = false;
    end_(monitorStart, monitored);
    attentionOpen = false;
}

qint64 DowntimeReport::dayStart(QDate day)
{
    return day.startOfDay().toSecsSinceEpoch();
}

// Sums the parts of the intervals within [from, to). For [100, 200) and [300, 400) asked from 150
// to 350 that is 50 + 50 = 100. The list must be sorted and free of overlaps.
qint64 DowntimeReport::overlap(const Intervals &list, qint64 from, qint64 to)
{
    auto it = std::partition_point(list.begin(), list.end(), [from](const Interval &i) { return i.to <= from; });
    qint64 sum = 0;
    for (; it != list.end() && it->from < to; ++it)
        sum += std::min(it->to, to) - std::max(it->from, from);
    return sum;
}

bool DowntimeReport::covers(const Intervals &list, qint64 at)
{
    // The first interval ending after `at` is the only one that can hold it. An end is excluded,
    // so at the second a fault is cleared it no longer covers.
    const auto it = std::partition_point(list.begin(), list.end(), [at](const Interval &i) { return i.to <= at; });
    return it != list.end() && it->from <= at;
}

DowntimeReport::Figures DowntimeReport::Track::figures(qint64 a, qint64 b) const
{
    Figures f;
    f.monitoredS = overlap(monitored, a, b);
    f.faultS = overlap(fault, a, b);
    f.warningS = overlap(warning, a, b);
    f.blindS = overlap(blind, a, b);
    // Chosen by start alone: a fault that began before a is left out here, although its time
    // within the range is in faultS.
    auto it = std::partition_point(faults.begin(), faults.end(), [a](const Fault &x) { return x.from < a; });
    for (; it != faults.end() && it->from < b; ++it) {
        ++f.faults;
        // The whole length, even where the fault runs past b.
        f.longestFaultS = std::max(f.longestFaultS, it->to - it->from);
    }
    // The difference of the two positions is the number of calls in [a, b), one at b left to the
    // next range.
    f.attentions = int(std::lower_bound(attentions.begin(), attentions.end(), b)
                       - std::lower_bound(attentions.begin(), attentions.end(), a));
    auto alarm = std::partition_point(alarms.begin(), alarms.end(), [a](const Alarm &x) { return x.from < a; });
    for (; alarm != alarms.end() && alarm->from < b; ++alarm) {
        ++f.alarms;
        // An alarm answered in the second it started has 0 and counts as acknowledged; -1 marks
        // one without an answer.
        if (alarm->acknowledgeS >= 0) {
            ++f.acknowledged;
            f.acknowledgeS += alarm->acknowledgeS;
        } else {
            ++f.unacknowledged;
        }
    }
    return f;
}

// The most serious state wins where several hold at once. The order of these tests has to match
// the order of State, which timeline() compares across machines.
DowntimeReport::State DowntimeReport::Track::state(qint64 at) const
{
    if (covers(fault, at))
        return State::Fault;
    if (covers(warning, at))
        return State::Warning;
    if (covers(blind, at))
        return State::Blind;
    if (covers(monitored, at))
        return State::Running;
    return State::NotMonitored;
}

DowntimeReport::Figures DowntimeReport::figures(QDate from, QDate to) const
{
    const qint64 a = dayStart(from);
    // The range ends where the day after `to` begins, so the last day is counted whole.
    const qint64 b = dayStart(to.addDays(1));
    Figures sum;
    for (const Track &track : m_tracks) {
        const Figures f = track.figures(a, b);
        // Machine times are added up, so two machines watched through a 24-hour day give 172800 s,
        // and availability becomes a mean weighted by monitored time.
        sum.monitoredS += f.monitoredS;
        sum.faultS += f.faultS;
        sum.warningS += f.warningS;
        sum.blindS += f.blindS;
        sum.faults += f.faults;
        // The longest is a maximum across machines, not a sum.
        sum.longestFaultS = std::max(sum.longestFaultS, f.longestFaultS);
        sum.attentions += f.attentions;
        sum.alarms += f.alarms;
        sum.acknowledged += f.acknowledged;
        sum.unacknowledged += f.unacknowledged;
        sum.acknowledgeS += f.acknowledgeS;
    }
    return sum;
}

QList<DowntimeReport::Day> DowntimeReport::days(QDate from, QDate to) const
{
    QList<Day> list;
    // A `from` later than `to` gives an empty list.
    for (QDate d = from; d <= to; d = d.addDays(1))
        list.append({d, figures(d)});
    return list;
}

QList<DowntimeReport::Span> DowntimeReport::timeline(QDate day) const
{
    const qint64 a = dayStart(day);
    const qint64 b = dayStart(day.addDays(1));
    // Both ends of the day are cuts, so the spans cover the day without a gap even when nothing
    // happened.
    std::vector<qint64> cuts{a, b};
    for (const Track &track : m_tracks) {
        for (const Intervals *list : {&track.monitored, &track.fault, &track.warning, &track.blind}) {
            auto it = std::partition_point(list->begin(), list->end(), [a](const Interval &i) { return i.to <= a; });
            for (; it != list->end() && it->from < b; ++it) {
                // Only changes strictly inside the day are added, as its ends are already there.
                if (it->from > a)
                    cuts.push_back(it->from);
                if (it->to < b)
                    cuts.push_back(it->to);
            }
        }
    }
    std::sort(cuts.begin(), cuts.end());
    // Changes at the same second become one cut, so no span has zero length.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    QList<Span> spans;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        // Every change of state within the day is a cut, so the state at a cut holds until the
        // next one and is looked up once.
        const qint64 at = cuts[i];
        // The states are in the order of their seriousness.
        State state = State::NotMonitored;
        for (const Track &track : m_tracks)
            state = std::max(state, track.state(at));
        // Joins neighbours of the same state: a warning that ends during a fault makes a cut but
        // does not split the fault's span.
        if (!spans.isEmpty() && spans.back().state == state)
            spans.back().to = cuts[i + 1];
        else
            spans.append({at, cuts[i + 1], state});
    }
    return spans;
}

QList<DowntimeReport::Fault> DowntimeReport::faults(qint64 from, qint64 to) const
{
    // A fault of zero length at `from` itself ends no later than `from`, and is kept by the second
    // half of the test below.
    QList<Fault> list;
    for (const Track &track : m_tracks)
        for (const Fault &f : track.faults)
            if (f.from < to && (f.to > from || f.from >= from))
                list.append(f);
    // Each track is in order by itself, but they are listed one after another. The stable sort
    // keeps faults of equal start in the order of their tracks.
    std::stable_sort(list.begin(), list.end(), [](const Fault &x, const Fault &y) { return x.from < y.from; });
    return list;
}
