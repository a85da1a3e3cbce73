#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <vector>

/// The events a station has raised and the broker has not yet acknowledged,
/// kept in a folder so that they outlive the program and a power cut.
///
/// Every event gets the next number of the station (`seq`), which grows by
/// one per event and is kept in the folder as well. Events are written in
/// batches: one file per batch, synced together with the number before the
/// batch counts as added; a file goes when every event in it is acknowledged
/// or dropped. At most `limit` events are kept, the oldest go first.
///
/// Not thread-safe: one thread (the publisher's network thread) uses it.
class Outbox
{
public:
    struct Entry
    {
        qint64 seq = 0;
        QByteArray topic;
        QByteArray payload;
    };

    explicit Outbox(QString folder, int limit);

    /// Reads what an earlier run left behind. False with the reason when the
    /// folder cannot be made or read; adding then still works in memory.
    bool open(QString *error);

    /// Numbers and stores a batch: `payloadFor(seq)` gives each event's text.
    /// Returns false with the reason when the disk refused (the events are
    /// kept in memory and still sent).
    bool add(const std::vector<std::pair<QByteArray, std::function<QByteArray(qint64)>>> &events, QString *error);

    /// The broker has the event: forgets it.
    void remove(qint64 seq);
    /// Removes every waiting event; returns how many there were.
    int clear();

    const std::deque<Entry> &entries() const { return m_entries; }
    int size() const { return int(m_entries.size()); }
    /// Events dropped because more than `limit` waited, since the last call.
    qint64 takeDropped();
    QString folder() const { return m_folder; }

private:
    struct File
    {
        QString path;
        int waiting = 0;
    };
    void forget(qint64 seq);
    bool writeSynced(const QString &path, const QByteArray &data, QString *error) const;
    bool syncFolder(QString *error) const;

    QString m_folder;
    int m_limit;
    qint64 m_nextSeq = 1;
    qint64 m_dropped = 0;
    std::deque<Entry> m_entries;
    std::map<qint64, qint64> m_fileOf;  // seq -> first seq of its file
    std::map<qint64, File> m_files;     // first seq -> file
};
