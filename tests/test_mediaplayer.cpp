/*
 * Runs MediaPlayer on real files: one MP3 that GStreamer encodes on first use, and several bad
 * files made afresh for their tests. Each fixture test gets a new player set to a silent sink and
 * the good file, then opens, plays and watches the position move. The good file and its bytes are
 * shared by the whole process, so tests must not alter them. The bad-file cases run through one
 * parameterised body, which checks the error text, that nothing stays playing or open, and that
 * the same player can still play the good file.
 */
#include "qovdspack/MediaPlayer.h"
#include "tests/support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace std::chrono_literals;

namespace {

// With sync=true the sink consumes buffers at clock speed, so a sound lasts its real time without
// a sound card. Without it the sound would be over almost at once.
const char *const TestSink = "fakesink sync=true";
// audiotestsrc's default buffers hold 1024 samples at 44.1 kHz: about 3 s,
// long enough to still be playing when a test acts on a running sound.
constexpr int FixtureBuffers = 130;

// Deleter for elements and buses, which are GstObjects. A GstMessage is not one and is released
// with gst_message_unref instead.
struct GstUnref
{
    void operator()(gpointer p) const noexcept { gst_object_unref(p); }
};

// Replaces any existing content and succeeds only if every byte was accepted. Empty input still
// creates the file, since 0 bytes written equals its size.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Encodes a real MP3 with GStreamer, once per test process.
struct Fixtures
{
    QTemporaryDir dir;
    QString goodMp3;
    QByteArray goodBytes;

    // Each early return leaves goodMp3 empty, and SetUp() turns that into a test failure.
    Fixtures()
    {
        const QString plain = dir.filePath(QStringLiteral("tone.mp3"));
        const QString launch = QStringLiteral("audiotestsrc num-buffers=%1 ! audioconvert ! lamemp3enc ! filesink name=out")
                                   .arg(FixtureBuffers);
        std::unique_ptr<GstElement, GstUnref> pipeline(gst_parse_launch(launch.toUtf8().constData(), nullptr));
        if (!pipeline)
            return;
        std::unique_ptr<GstElement, GstUnref> out(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
        // The path is set as a property rather than written into the launch text, where special
        // characters would need quoting.
        g_object_set(out.get(), "location", QFile::encodeName(plain).constData(), nullptr);
        std::unique_ptr<GstBus, GstUnref> bus(gst_element_get_bus(pipeline.get()));
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        // Waits at most 20 seconds. A timeout gives null and an error gives another message type,
        // so only a real end of stream counts as encoded.
        GstMessage *end = gst_bus_timed_pop_filtered(bus.get(), 20 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        const bool encoded = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
        if (end)
            gst_message_unref(end);
        // Going to NULL makes filesink close its file, so this comes before the file is read. A
        // pipeline must also be in NULL before its last reference goes.
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        if (!encoded)
            return;

        QFile file(plain);
        if (file.open(QIODevice::ReadOnly))
            goodBytes = file.readAll();
        // The folder a user unpacks the program into may well look like this.
        const QString folder = dir.filePath(QStringLiteral("报警 程序 #1"));
        QDir().mkpath(folder);
        goodMp3 = folder + QStringLiteral("/提示音乐.mp3");
        if (!writeFile(goodMp3, goodBytes))
            goodMp3.clear();
    }
};

// The static is built on the first call, so encoding waits until a test needs it, and the
// temporary folder is removed when the process exits.
const Fixtures &fixtures()
{
    static const Fixtures f;
    return f;
}

// Whether any descriptor of this process still points at the file: the
// player has to let go of it once closed, so that the user can replace it.
bool processHoldsFile(const QString &path)
{
#ifdef Q_OS_LINUX
    // The links under /proc/self/fd show resolved paths, so the target is resolved as well. It is
    // empty if the file does not exist, and then nothing matches.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QFileInfoList fds = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files);
    for (const QFileInfo &fd : fds) {
        if (!target.isEmpty() && fd.symLinkTarget() == target)
            return true;
    }
#else
    Q_UNUSED(path);
#endif
    return false;
}

// Opens the file again even if it is already open. A position beyond 200 ms shows that sound
// really advances. A failed ASSERT here leaves only this helper, not the calling test, which runs
// on.
void openAndWaitForSound(MediaPlayer &player)
{
    ASSERT_NO_THROW(player.open());
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.isPlaying() && player.positionMs() > 200; }, 5s))
        << "position " << player.positionMs();
}

class MediaPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp() keeps the test body from running.
        ASSERT_FALSE(fixtures().goodMp3.isEmpty()) << "could not encode the test MP3";
        player.setAudioSink(QString::fromLatin1(TestSink));
        player.setFileName(fixtures().goodMp3);
    }

    MediaPlayer player;
};

TEST_F(MediaPlayerTest, PlaysOnceFromFolderWithChineseSpacesAndHash)
{
    ASSERT_NO_THROW(player.open());
    EXPECT_FALSE(player.isPlaying());
    openAndWaitForSound(player);

    ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }, 10s)) << "the sound never ended";
    // Of about 3020 ms, more than 2500 must have been played, so a sound cut short fails. The
    // position stays readable after the end.
    EXPECT_GT(player.positionMs(), 2500);
}

TEST_F(MediaPlayerTest, ReopenWhilePlayingStartsOverAndCloseStops)
{
    openAndWaitForSound(player);

    // The position was past 200 ms, so a value below 100 shows that opening went back to the start
    // and did not merely pause.
    ASSERT_NO_THROW(player.open());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_GE(player.positionMs(), 0);
    EXPECT_LT(player.positionMs(), 100);

    openAndWaitForSound(player);
    // Makes sure the check can see the file while it is held; otherwise its "no" after close()
    // would mean nothing. Systems without /proc/self/fd are let through.
    ASSERT_TRUE(processHoldsFile(fixtures().goodMp3) || !QDir(QStringLiteral("/proc/self/fd")).exists())
        << "cannot see the player's file descriptors";
    player.close();
    EXPECT_FALSE(player.isPlaying());
    // -1 means that nothing is open, unlike the 0 or more of an opened sound that is not playing.
    EXPECT_EQ(player.positionMs(), -1);
    EXPECT_FALSE(processHoldsFile(fixtures().goodMp3));

    player.play();
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(MediaPlayerTest, DefaultAudioOutputOpensEvenWithoutSoundCard)
{
    player.setAudioSink(QString());
    EXPECT_NO_THROW(player.open());
}

// One way for open() to fail, with the function that creates it and the words expected in the
// message.
struct BadFile
{
    const char *name;
    // Creates the bad "提示音乐.mp3" inside the given folder.
    std::function<void(const QString &path)> make;
    // Part of our own explanation; empty where GStreamer judges the content.
    const char *problem;
    bool needsUnreadable = false;
};

// GoogleTest finds this by argument type and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const BadFile &c, std::ostream *os)
{
    *os << c.name;
}

class MediaPlayerBadFile : public MediaPlayerTest, public ::testing::WithParamInterface<BadFile>
{
};

TEST_P(MediaPlayerBadFile, OpenFailsNamingTheProblemThenGoodFileStillPlays)
{
    QTemporaryDir folder(fixtures().dir.filePath(QStringLiteral("坏文件 XXXXXX")));
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("提示音乐.mp3"));
    GetParam().make(path);
    if (GetParam().needsUnreadable) {
        // Clearing the permissions does not stop root from reading, so the case is skipped when
        // the file opens all the same.
        QFile probe(path);
        if (probe.open(QIODevice::ReadOnly))
            GTEST_SKIP() << "this user reads files whatever their permissions (root), so none is unreadable";
    }

    player.setFileName(path);
    QElapsedTimer clock;
    clock.start();
    QString message;
    try {
        player.open();
        ADD_FAILURE() << "open() accepted the bad file";
    } catch (const MediaError &e) {
        message = QString::fromUtf8(e.what());
    }
    // Guards against an open() that waits for data, as reading a named pipe without a writer
    // would.
    EXPECT_LT(clock.elapsed(), 5000) << "open() hung";

    const QString prefix = QStringLiteral("无法打开报警声音文件 “%1”：").arg(QDir::toNativeSeparators(path));
    EXPECT_TRUE(message.startsWith(prefix)) << message.toStdString();
    EXPECT_GT(message.size(), prefix.size()) << "no reason given";
    // An empty problem is contained in every text, so for those cases only the prefix and the
    // presence of some reason are tested.
    EXPECT_TRUE(message.contains(QString::fromUtf8(GetParam().problem))) << message.toStdString();
    player.play();
    EXPECT_FALSE(player.isPlaying()) << "a failed open left something to play";
    EXPECT_EQ(player.positionMs(), -1);
    EXPECT_FALSE(processHoldsFile(path)) << "a failed open kept the file open";

    player.setFileName(fixtures().goodMp3);
    openAndWaitForSound(player);
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
QByteArray randomBytes(int count)
{
    std::mt19937 generator(20240611);
    QByteArray bytes(count, '\0');
    for (char &b : bytes)
        b = char(generator() & 0xff);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    , MediaPlayerBadFile,
    ::testing::Values(
        BadFile{"Missing", [](const QString &) {}, "不存在"},
        BadFile{"Empty", [](const QString &p) { writeFile(p, {}); }, ""},
        BadFile{"Text", [](const QString &p) { writeFile(p, "报警时播放这首歌\nplay this when the lamp turns red\n"); }, ""},
        BadFile{"RandomBytes", [](const QString &p) { writeFile(p, randomBytes(16384)); }, ""},
        BadFile{"TruncatedMp3", [](const QString &p) { writeFile(p, fixtures().goodBytes.left(200)); }, ""},
        BadFile{"Folder", [](const QString &p) { QDir().mkpath(p); }, "文件夹"},
#ifdef Q_OS_UNIX
        BadFile{"NamedPipe", [](const QString &p) { mkfifo(QFile::encodeName(p).constData(), 0600); }, "普通文件"},
#endif
        BadFile{"Unreadable",
                [](const QString &p) {
                    // The content is written first, because the file could not be opened for
                    // writing once its permissions are gone.
                    writeFile(p, fixtures().goodBytes);
                    QFile::setPermissions(p, QFileDevice::Permissions());
                },
                "权限", true}),
    [](const ::testing::TestParamInfo<BadFile> &info) { return std::string(info.param.name); });

} // namespace
