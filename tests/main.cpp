// Test entry: one QApplication and the multimedia system for the whole
// process, with the simulated lamp-panel camera registered in-process.
#include "qovdspack/MediaSystem.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The sanitizers' settings, also where ctest does not pass the environment
// on (an environment variable set by hand still wins).
extern "C" const char *__lsan_default_options()
{
    return "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0";
}
extern "C" const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

namespace {

constexpr const char *kOwnFolder = "LAMPWATCH_TEST_FOLDER";

int removeEntry(const char *path, const struct stat *, int, FTW *)
{
    return ::remove(path);
}

bool copyFile(const char *from, const char *to)
{
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info{};
    const int out = ::fstat(in, &info) == 0 ? ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700) : -1;
    bool ok = out >= 0;
    for (off_t left = info.st_size; ok && left > 0;) {
        const ssize_t sent = ::sendfile(out, in, nullptr, size_t(left));
        ok = sent > 0;
        left -= sent;
    }
    if (out >= 0)
        ::close(out);
    ::close(in);
    return ok;
}

// The program looks for its alarm sound beside itself, and the window tests
// put one there. So that tests can run side by side, every run of the test
// program starts a copy of itself (a hard link where it can) in a folder of
// its own, which also holds the run's XDG folders; this parent waits for it,
// passes on how it ended, and removes the folder. Returns -1 in the copy.
int runInOwnFolder(char **argv)
{
    if (std::getenv(kOwnFolder))
        return -1;
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0)
        return -1; // no /proc: run here, one at a time
    self.resize(size_t(length));
    // Every run has its own cache folder, where GStreamer would otherwise
    // build its plugin registry anew each time (seconds per run): the runs
    // share one beside the test program instead. GStreamer writes it whole
    // and renames it into place, and checks it against the plugins it finds.
    const std::string registry = self.substr(0, self.rfind('/')) + "/gstreamer-registry.bin";
    ::setenv("GST_REGISTRY", registry.c_str(), 0);
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/lampwatch-test.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::perror("lampwatch tests: mkdtemp");
        return 2;
    }
    const std::string copy = folder + '/' + self.substr(self.rfind('/') + 1);
    if (::link(self.c_str(), copy.c_str()) != 0 && !copyFile(self.c_str(), copy.c_str())) {
        std::perror("lampwatch tests: cannot place a copy of the test program");
        ::nftw(folder.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
        return 2;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("lampwatch tests: fork");
        return 2;
    }
    if (child == 0) {
        // Ends with this parent, when ctest's timeout kills it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(2);
        ::setenv(kOwnFolder, folder.c_str(), 1);
        ::execv(copy.c_str(), argv);
        std::perror("lampwatch tests: exec");
        ::_exit(2);
    }
    // Interrupting the run ends the copy first, then this parent cleans up.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::signal(signal, SIG_IGN);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::nftw(folder.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGABRT;
    std::fprintf(stderr, "lampwatch tests: ended by signal %d (%s)\n", signal, strsignal(signal));
    return 128 + signal;
}

} // namespace

int main(int argc, char **argv)
{
    if (const int ended = runInOwnFolder(argv); ended >= 0)
        return ended;
    // GLib's slice allocator keeps its own pools, which hide leaked GStreamer
    // objects from LeakSanitizer; plain malloc lets it see them.
    setenv("G_SLICE", "always-malloc", 0);
    // The window tests look at the preview, which the offscreen platform
    // otherwise keeps shut.
    setenv("LAMPWATCH_OFFSCREEN_PREVIEW", "1", 0);
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Settings, journals, autostart entries, locks and sockets of the tests
    // stay in folders of their own, never the user's nor another run's.
    const char *own = std::getenv(kOwnFolder);
    std::optional<QTemporaryDir> scratch;
    if (!own && !scratch.emplace().isValid())
        return 2;
    const QString home = own ? QFile::decodeName(own) : scratch->path();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QByteArray dir = QFile::encodeName(home) + '/' + name;
        QDir().mkpath(QString::fromLocal8Bit(dir));
        ::chmod(dir.constData(), 0700);
        setenv(name, dir.constData(), 1);
    }
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("lampwatch"));
    initMediaSystem(&argc, &argv);

    GError *error = nullptr;
    GstPlugin *plugin = gst_plugin_load_file(SIMCAM_PLUGIN_PATH, &error);
    if (!plugin) {
        std::fprintf(stderr, "cannot load the simulated camera %s: %s\n", SIMCAM_PLUGIN_PATH,
                     error ? error->message : "unknown error");
        g_clear_error(&error);
        return 2;
    }
    gst_object_unref(plugin);

    const int result = RUN_ALL_TESTS();
    // Join GStreamer's and GLib's idle worker threads before the process ends,
    // so that LeakSanitizer's exit scan never meets a thread halfway out.
    gst_task_cleanup_all();
    g_thread_pool_stop_unused_threads();
    return result;
}
