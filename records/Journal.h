#pragma once

#include "monitor/MonitorEvent.h"
#include "jobs/WriterQueue.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

class FaultPictures;

/// The fault journal: every monitoring event appended as one CSV line to a
/// file per month (YYYY-MM.csv, by the event's own local time) in a folder.
/// Lines are written on a thread of the journal's own, one at a time and in
/// the order recorded, each flushed and synced to the disk, so that a crash
/// or a power cut loses at most the line being written and a disk that does
/// not answer holds nobody else up.
///
/// A row names its event's picture only once the picture is on the disk.
/// One that could not be written, or not within pictureWait(), leaves the
/// row's picture column empty and is told in a `picture_failed` row right
/// after it: the picture's name in the picture column, the reason in the
/// `red` column, the other counts empty.
class Journal : public QObject
{
    Q_OBJECT

public:
    /// An empty folder means defaultFolder().
    explicit Journal(const QString &folder = {}, QObject *parent = nullptr);
    /// Waits at most exitWait() for the lines not yet written, then gives up
    /// on them with a warning in the log that names each one.
    ~Journal() override;

    /// $XDG_DATA_HOME/lampwatch/journal (the platform's data folder elsewhere).
    static QString defaultFolder();

    /// Moves the journal for the events recorded from now on; an empty folder
    /// means defaultFolder(). A failure already reported is reported again
    /// for the new folder.
    void setFolder(const QString &folder);
    QString folder() const { return m_folder; }

    /// The month's file an event at this time goes to.
    QString filePath(const QDateTime &time) const;

    /// The first line of every new file.
    static QByteArray header();
    /// The first line of the files written before the picture column: the
    /// header without its last column. Such a file keeps being appended to
    /// in its seven columns.
    static QByteArray oldHeader();
    /// Whether a file holding these bytes begins with the whole oldHeader().
    static bool hasOldHeader(const QByteArray &content);
    /// One record (without its line break), RFC 4180 quoting; the last
    /// field is the event's picture, relative to the folder.
    static QByteArray line(const MonitorEvent &event);
    /// The record as a file with oldHeader() takes it: without the picture.
    static QByteArray oldLine(const MonitorEvent &event);
    /// The `picture_failed` record following the event's own, which says
    /// why the event's picture is not on the disk.
    static QByteArray pictureFailedLine(const MonitorEvent &event, const QString &reason);
    /// As a file with oldHeader() takes it: without the picture's name.
    static QByteArray oldPictureFailedLine(const MonitorEvent &event, const QString &reason);
    /// ISO 8601 local time with its offset, e.g. 2024-06-11T14:03:07+08:00.
    static QString timeText(const QDateTime &time);

    /// What has to be appended to a file holding these bytes so that the
    /// next record starts a row of its own in any CSV reader: the end of a
    /// header cut short, or the quote, the missing fields and the line break
    /// of a record cut short. Empty when the file ends with a whole record.
    static QByteArray repairFor(const QByteArray &content);

    /// Lines recorded but not yet written (or given up on).
    int unwritten() const;
    /// Waits until every line recorded so far is written or given up on;
    /// false when that took longer than timeout.
    bool waitForWritten(std::chrono::milliseconds timeout) const;

    /// Where the pictures named by the events are written; without it a
    /// picture an event names is taken to be on the disk.
    void setPictures(FaultPictures *pictures);
    /// How long, from its recording, a row waits on the journal's thread for
    /// the picture it names to be written; 5 s unless set.
    void setPictureWait(std::chrono::milliseconds wait) { m_pictureWait = wait; }
    std::chrono::milliseconds pictureWait() const { return m_pictureWait; }

    /// How long the end of the journal waits for a slow disk; 3 s unless set.
    void setExitWait(std::chrono::milliseconds wait) { m_exitWait = wait; }
    std::chrono::milliseconds exitWait() const { return m_exitWait; }

public Q_SLOTS:
    /// Hands the event to the writer and returns at once.
    void record(const MonitorEvent &event);

Q_SIGNALS:
    /// The journal cannot be written: a message for the user, delivered in
    /// the thread the journal lives in. Emitted once until a line is written
    /// again or the folder changes.
    void failed(const QString &message);
    /// An event's row (and its picture_failed row, if any) is on the disk;
    /// delivered in the thread the journal lives in.
    void written();

private:
    struct Writer;

    static QList<QByteArray> values(const MonitorEvent &event);
    static QList<QByteArray> pictureFailedValues(const MonitorEvent &event, const QString &reason);

    QString m_folder;
    QPointer<FaultPictures> m_pictures;
    std::chrono::milliseconds m_pictureWait{5000};
    std::chrono::milliseconds m_exitWait{3000};
    std::shared_ptr<Writer> m_writer;
    WriterQueue m_queue;
};
