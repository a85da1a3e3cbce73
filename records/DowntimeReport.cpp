#include "records/DowntimeReport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr qint64 noTime = std::numeric_limits<qint64>::min();

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil): a hundred thousand lines are read far quicker than
// through QDateTime's parser.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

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
    if (n != 25 && n != 20)
        return std::nullopt;
    int y, mo, d, h, mi, s;
    if (!digits(p, 4, &y) || p[4] != '-' || !digits(p + 5, 2, &mo) || p[7] != '-' || !digits(p + 8, 2, &d)
        || p[10] != 'T' || !digits(p + 11, 2, &h) || p[13] != ':' || !digits(p + 14, 2, &mi) || p[16] != ':'
        || !digits(p + 17, 2, &s))
        return std::nullopt;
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
        offset = (oh * 3600 + om * 60) * (p[19] == '-' ? -1 : 1);
    }
    return daysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + s - offset;
}

} // namespace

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
    Note, // a line of the journal's own (a picture that failed): no event
    Unknown
};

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
                 {"picture_failed", Kind::Note}};
    for (const auto &k : kinds)
        if (k.name == name)
            return k.kind;
    return Kind::Unknown;
}

std::optional<double> DowntimeReport::Figures::availability() const
{
    if (monitoredS <= 0)
        return std::nullopt;
    return 1.0 - double(faultS) / double(monitoredS);
}

std::optional<double> DowntimeReport::Figures::mttrS() const
{
    if (faults == 0)
        return std::nullopt;
    return double(faultS) / faults;
}

std::optional<double> DowntimeReport::Figures::mtbfS() const
{
    if (faults == 0)
        return std::nullopt;
    return double(monitoredS - faultS) / faults;
}

QStringList DowntimeReport::journalFiles(const QString &folder)
{
    static const QRegularExpression monthFile(QStringLiteral("^\\d{4}-\\d{2}\\.csv$"));
    QStringList files;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    for (const QString &name : names)
        if (monthFile.match(name).hasMatch())
            files << QDir(folder).filePath(name);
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
    if (!dir.isReadable()) {
        if (error)
            *error = tr("无法读取故障记录文件夹 “%1”：没有读取权限").arg(shown);
        return false;
    }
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

void DowntimeReport::readFiles(const QList<QByteArray> &files, const QDateTime &openUntil, const QDateTime &now)
{
    *this = DowntimeReport();
    std::vector<Line> lines;
    for (const QByteArray &content : files)
        readFile(content, lines);

    // A clock set wrong, then right: nothing has happened after now, and a
    // line stamped later than the one after it happened no later than that
    // one. From the end back, every line is then no later than the next.
    const qint64 nowS = (now.isValid() ? now : QDateTime::currentDateTime()).toSecsSinceEpoch();
    const auto future = std::remove_if(lines.begin(), lines.end(), [nowS](const Line &l) { return l.time > nowS; });
    m_future = int(lines.end() - future);
    lines.erase(future, lines.end());
    qint64 next = std::numeric_limits<qint64>::max();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->time > next) {
            it->time = next;
            ++m_outOfOrder;
        }
        next = it->time;
    }

    m_last = noTime;
    for (const Line &line : lines)
        apply(line);
    m_events = int(lines.size());
    if (m_monitorStart) {
        qint64 end = m_last;
        if (openUntil.isValid())
            end = std::max(end, openUntil.toSecsSinceEpoch());
        close(end);
    }
}

void DowntimeReport::readFile(const QByteArray &content, std::vector<Line> &lines)
{
    const char *p = content.constData();
    const char *const end = p + content.size();
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        const char *last = lineEnd;
        if (last > p && last[-1] == '\r')
            --last;
        if (last > p) {
            if (const std::optional<Line> line = readLine(p, last))
                lines.push_back(*line);
        }
        p = lineEnd + 1;
    }
}

std::optional<DowntimeReport::Line> DowntimeReport::readLine(const char *begin, const char *end)
{
    // Fields split at commas outside quotes; only the first two are needed,
    // but a record is whole only with all seven.
    const char *fieldStart[2] = {begin, nullptr};
    const char *fieldEnd[2] = {nullptr, nullptr};
    int fields = 1;
    bool quoted = false;
    for (const char *p = begin; p < end; ++p) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (*p == ',' && !quoted) {
            if (fields <= 2)
                fieldEnd[fields - 1] = p;
            if (fields < 2)
                fieldStart[fields] = p + 1;
            ++fields;
        }
    }
    if (fields <= 2)
        fieldEnd[fields - 1] = end;
    const QByteArrayView timeField(fieldStart[0], fieldEnd[0] ? fieldEnd[0] - fieldStart[0] : 0);
    if (timeField == "time")
        return std::nullopt; // the header, at the top of every file
    if (quoted || fields < 7) {
        ++m_skipped;
        return std::nullopt;
    }
    const std::optional<qint64> parsed = parseTime(timeField.data(), timeField.size());
    QByteArrayView name(fieldStart[1], fieldEnd[1] - fieldStart[1]);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.sliced(1, name.size() - 2);
    const Kind kind = kindOf(name);
    if (!parsed || kind == Kind::Unknown) {
        ++m_skipped;
        return std::nullopt;
    }
    // The journal's notes say nothing of the station's state, and their
    // time is when they were written, not when anything happened.
    if (kind == Kind::Note)
        return std::nullopt;
    return Line{*parsed, kind};
}

void DowntimeReport::apply(const Line &line)
{
    const qint64 t = line.time;
    const Kind kind = line.kind;
    if (kind == Kind::Started) {
        if (m_monitorStart)
            close(m_last); // the station died: it watched until its last event
        m_monitorStart = t;
        m_last = t;
        return;
    }
    if (kind == Kind::Stopped) {
        if (m_monitorStart) {
            if (m_faultStart) {
                m_faults.push_back({*m_faultStart, t, false});
                if (t > *m_faultStart)
                    m_fault.push_back({*m_faultStart, t});
                m_faultStart.reset();
            }
            close(t);
        }
        m_last = t;
        return;
    }
    // An event without `started` before it (an older file removed): the
    // station was monitoring at least from then on.
    if (!m_monitorStart)
        m_monitorStart = t;
    m_last = t;
    const auto end_ = [t](std::optional<qint64> &start, Intervals &list) {
        if (start && t > *start)
            list.push_back({*start, t});
        start.reset();
    };
    switch (kind) {
    case Kind::Fault:
        if (!m_faultStart)
            m_faultStart = t;
        break;
    case Kind::Cleared:
        if (m_faultStart) {
            m_faults.push_back({*m_faultStart, t, false});
            end_(m_faultStart, m_fault);
        }
        break;
    case Kind::Warning:
        m_hasWarnings = true;
        if (!m_warningStart)
            m_warningStart = t;
        break;
    case Kind::WarningCleared:
        m_hasWarnings = true;
        end_(m_warningStart, m_warning);
        break;
    case Kind::Attention:
        m_hasAttentions = true;
        if (!m_attentionOpen)
            m_attentions.push_back(t);
        m_attentionOpen = true;
        break;
    case Kind::AttentionCleared:
        m_hasAttentions = true;
        m_attentionOpen = false;
        break;
    case Kind::CameraLost:
        if (!m_blindStart)
            m_blindStart = t;
        break;
    case Kind::CameraBack:
        end_(m_blindStart, m_blind);
        break;
    default:
        break;
    }
}

void DowntimeReport::close(qint64 at)
{
    const auto end_ = [at](std::optional<qint64> &start, Intervals &list) {
        if (start && at > *start)
            list.push_back({*start, at});
        start.reset();
    };
    if (m_faultStart)
        m_faults.push_back({*m_faultStart, at, true});
    end_(m_faultStart, m_fault);
    end_(m_warningStart, m_warning);
    end_(m_blindStart, m_blind);
    end_(m_monitorStart, m_monitored);
    m_attentionOpen = false;
}

qint64 DowntimeReport::dayStart(QDate day)
{
    return day.startOfDay().toSecsSinceEpoch();
}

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
    const auto it = std::partition_point(list.begin(), list.end(), [at](const Interval &i) { return i.to <= at; });
    return it != list.end() && it->from <= at;
}

DowntimeReport::Figures DowntimeReport::figures(QDate from, QDate to) const
{
    const qint64 a = dayStart(from);
    const qint64 b = dayStart(to.addDays(1));
    Figures f;
    f.monitoredS = overlap(m_monitored, a, b);
    f.faultS = overlap(m_fault, a, b);
    f.warningS = overlap(m_warning, a, b);
    f.blindS = overlap(m_blind, a, b);
    auto it = std::partition_point(m_faults.begin(), m_faults.end(), [a](const Fault &x) { return x.from < a; });
    for (; it != m_faults.end() && it->from < b; ++it) {
        ++f.faults;
        f.longestFaultS = std::max(f.longestFaultS, it->to - it->from);
    }
    f.attentions = int(std::lower_bound(m_attentions.begin(), m_attentions.end(), b)
                       - std::lower_bound(m_attentions.begin(), m_attentions.end(), a));
    return f;
}

QList<DowntimeReport::Day> DowntimeReport::days(QDate from, QDate to) const
{
    QList<Day> list;
    for (QDate d = from; d <= to; d = d.addDays(1))
        list.append({d, figures(d)});
    return list;
}

QList<DowntimeReport::Span> DowntimeReport::timeline(QDate day) const
{
    const qint64 a = dayStart(day);
    const qint64 b = dayStart(day.addDays(1));
    std::vector<qint64> cuts{a, b};
    for (const Intervals *list : {&m_monitored, &m_fault, &m_warning, &m_blind}) {
        auto it = std::partition_point(list->begin(), list->end(), [a](const Interval &i) { return i.to <= a; });
        for (; it != list->end() && it->from < b; ++it) {
            if (it->from > a)
                cuts.push_back(it->from);
            if (it->to < b)
                cuts.push_back(it->to);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    QList<Span> spans;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const qint64 at = cuts[i];
        State state = State::NotMonitored;
        if (covers(m_fault, at))
            state = State::Fault;
        else if (covers(m_warning, at))
            state = State::Warning;
        else if (covers(m_blind, at))
            state = State::Blind;
        else if (covers(m_monitored, at))
            state = State::Running;
        if (!spans.isEmpty() && spans.back().state == state)
            spans.back().to = cuts[i + 1];
        else
            spans.append({at, cuts[i + 1], state});
    }
    return spans;
}

QList<DowntimeReport::Fault> DowntimeReport::faults(qint64 from, qint64 to) const
{
    QList<Fault> list;
    for (const Fault &f : m_faults)
        if (f.from < to && (f.to > from || f.from >= from))
            list.append(f);
    return list;
}
