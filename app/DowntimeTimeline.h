#pragma once

#include "records/DowntimeReport.h"

#include <QDate>
#include <QList>
#include <QWidget>

/// A bar per day from 00:00 to 24:00, coloured by what the station did:
/// running green, fault red, warning amber, camera blind dark grey, not
/// monitored light grey. Hovering over a fault shows its times.
class DowntimeTimeline : public QWidget
{
    Q_OBJECT

public:
    explicit DowntimeTimeline(QWidget *parent = nullptr);

    /// Shows the days from `from` to `to` of the report.
    void setReport(const DowntimeReport &report, QDate from, QDate to);

    /// The colour of a state on the bars and in the legend.
    static QColor colour(DowntimeReport::State state);
    /// What the tooltip says at a point; empty over no bar.
    QString toolTipAt(const QPoint &pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Row
    {
        QDate date;
        qint64 start = 0; // local midnight, seconds since the epoch
        qint64 end = 0;   // the next midnight (23 or 25 hours on a clock change)
        QList<DowntimeReport::Span> spans;
        QList<DowntimeReport::Fault> faults;
    };

    QRect barsArea() const;
    QRect barRect(int row) const;

    QList<Row> m_rows;
    bool m_warnings = false;
};
