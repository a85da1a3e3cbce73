/*
 * Draws one bar per day of what the station did and answers tooltips for the same bars.
 * setReport() turns a report into rows, and painting and hovering read only those rows, so neither
 * goes back to the report. Both take their geometry from barRect(), which builds on barsArea(), so
 * the pixel under the pointer stands for the same time as the pixel painted there. A change to the
 * scale in paintEvent() needs its counterpart in toolTipAt().
 */
#include "app/DowntimeTimeline.h"

#include "records/DowntimeTable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr int labelWidth = 92;
constexpr int axisHeight = 18;
constexpr int rowHeight = 26;
// Smaller than rowHeight: the 8 pixels left over become 4 above and 4 below each bar.
constexpr int barHeight = 18;
constexpr int legendHeight = 26;
constexpr int rightMargin = 12;
// A fault of a few seconds is narrower than a pixel: the pointer finds it
// within this many pixels.
constexpr int hoverSlack = 3;

QString stateName(DowntimeReport::State state)
{
    // No default label, so a compiler can warn here when a state is added. NotMonitored leaves the
    // switch for the return below, which also covers a value outside the enum.
    switch (state) {
    case DowntimeReport::State::Running:
        return QCoreApplication::translate("DowntimeTimeline", "运行");
    case DowntimeReport::State::Fault:
        return QCoreApplication::translate("DowntimeTimeline", "故障");
    case DowntimeReport::State::Warning:
        return QCoreApplication::translate("DowntimeTimeline", "预警");
    case DowntimeReport::State::Blind:
        return QCoreApplication::translate("DowntimeTimeline", "无画面");
    case DowntimeReport::State::NotMonitored:
        break;
    }
    return QCoreApplication::translate("DowntimeTimeline", "未监视");
}

QString dayLabel(QDate day)
{
    // Monday comes first because QDate::dayOfWeek() counts from 1 for Monday to 7 for Sunday. The
    // macro only marks the texts for translation; they are looked up at each call below. The day
    // must be valid: an invalid one has weekday 0 and would index before the table.
    static const char *const weekdays[] = {
        QT_TRANSLATE_NOOP("DowntimeTimeline", "周一"), QT_TRANSLATE_NOOP("DowntimeTimeline", "周二"),
        QT_TRANSLATE_NOOP("DowntimeTimeline", "周三"), QT_TRANSLATE_NOOP("DowntimeTimeline", "周四"),
        QT_TRANSLATE_NOOP("DowntimeTimeline", "周五"), QT_TRANSLATE_NOOP("DowntimeTimeline", "周六"),
        QT_TRANSLATE_NOOP("DowntimeTimeline", "周日")};
    return day.toString(QStringLiteral("MM-dd "))
           + QCoreApplication::translate("DowntimeTimeline", weekdays[day.dayOfWeek() - 1]);
}

QString moment(qint64 secs, QDate day)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(secs);
    // The date is added when the moment is not on the row's own day. A fault ending exactly at the
    // next midnight therefore reads as 00:00:00 with the following day's date.
    return t.date() == day ? t.toString(QStringLiteral("HH:mm:ss")) : t.toString(QStringLiteral("MM-dd HH:mm:ss"));
}

} // namespace

DowntimeTimeline::DowntimeTimeline(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("downtimeTimeline"));
    setMouseTracking(true);
}

QColor DowntimeTimeline::colour(DowntimeReport::State state)
{
    switch (state) {
    case DowntimeReport::State::Running:
        return QColor(0x3c, 0xa5, 0x4a);
    case DowntimeReport::State::Fault:
        return QColor(0xd9, 0x30, 0x25);
    case DowntimeReport::State::Warning:
        return QColor(0xf2, 0xa1, 0x00);
    case DowntimeReport::State::Blind:
        return QColor(0x4a, 0x4a, 0x4a);
    case DowntimeReport::State::NotMonitored:
        break;
    }
    return QColor(0xdc, 0xdc, 0xdc);
}

void DowntimeTimeline::setReport(const DowntimeReport &report, QDate from, QDate to)
{
    // Each call replaces all rows. When from is later than to, no row is made and only the hours
    // and the legend are painted.
    m_rows.clear();
    m_warnings = report.hasWarnings();
    // Both ends are included: the 3rd to the 5th gives three rows.
    for (QDate d = from; d <= to; d = d.addDays(1)) {
        Row row;
        row.date = d;
        row.start = DowntimeReport::dayStart(d);
        row.end = DowntimeReport::dayStart(d.addDays(1));
        row.spans = report.timeline(d);
        row.faults = report.faults(row.start, row.end);
        m_rows.append(row);
    }
    // sizeHint() depends on the number of rows, so the layout has to ask again; update() alone
    // would repaint within the old height.
    updateGeometry();
    update();
}

QSize DowntimeTimeline::sizeHint() const
{
    // Room for at least a week, so short reports share one height: 18 + 7 * 26 + 26 = 226 pixels.
    // Ten days need 18 + 260 + 26 = 304.
    return {760, axisHeight + int(std::max<qsizetype>(m_rows.size(), 7)) * rowHeight + legendHeight};
}

QSize DowntimeTimeline::minimumSizeHint() const
{
    // Rows have a fixed height and do not shrink, so the minimum height is the full one; only the
    // width may give way.
    return {labelWidth + 240, sizeHint().height()};
}

QRect DowntimeTimeline::barsArea() const
{
    // The width stays at least 1 in a very narrow widget, as times are scaled by it. A widget 760
    // wide leaves 760 - 92 - 12 = 656 pixels.
    return QRect(labelWidth, axisHeight, std::max(1, width() - labelWidth - rightMargin), int(m_rows.size()) * rowHeight);
}

QRect DowntimeTimeline::barRect(int row) const
{
    const QRect area = barsArea();
    // Row 1, the second day, has its bar at 18 + 26 + 4 = 48 pixels from the top.
    return QRect(area.left(), area.top() + row * rowHeight + (rowHeight - barHeight) / 2, area.width(), barHeight);
}

void DowntimeTimeline::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRect area = barsArea();
    const QColor text = palette().color(QPalette::WindowText);

    // The hours along the top, every three hours, and faint lines down the bars.
    p.setPen(text);
    const QFontMetrics fm = fontMetrics();
    for (int h = 0; h <= 24; h += 3) {
        const int x = area.left() + area.width() * h / 24;
        const QString label = QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0'));
        const int w = fm.horizontalAdvance(label);
        // A label is centred on its hour but kept inside the widget. The last hour is 12 pixels
        // from the right edge, so a label 36 wide would start at width() - 30 and is moved to
        // width() - 36.
        const int left = std::clamp(x - w / 2, area.left() - w / 2, width() - w);
        p.drawText(QRect(left, 0, w, axisHeight - 2), Qt::AlignCenter, label);
    }

    for (int i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows[i];
        const QRect bar = barRect(i);
        p.setPen(text);
        p.drawText(QRect(0, bar.top() - 4, labelWidth - 8, barHeight + 8), Qt::AlignRight | Qt::AlignVCenter,
                   dayLabel(row.date));
        // At least one second, so that the divisions below cannot be by zero.
        const double length = double(std::max<qint64>(1, row.end - row.start));
        for (const DowntimeReport::Span &span : row.spans) {
            // Both ends of a span are rounded by the same formula, so spans that meet at one
            // second meet at one pixel, without a gap. In a 24-hour day on a 656 pixel bar, 06:00
            // is 21600 / 86400 * 656 = 164 pixels from the left.
            const int x0 = bar.left() + int(std::lround((span.from - row.start) / length * bar.width()));
            int x1 = bar.left() + int(std::lround((span.to - row.start) / length * bar.width()));
            // Every fault shows, however short.
            if (span.state == DowntimeReport::State::Fault)
                x1 = std::max(x1, x0 + 2);
            p.fillRect(QRect(x0, bar.top(), x1 - x0, bar.height()), colour(span.state));
        }
        p.setPen(palette().color(QPalette::Mid));
        // The frame comes after the spans, which would cover it. It is one pixel smaller because
        // drawRect() with a thin pen paints one pixel beyond the width and height.
        p.drawRect(bar.adjusted(0, 0, -1, -1));
    }

    QPen grid(palette().color(QPalette::Base));
    grid.setStyle(Qt::DotLine);
    p.setPen(grid);
    // Drawn after the bars so that the lines lie on the colours. Hours 0 and 24 are left out: the
    // frames already mark them.
    for (int h = 3; h < 24; h += 3) {
        const int x = area.left() + area.width() * h / 24;
        p.drawLine(x, area.top(), x, area.bottom());
    }

    // The legend under the bars.
    QList<DowntimeReport::State> states{DowntimeReport::State::Running, DowntimeReport::State::Fault};
    // Warning gets a place in the legend only when setReport() found that the report has warnings.
    if (m_warnings)
        states << DowntimeReport::State::Warning;
    states << DowntimeReport::State::Blind << DowntimeReport::State::NotMonitored;
    int x = area.left();
    const int y = area.bottom() + 8;
    for (const DowntimeReport::State state : states) {
        p.fillRect(QRect(x, y + 2, 12, 12), colour(state));
        p.setPen(text);
        const QString name = stateName(state);
        p.drawText(QRect(x + 16, y, fm.horizontalAdvance(name) + 4, 16), Qt::AlignLeft | Qt::AlignVCenter, name);
        // Moves on by the measured width of the name, so translated names of another length do not
        // run into the next square.
        x += 16 + fm.horizontalAdvance(name) + 18;
    }
}

QString DowntimeTimeline::toolTipAt(const QPoint &pos) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        const QRect bar = barRect(i);
        // The pointer must be on the bar's own height, as the gaps between rows have no tooltip,
        // but may be hoverSlack pixels past either end.
        if (pos.y() < bar.top() || pos.y() > bar.bottom() || pos.x() < bar.left() - hoverSlack
            || pos.x() > bar.right() + hoverSlack)
            continue;
        const Row &row = m_rows[i];
        const double perPixel = double(row.end - row.start) / std::max(1, bar.width());
        const qint64 at = row.start + qint64((pos.x() - bar.left()) * perPixel);
        // The slack in seconds. With 86400 seconds on 656 pixels a pixel is about 131.7 seconds,
        // so three pixels are 395.
        const qint64 slack = qint64(hoverSlack * perPixel);
        QStringList lines;
        for (const DowntimeReport::Fault &f : row.faults) {
            // Skips a fault only when it lies wholly outside the slack on either side. Several
            // short faults close together each add a line.
            if (at + slack < f.from || at - slack > f.to)
                continue;
            const QString length = DowntimeTable::duration(f.to - f.from);
            lines << (f.open ? tr("故障 %1 起，记录中没有解除（至 %2，%3）")
                                   .arg(moment(f.from, row.date), moment(f.to, row.date), length)
                             : tr("故障 %1 – %2（%3）").arg(moment(f.from, row.date), moment(f.to, row.date), length));
        }
        if (!lines.isEmpty())
            return lines.join(QLatin1Char('\n'));
        // Reached when no fault is near. Spans are half open, so a moment where two meet belongs
        // to the later one; a moment in no span stays not monitored.
        DowntimeReport::State state = DowntimeReport::State::NotMonitored;
        for (const DowntimeReport::Span &span : row.spans)
            if (span.from <= at && at < span.to)
                state = span.state;
        return QStringLiteral("%1 %2").arg(moment(at, row.date), stateName(state));
    }
    return {};
}

bool DowntimeTimeline::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString text = toolTipAt(help->pos());
        // An empty text hides a tooltip still showing from another place.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    // Everything else must reach QWidget, which dispatches painting, among others, from here.
    return QWidget::event(event);
}
