#include "Journal.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

Q_LOGGING_CATEGORY(lcJournal, "lampwatch.journal")

namespace {

QByteArray field(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r'))
        return '"' + bytes.replace('"', "\"\"") + '"';
    return bytes;
}

// A camera's name comes from the device. A spreadsheet would run a name
// starting with one of these as a formula, so it is written as text.
QString inertText(const QString &text)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formulaStarts.contains(text.front()))
        return QLatin1Char('\'') + text;
    return text;
}

// Flushing hands the line to the kernel; only a sync puts it on the disk
// before the power can go. A journal line is written a few times an hour at
// most, so the wait is no burden.
bool syncToDisk(QFile &file)
{
#if defined(Q_OS_UNIX)
    return ::fdatasync(file.handle()) == 0;
#elif defined(Q_OS_WIN)
    return ::_commit(file.handle()) == 0;
#else
    Q_UNUSED(file);
    return true;
#endif
}

// A new file's name is on the disk only once its folder is synced too.
void syncFolder(const QString &folder)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

} // namespace

Journal::Journal(const QString &folder, QObject *parent)
    : QObject(parent)
{
    setFolder(folder);
}

QString Journal::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/lampwatch/journal");
}

void Journal::setFolder(const QString &folder)
{
    const QString chosen = folder.isEmpty() ? defaultFolder() : QDir::cleanPath(folder);
    if (chosen == m_folder)
        return;
    m_folder = chosen;
    m_failing = false;
}

QString Journal::filePath(const QDateTime &time) const
{
    return m_folder + QLatin1Char('/') + time.toString(QStringLiteral("yyyy-MM")) + QStringLiteral(".csv");
}

QByteArray Journal::header()
{
    return QByteArrayLiteral("time,event,camera,red,green,red_reference,green_reference");
}

QString Journal::timeText(const QDateTime &time)
{
    // Written out by hand: Qt's ISO form leaves the offset out for local
    // times and writes "Z" for UTC ones.
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
           + QStringLiteral("%1%2:%3")
                 .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray Journal::line(const MonitorEvent &event)
{
    // The header stays the seven columns every reader knows; lamp regions
    // add the lamps' states to the event's name.
    QString name = eventName(event.kind);
    if (!event.lamps.isEmpty())
        name += QStringLiteral(" (%1)").arg(event.lamps);
    const QList<QByteArray> fields{field(timeText(event.time)),
                                   field(name),
                                   field(inertText(event.camera)),
                                   QByteArray::number(event.red),
                                   QByteArray::number(event.green),
                                   QByteArray::number(event.redReference),
                                   QByteArray::number(event.greenReference)};
    return fields.join(',');
}

bool Journal::record(const MonitorEvent &event)
{
    QString error;
    if (append(event, &error)) {
        if (m_failing)
            qCInfo(lcJournal) << "journal written again:" << filePath(event.time);
        m_failing = false;
        return true;
    }
    qCWarning(lcJournal).noquote() << "lost" << eventName(event.kind) << "at" << timeText(event.time) << "-"
                                   << error;
    if (!m_failing) {
        m_failing = true;
        Q_EMIT failed(error + QStringLiteral("。监视照常进行，但问题解决之前故障不会记入记录"));
    }
    return false;
}

bool Journal::append(const MonitorEvent &event, QString *error)
{
    if (!QDir().mkpath(m_folder)) {
        *error = QStringLiteral("无法建立故障记录文件夹 “%1”").arg(QDir::toNativeSeparators(m_folder));
        return false;
    }
    const QString path = filePath(event.time);
    QFile file(path);
    const bool existed = file.exists();
    // Opened and closed for every line: a month's change, a folder moved
    // away or a file edited by hand meanwhile are all simply followed.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = QStringLiteral("无法打开故障记录文件 “%1”：%2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    QByteArray chunk;
    const qint64 size = file.size();
    if (size == 0) {
        chunk = header() + "\r\n";
    } else {
        // A line cut short by a crash or a full disk is closed, so that the
        // new record starts on a line of its own.
        char last = '\n';
        if (!file.seek(size - 1) || file.read(&last, 1) != 1)
            last = '\n';
        if (last != '\n')
            chunk = "\r\n";
    }
    chunk += line(event) + "\r\n";
    QString problem;
    if (file.write(chunk) != chunk.size() || !file.flush())
        problem = file.errorString();
    else if (!syncToDisk(file))
        problem = qt_error_string(errno);
    if (!problem.isEmpty()) {
        *error = QStringLiteral("无法写入故障记录文件 “%1”：%2").arg(QDir::toNativeSeparators(path), problem);
        return false;
    }
    if (!existed)
        syncFolder(m_folder);
    return true;
}
