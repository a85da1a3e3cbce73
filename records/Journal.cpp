#include "records/Journal.h"

#include "jobs/OwnerLink.h"
#include "monitor/CameraAddress.h"
#include "records/FaultPictures.h"
#include "jobs/SyncedFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A machine's name the same way; a name that begins with the mark itself
// gets one too, so that a reader takes exactly one off.
QString inertName(const QString &name)
{
    return name.startsWith(QLatin1Char('\'')) ? QLatin1Char('\'') + name : inertText(name);
}

int columns(Journal::Layout layout)
{
    return int(Journal::header(layout).count(',')) + 1;
}

} // namespace

struct Journal::Writer
{
    struct Line
    {
        QString folder;
        bool machineLayout = false;
        MonitorEvent event;
        // The event's picture as it is being written; invalid when there is
        // none to wait for.
        std::shared_future<FaultPictures::Outcome> picture;
        std::chrono::steady_clock::time_point pictureDeadline;
        QString what; // the event and its time, for the log
    };

    explicit Writer(Journal *journal) : owner(journal) {}

    void write(const Line &line);

    OwnerLink<Journal> owner;
    // Set when the journal ends: a row stops waiting for its picture, so
    // that it is written within the journal's own wait at the end.
    std::atomic<bool> ending{false};

private:
    bool append(const Line &line, const QString &pictureError, QString *error);
    // The month's newest file and its part; the first when there is none.
    static std::pair<QString, int> newestFile(const QString &folder, const QString &month);

    // The queue's thread only.
    QString m_lastFolder;
    bool m_failing = false;
    // The file last written and its size then: a file that has not changed
    // since ends with a whole record and needs no look at its end.
    QString m_lastPath;
    qint64 m_lastSize = -1;
    Journal::Layout m_lastLayout = Journal::Layout::Pictures;
};

void Journal::Writer::write(const Line &line)
{
    if (line.folder != m_lastFolder) {
        m_lastFolder = line.folder;
        m_failing = false;
    }
    // A row names a picture only once it is on the disk.
    QString pictureError;
    if (line.picture.valid()) {
        for (auto now = std::chrono::steady_clock::now(); now < line.pictureDeadline && !ending;
             now = std::chrono::steady_clock::now()) {
            if (line.picture.wait_for(std::min<std::chrono::steady_clock::duration>(
                    line.pictureDeadline - now, std::chrono::milliseconds(50)))
                == std::future_status::ready)
                break;
        }
        if (line.picture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            pictureError = Journal::tr("照片未能及时写入磁盘");
        } else {
            const FaultPictures::Outcome outcome = line.picture.get();
            if (!outcome.written)
                pictureError = outcome.error;
        }
    }
    QString error;
    if (append(line, pictureError, &error)) {
        if (m_failing)
            qCInfo(lcJournal) << "journal written again:" << m_lastPath;
        m_failing = false;
        owner.post([](Journal &journal) { Q_EMIT journal.written(); });
        return;
    }
    qCWarning(lcJournal).noquote() << "lost" << line.what << "-" << error;
    if (m_failing)
        return;
    m_failing = true;
    const QString message = error + Journal::tr("。监视照常进行，但问题解决之前故障不会记入记录");
    owner.post([message](Journal &journal) { Q_EMIT journal.failed(message); });
}

std::pair<QString, int> Journal::Writer::newestFile(const QString &folder, const QString &month)
{
    // Pipes and devices too: whatever stands under a month's name is written to.
    const QStringList names = QDir(folder).entryList({month + QStringLiteral("*.csv")},
                                                     QDir::Files | QDir::System | QDir::Hidden);
    int newest = 1;
    for (const QString &name : names) {
        QString of;
        const int part = Journal::partOf(name, &of);
        if (of == month)
            newest = std::max(newest, part);
    }
    return {folder + QLatin1Char('/') + Journal::fileName(month, newest), newest};
}

bool Journal::Writer::append(const Line &line, const QString &pictureError, QString *error)
{
    QString why;
    if (!SyncedFiles::makeFolders(line.folder, &why)) {
        *error = Journal::tr("无法建立故障记录文件夹 “%1”").arg(QDir::toNativeSeparators(line.folder));
        return false;
    }
    const Layout wanted = line.machineLayout ? Layout::Machines : Layout::Pictures;
    const QString month = line.event.time.toString(QStringLiteral("yyyy-MM"));
    auto [path, part] = newestFile(line.folder, month);
    // At most twice: a month's file with an older header, then its next part.
    for (int round = 0;; ++round) {
        const QByteArray name = QFile::encodeName(path);
        const bool existed = QFileInfo::exists(path);
        // Opened and closed for every line: a month's change, a folder moved
        // away or a file edited by hand meanwhile are all simply followed.
        const SyncedFiles::Descriptor fd(
            ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, SyncedFiles::fileMode));
        if (!fd.isOpen()) {
            *error = Journal::tr("无法打开故障记录文件 “%1”：%2")
                         .arg(QDir::toNativeSeparators(path), SyncedFiles::errorText(errno));
            return false;
        }
        // Only a file has a beginning and an end to look at; anything else (a
        // pipe to a logger, a device) is written to as a stream.
        struct stat info;
        const bool plain = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
        const qint64 size = plain ? qint64(info.st_size) : 0;
        QByteArray chunk;
        Layout layout = wanted;
        if (plain && size == 0) {
            chunk = header(wanted) + "\r\n";
        } else if (plain && !(path == m_lastPath && size == m_lastSize)) {
            // A record cut short by a crash or a full disk is closed, so that
            // the new one starts a row of its own.
            QFile reader(path);
            if (reader.open(QIODevice::ReadOnly)) {
                const QByteArray content = reader.readAll();
                chunk = repairFor(content, wanted);
                layout = layoutOf(content + chunk);
            } else {
                layout = Layout::Pictures;
            }
        } else if (plain) {
            layout = m_lastLayout;
        }
        // A file keeps the columns of its header, so that every reader still
        // finds rows as wide as it. Rows of several machines that need their
        // own column go on in the month's next file instead.
        if (plain && wanted == Layout::Machines && layout != Layout::Machines && round == 0) {
            m_lastPath.clear();
            path = line.folder + QLatin1Char('/') + Journal::fileName(month, ++part);
            continue;
        }
        if (pictureError.isEmpty()) {
            chunk += Journal::line(line.event, layout) + "\r\n";
        } else {
            MonitorEvent event = line.event;
            event.picture.clear();
            chunk += Journal::line(event, layout) + "\r\n";
            chunk += pictureFailedLine(line.event, pictureError, layout) + "\r\n";
        }
        int problem = SyncedFiles::writeAll(fd.get(), chunk);
        if (problem == 0)
            problem = SyncedFiles::syncData(fd.get());
        if (problem != 0) {
            m_lastPath.clear();
            *error = Journal::tr("无法写入故障记录文件 “%1”：%2")
                         .arg(QDir::toNativeSeparators(path), SyncedFiles::errorText(problem));
            return false;
        }
        m_lastPath = path;
        m_lastSize = plain ? size + chunk.size() : -1;
        m_lastLayout = layout;
        if (!existed)
            SyncedFiles::syncFolder(line.folder);
        return true;
    }
}

Journal::Journal(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_writer(std::make_shared<Writer>(this))
{
    setFolder(folder);
}

Journal::~Journal()
{
    m_writer->owner.unlink();
    m_writer->ending = true;
    const WriterQueue::Unfinished left = m_queue.finish(m_exitWait);
    if (left.count() == 0)
        return;
    // The disk does not answer. The program ends anyway; what is still
    // waiting goes to the log instead, and the line the writer is stuck on
    // is left to it should the disk come back before the end.
    qCWarning(lcJournal).noquote() << "the journal's disk did not answer within" << m_exitWait.count() << "ms:"
                                   << left.count() << "event(s) not written";
    for (const QString &line : left.dropped)
        qCWarning(lcJournal).noquote() << "not written to" << line;
}

QString Journal::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/lampwatch/journal");
}

void Journal::setFolder(const QString &folder)
{
    m_folder = folder.isEmpty() ? defaultFolder() : QDir::cleanPath(folder);
}

QString Journal::filePath(const QDateTime &time) const
{
    return m_folder + QLatin1Char('/') + fileName(time.toString(QStringLiteral("yyyy-MM")));
}

QString Journal::fileName(const QString &month, int part)
{
    return part <= 1 ? month + QStringLiteral(".csv") : QStringLiteral("%1.%2.csv").arg(month).arg(part);
}

int Journal::partOf(const QString &fileName, QString *month)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4}-\\d{2})(?:\\.([1-9]\\d{0,5}))?\\.csv$"));
    const QRegularExpressionMatch match = form.match(fileName);
    if (!match.hasMatch())
        return 0;
    const int part = match.hasCaptured(2) ? match.captured(2).toInt() : 1;
    // "2024-06.1.csv" would be a second name for the first part.
    if (match.hasCaptured(2) && part < 2)
        return 0;
    if (month)
        *month = match.captured(1);
    return part;
}

QByteArray Journal::header(Layout layout)
{
    QByteArray head = QByteArrayLiteral("time,event,camera,red,green,red_reference,green_reference");
    if (layout != Layout::Counts)
        head += ",picture";
    if (layout == Layout::Machines)
        head += ",lamps,machine,detail";
    return head;
}

QByteArray Journal::header()
{
    return header(Layout::Pictures);
}

QByteArray Journal::oldHeader()
{
    return header(Layout::Counts);
}

Journal::Layout Journal::layoutOf(const QByteArray &content)
{
    for (const Layout layout : {Layout::Counts, Layout::Machines}) {
        const QByteArray head = header(layout);
        if (content.startsWith(head) && content.size() > head.size()
            && (content.at(head.size()) == '\r' || content.at(head.size()) == '\n'))
            return layout;
    }
    return Layout::Pictures;
}

bool Journal::hasOldHeader(const QByteArray &content)
{
    return layoutOf(content) == Layout::Counts;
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

QByteArray Journal::line(const MonitorEvent &event, Layout layout)
{
    return values(event, layout).join(',');
}

QByteArray Journal::line(const MonitorEvent &event)
{
    return line(event, Layout::Pictures);
}

QByteArray Journal::oldLine(const MonitorEvent &event)
{
    return line(event, Layout::Counts);
}

QByteArray Journal::pictureFailedLine(const MonitorEvent &event, const QString &reason, Layout layout)
{
    return pictureFailedValues(event, reason, layout).join(',');
}

QByteArray Journal::pictureFailedLine(const MonitorEvent &event, const QString &reason)
{
    return pictureFailedLine(event, reason, Layout::Pictures);
}

QByteArray Journal::oldPictureFailedLine(const MonitorEvent &event, const QString &reason)
{
    return pictureFailedLine(event, reason, Layout::Counts);
}

QList<QByteArray> Journal::pictureFailedValues(const MonitorEvent &event, const QString &reason, Layout layout)
{
    QList<QByteArray> fields{field(timeText(event.time)), QByteArrayLiteral("picture_failed"),
                             field(inertText(CameraAddress::masked(event.camera)))};
    if (layout != Layout::Machines) {
        fields << field(inertText(reason)) << QByteArray() << QByteArray() << QByteArray();
        if (layout == Layout::Pictures)
            fields << field(event.picture);
        return fields;
    }
    const QJsonObject detail{{QStringLiteral("reason"), reason}};
    fields << QByteArray() << QByteArray() << QByteArray() << QByteArray() << field(event.picture) << QByteArray()
           << field(inertName(event.machine))
           << field(QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact)));
    return fields;
}

QList<QByteArray> Journal::values(const MonitorEvent &event, Layout layout)
{
    // Without a column of their own, lamp regions add the lamps' states to
    // the event's name, where a reader of the counts does not look.
    QString name = eventName(event.kind);
    if (layout != Layout::Machines && !event.lamps.isEmpty())
        name += QStringLiteral(" (%1)").arg(event.lamps);
    // So does the reason of a picture that cannot be trusted: "blind (covered)".
    if (layout != Layout::Machines
        && (event.kind == MonitorEvent::Kind::Blind || event.kind == MonitorEvent::Kind::BlindCleared)) {
        if (const QString reason = event.detail.value(QStringLiteral("reason")).toString(); !reason.isEmpty())
            name += QStringLiteral(" (%1)").arg(reason);
    }
    QList<QByteArray> fields{field(timeText(event.time)),
                             field(name),
                             field(inertText(CameraAddress::masked(event.camera))),
                             QByteArray::number(event.red),
                             QByteArray::number(event.green),
                             QByteArray::number(event.redReference),
                             QByteArray::number(event.greenReference)};
    if (layout == Layout::Counts)
        return fields;
    fields << field(event.picture);
    if (layout == Layout::Machines)
        fields << field(event.lamps) << field(inertName(event.machine))
               << (event.detail.isEmpty()
                       ? QByteArray()
                       : field(QString::fromUtf8(QJsonDocument(event.detail).toJson(QJsonDocument::Compact))));
    return fields;
}

QByteArray Journal::repairFor(const QByteArray &content, Layout wanted)
{
    if (content.isEmpty())
        return {};
    // A header cut short is the wanted one's, or else the longest one's that
    // begins so (the other headers begin as it does).
    for (const Layout layout : {wanted, Layout::Machines}) {
        const QByteArray firstLine = header(layout) + "\r\n";
        if (firstLine.startsWith(content))
            return firstLine.mid(content.size());
    }
    // Every quote in a record either opens or closes a quoted field or is
    // one of a doubled pair, so their count says whether the end lies
    // inside a quoted field; only commas and line breaks outside count.
    bool quoted = false;
    qsizetype fields = 1;
    qsizetype recordStart = 0;
    for (qsizetype i = 0; i < content.size(); ++i) {
        const char c = content.at(i);
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            ++fields;
        } else if (!quoted && c == '\n') {
            fields = 1;
            recordStart = i + 1;
        }
    }
    if (!quoted && recordStart == content.size())
        return {};
    if (!quoted && content.endsWith('\r'))
        return QByteArrayLiteral("\n");
    QByteArray repair = quoted ? QByteArrayLiteral("\"") : QByteArray();
    // Readers that insist on equal rows get the row's missing fields empty.
    const qsizetype width = columns(layoutOf(content));
    if (fields < width)
        repair += QByteArray(width - fields, ',');
    return repair + "\r\n";
}

void Journal::setPictures(FaultPictures *pictures)
{
    m_pictures = pictures;
}

int Journal::unwritten() const
{
    return m_queue.pending();
}

bool Journal::waitForWritten(std::chrono::milliseconds timeout) const
{
    return m_queue.waitForDone(timeout);
}

void Journal::record(const MonitorEvent &event)
{
    Writer::Line line{m_folder,
                      m_machineLayout,
                      event,
                      {},
                      std::chrono::steady_clock::now() + m_pictureWait,
                      eventName(event.kind) + QStringLiteral(" at ") + timeText(event.time)};
    if (m_pictures && !event.picture.isEmpty())
        line.picture = m_pictures->outcome(event.picture);
    const QString lost = filePath(event.time) + QStringLiteral(" : ")
                         + QString::fromUtf8(Journal::line(event, m_machineLayout ? Layout::Machines : Layout::Pictures));
    m_queue.push([writer = m_writer, line = std::move(line)] { writer->write(line); }, lost);
}
