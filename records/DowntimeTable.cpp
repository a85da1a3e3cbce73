/*
 * Turns the figures of a downtime report for a range of dates into cells for people, an aligned
 * text table and CSV. The constructor takes the days, the total and three flags from the report,
 * and the other methods read just these members, so the order of calls does not matter. The flags
 * decide which optional columns exist. Titles and values are built by separate methods that test
 * the flags in the same order, so a column added to one of such a pair has to go to the same place
 * in the other.
 */
#include "records/DowntimeTable.h"

#include <cmath>

namespace {

const QString dash = QStringLiteral("—");

// Columns a terminal gives the text: East Asian wide characters take two.
int displayWidth(const QString &text)
{
    // Counts UTF-16 units: "日期" gives 4, as does "MTTR". A character beyond U+FFFF is two
    // surrogates of one column each, so it comes to two as well.
    int width = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3)
                          || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60)
                          || (u >= 0xFFE0 && u <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

// An absent value becomes an empty field, so that a reader of the CSV can tell undefined from 0.
// With no decimals it is rounded to the nearest integer, halves away from zero: 90.5 gives 91.
QByteArray optionalNumber(std::optional<double> value, int decimals)
{
    if (!value)
        return {};
    if (decimals == 0)
        return QByteArray::number(qint64(std::llround(*value)));
    return QByteArray::number(*value, 'f', decimals);
}

} // namespace

DowntimeTable::DowntimeTable(const DowntimeReport &report, QDate from, QDate to)
    : m_from(from)
    , m_to(to)
    , m_warnings(report.hasWarnings())
    , m_attentions(report.hasAttentions())
    , m_alarms(report.hasAlarms(from, to))
    , m_days(report.days(from, to))
    , m_total(report.figures(from, to))
{
}

QString DowntimeTable::duration(qint64 seconds)
{
    // Hours are not wrapped into days: 93784 seconds give 26:03:04.
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString DowntimeTable::duration(std::optional<double> seconds)
{
    // The qint64 argument picks the integer overload, so this does not call itself.
    return seconds ? duration(qint64(std::llround(*seconds))) : dash;
}

QString DowntimeTable::percent(std::optional<double> fraction)
{
    // Two decimals can hide a small loss: 0.99996 shows as 100.00%, while the CSV has 0.999960.
    return fraction ? QString::number(*fraction * 100.0, 'f', 2) + QLatin1Char('%') : dash;
}

QStringList DowntimeTable::headers() const
{
    QStringList h{tr("日期"), tr("监视时间"), tr("故障时间")};
    if (m_warnings)
        h << tr("预警时间");
    h << tr("无画面时间") << tr("故障次数") << tr("最长故障");
    if (m_attentions)
        h << tr("呼叫次数");
    h << tr("可用率") << tr("MTTR") << tr("MTBF");
    if (m_alarms)
        h << tr("MTTA") << tr("未确认报警");
    return h;
}

QStringList DowntimeTable::cells(const QString &label, const DowntimeReport::Figures &f) const
{
    QStringList c{label, duration(f.monitoredS), duration(f.faultS)};
    if (m_warnings)
        c << duration(f.warningS);
    // Without a fault there is no longest one, hence the dash and not 0:00:00.
    c << duration(f.blindS) << QString::number(f.faults) << (f.faults ? duration(f.longestFaultS) : dash);
    if (m_attentions)
        c << QString::number(f.attentions);
    c << percent(f.availability()) << duration(f.mttrS()) << duration(f.mtbfS());
    if (m_alarms)
        c << duration(f.mttaS()) << QString::number(f.unacknowledged);
    return c;
}

QList<QStringList> DowntimeTable::rows() const
{
    QList<QStringList> list;
    for (const DowntimeReport::Day &day : m_days)
        list << cells(day.date.toString(Qt::ISODate), day.figures);
    list << cells(tr("合计"), m_total);
    return list;
}

QString DowntimeTable::text() const
{
    QList<QStringList> lines{headers()};
    lines << rows();
    // Sized by the titles and indexed by the cells of each line, so no row may have more cells
    // than headers() has titles.
    QList<int> widths(lines.front().size(), 0);
    for (const QStringList &line : lines)
        for (qsizetype i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], displayWidth(line[i]));
    QString out;
    for (const QStringList &line : lines) {
        QString row;
        for (qsizetype i = 0; i < line.size(); ++i) {
            // Padded by display width, not by length: in a column 8 wide, "日期" takes 4 spaces and
            // "0:05:00" takes 1.
            const QString padding(widths[i] - displayWidth(line[i]), QLatin1Char(' '));
            // The date left, the figures right, as numbers line up.
            row += i == 0 ? line[i] + padding : QStringLiteral("  ") + padding + line[i];
        }
        out += row + QLatin1Char('\n');
    }
    return out;
}

QByteArray DowntimeTable::csvHeader() const
{
    QByteArray out = "date,monitored_s,fault_s,";
    if (m_warnings)
        out += "warning_s,";
    out += "blind_s,faults,longest_fault_s,";
    if (m_attentions)
        out += "attentions,";
    out += "availability,mttr_s,mtbf_s";
    // The optional keys at the end bring their own leading comma, so the header has no trailing
    // one without them.
    if (m_alarms)
        out += ",mtta_s,unacknowledged";
    return out;
}

QList<QByteArray> DowntimeTable::csvRows() const
{
    const auto row = [this](const QByteArray &label, const DowntimeReport::Figures &f) {
        QByteArrayList c{label, QByteArray::number(f.monitoredS), QByteArray::number(f.faultS)};
        if (m_warnings)
            c << QByteArray::number(f.warningS);
        c << QByteArray::number(f.blindS) << QByteArray::number(f.faults)
          << (f.faults ? QByteArray::number(f.longestFaultS) : QByteArray());
        if (m_attentions)
            c << QByteArray::number(f.attentions);
        c << optionalNumber(f.availability(), 6) << optionalNumber(f.mttrS(), 0) << optionalNumber(f.mtbfS(), 0);
        if (m_alarms)
            c << optionalNumber(f.mttaS(), 0) << QByteArray::number(f.unacknowledged);
        return c.join(',');
    };
    QList<QByteArray> rows;
    for (const DowntimeReport::Day &day : m_days)
        rows << row(day.date.toString(Qt::ISODate).toLatin1(), day.figures);
    // The total's label is the range, such as 2024-03-01/2024-03-31, and needs no quoting.
    rows << row((m_from.toString(Qt::ISODate) + QLatin1Char('/') + m_to.toString(Qt::ISODate)).toLatin1(), m_total);
    return rows;
}

QByteArray DowntimeTable::csv() const
{
    QByteArray out = csvHeader() + "\r\n";
    for (const QByteArray &row : csvRows())
        out += row + "\r\n";
    return out;
}

QByteArray DowntimeTable::csv(const QString &machine, bool withHeader) const
{
    QByteArray name = machine.toUtf8();
    // A spreadsheet would run a name starting with one of these as a formula.
    if (!name.isEmpty() && QByteArrayView("=+-@\t\r'").contains(name.front()))
        name.prepend('\'');
    // Quoting comes after the apostrophe, which so lands inside the quotes: =A,"B" becomes
    // "'=A,""B""".
    if (name.contains(',') || name.contains('"') || name.contains('\n') || name.contains('\r'))
        name = '"' + name.replace('"', "\"\"") + '"';
    QByteArray out;
    if (withHeader)
        out = "machine," + csvHeader() + "\r\n";
    for (const QByteArray &row : csvRows())
        out += name + ',' + row + "\r\n";
    return out;
}
