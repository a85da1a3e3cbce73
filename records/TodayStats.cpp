/*
 * Reads the journal folder on a pool thread and emits the current day's downtime figures as
 * compact JSON. Changed settings, the midnight timer and the settle timer started by a written row
 * all lead to refresh(), which does nothing while disabled. One read runs at a time; requests made
 * meanwhile collapse into m_again and one further read. The job gets copies of the settings, so
 * the members stay with the object's own thread.
 */
#include "records/TodayStats.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

Q_LOGGING_CATEGORY(lcStats, "lampwatch.stats")

namespace {

// A missing value becomes JSON null. The scale sets the decimals kept: 0.99987654 at 1e6 gives
// 0.999877, and 1 gives whole numbers.
QJsonValue rounded(std::optional<double> value, double scale)
{
    return value ? QJsonValue(std::round(*value * scale) / scale) : QJsonValue(QJsonValue::Null);
}

} // namespace

TodayStats::TodayStats(QObject *parent)
    : QObject(parent)
{
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleMs);
    connect(m_settle, &QTimer::timeout, this, &TodayStats::refresh);
    m_midnight = new QTimer(this);
    m_midnight->setSingleShot(true);
    // Single shot and armed anew each time, since days differ in length when the clocks change.
    connect(m_midnight, &QTimer::timeout, this, [this] {
        refresh();
        armMidnight();
    });
    connect(&m_reading, &QFutureWatcher<QByteArray>::finished, this, [this] {
        const QByteArray json = m_reading.result();
        if (!json.isEmpty())
            Q_EMIT updated(json);
        // The flag is cleared before the new read, so that requests during that one count again.
        if (std::exchange(m_again, false))
            refresh();
    });
}

TodayStats::~TodayStats()
{
    // A read still running uses only its copies and may finish later; its result must no longer
    // reach this object.
    m_reading.disconnect(this);
}

void TodayStats::setFolder(const QString &folder)
{
    if (folder == m_folder)
        return;
    m_folder = folder;
    if (m_enabled)
        refresh();
}

void TodayStats::setMachine(const QString &name, bool isFirstMachine)
{
    if (name == m_machine && isFirstMachine == m_firstMachine)
        return;
    m_machine = name;
    m_firstMachine = isFirstMachine;
    if (m_enabled)
        refresh();
}

void TodayStats::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (!enabled) {
        m_settle->stop();
        m_midnight->stop();
        return;
    }
    armMidnight();
    refresh();
}

void TodayStats::armMidnight()
{
    const QDateTime now = QDateTime::currentDateTime();
    // At 23:59:59.800 this is 200 ms, so the timer runs 700 ms.
    const qint64 ms = now.msecsTo(now.date().addDays(1).startOfDay());
    // A little past midnight, so that the new day is the one read.
    m_midnight->start(int(std::clamp<qint64>(ms + 500, 500, 26 * 3600 * 1000)));
}

void TodayStats::noteWritten()
{
    // A running timer is not restarted, or steady rows could put the refresh off forever.
    if (m_enabled && !m_settle->isActive())
        m_settle->start();
}

void TodayStats::noteState(StationState state)
{
    // Takes effect at the next refresh; none is started here.
    m_monitoring = state != StationState::Stopped;
}

void TodayStats::refresh()
{
    if (!m_enabled)
        return;
    if (m_reading.isRunning()) {
        m_again = true;
        return;
    }
    const QString folder = m_folder;
    const QString machine = m_machine;
    const bool first = m_firstMachine;
    // Taken once, so that a read running past midnight still reports the day it began in.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime until = m_monitoring ? now : QDateTime();
    m_reading.setFuture(QtConcurrent::run([folder, machine, first, now, until] {
        DowntimeReport report;
        QString error;
        // No journal yet is a day without monitoring; the journal itself
        // reports a folder it cannot write.
        if (!report.readFolder(folder, until, &error))
            qCDebug(lcStats, "%s", qUtf8Printable(error));
        if (!machine.isEmpty())
            report = report.forMachine(machine, first);
        return json(now.date(), report.figures(now.date()), report.hasWarnings());
    }));
}

QByteArray TodayStats::json(QDate day, const DowntimeReport::Figures &f, bool warnings)
{
    QJsonObject o{
        {QStringLiteral("date"), day.toString(Qt::ISODate)},
        {QStringLiteral("monitored_s"), f.monitoredS},
        {QStringLiteral("fault_s"), f.faultS},
        {QStringLiteral("blind_s"), f.blindS},
        {QStringLiteral("faults"), f.faults},
        {QStringLiteral("longest_fault_s"), f.faults ? QJsonValue(f.longestFaultS) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("availability"), rounded(f.availability(), 1e6)},
        {QStringLiteral("mttr_s"), rounded(f.mttrS(), 1)},
        {QStringLiteral("mtbf_s"), rounded(f.mtbfS(), 1)},
    };
    if (warnings)
        o.insert(QStringLiteral("warning_s"), f.warningS);
    // Without alarms both keys are left out rather than null.
    if (f.alarms > 0) {
        o.insert(QStringLiteral("mtta_s"), rounded(f.mttaS(), 1));
        o.insert(QStringLiteral("unacknowledged"), f.unacknowledged);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
