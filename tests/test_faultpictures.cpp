// Pictures of faults: the camera's frame kept beside the journal and named
// by its row, off when the plant says so, numbered within a second, a folder
// that cannot be written told once, old and too many pictures removed, and
// the dashboard's small copy.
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

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Around the simulated panel's red lamp in every format.
const QRectF kRedLamp(0.58, 0.35, 0.24, 0.30);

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
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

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

TEST_F(Pictures, AFaultKeepsOnePictureOfTheLitRedLampAndItsJournalRowNamesIt)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "pictures on" : "journal/pictures=false");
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
        const auto redLit = [](bool lit) {
            return waitUntil([lit] {
                QImage frame;
                campai->pai(frame);
                return !frame.isNull() && (redInLamp(frame) > 1000) == lit;
            }, 20s);
        };
        ASSERT_TRUE(redLit(false));
        form.handle(&TForm_main::btn1Click);
        SimPanel(0).set("red-on", true);
        ASSERT_TRUE(redLit(true));
        form.handle(&TForm_main::Timer1Timer);
        ASSERT_TRUE(form.run->inFault());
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
        if (!on) {
            EXPECT_EQ(pictures, QStringList());
            EXPECT_EQ(named, "");
            continue;
        }
        ASSERT_EQ(pictures.size(), 1) << pictures.join(' ').toStdString();
        EXPECT_EQ(named, "pictures/" + pictures.first());
        EXPECT_TRUE(QRegularExpression(R"(^pictures/\d{4}-\d\d/\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d_fault\.jpg$)")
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
    pictures.setFrameSource([&frame] { return frame; });
    QStringList saved;
    QObject::connect(&pictures, &FaultPictures::saved, [&](const QString &name, const QByteArray &dashboard) {
        saved << name;
        EXPECT_EQ(QImage::fromData(dashboard).size(), QSize(64, 48));
    });

    MonitorEvent event;
    event.time = QDateTime::currentDateTime();
    const QString stem = "pictures/" + event.time.toString("yyyy-MM") + "/" + event.time.toString("yyyy-MM-ddTHH-mm-ss");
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
    QCoreApplication::processEvents();
    EXPECT_EQ(saved, expected);
    expected.sort();
    EXPECT_EQ(filesUnder(dir.path()), expected) << "whole pictures, no temporary file left";
    EXPECT_EQ(QImage(dir.filePath(expected.first())).size(), QSize(64, 48));

    frame = QImage();
    EXPECT_EQ(pictures.take(event), "") << "no frame";
    frame = QImage(64, 48, QImage::Format_RGB32);
    pictures.configure(dir.path(), false, 90, 500);
    EXPECT_EQ(pictures.take(event), "") << "pictures off";
    ASSERT_TRUE(pictures.waitForWritten(20s));
    EXPECT_EQ(filesUnder(dir.path()).size(), qsizetype(std::size(cases)));
}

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
        ASSERT_TRUE(pictures.waitForWritten(20s));
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(messages.size(), 2) << messages.join('\n').toStdString();
    EXPECT_TRUE(messages[0].startsWith("无法保存故障照片")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(first.path())) << messages[0].toStdString();
    EXPECT_TRUE(messages[1].contains(second.path())) << messages[1].toStdString();
}

TEST(FaultPictures, PruningRemovesTheTooOldThenTheOldestBeyondTheLimit)
{
    const QDateTime now(QDate(2026, 5, 20), QTime(12, 0));
    const struct
    {
        const char *name; // under pictures/
        int kb;
        int mtimeDaysAgo; // decides only for a name without a time
    } files[] = {
        {"2026-02/2026-02-10T08-00-00_fault.jpg", 100, 0},
        {"2026-02/2026-02-25T08-00-00_warning.jpg", 100, 0},
        {"2026-05/evidence.jpg", 100, 200},
        {"2026-05/2026-05-01T08-00-00_fault.jpg", 300, 0},
        {"2026-05/2026-05-20T11-00-00-2_attention.jpg", 300, 300},
    };
    const struct
    {
        int keepDays;
        int maxKb;
        QStringList removed;
    } cases[] = {
        {3650, 1000000, {}},
        {90, 1000000, {"2026-02/2026-02-10T08-00-00_fault.jpg", "2026-05/evidence.jpg"}},
        {90, 500,
         {"2026-02/2026-02-10T08-00-00_fault.jpg", "2026-02/2026-02-25T08-00-00_warning.jpg",
          "2026-05/evidence.jpg", "2026-05/2026-05-01T08-00-00_fault.jpg"}},
        {3650, 400,
         {"2026-02/2026-02-10T08-00-00_fault.jpg", "2026-02/2026-02-25T08-00-00_warning.jpg",
          "2026-05/evidence.jpg", "2026-05/2026-05-01T08-00-00_fault.jpg"}},
        {3650, 750, {"2026-02/2026-02-10T08-00-00_fault.jpg", "2026-05/evidence.jpg"}},
        {1, 1000000,
         {"2026-02/2026-02-10T08-00-00_fault.jpg", "2026-02/2026-02-25T08-00-00_warning.jpg",
          "2026-05/evidence.jpg", "2026-05/2026-05-01T08-00-00_fault.jpg"}},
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
            ASSERT_TRUE(file.setFileTime(now.addDays(-f.mtimeDaysAgo), QFileDevice::FileModificationTime));
            all << f.name;
        }
        QFile torn(dir.filePath("pictures/2026-05/2026-05-20T11-30-00_fault.jpg.tmp"));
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
        const bool februaryLeft = std::any_of(left.begin(), left.end(), [](const QString &n) { return n.startsWith("2026-02"); });
        EXPECT_EQ(QDir(dir.filePath("pictures/2026-02")).exists(), februaryLeft) << "an emptied month goes";
    }
}

TEST(FaultPictures, TheDashboardsCopyFitsWhateverTheFrame)
{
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
        EXPECT_NEAR(double(shown.width()) / shown.height(), double(c.frame.width()) / c.frame.height(), 0.02);
        if (c.width > 0) {
            EXPECT_EQ(shown.width(), c.width);
        }
    }
}

} // namespace
