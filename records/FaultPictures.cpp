#include "records/FaultPictures.h"

#include "jobs/OwnerLink.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPictures, "lampwatch.pictures")

namespace {

const QString picturesFolder = QStringLiteral("pictures");
const QString timeFormat = QStringLiteral("yyyy-MM-ddTHH-mm-ss");

QByteArray encode(const QImage &image, int quality, QString *error = nullptr)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image)) {
        if (error)
            *error = writer.errorString();
        return {};
    }
    return jpeg;
}

// A renamed file's new name is on the disk only once its folder is synced.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The whole picture or nothing under its name: a crash leaves at most a
// temporary file, which the next pruning removes.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = FaultPictures::tr("无法建立文件夹 “%1”").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file.errorString();
        return false;
    }
    QString problem;
    if (file.write(bytes) != bytes.size() || !file.flush())
        problem = file.errorString();
    else if (::fdatasync(file.handle()) != 0)
        problem = QString::fromLocal8Bit(std::strerror(errno));
    file.close();
    if (problem.isEmpty()
        && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        problem = QString::fromLocal8Bit(std::strerror(errno));
    if (!problem.isEmpty()) {
        QFile::remove(temporary);
        *error = problem;
        return false;
    }
    syncFolder(folder);
    return true;
}

} // namespace

struct FaultPictures::Writer
{
    struct Job
    {
        QString folder; // the journal's
        QString name;   // empty: only pruning
        QImage frame;
        int keepDays = 90;
        qint64 maxBytes = 0;
    };

    explicit Writer(FaultPictures *pictures) : owner(pictures) {}

    void run(const Job &job);

    OwnerLink<FaultPictures> owner;
    // Pruning can wait for the next start; pictures cannot.
    std::atomic<bool> ending{false};

private:
    bool write(const Job &job, QByteArray *dashboard, QString *error);

    // The queue's thread only.
    QString m_lastFolder;
    bool m_failing = false;
};

void FaultPictures::Writer::run(const Job &job)
{
    if (job.name.isEmpty() && ending)
        return;
    if (job.folder != m_lastFolder) {
        m_lastFolder = job.folder;
        m_failing = false;
    }
    if (!job.name.isEmpty()) {
        QByteArray dashboard;
        QString error;
        if (write(job, &dashboard, &error)) {
            m_failing = false;
            owner.post([name = job.name, dashboard](FaultPictures &o) { Q_EMIT o.saved(name, dashboard); });
        } else {
            qCWarning(lcPictures).noquote() << "picture" << job.name << "not saved:" << error;
            // A journal folder that cannot be made is the journal's to
            // tell: one message for one problem.
            if (!m_failing && QDir().mkpath(job.folder)) {
                m_failing = true;
                const QString message =
                    FaultPictures::tr("无法保存故障照片 “%1”：%2。监视照常进行，但问题解决之前不会保存故障照片。")
                        .arg(QDir::toNativeSeparators(job.folder + QLatin1Char('/') + job.name), error);
                owner.post([message](FaultPictures &o) { Q_EMIT o.failed(message); });
            }
        }
    }
    const QStringList removed = prune(job.folder, job.keepDays, job.maxBytes, QDateTime::currentDateTime());
    if (!removed.isEmpty())
        qCInfo(lcPictures).noquote() << "removed" << removed.size() << "old picture(s), the first" << removed.first();
}

bool FaultPictures::Writer::write(const Job &job, QByteArray *dashboard, QString *error)
{
    const QByteArray jpeg = encode(job.frame, FaultPictures::quality, error);
    if (jpeg.isEmpty()) {
        *error = FaultPictures::tr("无法编码为 JPEG（%1）").arg(*error);
        return false;
    }
    if (!writeFile(job.folder + QLatin1Char('/') + job.name, jpeg, error))
        return false;
    *dashboard = dashboardCopy(job.frame);
    return true;
}

FaultPictures::FaultPictures(QObject *parent)
    : QObject(parent)
    , m_writer(std::make_shared<Writer>(this))
{
}

FaultPictures::~FaultPictures()
{
    m_writer->owner.unlink();
    m_writer->ending = true;
    const WriterQueue::Unfinished left = m_queue.finish(m_exitWait);
    if (left.count() == 0)
        return;
    // The disk does not answer; the program ends anyway.
    qCWarning(lcPictures).noquote() << "the pictures' disk did not answer within" << m_exitWait.count() << "ms";
    for (const QString &name : left.dropped) {
        if (!name.isEmpty())
            qCWarning(lcPictures).noquote() << "picture not saved:" << name;
    }
}

void FaultPictures::push(const QString &name, QImage frame)
{
    Writer::Job job{m_folder, name, std::move(frame), m_keepDays, qint64(m_maxMb) * 1024 * 1024};
    m_queue.push([writer = m_writer, job = std::move(job)] { writer->run(job); }, name);
}

void FaultPictures::setFrameSource(std::function<QImage()> source)
{
    m_frameSource = std::move(source);
}

void FaultPictures::configure(const QString &journalFolder, bool enabled, int keepDays, int maxMb)
{
    const bool prunedBefore = m_configured && journalFolder == m_folder && keepDays == m_keepDays && maxMb == m_maxMb;
    m_configured = true;
    m_folder = journalFolder;
    m_enabled = enabled;
    m_keepDays = keepDays;
    m_maxMb = maxMb;
    if (prunedBefore)
        return;
    push({}, {});
}

QString FaultPictures::take(const MonitorEvent &event)
{
    if (!m_enabled || !m_configured || !m_frameSource)
        return {};
    const QImage frame = m_frameSource();
    if (frame.isNull())
        return {};
    const qint64 second = event.time.toSecsSinceEpoch();
    if (second != m_second) {
        m_second = second;
        m_secondNames.clear();
    }
    QString name;
    for (int number = 1; name.isEmpty() || m_secondNames.contains(name); ++number)
        name = nameFor(event.time, event.kind, number);
    m_secondNames.insert(name);
    push(name, frame);
    return name;
}

QString FaultPictures::nameFor(const QDateTime &time, MonitorEvent::Kind kind, int number)
{
    QString name = picturesFolder + QLatin1Char('/') + time.toString(QStringLiteral("yyyy-MM")) + QLatin1Char('/')
                   + time.toString(timeFormat);
    if (number > 1)
        name += QLatin1Char('-') + QString::number(number);
    return name + QLatin1Char('_') + eventName(kind) + QStringLiteral(".jpg");
}

QStringList FaultPictures::prune(const QString &journalFolder, int keepDays, qint64 maxBytes, const QDateTime &now)
{
    const QDir pictures(journalFolder + QLatin1Char('/') + picturesFolder);
    struct Picture
    {
        QString name;
        QDateTime time;
        qint64 size;
    };
    std::vector<Picture> all;
    const QStringList months = pictures.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &month : months) {
        const QDir folder(pictures.filePath(month));
        // Left by a write that a crash or a full disk cut short.
        for (const QString &torn : folder.entryList({QStringLiteral("*.jpg.tmp")}, QDir::Files))
            QFile::remove(folder.filePath(torn));
        for (const QFileInfo &info : folder.entryInfoList({QStringLiteral("*.jpg")}, QDir::Files)) {
            QDateTime time = QDateTime::fromString(info.fileName().left(timeFormat.size()), timeFormat);
            if (!time.isValid())
                time = info.lastModified();
            all.push_back({month + QLatin1Char('/') + info.fileName(), time, info.size()});
        }
    }
    std::sort(all.begin(), all.end(), [](const Picture &a, const Picture &b) {
        return a.time != b.time ? a.time < b.time : a.name < b.name;
    });
    qint64 total = 0;
    for (const Picture &picture : all)
        total += picture.size;
    const QDateTime oldest = now.addDays(-keepDays);
    QStringList removed;
    for (const Picture &picture : all) {
        if (picture.time >= oldest && total <= maxBytes)
            break;
        if (QFile::remove(pictures.filePath(picture.name))) {
            total -= picture.size;
            removed.append(picturesFolder + QLatin1Char('/') + picture.name);
        }
    }
    // Only an empty folder goes.
    for (const QString &month : months)
        pictures.rmdir(month);
    return removed;
}

QByteArray FaultPictures::dashboardCopy(const QImage &frame)
{
    QImage image = frame.width() > dashboardWidth ? frame.scaledToWidth(dashboardWidth, Qt::SmoothTransformation) : frame;
    while (!image.isNull()) {
        for (int q = quality; q >= 25; q -= 10) {
            const QByteArray jpeg = encode(image, q);
            if (!jpeg.isEmpty() && jpeg.size() <= dashboardBytes)
                return jpeg;
        }
        if (image.width() < 64)
            break;
        image = image.scaledToWidth(image.width() * 3 / 4, Qt::SmoothTransformation);
    }
    return {};
}

bool FaultPictures::waitForWritten(std::chrono::milliseconds timeout) const
{
    return m_queue.waitForDone(timeout);
}
