// Measures what the live preview costs on top of bare capture: the simulated
// camera runs once into a fakesink and once through the camera controller
// with a visible preview window, and the process CPU time of each run is
// compared. Run it through scripts/measure-preview-cpu.sh.
#include "MediaSystem.h"
#include "Tqovpai.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <gst/gst.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Sleeps in the event loop between events, so idle time costs no CPU.
void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Case
{
    const char *label;
    int formatIndex; // in the controller's format list of the simulated camera
    const char *caps;
};

// CPU seconds of the camera feeding a fakesink; frames counts what arrived.
double measureCapture(const Case &c, int seconds, int &frames)
{
    const std::string description = std::string("simcamsrc device=0 ! capsfilter caps=\"") + c.caps
                                    + "\" ! fakesink name=sink sync=false";
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::fprintf(stderr, "cannot build %s: %s\n", description.c_str(), error ? error->message : "?");
        std::exit(2);
    }
    gst_object_ref_sink(pipeline);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    frames = 0;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                      [](GstPad *, GstPadProbeInfo *, gpointer count) {
                          ++*static_cast<int *>(count);
                          return GST_PAD_PROBE_OK;
                      },
                      &frames, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gst_element_get_state(pipeline, nullptr, nullptr, 3 * GST_SECOND);
    const double start = cpuSeconds();
    runEventLoopFor(seconds * 1000);
    const double used = cpuSeconds() - start;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return used;
}

// CPU seconds of the controller previewing in a 500 x 350 window while one
// frame a second is taken with pai, as the monitor does.
double measurePreview(const Case &c, int seconds, int &measured, double &paiMs)
{
    QWidget window;
    window.resize(500, 350);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new QWidget(&window);
    layout->addWidget(panel);
    window.show();
    runEventLoopFor(300);

    Tqovpai cam(&window, panel);
    QStringList names, formats;
    cam.getcamera(names);
    cam.getvidiosize(0, formats);
    cam.selectandplay(c.formatIndex);

    measured = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QImage frame;
        const double before = threadCpuMs();
        cam.pai(frame);
        paiMs += threadCpuMs() - before;
        measured += !frame.isNull();
    });
    timer.start(1000);
    runEventLoopFor(300);
    const double start = cpuSeconds();
    runEventLoopFor(seconds * 1000);
    return cpuSeconds() - start;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    initMediaSystem(&argc, &argv);
    int seconds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);

    GError *error = nullptr;
    GstPlugin *plugin = gst_plugin_load_file(SIMCAM_PLUGIN_PATH, &error);
    if (!plugin) {
        std::fprintf(stderr, "cannot load the simulated camera %s: %s\n", SIMCAM_PLUGIN_PATH,
                     error ? error->message : "unknown error");
        return 2;
    }
    gst_object_unref(plugin);

    const Case cases[] = {
        {"YUY2 640x480, 30 fps", 0, "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1"},
        {"YUY2 1920x1080, 30 fps", 2, "video/x-raw,format=YUY2,width=1920,height=1080,framerate=30/1"},
    };
    std::printf("%-24s %14s %16s %8s  (%d s each, preview window 500 x 350)\n", "format", "capture CPU s",
                "preview CPU s", "ratio", seconds);
    for (const Case &c : cases) {
        int captured = 0, measured = 0;
        double paiMs = 0;
        const double floor = measureCapture(c, seconds, captured);
        const double preview = measurePreview(c, seconds, measured, paiMs);
        std::printf("%-24s %14.2f %16.2f %7.2fx  (%d frames captured; %d frames measured, %.1f ms CPU each)\n",
                    c.label, floor, preview, floor > 0 ? preview / floor : 0.0, captured, measured,
                    measured ? paiMs / measured : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
