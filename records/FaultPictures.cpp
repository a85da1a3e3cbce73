/*
 * Saves the camera's frame for an event as a JPEG named by time and kind, and removes such
 * pictures by age and total size. take() chooses the name on the caller's thread, keeps a future
 * for the outcome and queues a job; Writer::run() then encodes and writes the picture, tells the
 * outcome, posts the signal through the owner link and prunes. Nothing is taken before configure()
 * has been called. Jobs hold the Writer and the count of waiting pictures by shared pointer, so
 * both outlast the object if a job does.
 */
#include "records/FaultPictures.h"

#include "jobs/OwnerLink.h"
#include "jobs/SyncedFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPictures, "lampwatch.pictures")

namespace {

const QString picturesFolder = QStringLiteral("pictures");
// Writes the names and reads them back, so a change here also needs one in ownName(), or pruning
// no longer knows the pictures.
const QString timeFormat = QStringLiteral("yyyy-MM-ddTHH-mm-ss");

// Encodes in memory, so a failure here leaves nothing on the disk. An empty result means failure,
// and only then is the error set.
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

// The whole picture or nothing under its name: a crash leaves at most a
// temporary file, which the next pruning removes.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    QString why;
    if (!SyncedFiles::makeFolders(folder, &why)) {
        *error = FaultPictures::tr("无法建立文件夹 “%1”：%2").arg(QDir::toNativeSeparators(folder), why);
        return false;
    }
    if (const int problem = SyncedFiles::replaceFile(path, bytes, SyncedFiles::fileMode)) {
        *error = SyncedFiles::errorText(problem);
        return false;
    }
    // A rename is sure to outlast a power cut only once its folder is synced too, so this has to
    // follow replaceFile().
    SyncedFiles::syncFolder(folder);
    return true;
}

// A name as nameFor() makes it, without the offset as older versions wrote
// it or with it: the time, the offset, the number, the event; and the
// temporary file of one being written.
const QRegularExpression &ownName()
{
    static const QRegularExpression pattern = [] {
        QStringList events;
        using K = MonitorEvent::Kind;
        // A kind missing here makes names that prune() does not recognise: such pictures are
        // neither counted nor removed.
        for (const K kind : {K::Fault, K::Cleared, K::Started, K::Stopped, K::CameraLost, K::CameraBack, K::Warning,
                             K::WarningCleared, K::Attention, K::AttentionCleared})
            events << QRegularExpression::escape(eventName(kind));
        // Captures 1 to 5 are the time, the sign, the hours and minutes of the offset, and ".tmp".
        // timeOf() and prune() use these numbers, so a new group has to be a non-capturing one or
        // they shift.
        return QRegularExpression(QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)(?:([+-])(\d\d)(\d\d))?)"
                                                 R"((?:-[1-9]\d*)?_(?:%1)\.jpg(\.tmp)?$)")
                                      .arg(events.join(QLatin1Char('|'))));
    }();
    return pattern;
}

const QRegularExpression &monthName()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\d{4}-(0[1-9]|1[0-2])$)"));
    return pattern;
}

// The moment a picture's name gives, invalid for a name that only looks so.
QDateTime timeOf(const QRegularExpressionMatch &match)
{
    const QDateTime local = QDateTime::fromString(match.captured(1), timeFormat);
    // A name without an offset is read in the computer's own time zone.
    if (!local.isValid() || !match.hasCaptured(2))
        return local;
    // In seconds: "+0530" gives (5 * 60 + 30) * 60 = 19800.
    const int offset = (match.captured(3).toInt() * 60 + match.captured(4).toInt()) * 60;
    return QDateTime(local.date(), local.time(), Qt::OffsetFromUTC,
                     match.captured(2) == QLatin1String("-") ? -offset : offset);
}

} // namespace

// One picture handed to the writer. Whatever becomes of it is told once; a
// picture dropped at the end, never written, is told as such.
struct FaultPictures::Pending
{
    Pending(std::shared_ptr<std::atomic<int>> counter, QString pictureName)
        : name(std::move(pictureName)), queued(std::move(counter))
    {
        // The picture counts from here until its last owner lets go. The job is one, so the count
        // falls after run() has returned, pruning included, and not as soon as the file is
        // written.
        ++*queued;
    }
    ~Pending()
    {
        // Has no effect if the outcome was told before. Otherwise it keeps whoever waits on the
        // future from meeting a broken promise.
        tell({false, FaultPictures::tr("程序结束前照片未能写入")});
        --*queued;
    }
    // A copy would count the same picture down twice.
    Pending(const Pending &) = delete;
    Pending &operator=(const Pending &) = delete;

    void tell(Outcome outcome)
    {
        // A second set_value() on a promise throws, so the exchange lets just the first caller
        // through.
        if (!told.exchange(true))
            promise.set_value(std::move(outcome));
    }

    const QString name;
    std::promise<Outcome> promise;
    std::atomic<bool> told{false};
    std::shared_ptr<std::atomic<int>> queued;
};

struct FaultPictures::Writer
{
    // Carries the folder and limits as they were when it was queued; a later configure() does not
    // change jobs already waiting.
    struct Job
    {
        QString folder; // the journal's
        std::shared_ptr<Pending> picture; // none: only pruning
        QImage frame;
        int keepDays = 90;
        qint64 maxBytes = 0;
    };

    explicit Writer(FaultPictures *pictures) : owner(pictures) {}

    void run(const Job &job);

    // A job may still run when the owner is gone, so signals go through this link and not a plain
    // pointer; the destructor unlinks it first.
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
    // Jobs with a picture go on even while the program is ending.
    if (!job.picture && ending)
        return;
    // Another folder may be on another disk, so its first failure is told anew.
    if (job.folder != m_lastFolder) {
        m_lastFolder = job.folder;
        m_failing = false;
    }
    if (job.picture) {
        const QString &name = job.picture->name;
        QByteArray dashboard;
        QString error;
        if (write(job, &dashboard, &error)) {
            m_failing = false;
            // Told before the signal is posted, so a slot on saved() that holds the future finds
            // it ready.
            job.picture->tell({true, {}});
            owner.post([name, dashboard](FaultPictures &o) { Q_EMIT o.saved(name, dashboard); });
        } else {
            job.picture->tell({false, error});
            qCWarning(lcPictures).noquote() << "picture" << name << "not saved:" << error;
            // A journal folder that cannot be made is the journal's to
            // tell: one message for one problem.
            if (!m_failing && SyncedFiles::makeFolders(job.folder, nullptr)) {
                // Stays set until a picture is written or the folder changes, so a full disk gives
                // one message and not one for each picture.
                m_failing = true;
                const QString message =
                    FaultPictures::tr("无法保存故障照片 “%1”：%2。监视照常进行，但问题解决之前不会保存故障照片。")
                        .arg(QDir::toNativeSeparators(job.folder + QLatin1Char('/') + name), error);
                owner.post([message](FaultPictures &o) { Q_EMIT o.failed(message); });
            }
        }
    }
    // Runs after the write, so the new picture counts towards the limit, and also after a failed
    // one, where removing old pictures may make room for the next.
    const QStringList removed = prune(job.folder, job.keepDays, job.maxBytes, QDateTime::currentDateTime());
    if (!removed.isEmpty())
        qCInfo(lcPictures).noquote() << "removed" << removed.size() << "old picture(s), the first" << removed.first();
}

bool FaultPictures::Writer::write(const Job &job, QByteArray *dashboard, QString *error)
{
    const QByteArray jpeg = encode(job.frame, FaultPictures::quality, error);
    // encode() has left its reason in error, which is wrapped here into the sentence for the user.
    if (jpeg.isEmpty()) {
        *error = FaultPictures::tr("无法编码为 JPEG（%1）").arg(*error);
        return false;
    }
    if (!writeFile(job.folder + QLatin1Char('/') + job.picture->name, jpeg, error))
        return false;
    *dashboard = dashboardCopy(job.frame);
    return true;
}

FaultPictures::FaultPictures(QObject *parent)
    : QObject(parent)
    , m_writer(std::make_shared<Writer>(this))
{
    // Once a picture is written again, the next one given up is told again.
    connect(this, &FaultPictures::saved, this, [this] { m_fullTold = false; });
}

FaultPictures::~FaultPictures()
{
    // The order matters: unlinking first keeps signals from an object being destroyed, and setting
    // the flag before finish() lets waiting jobs that only prune return at once, leaving the time
    // for pictures.
    m_writer->owner.unlink();
    m_writer->ending = true;
    const WriterQueue::Unfinished left = m_queue.finish(m_exitWait);
    if (left.count() == 0)
        return;
    // The disk does not answer; the program ends anyway.
    qCWarning(lcPictures).noquote() << "the pictures' disk did not answer within" << m_exitWait.count() << "ms";
    for (const QString &name : left.dropped) {
        // The names are the labels given in push(); a job that only prunes has an empty one and
        // loses nothing.
        if (!name.isEmpty())
            qCWarning(lcPictures).noquote() << "picture not saved:" << name;
    }
}

void FaultPictures::push(std::shared_ptr<Pending> pending, QImage frame)
{
    // Read before the next line moves pending away.
    const QString what = pending ? pending->name : QString();
    // Widened before multiplying: 2048 MB is already 2147483648 bytes, one more than a 32-bit int
    // holds.
    Writer::Job job{m_folder, std::move(pending), std::move(frame), m_keepDays, qint64(m_maxMb) * 1024 * 1024};
    m_queue.push([writer = m_writer, job = std::move(job)] { writer->run(job); }, what);
}

void FaultPictures::giveUp(const QString &name, const QString &error)
{
    std::promise<Outcome> given;
    // The future is ready at once, so outcome() answers for this name as it does for a queued
    // picture.
    given.set_value({false, error});
    m_outcomes.insert(name, given.get_future().share());
    qCWarning(lcPictures).noquote() << "picture" << name << "not saved:" << queued()
                                    << "picture(s) still wait for the disk";
    if (m_fullTold)
        return;
    m_fullTold = true;
    Q_EMIT failed(tr("无法保存故障照片 “%1”：%2。监视照常进行。")
                      .arg(QDir::toNativeSeparators(m_folder + QLatin1Char('/') + name), error));
}

void FaultPictures::setFrameSource(std::function<QImage()> source)
{
    m_frameSource = std::move(source);
}

void FaultPictures::configure(const QString &journalFolder, bool enabled, int keepDays, int maxMb)
{
    // Whether pictures are enabled is left out on purpose: it has no bearing on what pruning
    // removes, which also goes on while they are off.
    const bool prunedBefore = m_configured && journalFolder == m_folder && keepDays == m_keepDays && maxMb == m_maxMb;
    m_configured = true;
    m_folder = journalFolder;
    m_enabled = enabled;
    m_keepDays = keepDays;
    m_maxMb = maxMb;
    if (prunedBefore)
        return;
    // An empty job only prunes. It goes through the queue so that the caller does not wait for the
    // disk.
    push({}, {});
}

QString FaultPictures::take(const MonitorEvent &event)
{
    // Checked before the source is called, so no frame is fetched when it would not be used.
    if (!m_enabled || !m_configured || !m_frameSource)
        return {};
    return take(event, m_frameSource());
}

QString FaultPictures::take(const MonitorEvent &event, const QImage &frame)
{
    if (!m_enabled || !m_configured || frame.isNull())
        return {};
    const qint64 second = event.time.toSecsSinceEpoch();
    if (second != m_second) {
        m_second = second;
        m_secondNames.clear();
    }
    QString name;
    // Numbers count up until the name is new within this second. The kind is part of the name, so
    // two faults in one second give a plain name and one with "-2", while a fault and a warning
    // both stay plain.
    for (int number = 1; name.isEmpty() || m_secondNames.contains(name); ++number)
        name = nameFor(event.time, event.kind, number);
    m_secondNames.insert(name);

    // Outcomes nobody asked for, of pictures long done, are let go.
    m_outcomes.removeIf([](const auto &entry) {
        // A wait of zero only asks and does not block. An outcome already known is gone after the
        // next take(), so a caller who wants it has to ask before that.
        return entry.value().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // The picture being written counts too: with 8 not yet done, the ninth is given up.
    if (queued() >= queueLimit) {
        giveUp(name, tr("磁盘没有及时写完前面的 %1 张照片，这张照片未保存").arg(queued()));
        return name;
    }
    auto pending = std::make_shared<Pending>(m_queued, name);
    // The future has to be fetched before push(), which moves pending away.
    m_outcomes.insert(name, pending->promise.get_future().share());
    push(std::move(pending), frame);
    return name;
}

std::shared_future<FaultPictures::Outcome> FaultPictures::outcome(const QString &name)
{
    // Taking removes the entry, so a second call for the name gives a default future; check
    // valid() before waiting on it.
    return m_outcomes.take(name);
}

int FaultPictures::queued() const
{
    return *m_queued;
}

QString FaultPictures::nameFor(const QDateTime &time, MonitorEvent::Kind kind, int number)
{
    // The sign is written apart from the digits, since -30 minutes divided by 60 is 0 and would
    // lose it. An offset of -210 minutes gives "-0330", and UTC gives "+0000".
    const int offset = time.offsetFromUtc() / 60;
    QString name = picturesFolder + QLatin1Char('/') + time.toString(QStringLiteral("yyyy-MM")) + QLatin1Char('/')
                   + time.toString(timeFormat)
                   + QStringLiteral("%1%2%3")
                         .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                         .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                         .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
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
    // Folders and files only, never what a link points to: a link may lead
    // anywhere, the user's own photographs included.
    QStringList months = pictures.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    months.removeIf([](const QString &month) { return !monthName().match(month).hasMatch(); });
    for (const QString &month : months) {
        const QDir folder(pictures.filePath(month));
        for (const QFileInfo &info : folder.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden)) {
            const QRegularExpressionMatch match = ownName().match(info.fileName());
            if (!match.hasMatch())
                continue;
            // Left by a write that a crash or a full disk cut short.
            if (match.hasCaptured(5)) {
                // Goes whatever its age, so no write may be under way in this folder meanwhile.
                // Within the queue that holds, as run() writes and prunes one after the other.
                QFile::remove(info.filePath());
                continue;
            }
            const QDateTime time = timeOf(match);
            // A name with an impossible date, such as 2024-02-31, is left alone and not counted.
            if (time.isValid())
                all.push_back({month + QLatin1Char('/') + info.fileName(), time, info.size()});
        }
    }
    std::sort(all.begin(), all.end(), [](const Picture &a, const Picture &b) {
        // Compares moments, not the digits in the names: 02-30-00+0200 comes before 02-30-00+0100.
        // The name settles ties, so the order is the same on each run.
        return a.time != b.time ? a.time < b.time : a.name < b.name;
    });
    qint64 total = 0;
    for (const Picture &picture : all)
        total += picture.size;
    const QDateTime oldest = now.addDays(-keepDays);
    QStringList removed;
    for (const Picture &picture : all) {
        // The list runs from old to new, so once a picture is young enough and the total fits, the
        // rest may stay too. With recent pictures of 4, 3 and 5 MB and a limit of 8 MB, the first
        // goes and the remaining 8 MB stay.
        if (picture.time >= oldest && total <= maxBytes)
            break;
        // A file that cannot be removed still counts towards the total, so the next oldest may go
        // in its place.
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
        // Tries the qualities 85, 75 and so on down to 25 at one size before the picture is made
        // smaller.
        for (int q = quality; q >= 25; q -= 10) {
            const QByteArray jpeg = encode(image, q);
            if (!jpeg.isEmpty() && jpeg.size() <= dashboardBytes)
                return jpeg;
        }
        // Ends the search: widths shrink by a quarter, 1280 to 960 to 720, and the first one below
        // 64 is the last tried.
        if (image.width() < 64)
            break;
        image = image.scaledToWidth(image.width() * 3 / 4, Qt::SmoothTransformation);
    }
    // Reached with a null frame or when no attempt fits. write() succeeds all the same, so saved()
    // may carry an empty copy.
    return {};
}

bool FaultPictures::waitForWritten(std::chrono::milliseconds timeout) const
{
    return m_queue.waitForDone(timeout);
}
