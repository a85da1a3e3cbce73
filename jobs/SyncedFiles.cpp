#include "jobs/SyncedFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SyncedFiles {

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool makeFolders(const QString &folder, QString *error)
{
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // From the top down, so that each new folder is made below one that is there.
    qsizetype from = 1;
    while (from <= path.size()) {
        qsizetype end = path.indexOf(QLatin1Char('/'), from);
        if (end < 0)
            end = path.size();
        const QByteArray part = QFile::encodeName(path.left(end));
        from = end + 1;
        if (::mkdir(part.constData(), folderMode) == 0 || errno == EEXIST) {
            struct stat info;
            if (::stat(part.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                continue;
            errno = ENOTDIR;
        }
        if (error)
            *error = errorText(errno);
        return false;
    }
    return true;
}

int writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A file that takes nothing at all has no room left.
        if (written == 0)
            return ENOSPC;
        data += written;
        left -= written;
    }
    return 0;
}

int syncData(int fd)
{
    if (::fdatasync(fd) == 0 || errno == EINVAL)
        return 0;
    return errno;
}

int replaceFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".tmp"));
    int problem = 0;
    {
        const Descriptor fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
        if (!fd.isOpen())
            return errno;
        problem = writeAll(fd.get(), bytes);
        if (problem == 0)
            problem = syncData(fd.get());
    }
    if (problem == 0 && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        problem = errno;
    if (problem != 0)
        ::unlink(temporary.constData());
    return problem;
}

int syncFolder(const QString &folder)
{
    const Descriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isOpen() || ::fsync(fd.get()) != 0)
        return errno;
    return 0;
}

QString errorText(int error)
{
    return qt_error_string(error);
}

} // namespace SyncedFiles
