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
/// Every event gets the next number of the station (`seq`), which only grows
/// and never comes twice. The highest number given out is kept in the folder
/// (`seq`, one fixed-width line with a checksum), overwritten in place and
/// synced before the events of a batch are written: an overwrite needs no new
/// blocks, so the numbers are kept also on a full disk. Events are written in
/// batches: one file per batch, synced before the batch counts as added; a
/// file goes when every event in it is acknowledged or dropped. At most
/// `limit` events are kept, the oldest go first.
///
/// A counter that cannot be read (missing beside batches, garbage, torn, out
/// of range, not a file) or that a run could not keep up to date (it marks
/// it so) is rebuilt above every number still in the folder or in what is
/// left of it, and `seqJump` further: past any number a run that could not
/// keep its counter may have given out.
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
    /// How far the numbering jumps when the counter was lost.
    static constexpr qint64 seqJump = qint64(1) << 32;
    /// The highest counter taken as a number (far above any real count, far
    /// below where adding to it could overflow).
    static constexpr qint64 seqCeiling = qint64(1) << 62;

    explicit Outbox(QString folder, int limit);
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    /// Reads what an earlier run left behind and readies the counter. False
    /// with the reason when the folder or the counter cannot be made, read
    /// or written; adding then still works in memory.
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
    /// The number the next event gets.
    qint64 nextSeq() const { return m_nextSeq; }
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
    /// Opens (or makes) the counter file and reads it; false when it holds
    /// no number to trust, with how far the numbers had got if it says.
    bool openCounter(qint64 *last, qint64 *floor, QString *error);
    bool writeCounter(qint64 last, QString *error);
    bool writeSynced(const QString &path, const QByteArray &data, QString *error) const;
    bool syncFolder(QString *error) const;

    QString m_folder;
    int m_limit;
    int m_counterFd = -1;
    qint64 m_nextSeq = 1;
    qint64 m_dropped = 0;
    std::deque<Entry> m_entries;
    std::map<qint64, qint64> m_fileOf;  // seq -> first seq of its file
    std::map<qint64, File> m_files;     // first seq -> file
};
