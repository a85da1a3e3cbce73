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
///
/// A station that watches several machines writes the machine layout
/// (setMachineLayout()): `event` holds the bare keyword, `lamps` the lamps'
/// states, `machine` the machine's name and `detail` a JSON object for what
/// has no column (empty when there is nothing). There a `picture_failed` row
/// carries its reason in `detail`, as {"reason":"..."}, and leaves every
/// count empty.
///
/// Every row goes to the newest file of its month, in that file's layout:
/// a file keeps the columns of its header. When the machine layout is wanted
/// and the month's newest file has an older header, the month goes on in a
/// file of its own, YYYY-MM.2.csv (then YYYY-MM.3.csv, ...). A row that names
/// no machine (or a file without the column) is the first machine's.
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

    /// The columns a file has, by its header.
    enum class Layout {
        Counts,   // up to green_reference: the files before the picture column
        Pictures, // up to picture: a station that watches one machine
        Machines, // picture, lamps, machine, detail: a station that watches several
    };

    /// Off (the default): rows go out as they always have. On: a month's
    /// rows go on in the machine layout, in a file of its own from the first
    /// row on if the month's newest file has an older header.
    void setMachineLayout(bool on) { m_machineLayout = on; }
    bool machineLayout() const { return m_machineLayout; }

    /// The month's first file (YYYY-MM.csv); a month that changed its
    /// layout goes on in later files (fileName()).
    QString filePath(const QDateTime &time) const;
    /// "2024-06.csv" for a month's first file, "2024-06.2.csv" for its
    /// second, and so on.
    static QString fileName(const QString &month, int part = 1);
    /// Which of its month's files a journal file's name stands for: 1 for
    /// "2024-06.csv", 2 for "2024-06.2.csv", ...; the month ("2024-06") in
    /// *month. 0 for a name that is not a journal file's.
    static int partOf(const QString &fileName, QString *month = nullptr);

    /// The first line of a new file in this layout.
    static QByteArray header(Layout layout);
    /// The layout of a file holding these bytes: its whole first line (line
    /// break included) as the header of Counts or Machines says so,
    /// otherwise Pictures.
    static Layout layoutOf(const QByteArray &content);
    /// One record in a layout (without its line break).
    static QByteArray line(const MonitorEvent &event, Layout layout);
    /// The `picture_failed` record in a layout.
    static QByteArray pictureFailedLine(const MonitorEvent &event, const QString &reason, Layout layout);

    /// The first line of every new file without the machine layout.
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
    /// header cut short (completed as the header of `wanted` where it can
    /// be, or else of the machine layout), or the quote,
    /// the missing fields and the line break of a record cut short. Empty
    /// when the file ends with a whole record.
    static QByteArray repairFor(const QByteArray &content, Layout wanted = Layout::Pictures);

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

    static QList<QByteArray> values(const MonitorEvent &event, Layout layout);
    static QList<QByteArray> pictureFailedValues(const MonitorEvent &event, const QString &reason, Layout layout);

    QString m_folder;
    bool m_machineLayout = false;
    QPointer<FaultPictures> m_pictures;
    std::chrono::milliseconds m_pictureWait{5000};
    std::chrono::milliseconds m_exitWait{3000};
    std::shared_ptr<Writer> m_writer;
    WriterQueue m_queue;
};
