#include "publishing/Outbox.h"

#include <QDir>
#include <QFile>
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

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

Outbox::Outbox(QString folder, int limit)
    : m_folder(std::move(folder))
    , m_limit(limit)
{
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
    QFile seqFile(dir.filePath(seqName));
    if (seqFile.open(QIODevice::ReadOnly))
        m_nextSeq = std::max<qint64>(1, seqFile.readAll().trimmed().toLongLong() + 1);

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
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype a = line.indexOf('\t');
            const qsizetype b = a < 0 ? -1 : line.indexOf('\t', a + 1);
            if (b < 0)
                continue;
            bool ok = false;
            const qint64 seq = line.left(a).toLongLong(&ok);
            if (!ok || seq <= 0)
                continue;
            m_entries.push_back({seq, line.mid(a + 1, b - a - 1), line.mid(b + 1)});
            m_fileOf[seq] = first;
            ++kept.waiting;
            m_nextSeq = std::max(m_nextSeq, seq + 1);
        }
        if (kept.waiting == 0)
            file.remove();
        else
            m_files[first] = kept;
    }
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) { return a.seq < b.seq; });
    while (int(m_entries.size()) > m_limit) {
        forget(m_entries.front().seq);
        m_entries.pop_front();
        ++m_dropped;
    }
    if (!m_entries.empty())
        qCInfo(lcOutbox, "%s: %d events of an earlier run wait for the broker", qUtf8Printable(m_folder), size());
    if (unreadable > 0) {
        *error = QStringLiteral("%1 files in %2 cannot be read").arg(unreadable).arg(m_folder);
        return false;
    }
    return true;
}

bool Outbox::writeSynced(const QString &path, const QByteArray &data, QString *error) const
{
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".tmp"));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errnoText();
        return false;
    }
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool ok = done == data.size() && ::fdatasync(fd) == 0;
    if (!ok)
        *error = errnoText();
    ::close(fd);
    if (!ok || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        if (ok)
            *error = errnoText();
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool Outbox::syncFolder(QString *error) const
{
    const int fd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (!ok)
        *error = errnoText();
    if (fd >= 0)
        ::close(fd);
    return ok;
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
    // numbered again after a restart.
    const bool ok = writeSynced(dir.filePath(seqName), QByteArray::number(m_nextSeq - 1) + '\n', error)
                    && writeSynced(path, text, error) && syncFolder(error);
    while (int(m_entries.size()) > m_limit) {
        forget(m_entries.front().seq);
        m_entries.pop_front();
        ++m_dropped;
    }
    return ok;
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
