// Pictures of faults: the camera's frame kept beside the journal and named
// by its row, off when the plant says so, numbered within a second, apart in
// the hour the clocks repeat, a folder that cannot be written told once, a
// stuck disk holding only a few frames, old and too many pictures removed
// (and nothing else), and the dashboard's small copy.
#include "monitor/MonitoringRun.h"
#include "records/FaultPictures.h"
#include "records/Journal.h"
#include "qovdspack/MediaPlayer.h"
#include "settings/Settings.h"
#include "station/Station.h"
#include "qovdspack/Tqovpai.h"
#include "app/Unit_main.h"
#include "qovImagemath/countcolor.h"
#include "tests/windowtest.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Around the simulated panel's red lamp in every format.
const QRectF kRedLamp(0.58, 0.35, 0.24, 0.30);

// Scales the lamp's rectangle from fractions to the picture's own pixels, so one function serves
// both the camera's frames and the saved pictures. At 640 by 480 the area starts at about (371,
// 168) and measures about 154 by 144.
int redInLamp(const QImage &picture)
{
    const QImage frame = picture.convertToFormat(QImage::Format_BGR888);
    const QSize size = frame.size();
    const QRect area = QRectF(kRedLamp.x() * size.width(), kRedLamp.y() * size.height(),
                              kRedLamp.width() * size.width(), kRedLamp.height() * size.height())
                           .toRect();
    return countcolor(0, 30, frame, area);
}

// Every file under the folder, relative to it.
QStringList filesUnder(const QString &folder)
{
    // Sorted, because a directory is listed in no fixed order. A folder that does not exist gives
    // an empty list, and links to folders are not entered.
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Gives the form an alarm sound to play when a test leads it into a fault, and takes the file away
// afterwards.
class Pictures : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(writeTestMp3(alarmFileName(), 300));
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QFile::remove(alarmFileName());
    }
};

// Runs the whole path from the simulated panel through the form to the files on disk, once with
// pictures and once without. Both rounds need a journal row for the fault; only the first may
// leave a picture.
TEST_F(Pictures, AFaultKeepsOnePictureOfTheLitRedLampAndItsJournalRowNamesIt)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "pictures on" : "journal/pictures=false");
        // The round before left the red lamp lit, so the panels are put back before a new form
        // looks at them.
        SimPanel::resetAll();
        QTemporaryDir folder;
        TForm_main form;
        form.MediaPlayer1->setAudioSink("fakesink sync=true");
        StationSettings s = form.settings;
        s.journalFolder = folder.path();
        s.pictures = on;
        form.applySettings(s);
        pick(form.cbb1, 0);
        pick(form.cbb2, 0);
        // A switched lamp does not show in the camera's frame at once, so this polls until the
        // frame agrees. More than 1000 counted pixels mean lit, and a null frame means keep
        // waiting.
        const auto redLit = [](bool lit) {
            return waitUntil([lit] {
                QImage frame;
                campai->pai(frame);
                return !frame.isNull() && (redInLamp(frame) > 1000) == lit;
            }, 20s);
        };
        // The lamp has to be seen dark before the start, so that the light switched on afterwards
        // is a change from what the start saw.
        ASSERT_TRUE(redLit(false));
        form.handle(&TForm_main::btn1Click);
        SimPanel(0).set("red-on", true);
        ASSERT_TRUE(redLit(true));
        form.handle(&TForm_main::Timer1Timer);
        ASSERT_TRUE(form.run->inFault());
        // The pictures are waited for first, because a row can wait for its picture before it is
        // written.
        ASSERT_TRUE(form.station->pictures()->waitForWritten(20s));
        ASSERT_TRUE(form.journal->waitForWritten(20s));

        const QStringList pictures = filesUnder(folder.path() + "/pictures");
        QFile journal(form.journal->filePath(QDateTime::currentDateTime()));
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = journal.readAll().split('\n');
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines[0].trimmed(), Journal::header());
        const QByteArray fault = lines[2].trimmed();
        ASSERT_TRUE(fault.contains(",fault,")) << fault.toStdString();
        const QString named = QString::fromUtf8(fault.split(',').last());
        // With pictures off the column is still there but empty, and nothing is put in the folder.
        if (!on) {
            EXPECT_EQ(pictures, QStringList());
            EXPECT_EQ(named, "");
            continue;
        }
        ASSERT_EQ(pictures.size(), 1) << pictures.join(' ').toStdString();
        EXPECT_EQ(named, "pictures/" + pictures.first());
        EXPECT_TRUE(QRegularExpression(R"(^pictures/\d{4}-\d\d/\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d[+-]\d{4}_fault\.jpg$)")
                        .match(named)
                        .hasMatch())
            << named.toStdString();
        const QImage picture(folder.filePath(named));
        ASSERT_FALSE(picture.isNull());
        EXPECT_GT(redInLamp(picture), 1000) << "the picture shows the lit red lamp";
        form.handle(&TForm_main::btn1Click);
    }
}

TEST(FaultPictures, PicturesOfOneSecondAreNumberedAndNoneWithoutAFrameOrWhenOff)
{
    QTemporaryDir dir;
    FaultPictures pictures;
    pictures.configure(dir.path(), true, 90, 500);
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(Qt::red);
    // The frame is captured by reference, so assigning to it further down changes what the source
    // hands out, including the null image.
    pictures.setFrameSource([&frame] { return frame; });
    QStringList saved;
    QObject::connect(&pictures, &FaultPictures::saved, [&](const QString &name, const QByteArray &dashboard) {
        saved << name;
        // The signal also carries the encoded copy for the dashboard. A frame this small keeps its
        // size in it.
        EXPECT_EQ(QImage::fromData(dashboard).size(), QSize(64, 48));
    });

    MonitorEvent event;
    event.time = QDateTime::currentDateTime();
    // Minutes east of UTC, built here independently of the tested code. An offset of -210 gives
    // "-0330": the sign is written separately, and qAbs keeps it out of the hours and minutes.
    const int offset = event.time.offsetFromUtc() / 60;
    const QString stem = "pictures/" + event.time.toString("yyyy-MM") + "/" + event.time.toString("yyyy-MM-ddTHH-mm-ss")
                         + QString::asprintf("%c%02d%02d", offset < 0 ? '-' : '+', qAbs(offset) / 60, qAbs(offset) % 60);
    // All five events share one time. Numbers count within a kind: the warning after two faults
    // gets none, while the next fault gets -3. The number stands between the time and the kind.
    const struct
    {
        MonitorEvent::Kind kind;
        const char *name; // after the time
    } cases[] = {
        {MonitorEvent::Kind::Fault, "_fault.jpg"},
        {MonitorEvent::Kind::Fault, "-2_fault.jpg"},
        {MonitorEvent::Kind::Warning, "_warning.jpg"},
        {MonitorEvent::Kind::Attention, "_attention.jpg"},
        {MonitorEvent::Kind::Fault, "-3_fault.jpg"},
    };
    QStringList expected;
    for (const auto &c : cases) {
        event.kind = c.kind;
        expected << stem + c.name;
        EXPECT_EQ(pictures.take(event), expected.last());
    }
    ASSERT_TRUE(pictures.waitForWritten(20s));
    // Delivers the signals still queued for this thread. Waiting for the files alone would not
    // fill the list.
    QCoreApplication::processEvents();
    EXPECT_EQ(saved, expected);
    expected.sort();
    EXPECT_EQ(filesUnder(dir.path()), expected) << "whole pictures, no temporary file left";
    EXPECT_EQ(QImage(dir.filePath(expected.first())).size(), QSize(64, 48));

    // Without a frame no name is given, so an event's row would not point to a picture that cannot
    // exist.
    frame = QImage();
    EXPECT_EQ(pictures.take(event), "") << "no frame";
    // A usable frame again, so that the empty name below can only come from the setting being off.
    frame = QImage(64, 48, QImage::Format_RGB32);
    pictures.configure(dir.path(), false, 90, 500);
    EXPECT_EQ(pictures.take(event), "") << "pictures off";
    ASSERT_TRUE(pictures.waitForWritten(20s));
    EXPECT_EQ(filesUnder(dir.path()).size(), qsizetype(std::size(cases)));
}

// Six pictures fail, three in each folder, and two messages are expected. Setting a new folder is
// what allows the next message.
TEST(FaultPictures, PicturesThatCannotBeWrittenAreToldOnceAndThenAgainForTheNextFolder)
{
    FaultPictures pictures;
    pictures.setFrameSource([] {
        QImage frame(32, 24, QImage::Format_RGB32);
        frame.fill(Qt::gray);
        return frame;
    });
    QStringList messages;
    QObject::connect(&pictures, &FaultPictures::failed, [&](const QString &m) { messages << m; });
    MonitorEvent event;
    event.kind = MonitorEvent::Kind::Fault;
    event.time = QDateTime::currentDateTime();

    QTemporaryDir first;
    QTemporaryDir second;
    for (const QTemporaryDir *journal : {&first, &second}) {
        // Where the pictures' folder would go lies a plain file: no folder
        // can be made there, whoever runs the test.
        QFile blocker(journal->filePath("pictures"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        pictures.configure(journal->path(), true, 90, 500);
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(pictures.take(event).isEmpty()) << "named at once, whatever the disk does";
        // True means that the queue has been worked off, not that the pictures were saved: here
        // every one of them fails.
        ASSERT_TRUE(pictures.waitForWritten(20s));
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(messages.size(), 2) << messages.join('\n').toStdString();
    EXPECT_TRUE(messages[0].startsWith("无法保存故障照片")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(first.path())) << messages[0].toStdString();
    EXPECT_TRUE(messages[1].contains(second.path())) << messages[1].toStdString();
}

// The age comes from the time in the name, not from the file's date. The February pictures carry a
// fresh date and still go, while the one of 20 May, dated 300 days back, stays even with one day
// to keep.
TEST(FaultPictures, PruningRemovesTheTooOldThenTheOldestBeyondTheLimit)
{
    // A fixed present keeps the ages constant: the picture of 10 February is 99 days old, that of
    // 25 February 84 and that of 1 May 19.
    const QDateTime now(QDate(2026, 5, 20), QTime(12, 0));
    // Names as this version writes them and as older ones did, without the
    // offset; a photograph of the user's own counts for neither the age nor
    // the size, however old.
    const struct
    {
        const char *name; // under pictures/
        int kb;
        int mtimeDaysAgo;
    } files[] = {
        {"2026-02/2026-02-10T08-00-00_fault.jpg", 100, 0},
        {"2026-02/2026-02-25T08-00-00+0800_warning.jpg", 100, 0},
        {"2026-05/evidence.jpg", 100, 200},
        {"2026-05/2026-05-01T08-00-00+0800_fault.jpg", 300, 0},
        {"2026-05/2026-05-20T11-00-00-2_attention.jpg", 300, 300},
    };
    // The program's own pictures make 800 KB. With 90 days and 500 KB, age takes the first and
    // leaves 700; size then takes the next two, giving 600 and 300. With 750 KB one removal is
    // enough, at 700. Counting the user's 100 KB as well would have cost a second picture.
    const struct
    {
        int keepDays;
        int maxKb;
        QStringList removed;
    } cases[] = {
        {3650, 1000000, {}},
        {90, 1000000, {"2026-02/2026-02-10T08-00-00_fault.jpg"}},
        {90, 500,
         {"2026-02/2026-02-10T08-00-00_fault.jpg", "2026-02/2026-02-25T08-00-00+0800_warning.jpg",
          "2026-05/2026-05-01T08-00-00+0800_fault.jpg"}},
        {3650, 400,
         {"2026-02/2026-02-10T08-00-00_fault.jpg", "2026-02/2026-02-25T08-00-00+0800_warning.jpg",
          "2026-05/2026-05-01T08-00-00+0800_fault.jpg"}},
        {3650, 750, {"2026-02/2026-02-10T08-00-00_fault.jpg"}},
        {1, 1000000,
         {"2026-02/2026-02-10T08-00-00_fault.jpg", "2026-02/2026-02-25T08-00-00+0800_warning.jpg",
          "2026-05/2026-05-01T08-00-00+0800_fault.jpg"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keepDays << " days, " << c.maxKb << " KB");
        QTemporaryDir dir;
        QStringList all;
        for (const auto &f : files) {
            const QString path = dir.filePath(QStringLiteral("pictures/") + f.name);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(f.kb * 1024, 'x'));
            // Setting a file's time needs the file open, so it is done before the file goes out of
            // scope.
            ASSERT_TRUE(file.setFileTime(now.addDays(-f.mtimeDaysAgo), QFileDevice::FileModificationTime));
            all << f.name;
        }
        // What a write cut short leaves behind. It is kept out of the list of files, so the
        // comparison below requires prune to delete it in every case, even where no limit is
        // passed, and not to report it.
        QFile torn(dir.filePath("pictures/2026-05/2026-05-20T11-30-00+0800_fault.jpg.tmp"));
        ASSERT_TRUE(torn.open(QIODevice::WriteOnly));
        torn.close();

        QStringList removed = FaultPictures::prune(dir.path(), c.keepDays, qint64(c.maxKb) * 1024, now);
        removed.sort();
        QStringList expected;
        for (const QString &name : c.removed)
            expected << "pictures/" + name;
        expected.sort();
        EXPECT_EQ(removed, expected);
        QStringList left;
        for (const QString &name : all) {
            if (!c.removed.contains(name))
                left << name;
        }
        left.sort();
        EXPECT_EQ(filesUnder(dir.filePath("pictures")), left);
        // The February folder has to disappear with its last picture and stay while one is left.
        // The May folder stays in every case, as the user's photograph is in it.
        const bool februaryLeft = std::any_of(left.begin(), left.end(), [](const QString &n) { return n.startsWith("2026-02"); });
        EXPECT_EQ(QDir(dir.filePath("pictures/2026-02")).exists(), februaryLeft) << "an emptied month goes";
    }
}

TEST(FaultPictures, PruningLeavesWhatIsNotItsOwnAndFollowsNoLink)
{
    // A journal folder set to a shared folder: whatever the users keep there
    // stays, however old, and so does whatever a link there points to. All
    // of it bears a name this program could have written.
    const QString ours = "2020-01-01T08-00-00_fault.jpg";
    // Tells how each foreign entry is made, and later whether a link must still be a link.
    enum What { File, LinkToFolder, LinkToFile };
    const struct
    {
        const char *what;
        What kind;
        QString path; // under the journal's folder
    } foreign[] = {
        {"a photograph in pictures/ itself", File, "pictures/" + ours},
        {"a photograph of its own name in a month", File, "pictures/2019-12/IMG_0001.jpg"},
        {"a photograph in a folder not named as a month", File, "pictures/holiday/" + ours},
        {"a photograph in a folder almost named as a month", File, "pictures/2019-13/" + ours},
        {"a month that is a link to a folder elsewhere", LinkToFolder, "pictures/2020-01"},
        {"a picture that is a link to a file elsewhere", LinkToFile, "pictures/2019-12/2019-12-02T08-00-00_fault.jpg"},
    };
    // Names with and without an offset, with a number and of each kind, so that every form of name
    // that prune should know is removed at least once.
    const QStringList own{"pictures/2019-12/2019-12-01T08-00-00_fault.jpg",
                          "pictures/2019-12/2019-12-01T09-00-00+0100-2_warning.jpg",
                          "pictures/2019-11/2019-11-30T23-59-59-0500_attention.jpg"};
    QTemporaryDir journal;
    QTemporaryDir elsewhere;
    // Makes a file of 1024 bytes dated 2000, so that neither its size nor its date could be what
    // spares it. False if the file cannot be opened, filled or dated.
    const auto make = [](const QString &path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(1024, 'x')) == 1024
               && file.setFileTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime);
    };
    // The folder behind the link holds a file with a name of the program's own form. A prune that
    // went through the link would find it and delete it.
    ASSERT_TRUE(make(elsewhere.filePath("month/" + ours)));
    ASSERT_TRUE(make(elsewhere.filePath("photo.jpg")));
    for (const auto &f : foreign) {
        const QString path = journal.filePath(f.path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (f.kind == File)
            ASSERT_TRUE(make(path)) << f.what;
        else
            ASSERT_TRUE(QFile::link(elsewhere.filePath(f.kind == LinkToFolder ? "month" : "photo.jpg"), path)) << f.what;
    }
    for (const QString &name : own)
        ASSERT_TRUE(make(journal.filePath(name)));

    // One day and zero bytes are limits that no old picture can meet. Whatever survives does so
    // for its name, its place or being a link.
    QStringList removed = FaultPictures::prune(journal.path(), 1, 0, QDateTime::currentDateTime());
    removed.sort();
    QStringList expected = own;
    expected.sort();
    EXPECT_EQ(removed, expected) << "every picture of its own goes, whatever the age and the size";
    for (const QString &name : own)
        EXPECT_FALSE(QFileInfo::exists(journal.filePath(name))) << name.toStdString();
    for (const auto &f : foreign) {
        const QFileInfo info(journal.filePath(f.path));
        // exists() follows links, so it also fails when the target is gone. The second half makes
        // sure that the link was not replaced by a plain file, nor the other way round.
        EXPECT_TRUE(info.exists() && info.isSymLink() == (f.kind != File)) << f.what;
    }
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("month/" + ours)));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("photo.jpg")));
}

// The name of a picture's temporary file as a pipe nobody reads: the writer
// opening it waits in the kernel, as on a hung network folder, until the
// pipe is let go. It stays open for reading until the pipe goes, so that
// the writer never writes to a pipe without a reader.
class StuckPicture
{
public:
    explicit StuckPicture(const QString &path) : m_path(QFile::encodeName(path))
    {
        // The folder has to exist before the pipe can be made in it. If either step fails, made()
        // is false and the test has nothing to hold the writer up with.
        m_made = QDir().mkpath(QFileInfo(path).absolutePath()) && ::mkfifo(m_path.constData(), 0600) == 0;
    }
    ~StuckPicture()
    {
        if (m_reader >= 0)
            ::close(m_reader);
    }
    bool made() const { return m_made; }
    void letGo()
    {
        // O_NONBLOCK lets this open return at once, and a reader appearing frees a writer waiting
        // in its own open. Nothing reads the bytes, so the picture has to fit in the pipe's
        // buffer; the tests use 64 by 48 plain red. A second call keeps the first descriptor.
        if (m_reader < 0)
            m_reader = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

private:
    QByteArray m_path;
    bool m_made = false;
    int m_reader = -1;
};

// The first picture hangs on the pipe and counts towards the limit, so of queueLimit + 2 events
// the last two lose their pictures. The events are a second apart, so only the first one's
// temporary name meets the pipe.
TEST(FaultPictures, AStuckDiskHoldsOnlyAFewFramesAndTheJournalTellsOfThoseGivenUp)
{
    QTemporaryDir dir;
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(Qt::red);
    const QDateTime start(QDate(2024, 3, 5), QTime(8, 0));
    constexpr int events = FaultPictures::queueLimit + 2;
    StuckPicture stuck(dir.filePath(FaultPictures::nameFor(start, MonitorEvent::Kind::Fault) + ".tmp"));
    ASSERT_TRUE(stuck.made());
    {
        Journal journal(dir.path());
        FaultPictures pictures;
        pictures.configure(dir.path(), true, 3650, 500);
        pictures.setFrameSource([&frame] { return frame; });
        journal.setPictures(&pictures);
        // Longer than the test should take, so that no row is written without its picture just
        // because the journal lost patience.
        journal.setPictureWait(60s);
        QStringList messages;
        QObject::connect(&pictures, &FaultPictures::failed, [&](const QString &m) { messages << m; });

        QStringList names;
        for (int i = 0; i < events; ++i) {
            MonitorEvent event;
            event.kind = MonitorEvent::Kind::Fault;
            event.time = start.addSecs(i);
            event.camera = "cam";
            // The picture is taken before the event is recorded, since the event brings the
            // picture's name to the journal.
            event.picture = pictures.take(event);
            names << event.picture;
            journal.record(event);
            EXPECT_LE(pictures.queued(), FaultPictures::queueLimit);
        }
        EXPECT_EQ(pictures.queued(), FaultPictures::queueLimit) << "the frames beyond wait nowhere";
        EXPECT_TRUE(waitUntil([&] { return messages.size() == 1; }));
        // Time for a second message to arrive, which would show that each lost picture was told
        // separately.
        processEventsFor(200ms);
        ASSERT_EQ(messages.size(), 1) << "told once: " << messages.join('\n').toStdString();
        EXPECT_TRUE(messages[0].contains("磁盘没有及时写完")) << messages[0].toStdString();

        stuck.letGo();
        // Only now can the first picture be finished and those queued behind it follow. The rows
        // waiting for them are then written too.
        ASSERT_TRUE(pictures.waitForWritten(20s));
        ASSERT_TRUE(journal.waitForWritten(20s));
        QFile file(journal.filePath(start));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = file.readAll().trimmed().split('\n');
        // Each picture given up is told right after its event's row.
        ASSERT_EQ(rows.size(), 1 + events + 2) << rows.join('\n').toStdString();
        // Counted apart from i, because an event whose picture was given up takes two rows. One
        // header, the events and two extra rows make the total checked above.
        int row = 1;
        for (int i = 0; i < events; ++i) {
            const QList<QByteArray> fields = rows[row++].trimmed().split(',');
            ASSERT_EQ(fields.size(), 8);
            EXPECT_EQ(fields[1], "fault");
            const bool kept = i < FaultPictures::queueLimit;
            EXPECT_EQ(QString::fromUtf8(fields[7]), kept ? names[i] : "") << "row " << i;
            // The first is left out: its temporary file was the pipe, so no regular file can be
            // expected under its name.
            if (i >= 1) {
                EXPECT_EQ(QFileInfo(dir.filePath(names[i])).isFile(), kept) << names[i].toStdString();
            }
            if (kept)
                continue;
            const QList<QByteArray> failed = rows[row++].trimmed().split(',');
            ASSERT_EQ(failed.size(), 8);
            EXPECT_EQ(failed[1], QByteArray("picture_failed"));
            EXPECT_TRUE(QString::fromUtf8(failed[3]).contains("磁盘没有及时写完")) << failed[3].toStdString();
            // The event's own row leaves the column empty, so this row is where the name of the
            // lost picture can be found.
            EXPECT_EQ(QString::fromUtf8(failed[7]), names[i]);
        }
    }
}

// The program ending does not wait on a picture the disk holds up: its
// event's row is written within the journal's own wait at the end.
TEST(FaultPictures, AnEndWritesTheRowOfAPictureStillStuck)
{
    QTemporaryDir dir;
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(Qt::red);
    const QDateTime start(QDate(2024, 3, 5), QTime(8, 0));
    // Declared before the pictures and therefore destroyed after them, so the pipe keeps its
    // reader until the writer's owner is gone.
    StuckPicture stuck(dir.filePath(FaultPictures::nameFor(start, MonitorEvent::Kind::Fault) + ".tmp"));
    ASSERT_TRUE(stuck.made());
    // Outside the block below, so that it outlives the journal that points to it. The end of the
    // block destroys the journal, as the end of the program would.
    FaultPictures pictures;
    pictures.configure(dir.path(), true, 3650, 500);
    pictures.setFrameSource([&frame] { return frame; });
    QString filePath;
    {
        Journal journal(dir.path());
        journal.setPictures(&pictures);
        // The row could wait a minute for its picture, but the end has only five seconds. The row
        // has to be written without the picture once the journal is ending.
        journal.setPictureWait(60s);
        journal.setExitWait(5s);
        MonitorEvent event;
        event.kind = MonitorEvent::Kind::Fault;
        event.time = start;
        event.camera = "cam";
        event.picture = pictures.take(event);
        journal.record(event);
        // Kept because the journal no longer exists when its file is read.
        filePath = journal.filePath(start);
    }
    // Let go only after the journal has ended, which proves that the row did not need the picture.
    // It comes before the pictures are destroyed, while their writer still waits in the kernel.
    stuck.letGo();
    QFile file(filePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the row was not written at the end";
    const QList<QByteArray> rows = file.readAll().trimmed().split('\n');
    // The header, the fault and the row about its picture. The fault's row ends in a comma because
    // its last column, the picture, is empty.
    ASSERT_EQ(rows.size(), 3) << rows.join('\n').toStdString();
    EXPECT_TRUE(rows[1].contains(",fault,") && rows[1].trimmed().endsWith(','));
    EXPECT_TRUE(rows[2].contains(",picture_failed,"));
}

TEST(FaultPictures, TheHourRepeatedWhenTheClocksGoBackKeepsBothPictures)
{
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    // 02:30 summer time, then 02:30 again an hour later in winter time.
    const QDateTime first = QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC).toTimeZone(berlin);
    const QDateTime second = first.addSecs(3600);
    // The case needs equal clock times; with different ones the names would differ without the
    // offset.
    ASSERT_EQ(first.time(), second.time());
    QTemporaryDir dir;
    FaultPictures pictures;
    pictures.configure(dir.path(), true, 3650, 500);
    pictures.setFrameSource([] {
        QImage frame(32, 24, QImage::Format_RGB32);
        frame.fill(Qt::red);
        return frame;
    });
    QStringList names;
    for (const QDateTime &time : {first, second}) {
        MonitorEvent event;
        event.kind = MonitorEvent::Kind::Fault;
        event.time = time;
        names << pictures.take(event);
    }
    // The offset alone tells the two apart, so neither gets a number.
    EXPECT_EQ(names, QStringList({"pictures/2026-10/2026-10-25T02-30-00+0200_fault.jpg",
                                  "pictures/2026-10/2026-10-25T02-30-00+0100_fault.jpg"}));
    ASSERT_TRUE(pictures.waitForWritten(20s));
    // Files come sorted by name, and +0100 sorts before +0200, so the later picture is listed
    // first.
    EXPECT_EQ(filesUnder(dir.path()), QStringList({names[1], names[0]}));
}

TEST(FaultPictures, TheDashboardsCopyFitsWhateverTheFrame)
{
    // Random pixels compress badly as JPEG, so such a frame presses against the limit in bytes as
    // well as the one in width. The top byte is set because Format_RGB32 expects 0xff there.
    const auto noise = [](int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        auto *random = QRandomGenerator::global();
        for (int y = 0; y < height; ++y) {
            auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                row[x] = random->generate() | 0xff000000u;
        }
        return image;
    };
    QImage flat(640, 480, QImage::Format_RGB32);
    flat.fill(Qt::darkGreen);
    const struct
    {
        const char *what;
        QImage frame;
        // -1 leaves the width open: how far a noisy frame must shrink depends on how well it
        // compresses. The plain frame has to keep its 640.
        int width; // of the copy
    } cases[] = {
        {"a small plain frame stays as it is", flat, 640},
        {"a large noisy frame", noise(2592, 1944), -1},
        {"a small noisy frame", noise(800, 600), -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray copy = FaultPictures::dashboardCopy(c.frame);
        const QImage shown = QImage::fromData(copy, "JPEG");
        ASSERT_FALSE(shown.isNull());
        EXPECT_LE(copy.size(), FaultPictures::dashboardBytes);
        EXPECT_LE(shown.width(), FaultPictures::dashboardWidth);
        // Scaling rounds to whole pixels, so the proportions may be slightly off: 333 by 250 gives
        // 1.332 against 1.333 for a 4:3 frame. A stretched or cropped copy would exceed 0.02.
        EXPECT_NEAR(double(shown.width()) / shown.height(), double(c.frame.width()) / c.frame.height(), 0.02);
        if (c.width > 0) {
            EXPECT_EQ(shown.width(), c.width);
        }
    }
}

} // namespace
