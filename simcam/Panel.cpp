/*
 * Holds the shared state of the simulated cameras and turns it into the scene of the moment.
 * Setters store start times and periods in a panel's atomics, and lampsNow() derives blinking,
 * demo and crossing positions from the monotonic clock, so no timer runs here. The setters wake
 * nobody themselves: notifyPanelChanged() has to follow a change to reach sleepers and listeners.
 */
#include "simcam/Panel.h"

#include <array>
#include <cstdlib>
#include <map>

namespace simcam {

namespace {
constexpr gint64 DemoPeriodUs = 40 * G_USEC_PER_SEC;
// Green first, so that a demonstration started together with monitoring takes
// a healthy panel as its reference; then the fault shows for 10 s.
constexpr gint64 DemoFaultStartUs = 30 * G_USEC_PER_SEC;
constexpr gint64 WalkerCrossingUs = 6 * G_USEC_PER_SEC;

bool lit(int periodMs, gint64 since, gint64 now, bool steady)
{
    if (periodMs <= 0)
        return steady;
    const gint64 period = gint64(periodMs) * 1000;
    // With a period of 1000 ms, 1.3 s after the start leaves 300000 us, below 500000, so the lamp
    // is lit.
    return (now - since) % period < period / 2;
}
} // namespace

Panel &panel(int camera)
{
    static std::array<Panel, MaxCameras> panels;
    // An index out of range gets camera 0's panel.
    return panels[std::size_t(camera < 0 || camera >= MaxCameras ? 0 : camera)];
}

int cameraCount()
{
    // Read once, at the first call. Text that is no number gives 0 and so 2 cameras; 9 also gives
    // 2, not the maximum.
    static const int count = [] {
        const char *text = g_getenv("SIMCAM_CAMERAS");
        const int asked = text ? std::atoi(text) : 2;
        return asked >= 1 && asked <= MaxCameras ? asked : 2;
    }();
    return count;
}

std::mutex &panelMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::condition_variable &panelChanged()
{
    static std::condition_variable changed;
    return changed;
}

namespace {
struct Listeners
{
    std::mutex mutex;
    std::map<int, std::function<void()>> byId;
    int nextId = 1;
};
Listeners &listeners()
{
    static Listeners all;
    return all;
}
} // namespace

int addPanelListener(std::function<void()> listener)
{
    Listeners &all = listeners();
    std::lock_guard lock(all.mutex);
    const int id = all.nextId++;
    all.byId.emplace(id, std::move(listener));
    return id;
}

void removePanelListener(int id)
{
    Listeners &all = listeners();
    std::lock_guard lock(all.mutex);
    // Waits for a notification in progress, so the listener no longer runs once this returns.
    all.byId.erase(id);
}

void notifyPanelChanged()
{
    // Taking the mutex orders the atomic store before a sleeper's predicate
    // check, so no wake-up is lost between its check and its wait.
    { std::lock_guard lock(panelMutex()); }
    panelChanged().notify_all();
    Listeners &all = listeners();
    // Held while the listeners run, so a listener must not add or remove listeners or notify
    // again: the mutex is not recursive.
    std::lock_guard lock(all.mutex);
    for (const auto &[id, listener] : all.byId)
        listener();
}

void setDemo(Panel &p, bool on)
{
    // Switching on a running demo keeps its phase. The start is stored before the flag, so a
    // reader that sees the flag finds the start too.
    if (on && !p.demo.load())
        p.demoSince.store(g_get_monotonic_time());
    p.demo.store(on);
}

void setBlink(Panel &p, std::atomic<int> &period, int periodMs)
{
    // All lamps blink in step, from the moment a period is set.
    p.blinkSince.store(g_get_monotonic_time());
    period.store(periodMs < 0 ? 0 : periodMs);
}

void setWalker(Panel &p, bool on)
{
    if (on && !p.walker.load())
        p.walkerSince.store(g_get_monotonic_time());
    p.walker.store(on);
}

void setMarker(Panel &p, int periodMs)
{
    // Unlike the walker, a marker already under way starts again at the left edge.
    p.markerSince.store(g_get_monotonic_time());
    p.markerMs.store(periodMs < 0 ? 0 : periodMs);
}

Lamps lampsNow(const Panel &p)
{
    const gint64 now = g_get_monotonic_time();
    Lamps lamps{p.greenOn.load(), p.redOn.load()};
    const gint64 since = p.blinkSince.load();
    if (p.demo.load()) {
        // 75 s after the start the phase is 35 s, past 30, so red is lit.
        const gint64 phase = (now - p.demoSince.load()) % DemoPeriodUs;
        const bool fault = phase >= DemoFaultStartUs;
        lamps.green = !fault;
        lamps.red = fault;
    } else {
        lamps.green = lit(p.blinkGreenMs.load(), since, now, lamps.green);
        lamps.red = lit(p.blinkRedMs.load(), since, now, lamps.red);
    }
    lamps.layout = p.layout.load();
    // On the two-lamp panel these three stay off, whatever their settings.
    if (lamps.layout == Layout::Stack) {
        lamps.amber = lit(p.blinkAmberMs.load(), since, now, p.amberOn.load());
        lamps.blue = lit(p.blinkBlueMs.load(), since, now, p.blueOn.load());
        lamps.white = lit(p.blinkWhiteMs.load(), since, now, p.whiteOn.load());
    }
    lamps.overexposed = p.overexposed.load();
    lamps.oversizedJpeg = p.oversizedJpeg.load();
    lamps.covered = p.covered.load();
    lamps.shiftX = p.shiftX.load();
    lamps.shiftY = p.shiftY.load();
    lamps.colourless = p.colourless.load();
    lamps.washedOut = p.washedOut.load();
    lamps.noise = p.noise.load() ? 0 : -1;
    // Multiplying before dividing keeps the integer steps: 1.5 s into a 6 s crossing gives 1500000
    // * 60 / 6000000 = 15.
    if (p.walker.load())
        lamps.walker = int((now - p.walkerSince.load()) % WalkerCrossingUs * WalkerPositions / WalkerCrossingUs);
    lamps.clearLenses = p.clearLenses.load();
    // A period of 0 leaves the marker at -1 and avoids a division by zero.
    if (const gint64 crossing = gint64(p.markerMs.load()) * 1000; crossing > 0)
        lamps.marker = int((now - p.markerSince.load()) % crossing * MarkerPositions / crossing);
    return lamps;
}

} // namespace simcam
