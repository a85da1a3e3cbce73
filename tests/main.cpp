// Test entry: one QApplication and the multimedia system for the whole
// process, with the simulated lamp-panel camera registered in-process.
#include "qovdspack/MediaSystem.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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

int main(int argc, char **argv)
{
    // GLib's slice allocator keeps its own pools, which hide leaked GStreamer
    // objects from LeakSanitizer; plain malloc lets it see them.
    setenv("G_SLICE", "always-malloc", 0);
    // The window tests look at the preview, which the offscreen platform
    // otherwise keeps shut.
    setenv("LAMPWATCH_OFFSCREEN_PREVIEW", "1", 0);
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Settings, journals and autostart entries of the tests stay in a folder
    // of their own, never the user's.
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QByteArray dir = QFile::encodeName(home.path()) + '/' + name;
        QDir().mkpath(QString::fromLocal8Bit(dir));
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
