// Measures what the live preview costs on top of bare capture: the simulated
// camera runs once into a fakesink and once through the camera controller
// with a visible preview window, and the process CPU time of each run is
// compared. Run it through scripts/measure-preview-cpu.sh, which gives it a
// session bus whose screen saver says the screen is locked.
#include "monitor/LampSampler.h"
#include "qovdspack/MediaSystem.h"
#include "desktop/ScreenLockWatcher.h"
#include "qovdspack/Tqovpai.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <gst/gst.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// User plus system time of the whole process, so GStreamer's streaming threads count too. It runs
// from process start; callers use the difference of two readings.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread alone, in milliseconds. Work that other threads do meanwhile
// stays out of it, unlike with cpuSeconds().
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

// `formatIndex` and `caps` must describe the same format: the controller is driven by the index
// and the bare pipelines by the caps, and main() divides one figure by the other.
struct Case
{
    const char *label;
    int formatIndex; // in the controller's format list of the simulated camera
    const char *caps;
    bool jpeg;
};

// CPU seconds of a pipeline description run for `seconds`; frames counts
// what reached the sink named "sink".
double measurePipeline(const std::string &description, int seconds, int &frames)
{
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::fprintf(stderr, "cannot build %s: %s\n", description.c_str(), error ? error->message : "?");
        std::exit(2);
    }
    // gst_parse_launch() returns a floating reference; sinking it makes this function the owner,
    // which the last unref below balances.
    gst_object_ref_sink(pipeline);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    frames = 0;
    // The probe runs on a streaming thread and writes straight into the caller's `frames`. It also
    // counts the frames of the settling time, so a 10 s run at 30 fps can report more than 300.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                      [](GstPad *, GstPadProbeInfo *, gpointer count) {
                          ++*static_cast<int *>(count);
                          return GST_PAD_PROBE_OK;
                      },
                      &frames, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // The change to PLAYING may finish asynchronously. This waits for it, at most 3 s, and the 300
    // ms after it keep start-up work out of the measured span.
    gst_element_get_state(pipeline, nullptr, nullptr, 3 * GST_SECOND);
    runEventLoopFor(300);
    const double start = cpuSeconds();
    runEventLoopFor(seconds * 1000);
    const double used = cpuSeconds() - start;
    // NULL stops the streaming threads, so the probe no longer touches `frames` once this function
    // returns; elements must also be in NULL before their last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return used;
}

// The camera into a fakesink: what capture alone costs, nothing decoded.
double measureCapture(const Case &c, int seconds, int &frames)
{
    // With sync=false the sink drops each buffer on arrival instead of holding it until its
    // timestamp is due.
    return measurePipeline(std::string("simcamsrc device=0 ! capsfilter caps=\"") + c.caps
                               + "\" ! fakesink name=sink sync=false",
                           seconds, frames);
}

// The camera, the decoder and a fakesink: every frame decoded.
double measureDecodeAll(const Case &c, int seconds, int &frames)
{
    // jpegdec accepts JPEG only, so main() calls this just for the cases with `jpeg` set.
    return measurePipeline(std::string("simcamsrc device=0 ! capsfilter caps=\"") + c.caps
                               + "\" ! jpegdec ! fakesink name=sink sync=false",
                           seconds, frames);
}

enum class Preview { Visible, Hidden, Locked };

// CPU seconds of the controller with its preview in a 500 x 350 window,
// shown, hidden (as in the tray) or shown on a locked screen (the window
// follows the screen lock as the program's does), while one frame a second
// is taken with pai, as the monitor does.
double measureController(const Case &c, Preview preview, int seconds, int &measured, double &paiMs)
{
    // Declared before the controller, so it is destroyed after it: `cam` holds pointers to this
    // window and its panel. The layout and panel belong to the window as their parent.
    QWidget window;
    window.resize(500, 350);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new QWidget(&window);
    layout->addWidget(panel);
    window.show();
    runEventLoopFor(300);

    Tqovpai cam(&window, panel);
    std::unique_ptr<ScreenLockWatcher> screenLock;
    if (preview == Preview::Locked) {
        screenLock = std::make_unique<ScreenLockWatcher>();
        // The lambda holds `cam` by reference. The watcher is declared after `cam` and so
        // destroyed first, which ends the connection while `cam` still exists.
        QObject::connect(screenLock.get(), &ScreenLockWatcher::lockedChanged,
                         [&cam](bool locked) { cam.setPreviewShut(locked); });
        // Polls for up to 5 s in slices of 50 ms, running the event loop so that the watcher can
        // hear from the bus. Without a locked screen the run would measure a visible preview under
        // the name "locked", so the program ends instead.
        QElapsedTimer waited;
        waited.start();
        while (!screenLock->locked() && waited.elapsed() < 5000)
            runEventLoopFor(50);
        if (!screenLock->locked()) {
            std::fprintf(stderr, "the session bus's screen saver does not say the screen is locked: run this "
                                 "through scripts/measure-preview-cpu.sh\n");
            std::exit(2);
        }
    }
    QStringList names, formats;
    cam.getcamera(names);
    cam.getvidiosize(0, formats);
    cam.selectandplay(c.formatIndex);
    if (preview == Preview::Hidden)
        window.hide();

    // Both totals are cleared again after the warm-up second, so they cover the same span as the
    // CPU figure.
    measured = 0;
    paiMs = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QImage frame;
        // Only this thread's share of pai() is timed here. The same work is also part of the
        // process figure returned below, since the timer fires inside the measured span.
        const double before = threadCpuMs();
        cam.pai(frame);
        paiMs += threadCpuMs() - before;
        measured += !frame.isNull();
    });
    timer.start(1000);
    runEventLoopFor(1000);
    measured = 0;
    paiMs = 0;
    const double start = cpuSeconds();
    runEventLoopFor(seconds * 1000);
    // The result is computed before the locals are destroyed, so tearing down the controller and
    // the window is not in the figure.
    return cpuSeconds() - start;
}

// CPU seconds of the controller with its preview hidden while the lamp
// regions (two of about 3 % of the frame each) are sampled `perSecond`
// times a second and counted, as the monitor does with lamp regions.
double measureRegions(const Case &c, int perSecond, int seconds, int &samples)
{
    // The same window, warm-up and span as measureController() with a hidden preview, so that
    // main() can set the two figures side by side; here pai() is never called.
    QWidget window;
    window.resize(500, 350);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new QWidget(&window);
    layout->addWidget(panel);
    window.show();
    runEventLoopFor(300);

    Tqovpai cam(&window, panel);
    // Each region is 0.20 x 0.15 = 0.03 of the frame, at 1920x1080 a part of 384 x 162 pixels.
    // Both callbacks share ownership of the sampler, so it exists as long as either of them does.
    const auto sampler = std::make_shared<LampSampler>(
        LampRegions{QRectF(0.20, 0.425, 0.20, 0.15), QRectF(0.60, 0.425, 0.20, 0.15)});
    cam.setLampSampling(
        perSecond, [sampler](QSize frame) { return sampler->area(frame); },
        [sampler](const QImage &part, const QRect &where, QSize frame) { sampler->add(part, where, frame); });
    QStringList names, formats;
    cam.getcamera(names);
    cam.getvidiosize(0, formats);
    cam.selectandplay(c.formatIndex);
    window.hide();

    samples = 0;
    QTimer timer;
    // Samples are fetched in a batch once a second, whatever `perSecond` is.
    QObject::connect(&timer, &QTimer::timeout, [&] { samples += int(sampler->take().size()); });
    timer.start(1000);
    runEventLoopFor(1000);
    samples = 0;
    const double start = cpuSeconds();
    runEventLoopFor(seconds * 1000);
    return cpuSeconds() - start;
}

// Sorts its own copy, so the caller's order is kept. With an even count it gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0, as `decodeAll` is for raw formats.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

// Returns 2 when the set-up fails. A missed target is only printed and leaves the exit status at
// 0.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    initMediaSystem(&argc, &argv);
    int seconds = 10;
    int runs = 3;
    // Stops one short of the end so that an option has a value after it; a last option without one
    // is ignored, as are unknown arguments. `runs` is kept at 1 or more because medianOf() indexes
    // its list without an empty check.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }

    GError *error = nullptr;
    // Registers simcamsrc from its file, so this must come before the first pipeline is built.
    GstPlugin *plugin = gst_plugin_load_file(SIMCAM_PLUGIN_PATH, &error);
    if (!plugin) {
        std::fprintf(stderr, "cannot load the simulated camera %s: %s\n", SIMCAM_PLUGIN_PATH,
                     error ? error->message : "unknown error");
        return 2;
    }
    // Drops only the reference returned to us; the registry keeps the plugin loaded.
    gst_object_unref(plugin);

    const Case cases[] = {
        {"YUY2 640x480", 0, "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1", false},
        {"YUY2 1920x1080", 2, "video/x-raw,format=YUY2,width=1920,height=1080,framerate=30/1", false},
        {"MJPEG 1920x1080", 5, "image/jpeg,width=1920,height=1080,framerate=30/1", true},
    };
    // Each figure is the median of `runs` runs.
    const auto medianOf = [runs](const std::function<double()> &measure) {
        // Each run overwrites the counters its lambda captured, so after this call they hold the
        // last run's values, not the median run's.
        std::vector<double> values;
        for (int run = 0; run < runs; ++run)
            values.push_back(measure());
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    // A target beside its figure, and whether the figure meets it.
    const auto target = [](const char *what, double ratio, double limit) {
        char text[64];
        // A ratio equal to the limit counts as met. A hidden ratio of 1.3 against 1.2 gives
        // "hidden <= 1.2x MISSED".
        std::snprintf(text, sizeof text, "%s <= %gx %s", what, limit, ratio <= limit ? "met" : "MISSED");
        return std::string(text);
    };
    std::printf("CPU seconds over %d s at 30 fps, median of %d runs; preview window 500 x 350; pai once a second\n",
                seconds, runs);
    std::printf("locked: the window shown while the session's screen saver says the screen is locked\n");
    std::printf("%-16s %8s %10s %9s %9s %9s %10s %10s %10s  %s\n", "format", "floor", "decode-all", "visible",
                "hidden", "locked", "vis ratio", "hid ratio", "lock ratio", "targets (raw: vs floor; MJPEG: vs decode-all)");
    for (const Case &c : cases) {
        int captured = 0, decodedAll = 0, measuredVisible = 0, measuredHidden = 0, measuredLocked = 0;
        double paiVisible = 0, paiHidden = 0, paiLocked = 0;
        const double floor = medianOf([&] { return measureCapture(c, seconds, captured); });
        const double decodeAll = c.jpeg ? medianOf([&] { return measureDecodeAll(c, seconds, decodedAll); }) : 0.0;
        const double visible = medianOf(
            [&] { return measureController(c, Preview::Visible, seconds, measuredVisible, paiVisible); });
        const double hidden =
            medianOf([&] { return measureController(c, Preview::Hidden, seconds, measuredHidden, paiHidden); });
        const double locked =
            medianOf([&] { return measureController(c, Preview::Locked, seconds, measuredLocked, paiLocked); });
        // Raw formats are compared with bare capture, MJPEG with decoding every frame. With
        // decode-all at 5.00 s and visible at 1.50 s the ratio is 0.30, within the 0.4 target.
        const double base = c.jpeg ? decodeAll : floor;
        const auto ratio = [base](double figure) { return base > 0 ? figure / base : 0.0; };
        char decodeText[16] = "-";
        if (c.jpeg)
            std::snprintf(decodeText, sizeof decodeText, "%.2f", decodeAll);
        // A visible target exists for MJPEG and for raw 1080p (index 2) only; raw 640x480 is held
        // just to the hidden and locked limits.
        std::string targets;
        if (c.jpeg)
            targets = target("visible", ratio(visible), 0.4) + ", ";
        else if (c.formatIndex == 2)
            targets = target("visible", ratio(visible), 2) + ", ";
        const double shutLimit = c.jpeg ? 0.08 : 1.2;
        targets += target("hidden", ratio(hidden), shutLimit) + ", " + target("locked", ratio(locked), shutLimit);
        std::printf("%-16s %8.2f %10s %9.2f %9.2f %9.2f %9.2fx %9.2fx %9.2fx  %s\n", c.label, floor, decodeText,
                    visible, hidden, locked, ratio(visible), ratio(hidden), ratio(locked), targets.c_str());
        std::printf("%-16s   frames (last run): %d captured%s; pai %d/%d/%d frames, %.1f / %.1f / %.1f ms CPU each "
                    "(visible / hidden / locked)\n",
                    "", captured, c.jpeg ? (", " + std::to_string(decodedAll) + " decoded").c_str() : "",
                    measuredVisible, measuredHidden, measuredLocked,
                    measuredVisible ? paiVisible / measuredVisible : 0.0,
                    measuredHidden ? paiHidden / measuredHidden : 0.0,
                    measuredLocked ? paiLocked / measuredLocked : 0.0);
        // A row takes minutes with the default settings, and a piped stdout is buffered; flushing
        // shows each row as soon as it is done.
        std::fflush(stdout);
    }

    // Lamp regions, preview hidden: the median of `runs` runs of each.
    std::printf("\nlamp regions, preview hidden, median of %d runs (CPU seconds over %d s)\n", runs, seconds);
    std::printf("%-16s %9s %10s %10s %10s %10s  %s\n", "format", "whole 1/s", "regions 1/s", "regions 10/s",
                "ratio 1/s", "ratio 10/s", "targets");
    for (const Case &c : cases) {
        // The kinds take turns within each run, so a slow drift in the machine's load spreads over
        // all of them.
        std::vector<double> whole, one, ten, decodeAll;
        int samplesOne = 0, samplesTen = 0;
        for (int run = 0; run < runs; ++run) {
            int frames = 0, measured = 0;
            double paiMs = 0;
            if (c.jpeg)
                decodeAll.push_back(measureDecodeAll(c, seconds, frames));
            whole.push_back(measureController(c, Preview::Hidden, seconds, measured, paiMs));
            one.push_back(measureRegions(c, 1, seconds, samplesOne));
            ten.push_back(measureRegions(c, 10, seconds, samplesTen));
        }
        // Raw formats use the hidden preview with one whole frame a second as their base, not the
        // capture floor of the first table.
        const double base = c.jpeg ? median(decodeAll) : median(whole);
        char target[64];
        // The raw text has no conversion in it, so the extra argument is ignored there. This table
        // prints its limits without judging them.
        std::snprintf(target, sizeof target, c.jpeg ? "vs decode-all (%.2f): 10/s <= 0.25x" : "vs whole 1/s: 10/s <= 1.3x",
                      median(decodeAll));
        std::printf("%-16s %9.2f %10.2f %10.2f %9.2fx %9.2fx  %s\n", c.label, median(whole), median(one), median(ten),
                    base > 0 ? median(one) / base : 0.0, base > 0 ? median(ten) / base : 0.0, target);
        std::printf("%-16s   samples in the last run: %d at 1/s, %d at 10/s\n", "", samplesOne, samplesTen);
        std::fflush(stdout);
    }
    return 0;
}
