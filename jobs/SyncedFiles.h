#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

/// Files and folders written with the system's own calls and synced to the
/// disk (the journal, the pictures, the MQTT outbox), so that a failure says
/// what the system said: a full disk is "No space left on device", never
/// "Unknown error". The journal and the pictures are made readable by the
/// owner's group only (fileMode, folderMode): a plant's pictures may show people.
namespace SyncedFiles {

constexpr mode_t fileMode = 0640;
constexpr mode_t folderMode = 0750;

/// An open file descriptor, closed with it.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

/// Makes the folder and those above it that are missing, each new one with
/// folderMode. False with the system's reason otherwise.
bool makeFolders(const QString &folder, QString *error);

/// Writes all of bytes, going on after a short write; 0, or the errno of the
/// write that failed (ENOSPC when the disk took nothing more).
int writeAll(int fd, const QByteArray &bytes);

/// Puts what was written on the disk; a pipe or a device, which cannot be
/// synced, counts as done. 0, or the errno.
int syncData(int fd);

/// The whole of bytes under path or nothing: written to path + ".tmp",
/// synced, then renamed over path (the temporary file goes on a failure).
/// The folder is not synced. 0, or the errno.
int replaceFile(const QString &path, const QByteArray &bytes, mode_t mode);

/// A new or renamed file's name is on the disk only once its folder is
/// synced. 0, or the errno.
int syncFolder(const QString &folder);

/// The system's text for an errno, e.g. "No space left on device".
QString errorText(int error);

} // namespace SyncedFiles
