#include "publishing/Outbox.h"

#include "jobs/SyncedFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcOutbox, "lampwatch.outbox")

namespace {

const QString seqName = QStringLiteral("seq");
const QString batchSuffix = QStringLiteral(".batch");
// The counter's line: 20 digits, a space, the digits' CRC-16 in 4 hex digits.
constexpr qsizetype counterDigits = 20;
constexpr qsizetype counterSize = counterDigits + 1 + 4 + 1;
// Put over the counter's first digit (always 0) when it could not be kept up
// to date: the next start jumps past the numbers given out meanwhile.
constexpr char lostMark = 'L';

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray counterLine(qint64 last)
{
    const QByteArray digits = QByteArray::number(last).rightJustified(counterDigits, '0');
    return digits + ' ' + QByteArray::number(qChecksum(digits), 16).rightJustified(4, '0') + '\n';
}

// A count from 0 to the ceiling, digits only.
bool countOf(QByteArrayView digits, qint64 *value)
{
    if (digits.isEmpty() || digits.size() > counterDigits
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    bool ok = false;
    const qint64 v = digits.toLongLong(&ok);
    if (!ok || v < 0 || v > Outbox::seqCeiling)
        return false;
    *value = v;
    return true;
}

// The counter's text as written now, or as earlier versions wrote it (the
// bare number and a newline, put in place by a rename). A counter that
// cannot be trusted may still say how far the numbers had got: `floor`.
bool readCounter(const QByteArray &text, qint64 *last, qint64 *floor)
{
    *floor = 0;
    if (text.size() == counterSize && text.endsWith('\n') && text.at(counterDigits) == ' ') {
        const QByteArrayView digits = QByteArrayView(text).first(counterDigits);
        bool ok = false;
        const uint sum = text.mid(counterDigits + 1, 4).toUInt(&ok, 16);
        if (ok && sum == qChecksum(digits) && countOf(digits, last))
            return true;
    } else if (text.endsWith('\n') && countOf(QByteArrayView(text).chopped(1), last)) {
        return true;
    }
    // Marked as behind (see writeCounter) or torn: torn over a smaller
    // number, the digits are at least that number.
    if (text.size() >= counterDigits) {
        QByteArrayView digits = QByteArrayView(text).first(counterDigits);
        if (digits.startsWith(lostMark))
            digits = digits.sliced(1);
        countOf(digits, floor);
    }
    return false;
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.constData() + done, size_t(data.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

Outbox::Outbox(QString folder, int limit)
    : m_folder(std::move(folder))
    , m_limit(limit)
{
}

Outbox::~Outbox()
{
    if (m_counterFd >= 0)
        ::close(m_counterFd);
}

bool Outbox::open(QString *error)
{
    QDir dir(m_folder);
    if (!dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("cannot make %1").arg(m_folder);
        return false;
    }
    // A half-written file never got its name: whatever it held was not yet
    // counted as added.
    for (const QString &name : dir.entryList({QStringLiteral("*.tmp")}, QDir::Files))
        dir.remove(name);
    QStringList troubles;
    const QFileInfo counterFile(dir.filePath(seqName));
    const bool counterExisted = counterFile.exists() || counterFile.isSymLink();
    qint64 last = 0;
    qint64 floor = 0;
    QString counterError;
    const bool counterRead = openCounter(&last, &floor, &counterError);
    if (!counterError.isEmpty())
        troubles << counterError;

    // The highest number seen in the batches, also of a line cut short.
    qint64 highest = 0;
    const QStringList batches = dir.entryList({QLatin1Char('*') + batchSuffix}, QDir::Files, QDir::Name);
    int unreadable = 0;
    for (const QString &name : batches) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            ++unreadable;
            continue;
        }
        const qint64 first = name.chopped(batchSuffix.size()).toLongLong();
        File kept{file.fileName(), 0};
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            const qsizetype a = line.indexOf('\t');
            qint64 seq = 0;
            if (a < 0 || !countOf(QByteArrayView(line).first(a), &seq) || seq == 0)
                continue;
            highest = std::max(highest, seq);
            // The last piece has no newline: a write cut short, not an event.
            const qsizetype b = line.indexOf('\t', a + 1);
            if (i == lines.size() - 1 || b < 0)
                continue;
            m_entries.push_back({seq, line.mid(a + 1, b - a - 1), line.mid(b + 1)});
            m_fileOf[seq] = first;
            ++kept.waiting;
        }
        if (kept.waiting == 0)
            file.remove();
        else
            m_files[first] = kept;
    }
    if (counterRead) {
        m_nextSeq = std::max(last, highest) + 1;
    } else if (!counterExisted && highest == 0) {
        m_nextSeq = 1; // a new folder
    } else {
        // Which numbers went out without reaching the disk is not known:
        // past all of them, so that none comes twice.
        m_nextSeq = std::max(floor, highest) + seqJump + 1;
        qCWarning(lcOutbox, "%s: the counter was lost or could not be kept up to date; numbering goes on from %lld",
                  qUtf8Printable(m_folder), static_cast<long long>(m_nextSeq));
    }
    if (m_counterFd >= 0 && !(writeCounter(m_nextSeq - 1, &counterError) && syncFolder(&counterError)))
        troubles << counterError;

    std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) { return a.seq < b.seq; });
    while (int(m_entries.size()) > m_limit) {
        forget(m_entries.front().seq);
        m_entries.pop_front();
        ++m_dropped;
    }
    if (!m_entries.empty())
        qCInfo(lcOutbox, "%s: %d events of an earlier run wait for the broker", qUtf8Printable(m_folder), size());
    if (unreadable > 0)
        troubles << QStringLiteral("%1 files in %2 cannot be read").arg(unreadable).arg(m_folder);
    if (!troubles.isEmpty()) {
        *error = troubles.join(QStringLiteral("; "));
        return false;
    }
    return true;
}

bool Outbox::openCounter(qint64 *last, qint64 *floor, QString *error)
{
    const QString path = QDir(m_folder).filePath(seqName);
    m_counterFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_counterFd < 0) {
        *error = QStringLiteral("%1: %2").arg(path, errnoText());
        return false;
    }
    QByteArray text(counterSize + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(m_counterFd, text.data() + got, size_t(text.size() - got), off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    text.truncate(got);
    return readCounter(text, last, floor);
}

bool Outbox::writeCounter(qint64 last, QString *error)
{
    const QString path = QDir(m_folder).filePath(seqName);
    if (m_counterFd < 0) {
        // Put right since (a folder in its place taken away, say)?
        m_counterFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_counterFd < 0) {
            *error = QStringLiteral("%1: %2").arg(path, errnoText());
            return false;
        }
    }
    // In place: the blocks are there already, so a full disk takes it too.
    if (writeAll(m_counterFd, counterLine(last)) && ::ftruncate(m_counterFd, counterSize) == 0
        && ::fdatasync(m_counterFd) == 0)
        return true;
    *error = QStringLiteral("%1: %2").arg(path, errnoText());
    // The counter on disk is behind the numbers given out now: marked so,
    // in one byte over blocks that are there, the next start jumps past them.
    const char mark = lostMark;
    if (::pwrite(m_counterFd, &mark, 1, 0) != 1 || ::fdatasync(m_counterFd) != 0)
        qCWarning(lcOutbox, "%s: the counter can be neither written nor marked (%s): numbers given out now may "
                            "come again after a restart",
                  qUtf8Printable(path), qUtf8Printable(errnoText()));
    return false;
}

bool Outbox::writeSynced(const QString &path, const QByteArray &data, QString *error) const
{
    if (const int problem = SyncedFiles::replaceFile(path, data, 0600)) {
        *error = SyncedFiles::errorText(problem);
        return false;
    }
    return true;
}

bool Outbox::syncFolder(QString *error) const
{
    const int problem = SyncedFiles::syncFolder(m_folder);
    if (problem != 0)
        *error = SyncedFiles::errorText(problem);
    return problem == 0;
}

bool Outbox::add(const std::vector<std::pair<QByteArray, std::function<QByteArray(qint64)>>> &events,
                 QString *error)
{
    if (events.empty())
        return true;
    const qint64 first = m_nextSeq;
    QByteArray text;
    for (const auto &[topic, payloadFor] : events) {
        const qint64 seq = m_nextSeq++;
        Entry entry{seq, topic, payloadFor(seq)};
        text += QByteArray::number(seq) + '\t' + entry.topic + '\t' + entry.payload + '\n';
        m_entries.push_back(std::move(entry));
        m_fileOf[seq] = first;
    }
    const QDir dir(m_folder);
    const QString path = dir.filePath(QStringLiteral("%1").arg(first, 16, 10, QLatin1Char('0')) + batchSuffix);
    m_files[first] = File{path, int(events.size())};
    // The number first: a batch on disk whose number was lost would be
    // numbered again after a restart. The batch is tried also when the
    // number was not kept: its events then still come back after a restart.
    QString batchError;
    const bool counted = writeCounter(m_nextSeq - 1, error);
    const bool stored = writeSynced(path, text, &batchError) && syncFolder(&batchError);
    if (counted && !stored)
        *error = QStringLiteral("%1: %2").arg(path, batchError);
    while (int(m_entries.size()) > m_limit) {
        forget(m_entries.front().seq);
        m_entries.pop_front();
        ++m_dropped;
    }
    return counted && stored;
}

void Outbox::forget(qint64 seq)
{
    const auto at = m_fileOf.find(seq);
    if (at == m_fileOf.end())
        return;
    const auto file = m_files.find(at->second);
    m_fileOf.erase(at);
    if (file != m_files.end() && --file->second.waiting <= 0) {
        // A file that comes back after a power cut is sent again: the
        // dashboard tells the repeat by its seq, so no sync is needed here.
        ::unlink(QFile::encodeName(file->second.path).constData());
        m_files.erase(file);
    }
}

void Outbox::remove(qint64 seq)
{
    const auto at = std::find_if(m_entries.begin(), m_entries.end(), [seq](const Entry &e) { return e.seq == seq; });
    if (at == m_entries.end())
        return;
    forget(seq);
    m_entries.erase(at);
}

int Outbox::clear()
{
    const int count = size();
    for (const auto &[first, file] : m_files)
        ::unlink(QFile::encodeName(file.path).constData());
    QDir dir(m_folder);
    for (const QString &name : dir.entryList({QLatin1Char('*') + batchSuffix}, QDir::Files))
        dir.remove(name);
    m_entries.clear();
    m_fileOf.clear();
    m_files.clear();
    return count;
}

qint64 Outbox::takeDropped()
{
    return std::exchange(m_dropped, 0);
}
