#pragma once

#include "MonitorEvent.h"

#include <QObject>
#include <QString>

/// The fault journal: every monitoring event appended as one CSV line to a
/// file per month (YYYY-MM.csv, by the event's own local time) in a folder.
/// Each line is written, flushed and synced to the disk before record()
/// returns, so a crash or a power cut loses at most the line being written.
class Journal : public QObject
{
    Q_OBJECT

public:
    /// An empty folder means defaultFolder().
    explicit Journal(const QString &folder = {}, QObject *parent = nullptr);

    /// $XDG_DATA_HOME/lampwatch/journal (the platform's data folder elsewhere).
    static QString defaultFolder();

    /// Moves the journal; an empty folder means defaultFolder(). A failure
    /// already reported is reported again for the new folder.
    void setFolder(const QString &folder);
    QString folder() const { return m_folder; }

    /// The month's file an event at this time goes to.
    QString filePath(const QDateTime &time) const;

    /// The first line of every file.
    static QByteArray header();
    /// One record (without its line break), RFC 4180 quoting.
    static QByteArray line(const MonitorEvent &event);
    /// ISO 8601 local time with its offset, e.g. 2024-06-11T14:03:07+08:00.
    static QString timeText(const QDateTime &time);

public Q_SLOTS:
    /// Appends the event; false when it could not be written (reported
    /// through failed() the first time in a row).
    bool record(const MonitorEvent &event);

Q_SIGNALS:
    /// The journal cannot be written: a message for the user. Emitted once
    /// until a line is written again or the folder changes.
    void failed(const QString &message);

private:
    bool append(const MonitorEvent &event, QString *error);

    QString m_folder;
    bool m_failing = false;
};
