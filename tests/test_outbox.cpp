// The outbox on real files: a number it has given out never comes again,
// whatever an earlier run left of its counter and batches, and also when the
// disk is full; events raised then still reach the broker, and the user
// learns that they are not kept.
#include "publishing/MqttPublisher.h"
#include "publishing/Outbox.h"
#include "settings/Settings.h"
#include "tests/mqttbroker.h"
#include "tests/support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <limits>
#include <memory>

#include <sys/mount.h>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

constexpr qint64 jump = Outbox::seqJump;

// Adds `count` events and returns the numbers they got.
QList<qint64> add(Outbox &outbox, int count, bool *stored = nullptr)
{
    std::vector<std::pair<QByteArray, std::function<QByteArray(qint64)>>> batch;
    for (int i = 0; i < count; ++i)
        batch.emplace_back("lampwatch/test/event", [](qint64 seq) { return "{\"seq\":" + QByteArray::number(seq) + '}'; });
    QString error;
    const bool ok = outbox.add(batch, &error);
    if (stored)
        *stored = ok;
    QList<qint64> numbers;
    for (auto it = outbox.entries().end() - count; it != outbox.entries().end(); ++it)
        numbers << it->seq;
    return numbers;
}

QList<qint64> waiting(const Outbox &outbox)
{
    QList<qint64> numbers;
    for (const Outbox::Entry &entry : outbox.entries())
        numbers << entry.seq;
    return numbers;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QByteArray line(qint64 seq)
{
    return QByteArray::number(seq) + "\tlampwatch/test/event\t{\"seq\":" + QByteArray::number(seq) + "}\n";
}

} // namespace

// What an earlier run (or a power cut, or a failing disk) left in the folder,
// and the numbers the next start gives out.
TEST(Outbox, NumbersGoOnAboveWhateverAnEarlierRunLeft)
{
    const QByteArray missing = "<missing>";
    const QByteArray folder = "<folder>";
    struct Case
    {
        const char *what;
        QByteArray counter;        // the counter file's text, or missing / folder
        QList<QByteArray> batches; // one batch file each
        QList<qint64> waiting;     // the events read back, to be sent again
        qint64 next;
        bool opens = true;
    };
    const QList<Case> cases{
        {"a new folder", missing, {}, {}, 1},
        {"an earlier version's counter", "41\n", {}, {}, 42},
        {"a counter behind its batches", "3\n", {line(5) + line(6)}, {5, 6}, 7},
        {"a line cut short by a power cut", "5\n", {line(4) + line(5).chopped(4)}, {4}, 6},
        {"a batch of nothing but a cut line", "2\n", {line(3).first(3)}, {}, 4},
        {"garbage", "x7\n", {line(5) + line(6)}, {5, 6}, 6 + jump + 1},
        {"a negative number", "-5\n", {}, {}, jump + 1},
        {"the largest 64-bit number", "9223372036854775807\n", {}, {}, jump + 1},
        {"a folder", folder, {line(2)}, {2}, 2 + jump + 1, false},
        {"missing with batches left", missing, {line(7) + line(8)}, {7, 8}, 8 + jump + 1},
        {"missing, a cut line left", missing, {line(4) + line(9).chopped(2)}, {4}, 9 + jump + 1},
        {"a torn counter", "00000000000000000007 0000\n", {}, {}, 7 + jump + 1},
        {"a counter a run could not keep up to date", "L0000000000000000012 beef\n", {line(3)}, {3}, 12 + jump + 1},
        {"a counter emptied", "", {line(2)}, {2}, 2 + jump + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString counter = dir.filePath("seq");
        if (c.counter == folder) {
            ASSERT_TRUE(QDir(dir.path()).mkdir("seq"));
        } else if (c.counter != missing) {
            ASSERT_TRUE(writeFile(counter, c.counter));
        }
        for (const QByteArray &batch : c.batches)
            ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("%1.batch").arg(batch.split('\t').first().toLongLong(), 16,
                                                                               10, QLatin1Char('0'))),
                                  batch));

        qint64 after = 0;
        {
            Outbox outbox(dir.path(), 100);
            QString error;
            EXPECT_EQ(outbox.open(&error), c.opens) << error.toStdString();
            EXPECT_EQ(waiting(outbox), c.waiting);
            EXPECT_EQ(add(outbox, 2), QList<qint64>({c.next, c.next + 1}));
            after = outbox.nextSeq();
        }
        if (!c.opens)
            continue;
        // What the first start rebuilt is kept: no second jump.
        Outbox again(dir.path(), 100);
        QString error;
        EXPECT_TRUE(again.open(&error)) << error.toStdString();
        EXPECT_EQ(add(again, 1), QList<qint64>({after}));
    }
}

// A small disk of its own for the outbox (tests run as root); the variants
// that need it are skipped where it cannot be mounted.
class OutboxDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("disk"));
        m_mounted = ::mount("tmpfs", QFile::encodeName(disk()).constData(), "tmpfs", 0, "size=64k") == 0;
    }
    void TearDown() override
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(disk()).constData(), MNT_DETACH);
    }
    QString disk() const { return m_dir.filePath("disk"); }
    // Fills the disk to its last block; true when it is full.
    bool fill()
    {
        QFile filler(disk() + "/filler");
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size()) {
        }
        return filler.write("x", 1) < 0;
    }
    void release() { QFile::remove(disk() + "/filler"); }

    QTemporaryDir m_dir;
    bool m_mounted = false;
};

namespace {

// Files of this process cannot grow past a few bytes while it lives: every
// write of the outbox fails part way, as on a disk that gives out.
class FileSizeLimit
{
public:
    FileSizeLimit()
    {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit tight = m_previous;
        tight.rlim_cur = 8;
        m_set = ::setrlimit(RLIMIT_FSIZE, &tight) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool set() const { return m_set; }

private:
    rlimit m_previous{};
    void (*m_signal)(int) = SIG_DFL;
    bool m_set = false;
};

} // namespace

// Run 1 gives out numbers while the disk fails, a later run opens the same
// folder: each of its numbers is above all of run 1's. A disk that is merely
// full still takes the counter (it is overwritten in place), so the numbers
// go on by one; a disk that takes nothing makes the next start jump.
TEST_F(OutboxDisk, NumbersGivenOutWhileTheDiskFailsNeverComeAgain)
{
    struct Variant
    {
        const char *what;
        bool tmpfs;
    };
    for (const Variant v : {Variant{"a full disk", true}, Variant{"writes that fail part way", false}}) {
        SCOPED_TRACE(v.what);
        if (v.tmpfs && !m_mounted) {
            qWarning("%s: skipped, no tmpfs can be mounted here", v.what);
            continue;
        }
        const QString folder = (v.tmpfs ? disk() : m_dir.path()) + "/outbox";
        qint64 highest = 0;
        {
            Outbox run1(folder, 100);
            QString error;
            ASSERT_TRUE(run1.open(&error)) << error.toStdString();
            bool stored = false;
            EXPECT_EQ(add(run1, 2, &stored), QList<qint64>({1, 2}));
            EXPECT_TRUE(stored);
            std::unique_ptr<FileSizeLimit> limit;
            if (v.tmpfs) {
                ASSERT_TRUE(fill());
            } else {
                limit = std::make_unique<FileSizeLimit>();
                ASSERT_TRUE(limit->set());
            }
            EXPECT_EQ(add(run1, 3, &stored), QList<qint64>({3, 4, 5}));
            EXPECT_FALSE(stored) << "the disk refused";
            EXPECT_EQ(add(run1, 1, &stored), QList<qint64>({6}));
            EXPECT_FALSE(stored);
            EXPECT_EQ(waiting(run1), QList<qint64>({1, 2, 3, 4, 5, 6})) << "kept in memory, to be sent";
            highest = 6;
        }
        if (v.tmpfs) {
            // Full already at the start.
            Outbox run2(folder, 100);
            QString error;
            run2.open(&error);
            bool stored = true;
            EXPECT_EQ(add(run2, 2, &stored), QList<qint64>({7, 8}));
            EXPECT_FALSE(stored);
            highest = 8;
            release();
        }
        Outbox later(folder, 100);
        QString error;
        ASSERT_TRUE(later.open(&error)) << error.toStdString();
        bool stored = false;
        const QList<qint64> numbers = add(later, 2, &stored);
        EXPECT_TRUE(stored);
        if (v.tmpfs)
            EXPECT_EQ(numbers, QList<qint64>({highest + 1, highest + 2})) << "the counter was kept";
        else
            EXPECT_EQ(numbers, QList<qint64>({2 + jump + 1, 2 + jump + 2})) << "past any number run 1 may have used";
        EXPECT_EQ(waiting(later).first(2), QList<qint64>({1, 2})) << "what reached the disk is sent again";
    }
}

// A station whose outbox's disk is full: its events still reach the
// dashboard, the user is told once, and the status line says it until the
// disk takes events again.
TEST_F(OutboxDisk, AnEventRaisedWhileTheDiskIsFullIsDeliveredAndTheUserIsTold)
{
    if (!m_mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker, "lampwatch/full-disk/#");
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));

    MqttPublisher publisher(disk() + "/outbox");
    QStringList problems;
    QObject::connect(&publisher, &MqttPublisher::problemOccurred, [&](const QString &m) { problems << m; });
    StationSettings settings;
    settings.mqttEnabled = true;
    settings.mqttHost = QStringLiteral("127.0.0.1");
    settings.mqttPort = broker.port();
    settings.mqttStation = QStringLiteral("full-disk");
    publisher.configure(settings);
    ASSERT_TRUE(waitUntil([&] { return publisher.isConnected(); }, 10s)) << publisher.statusText().toStdString();

    const QString topic = "lampwatch/full-disk/event";
    const auto raise = [&](int red) {
        MonitorEvent event;
        event.kind = MonitorEvent::Kind::Fault;
        event.time = QDateTime::currentDateTime();
        event.red = red;
        publisher.publishEvent(event);
    };
    const auto seqs = [&] {
        QList<qint64> numbers;
        for (const QByteArray &p : dashboard.payloads(topic))
            numbers << QJsonDocument::fromJson(p).object().value("seq").toInteger();
        return numbers;
    };
    const QString notKept = QStringLiteral("事件无法保存到磁盘");

    raise(1);
    ASSERT_TRUE(waitUntil([&] { return seqs().size() == 1; }, 10s));
    // Its file gone first, or its blocks would make room again.
    ASSERT_TRUE(waitUntil([&] { return waitingIn(disk() + "/outbox") == 0; }));
    ASSERT_TRUE(fill());
    raise(2);
    raise(3);
    ASSERT_TRUE(waitUntil([&] { return seqs().size() == 3; }, 10s)) << "delivered from memory";
    EXPECT_EQ(seqs(), QList<qint64>({1, 2, 3}));
    ASSERT_TRUE(waitUntil([&] { return publisher.statusText().contains(notKept); }))
        << publisher.statusText().toStdString();
    ASSERT_EQ(problems.size(), 1) << "told once";
    EXPECT_TRUE(problems.first().contains(QStringLiteral("断电"))) << problems.first().toStdString();

    release();
    raise(4);
    EXPECT_TRUE(waitUntil([&] { return !publisher.statusText().contains(notKept); }))
        << publisher.statusText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return seqs().size() == 4; }, 10s));
    EXPECT_EQ(seqs().last(), 4);
    EXPECT_TRUE(waitUntil([&] { return waitingIn(disk() + "/outbox") == 0; })) << "acknowledged, gone from disk";
    EXPECT_EQ(problems.size(), 1);
}
