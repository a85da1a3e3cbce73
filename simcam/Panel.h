#pragma once

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace simcam {

// Room for this many cameras; cameraCount() of them are plugged in.
inline constexpr int MaxCameras = 8;
// How many cameras there are: 2, or SIMCAM_CAMERAS (1 to MaxCameras) for
// measurements that need more.
int cameraCount();

// What the camera looks at: the two-lamp panel, or a five-lamp stack light
// (see StackLayout.h).
enum class Layout { Panel, Stack };

struct Lamps
{
    bool green = false;
    bool red = false;
    int walker = -1; // where the passer-by is, 0..WalkerPositions-1; -1 when nobody passes
    // The stack light's other lamps; the panel has none of them.
    bool amber = false;
    bool blue = false;
    bool white = false;
    Layout layout = Layout::Panel;
    // Lit lamps clipped to near white in the middle, their colour only in
    // the halo around it, as a camera exposed for the room shows them.
    bool overexposed = false;
    // Unlit lamps silver grey rather than their dull colour, as the clear
    // lenses of many LED stack lights look when off.
    bool clearLenses = false;
    // Where a small marker crossing the picture is, 0..MarkerPositions-1; -1
    // when none crosses. Its colour as 0xRRGGBB.
    int marker = -1;
    int markerColour = 0xF0F0F0;
    // JPEG frames drawn at twice the size their caps state, as the firmware
    // of some cameras sends them.
    bool oversizedJpeg = false;
    // What befalls the camera itself rather than the lamps.
    bool covered = false;          // a cap over the lens
    double shiftX = 0, shiftY = 0; // the camera knocked aside: how far the scene moves, in fractions of the picture
    bool colourless = false;       // black-and-white night mode
    bool washedOut = false;        // sunlight flooding the sensor
    // Which of the NoiseVariants patterns of sensor noise the picture carries;
    // -1 for none.
    int noise = -1;
    bool operator==(const Lamps &) const = default;
};

// What one simulated camera looks at and how the camera itself behaves. It is
// shared by every simcamsrc element of that camera, the way two applications
// opening the same webcam see the same scene.
struct Panel
{
    std::atomic<bool> redOn{false};
    std::atomic<bool> greenOn{true};
    std::atomic<bool> demo{false};
    std::atomic<bool> fail{false};
    std::atomic<bool> stall{false};
    std::atomic<bool> connected{true};
    std::atomic<int> startDelayMs{0}; // a slow camera: its first frame comes this late
    std::atomic<gint64> demoSince{0}; // g_get_monotonic_time() when the demo was switched on
    std::atomic<Layout> layout{Layout::Panel};
    std::atomic<bool> amberOn{false};
    std::atomic<bool> blueOn{false};
    std::atomic<bool> whiteOn{false};
    std::atomic<bool> overexposed{false};
    std::atomic<bool> oversizedJpeg{false};
    // A lamp with a period blinks (lit for the first half of each period)
    // whatever its -on property says; 0 keeps it steady.
    std::atomic<int> blinkRedMs{0};
    std::atomic<int> blinkGreenMs{0};
    std::atomic<int> blinkAmberMs{0};
    std::atomic<int> blinkBlueMs{0};
    std::atomic<int> blinkWhiteMs{0};
    std::atomic<gint64> blinkSince{0};
    // Someone in a red jacket walks across the picture below the lamps.
    std::atomic<bool> walker{false};
    std::atomic<gint64> walkerSince{0};
    std::atomic<bool> clearLenses{false};
    // A small white marker (a part on a conveyor, a pointer) crossing the
    // picture once every markerMs; 0: none.
    std::atomic<int> markerMs{0};
    std::atomic<gint64> markerSince{0};
    // What befalls the camera: see Lamps. A still camera keeps sending the
    // frame it sent when still was set.
    std::atomic<bool> covered{false};
    std::atomic<double> shiftX{0};
    std::atomic<double> shiftY{0};
    std::atomic<bool> colourless{false};
    std::atomic<bool> washedOut{false};
    std::atomic<bool> still{false};
    std::atomic<bool> noise{true};
};

// A real sensor never sends the same picture twice: each scene is made in
// this many noisy variants, which the camera sends in turn. A prime, so that
// the cycle never lines up with a whole second at 30, 25, 15 or 10 fps: a
// watcher taking a frame every second or two would otherwise be handed the
// same picture each time and take the camera for frozen.
inline constexpr int NoiseVariants = 7;

// The passer-by crosses the picture in WalkerPositions steps.
inline constexpr int WalkerPositions = 60;
// The marker crosses it in MarkerPositions steps.
inline constexpr int MarkerPositions = 60;

Panel &panel(int camera);

// A stalled stream sleeps on panelChanged() under panelMutex(); every change of
// any panel (and an element's unlock) wakes it so it can look again.
std::mutex &panelMutex();
std::condition_variable &panelChanged();
void notifyPanelChanged();

// Called after every change of any panel, on the thread that made it (the
// device provider follows plugging and unplugging this way).
int addPanelListener(std::function<void()> listener);
void removePanelListener(int id);

void setDemo(Panel &p, bool on);
// Sets one lamp's blink period (one of p's blink...Ms members).
void setBlink(Panel &p, std::atomic<int> &period, int periodMs);
void setWalker(Panel &p, bool on);
// Sets the marker's crossing time (0: no marker), from a crossing's start now.
void setMarker(Panel &p, int periodMs);
// The scene now; with noise on it carries pattern 0, and the camera picks the
// variant frame by frame.
Lamps lampsNow(const Panel &p);

} // namespace simcam
