#pragma once

#include "monitor/MonitorEvent.h"
#include "jobs/WriterQueue.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

/// A picture of what the camera saw with every fault, warning and attention
/// call, kept beside the journal as evidence:
///   <journal folder>/pictures/YYYY-MM/YYYY-MM-DDThh-mm-ss+hhmm_<event>.jpg
/// take() names the picture at once; the JPEG is written on a thread of its
/// own (a temporary file, synced, then renamed into place), which also makes
/// a small copy for the dashboard and removes pictures that are too old or
/// too many. Only a few frames wait for a slow disk; one more is given up.
class FaultPictures : public QObject
{
    Q_OBJECT

public:
    static constexpr int quality = 85;
    /// The dashboard's copy is at most this wide and this large.
    static constexpr int dashboardWidth = 1280;
    static constexpr qsizetype dashboardBytes = 200 * 1024;
    /// At most this many pictures wait to be written; a slow disk does not
    /// make whole frames pile up in memory.
    static constexpr int queueLimit = 8;

    /// What became of a picture take() named.
    struct Outcome
    {
        bool written = false;
        /// Why not, for the user.
        QString error;
    };

    explicit FaultPictures(QObject *parent = nullptr);
    /// Waits at most exitWait() for the pictures not yet written, then gives
    /// up on them with a warning in the log.
    ~FaultPictures() override;

    /// Where the full frame of the moment comes from; an empty image: none.
    void setFrameSource(std::function<QImage()> source);
    /// The journal's folder, whether pictures are taken, and how long and
    /// how much of them are kept. A new folder or limits are pruned at once.
    void configure(const QString &journalFolder, bool enabled, int keepDays, int maxMb);

    /// Names and hands over a picture for the event (a fault, a warning, an
    /// attention call) and returns its name relative to the journal folder;
    /// empty when pictures are off or there is no frame. Never waits on the disk.
    /// A picture beyond queueLimit is named too, and given up on at once.
    QString take(const MonitorEvent &event);
    /// As take(event), with the frame given: for a station whose machines
    /// are watched through cameras of their own.
    QString take(const MonitorEvent &event, const QImage &frame);
    /// What becomes of a picture take() named, once it is written or given
    /// up on; asked once per name (an invalid future for any other name).
    std::shared_future<Outcome> outcome(const QString &name);
    /// Pictures handed over and neither written nor given up on yet.
    int queued() const;

    /// pictures/YYYY-MM/YYYY-MM-DDThh-mm-ss+hhmm_<event>.jpg, the local
    /// time with its offset from UTC, so that the hour repeated when the
    /// clocks go back names other pictures; "-2", "-3" after the time for
    /// the second and third picture of the same second. The month folder
    /// goes by the local time.
    static QString nameFor(const QDateTime &time, MonitorEvent::Kind kind, int number = 1);

    /// Removes from <journalFolder>/pictures the pictures older than
    /// keepDays before now (by the time in the name), then the oldest until
    /// the rest take at most maxBytes, and the month folders left empty.
    /// Only the program's own pictures count and go: names as nameFor()
    /// makes them (with or without the offset, which older versions left
    /// out) in YYYY-MM folders directly under pictures/. Whatever else lies
    /// there stays, and no symbolic link is followed or removed. Returns the
    /// names removed, relative to the folder.
    static QStringList prune(const QString &journalFolder, int keepDays, qint64 maxBytes, const QDateTime &now);

    /// The frame as the dashboard shows it: at most dashboardWidth wide and
    /// dashboardBytes large, a lower quality and then a smaller size until
    /// it fits.
    static QByteArray dashboardCopy(const QImage &frame);

    /// Waits until every picture handed over is written or given up on;
    /// false when that took longer than timeout.
    bool waitForWritten(std::chrono::milliseconds timeout) const;
    void setExitWait(std::chrono::milliseconds wait) { m_exitWait = wait; }
    std::chrono::milliseconds exitWait() const { return m_exitWait; }

Q_SIGNALS:
    /// A picture is on the disk; dashboard: its copy for the dashboard.
    void saved(const QString &name, const QByteArray &dashboard);
    /// Pictures cannot be written: a message for the user, once until one
    /// is written again or the folder changes.
    void failed(const QString &message);

private:
    struct Writer;
    struct Pending;

    void push(std::shared_ptr<Pending> pending, QImage frame);
    void giveUp(const QString &name, const QString &error);

    std::function<QImage()> m_frameSource;
    QString m_folder;
    bool m_enabled = true;
    int m_keepDays = 90;
    int m_maxMb = 500;
    bool m_configured = false;
    // Names handed out in the latest second, which the disk may not hold yet.
    qint64 m_second = -1;
    QSet<QString> m_secondNames;
    // Outcomes not yet asked for; those long known are let go at the next take().
    QHash<QString, std::shared_future<Outcome>> m_outcomes;
    // Shared with the pictures handed over, which count themselves.
    std::shared_ptr<std::atomic<int>> m_queued = std::make_shared<std::atomic<int>>(0);
    bool m_fullTold = false;
    std::chrono::milliseconds m_exitWait{3000};
    std::shared_ptr<Writer> m_writer;
    WriterQueue m_queue;
};
