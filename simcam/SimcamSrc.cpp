/*
 * Produces a live video stream of a simulated lamp panel as a GStreamer push source. The base
 * class opens the camera with start, settles a format through setCaps, then calls create
 * repeatedly on the streaming thread. A create call waits out a stall or start delay, checks that
 * the camera still works, takes a cached or newly rendered picture, copies it into an output
 * buffer and stamps it. Property calls change the Panel of the chosen camera, which elements with
 * the same camera number share. Waits sleep on panelChanged() under panelMutex(), and unlock ends
 * them for a state change.
 */
#include "simcam/SimcamSrc.h"

#include "simcam/LampFrame.h"
#include "simcam/Panel.h"
#include "simcam/PictureCache.h"

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <tuple>

// The category is empty until class_init initialises it, which has to come before the first log
// call such as the one in setCaps.
GST_DEBUG_CATEGORY_STATIC(simcam_src_debug);
#define GST_CAT_DEFAULT simcam_src_debug

using namespace simcam;

namespace {

// The C++ state of one element, split by who may touch it: the atomics are shared between property
// or query calls and the streaming thread, while `unlocked` belongs to the panel mutex.
struct SourceState
{
    std::atomic<int> camera{0};
    // NONE until setCaps has seen a fixed frame rate. Atomic because a latency query can arrive
    // from a thread other than the streaming one.
    std::atomic<GstClockTime> frameDuration{GST_CLOCK_TIME_NONE};
    std::atomic<guint64> picturesMade{0}; // drawn (and encoded) afresh rather than found in `pictures`

    // Touched only on the streaming thread.
    FrameFormat format;
    // Cleared by start and set by setCaps; create refuses to render while it is false, as `format`
    // would then be unset or left from an earlier run.
    bool negotiated = false;
    PictureCache pictures;
    BufferPtr shown; // the picture of the latest frame, sent again while the camera is still
    // The running time due for the next frame. NONE makes create begin again at the present time
    // and mark the buffer as a discontinuity.
    GstClockTime nextPts = GST_CLOCK_TIME_NONE;
    // Counts frames since start. It fills the buffer offsets, picks the noise variant of a
    // motionless scene, and shows whether the start delay still applies (only at 0).
    guint64 frameNumber = 0;
    // Taken from the steady clock, so setting the system time neither stretches nor cuts short the
    // start delay.
    std::chrono::steady_clock::time_point startedAt;

    bool unlocked = false; // guarded by panelMutex()
};

} // namespace

// GObject casts between this struct and its parent, so `parent` has to stay the first member.
struct SimcamSrc
{
    GstPushSrc parent;
    // Held by pointer because GObject allocates instances as zeroed memory and runs no C++
    // constructors or destructors; simcam_src_init creates it and finalize deletes it.
    SourceState *d;
};

struct SimcamSrcClass
{
    GstPushSrcClass parent_class;
};

// Generates simcam_src_get_type() and simcam_src_parent_class, which the functions below use to
// cast and to chain up, and expects simcam_src_class_init and simcam_src_init to be defined later.
G_DEFINE_TYPE(SimcamSrc, simcam_src, GST_TYPE_PUSH_SRC)

namespace {

enum {
    // GObject reserves property id 0, so the usable ids begin at 1.
    PropZero,
    PropDevice,
    PropRedOn,
    PropGreenOn,
    PropDemo,
    PropFail,
    PropStall,
    PropConnected,
    PropStartDelay,
    PropBlinkRed,
    PropBlinkGreen,
    PropWalker,
    PropLayout,
    PropAmberOn,
    PropBlueOn,
    PropWhiteOn,
    PropBlinkAmber,
    PropBlinkBlue,
    PropBlinkWhite,
    PropOverexposed,
    PropOversizedJpeg,
    PropCovered,
    PropShiftX,
    PropShiftY,
    PropColourless,
    PropWashedOut,
    PropStill,
    PropNoise,
    PropClearLenses,
    PropMarker,
    PropPicturesMade,
};

// Any id that is not one of the four named ones yields the white lamp's period, so callers must
// ask isBlinkProperty first, as setProperty does.
std::atomic<int> &blinkPeriod(Panel &p, guint id)
{
    switch (id) {
    case PropBlinkRed: return p.blinkRedMs;
    case PropBlinkGreen: return p.blinkGreenMs;
    case PropBlinkAmber: return p.blinkAmberMs;
    case PropBlinkBlue: return p.blinkBlueMs;
    default: return p.blinkWhiteMs;
    }
}

bool isBlinkProperty(guint id)
{
    return id == PropBlinkRed || id == PropBlinkGreen || id == PropBlinkAmber || id == PropBlinkBlue
           || id == PropBlinkWhite;
}

// These names have to match the strings setProperty accepts, so that a layout read from one
// element can be set on another.
const char *layoutName(Layout layout)
{
    return layout == Layout::Stack ? "stack" : "panel";
}

SimcamSrc *self(gpointer object)
{
    return G_TYPE_CHECK_INSTANCE_CAST(object, simcam_src_get_type(), SimcamSrc);
}

// Users count cameras from 1: camera 0 is shown as number 1. The device provider uses the same
// name when SIMCAM_SAME_MODEL is unset or empty, so an error names the camera as it was listed.
std::string cameraName(int camera)
{
    return "模拟灯板摄像头 " + std::to_string(camera + 1);
}

// The same checks a driver makes when it opens the device and on every frame;
// posts the error a real camera would and tells whether the camera can go on.
bool cameraUsable(SimcamSrc *src, bool opening)
{
    // Read once, so that the panel checked, the name and the debug text all speak of one camera
    // even if the property changes meanwhile.
    const int camera = src->d->camera.load();
    const Panel &p = panel(camera);
    const std::string name = cameraName(camera);
    // Tested before the fault flag, so a camera that is both unplugged and set to fail reports
    // only that it is unplugged. `opening` chooses between the error of a failed open and that of
    // a broken stream.
    if (!p.connected.load()) {
        if (opening)
            GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("找不到%s：设备未连接。", name.c_str()),
                              ("simulated camera %d is unplugged", camera));
        else
            GST_ELEMENT_ERROR(src, RESOURCE, READ, ("%s已断开连接，无法继续读取画面。", name.c_str()),
                              ("simulated camera %d was unplugged while streaming", camera));
        return false;
    }
    if (p.fail.load()) {
        if (opening)
            GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("%s出现故障，无法打开。", name.c_str()),
                              ("simulated camera %d is set to fail", camera));
        else
            GST_ELEMENT_ERROR(src, RESOURCE, FAILED, ("%s出现故障，画面已中断。", name.c_str()),
                              ("simulated camera %d was set to fail while streaming", camera));
        return false;
    }
    return true;
}

// The time since the pipeline's base time, or NONE while the element has no clock. A clock still
// short of the base time gives 0, because the unsigned subtraction would otherwise wrap to a huge
// value.
GstClockTime runningTime(GstElement *element)
{
    GstClock *clock = gst_element_get_clock(element);
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    return now > base ? now - base : 0;
}

// The caller owns the returned caps in both branches: the intersection is a new object, and
// release() gives up the reference that `caps` held.
GstCaps *getCaps(GstBaseSrc *, GstCaps *filter)
{
    CapsPtr caps = cameraCaps();
    // Intersecting with the filter first keeps the peer's order of preference rather than the
    // camera's.
    if (filter)
        return gst_caps_intersect_full(filter, caps.get(), GST_CAPS_INTERSECT_FIRST);
    return caps.release();
}

gboolean setCaps(GstBaseSrc *base, GstCaps *caps)
{
    SourceState *d = self(base)->d;
    // Parsed into a local, so caps that are refused leave the current format and its pictures
    // untouched.
    FrameFormat format;
    if (!frameFormatFromCaps(caps, &format)) {
        GST_ERROR_OBJECT(base, "cannot use caps %" GST_PTR_FORMAT, caps);
        return FALSE;
    }
    d->format = format;
    d->negotiated = true;
    // Cached pictures are laid out or encoded for the old format, so none may outlive it. Dropping
    // `shown` as well makes a camera set to still render one picture in the new format.
    d->pictures.clear();
    d->shown.reset();
    d->nextPts = GST_CLOCK_TIME_NONE;
    const int fpsN = GST_VIDEO_INFO_FPS_N(&format.raw), fpsD = GST_VIDEO_INFO_FPS_D(&format.raw);
    // At 30/1 this gives 33333333 ns, rounded down. A rate of 0/1 has no frame time and would
    // divide by zero, hence NONE.
    d->frameDuration.store(fpsN > 0 ? gst_util_uint64_scale_int(GST_SECOND, fpsD, fpsN) : GST_CLOCK_TIME_NONE);
    return TRUE;
}

// Frames are handed over from our own pool of plainly packed buffers, so each
// frame costs one straight copy, as with a camera's capture buffers. A JPEG is
// far smaller than the raw frame, so the raw size bounds it.
gboolean decideAllocation(GstBaseSrc *base, GstQuery *query)
{
    SourceState *d = self(base)->d;
    GstCaps *caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    // For JPEG this is two bytes per pixel, so 1920x1080 reserves 4147200 bytes per buffer; raw
    // formats take the size the video info states.
    const guint size = d->format.jpeg ? guint(d->format.width() * d->format.height() * 2)
                                      : guint(GST_VIDEO_INFO_SIZE(&d->format.raw));
    // The video pool works from raw video caps; JPEG buffers are plain blocks of bytes and need
    // only the basic pool.
    GstBufferPool *pool = d->format.jpeg ? gst_buffer_pool_new() : gst_video_buffer_pool_new();
    GstStructure *config = gst_buffer_pool_get_config(pool);
    // Starts with two buffers and sets no upper limit (0), so acquiring a buffer does not wait for
    // downstream to return one.
    gst_buffer_pool_config_set_params(config, caps, size, 2, 0);
    gst_buffer_pool_set_config(pool, config);
    // Takes the place of the first pool downstream proposed, because the base class goes by the
    // first entry when it settles the allocation.
    if (gst_query_get_n_allocation_pools(query) > 0)
        gst_query_set_nth_allocation_pool(query, 0, pool, size, 2, 0);
    else
        gst_query_add_allocation_pool(query, pool, size, 2, 0);
    // The query keeps its own reference to the pool, so this one is given back before the base
    // class completes the decision.
    gst_object_unref(pool);
    return GST_BASE_SRC_CLASS(simcam_src_parent_class)->decide_allocation(base, query);
}

// Resets what belongs to one run, so that a restarted element negotiates again and goes through
// the start delay again. Returns FALSE, with the error already posted, when the camera is
// unplugged or set to fail.
gboolean start(GstBaseSrc *base)
{
    SimcamSrc *src = self(base);
    src->d->negotiated = false;
    src->d->nextPts = GST_CLOCK_TIME_NONE;
    src->d->frameNumber = 0;
    src->d->startedAt = std::chrono::steady_clock::now();
    return cameraUsable(src, true);
}

// Frees the pictures while the element is idle. The count of pictures made is kept, since it
// covers the element's whole life.
gboolean stop(GstBaseSrc *base)
{
    SourceState *d = self(base)->d;
    d->pictures.clear();
    d->shown.reset();
    return TRUE;
}

// Called from outside the streaming thread to get create out of its waits. Setting the flag under
// the mutex means a waiter cannot check it, find it clear and then sleep through the notification.
gboolean unlock(GstBaseSrc *base)
{
    SourceState *d = self(base)->d;
    {
        std::lock_guard lock(panelMutex());
        d->unlocked = true;
    }
    // The condition variable is shared, so streams of other elements wake too, find their own
    // conditions unchanged and go back to sleep.
    panelChanged().notify_all();
    return TRUE;
}

// Until this clears the flag, both waits report an interruption and create returns FLUSHING.
gboolean unlockStop(GstBaseSrc *base)
{
    std::lock_guard lock(panelMutex());
    self(base)->d->unlocked = false;
    return TRUE;
}

// Tells the base class when a buffer is due: it holds a live buffer until the start time. A
// missing duration leaves the end open.
void getTimes(GstBaseSrc *, GstBuffer *buffer, GstClockTime *start, GstClockTime *end)
{
    *start = GST_BUFFER_PTS(buffer);
    *end = GST_CLOCK_TIME_IS_VALID(*start) && GST_BUFFER_DURATION_IS_VALID(buffer)
               ? *start + GST_BUFFER_DURATION(buffer)
               : GST_CLOCK_TIME_NONE;
}

// Answers latency itself once the frame time is known; at 25 frames per second both minimum and
// maximum are 40 ms. Earlier latency queries, and all other kinds, go to the base class.
gboolean query(GstBaseSrc *base, GstQuery *q)
{
    if (GST_QUERY_TYPE(q) == GST_QUERY_LATENCY) {
        const GstClockTime frame = self(base)->d->frameDuration.load();
        if (GST_CLOCK_TIME_IS_VALID(frame)) {
            // A frame is exposed for one frame time before it can be handed over.
            gst_query_set_latency(q, TRUE, frame, frame);
            return TRUE;
        }
    }
    return GST_BASE_SRC_CLASS(simcam_src_parent_class)->query(base, q);
}

// A hung camera delivers nothing and reports nothing; only a state change (or
// the panel recovering) ends the wait.
bool waitWhileStalled(SourceState *d)
{
    const Panel &p = panel(d->camera.load());
    std::unique_lock lock(panelMutex());
    // A fault or an unplugged cable also ends the wait, even with stall still set, so that
    // cameraUsable can then post the error. The lambda is checked before sleeping, so a camera
    // that is not stalled passes straight through.
    panelChanged().wait(lock, [&] { return d->unlocked || !p.stall.load() || p.fail.load() || !p.connected.load(); });
    // False means a state change interrupted the wait; create then returns FLUSHING without
    // posting an error.
    return !d->unlocked;
}

// A slow camera (some need seconds to wake their sensor) sends its first
// frame late; a state change still ends the wait at once.
bool waitForFirstFrame(SourceState *d)
{
    // Read once per call, so a delay changed during the wait does not move the deadline already
    // set.
    const int delayMs = panel(d->camera.load()).startDelayMs.load();
    if (d->frameNumber > 0 || delayMs <= 0)
        return true;
    std::unique_lock lock(panelMutex());
    // The deadline counts from start, not from this call: with a delay of 3000 ms and a first call
    // 200 ms after start, about 2800 ms remain. Time spent stalled counts too, and a deadline
    // already past returns at once.
    panelChanged().wait_until(lock, d->startedAt + std::chrono::milliseconds(delayMs), [&] { return d->unlocked; });
    return !d->unlocked;
}

// Returns a new buffer owned by the caller, or null. The copy is needed because `prepared` stays
// shared with the cache and `shown`, and create writes timestamps and flags that differ for each
// frame.
GstBuffer *copyIntoBuffer(GstBaseSrc *base, GstBuffer *prepared)
{
    const gsize size = gst_buffer_get_size(prepared);
    GstBuffer *buffer = nullptr;
    if (GstBufferPool *pool = gst_base_src_get_buffer_pool(base)) {
        // A pool that cannot supply a buffer is not fatal; the code falls through to a plain
        // allocation below.
        if (gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr) != GST_FLOW_OK)
            buffer = nullptr;
        gst_object_unref(pool);
    }
    // The pool's size is settled at negotiation, while a picture can turn out larger, for instance
    // a JPEG made with oversized-jpeg set. Such a picture gets a buffer of its own instead of
    // overrunning this one.
    if (buffer && gst_buffer_get_size(buffer) < size) {
        gst_buffer_unref(buffer);
        buffer = nullptr;
    }
    if (!buffer)
        buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    if (!buffer)
        return nullptr;
    GstMapInfo in, out;
    if (!gst_buffer_map(prepared, &in, GST_MAP_READ)) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    if (!gst_buffer_map(buffer, &out, GST_MAP_WRITE)) {
        gst_buffer_unmap(prepared, &in);
        gst_buffer_unref(buffer);
        return nullptr;
    }
    std::memcpy(out.data, in.data, size);
    gst_buffer_unmap(buffer, &out);
    gst_buffer_unmap(prepared, &in);
    // Pool buffers have the full raw size, so a 200000-byte JPEG in a 4147200-byte buffer must be
    // trimmed, or downstream would take the leftover bytes for picture data.
    gst_buffer_set_size(buffer, gssize(size));
    return buffer;
}

// The picture of a scene in this frame's noise variant, made only when the
// cache does not hold it already. Null after posting the error.
GstBuffer *pictureOf(SimcamSrc *src, Lamps scene)
{
    // `scene` is a private copy, so the variant chosen below can be written into it and becomes
    // part of the cache key. The returned pointer is borrowed from the cache; a caller that keeps
    // it past the next add needs its own reference.
    SourceState *d = src->d;
    // A still scene cycles through its variants frame by frame. The walker
    // and the marker change the picture every few frames anyway: one variant
    // per step keeps its cost what it was without noise.
    if (scene.noise >= 0) {
        // The marker's step takes precedence over the walker's, and the frame number serves when
        // neither moves. With 7 variants, frame 9 of a motionless scene uses variant 2, the same
        // picture as frame 2.
        const guint64 step = scene.marker >= 0 ? guint64(scene.marker)
                             : scene.walker >= 0 ? guint64(scene.walker)
                                                 : d->frameNumber;
        scene.noise = int(step % NoiseVariants);
    }
    if (GstBuffer *picture = d->pictures.find(scene))
        return picture;
    std::string error;
    BufferPtr made = renderFrame(d->format, scene, &error);
    if (!made) {
        GST_ELEMENT_ERROR(src, STREAM, ENCODE, ("%s无法生成画面：%s", cameraName(d->camera.load()).c_str(),
                                                error.c_str()), (nullptr));
        return nullptr;
    }
    // Counted only after a successful render, so cache hits and failures leave the pictures-made
    // property unchanged.
    ++d->picturesMade;
    // Taken before the move empties `made`. It stays valid after add, which puts the new entry at
    // the front and evicts from the back, keeping at least NoiseVariants entries.
    GstBuffer *picture = made.get();
    d->pictures.add(scene, std::move(made));
    return picture;
}

// Makes one frame and passes its ownership to the base class through `out`. The result tells the
// two ways of stopping apart: FLUSHING for a state change, ERROR once a message has been posted.
GstFlowReturn create(GstPushSrc *push, GstBuffer **out)
{
    SimcamSrc *src = self(push);
    SourceState *d = src->d;
    auto *base = GST_BASE_SRC(push);

    // Both waits come before the usability check, so a camera unplugged or failing during either
    // is reported straight after it and no frame is sent.
    if (!waitWhileStalled(d) || !waitForFirstFrame(d))
        return GST_FLOW_FLUSHING;
    if (!cameraUsable(src, false))
        return GST_FLOW_ERROR;
    if (!d->negotiated)
        return GST_FLOW_NOT_NEGOTIATED;

    const Panel &p = panel(d->camera.load());
    // With still set, the last picture is sent again without looking at the lamps; the first frame
    // after a start or a format change has none to repeat and is rendered anyway.
    if (!p.still.load() || !d->shown) {
        GstBuffer *picture = pictureOf(src, lampsNow(p));
        if (!picture)
            return GST_FLOW_ERROR;
        // Takes a reference of its own, because later additions to the cache may evict this
        // picture while a still camera goes on sending it.
        d->shown.reset(gst_buffer_ref(picture));
    }

    GstBuffer *buffer = copyIntoBuffer(base, d->shown.get());
    if (!buffer) {
        GST_ELEMENT_ERROR(src, RESOURCE, NO_SPACE_LEFT, ("%s无法分配画面缓冲区。", cameraName(d->camera.load()).c_str()),
                          (nullptr));
        return GST_FLOW_ERROR;
    }

    // Timestamps are running times on the pipeline clock; the base class waits
    // until each is due, which paces the stream at the negotiated rate. After a
    // stall (or a jump of the clock) the stream picks up at the present instead
    // of bursting out the frames it missed.
    const GstClockTime duration = d->frameDuration.load();
    const GstClockTime now = runningTime(GST_ELEMENT(push));
    bool discont = false;
    // Normal jitter is tolerated: late by up to one frame, early by up to two. At 40 ms per frame
    // and nextPts 1000 ms, a clock at 1030 ms changes nothing; at 1050 ms (past 1040) the stream
    // restarts at 1050, and at 900 ms (1000 is beyond 980) it restarts at 900.
    if (!GST_CLOCK_TIME_IS_VALID(d->nextPts)
        || (GST_CLOCK_TIME_IS_VALID(now) && GST_CLOCK_TIME_IS_VALID(duration)
            && (now > d->nextPts + duration || d->nextPts > now + 2 * duration))) {
        // Without a clock there is no present to restart from, so the stream begins at 0.
        d->nextPts = GST_CLOCK_TIME_IS_VALID(now) ? now : 0;
        discont = true;
    }
    GST_BUFFER_PTS(buffer) = d->nextPts;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = duration;
    // Offsets of video buffers count frames: the first frame after start spans 0 to 1. A restart
    // of the timestamps does not reset them.
    GST_BUFFER_OFFSET(buffer) = d->frameNumber;
    GST_BUFFER_OFFSET_END(buffer) = d->frameNumber + 1;
    if (discont)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    ++d->frameNumber;
    // Adding the duration to the previous timestamp, rather than reading the clock again, keeps
    // the spacing even however late create was called.
    if (GST_CLOCK_TIME_IS_VALID(duration))
        d->nextPts += duration;
    *out = buffer;
    return GST_FLOW_OK;
}

// Apart from `device`, properties are written to the panel of the currently chosen camera and so
// reach all elements showing it. Each accepted panel change is followed by notifyPanelChanged, so
// that a stalled stream looks at its conditions again.
void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    SourceState *d = self(object)->d;
    if (id == PropDevice) {
        // Redirects later property calls to another panel and copies nothing from the old one.
        // Setting red-on first and device second would therefore light the lamp of the previous
        // camera.
        d->camera.store(g_value_get_int(value));
        return;
    }
    if (id == PropStartDelay) {
        panel(d->camera.load()).startDelayMs.store(g_value_get_int(value));
        notifyPanelChanged();
        return;
    }
    Panel &p = panel(d->camera.load());
    if (id == PropShiftX || id == PropShiftY) {
        (id == PropShiftX ? p.shiftX : p.shiftY).store(g_value_get_double(value));
        notifyPanelChanged();
        return;
    }
    if (isBlinkProperty(id)) {
        // Goes through setBlink rather than a plain store, handing over both the panel and the one
        // period to change.
        setBlink(p, blinkPeriod(p, id), g_value_get_int(value));
        notifyPanelChanged();
        return;
    }
    if (id == PropMarker) {
        setMarker(p, g_value_get_int(value));
        notifyPanelChanged();
        return;
    }
    if (id == PropLayout) {
        const char *name = g_value_get_string(value);
        // An unknown or null name leaves the layout as it was and wakes nobody; g_strcmp0 accepts
        // null, so no separate test is needed.
        if (g_strcmp0(name, "panel") != 0 && g_strcmp0(name, "stack") != 0) {
            g_warning("simcamsrc: unknown layout \"%s\"; the choices are \"panel\" and \"stack\"",
                      name ? name : "(null)");
            return;
        }
        p.layout.store(g_strcmp0(name, "stack") == 0 ? Layout::Stack : Layout::Panel);
        notifyPanelChanged();
        return;
    }
    // Read only here because the value holds a boolean just for the ids that remain; the int,
    // double and string properties have all returned above.
    const bool on = g_value_get_boolean(value);
    switch (id) {
    case PropRedOn: p.redOn.store(on); break;
    case PropGreenOn: p.greenOn.store(on); break;
    case PropDemo: setDemo(p, on); break;
    case PropFail: p.fail.store(on); break;
    case PropStall: p.stall.store(on); break;
    case PropConnected: p.connected.store(on); break;
    case PropWalker: setWalker(p, on); break;
    case PropAmberOn: p.amberOn.store(on); break;
    case PropBlueOn: p.blueOn.store(on); break;
    case PropWhiteOn: p.whiteOn.store(on); break;
    case PropOverexposed: p.overexposed.store(on); break;
    case PropOversizedJpeg: p.oversizedJpeg.store(on); break;
    case PropCovered: p.covered.store(on); break;
    case PropColourless: p.colourless.store(on); break;
    case PropWashedOut: p.washedOut.store(on); break;
    case PropStill: p.still.store(on); break;
    case PropNoise: p.noise.store(on); break;
    case PropClearLenses: p.clearLenses.store(on); break;
    // Returns rather than breaks, so an unknown id does not announce a change that never happened.
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); return;
    }
    notifyPanelChanged();
}

// Reads the shared panel, so a value set through another element of the same camera shows here
// too. Only `device` and `pictures-made` belong to this element.
void getProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    SourceState *d = self(object)->d;
    const Panel &p = panel(d->camera.load());
    switch (id) {
    case PropDevice: g_value_set_int(value, d->camera.load()); break;
    case PropRedOn: g_value_set_boolean(value, p.redOn.load()); break;
    case PropGreenOn: g_value_set_boolean(value, p.greenOn.load()); break;
    case PropDemo: g_value_set_boolean(value, p.demo.load()); break;
    case PropFail: g_value_set_boolean(value, p.fail.load()); break;
    case PropStall: g_value_set_boolean(value, p.stall.load()); break;
    case PropConnected: g_value_set_boolean(value, p.connected.load()); break;
    case PropStartDelay: g_value_set_int(value, p.startDelayMs.load()); break;
    case PropBlinkRed: g_value_set_int(value, p.blinkRedMs.load()); break;
    case PropBlinkGreen: g_value_set_int(value, p.blinkGreenMs.load()); break;
    case PropWalker: g_value_set_boolean(value, p.walker.load()); break;
    case PropLayout: g_value_set_string(value, layoutName(p.layout.load())); break;
    case PropAmberOn: g_value_set_boolean(value, p.amberOn.load()); break;
    case PropBlueOn: g_value_set_boolean(value, p.blueOn.load()); break;
    case PropWhiteOn: g_value_set_boolean(value, p.whiteOn.load()); break;
    case PropBlinkAmber: g_value_set_int(value, p.blinkAmberMs.load()); break;
    case PropBlinkBlue: g_value_set_int(value, p.blinkBlueMs.load()); break;
    case PropBlinkWhite: g_value_set_int(value, p.blinkWhiteMs.load()); break;
    case PropOverexposed: g_value_set_boolean(value, p.overexposed.load()); break;
    case PropOversizedJpeg: g_value_set_boolean(value, p.oversizedJpeg.load()); break;
    case PropCovered: g_value_set_boolean(value, p.covered.load()); break;
    case PropShiftX: g_value_set_double(value, p.shiftX.load()); break;
    case PropShiftY: g_value_set_double(value, p.shiftY.load()); break;
    case PropColourless: g_value_set_boolean(value, p.colourless.load()); break;
    case PropWashedOut: g_value_set_boolean(value, p.washedOut.load()); break;
    case PropStill: g_value_set_boolean(value, p.still.load()); break;
    case PropNoise: g_value_set_boolean(value, p.noise.load()); break;
    case PropClearLenses: g_value_set_boolean(value, p.clearLenses.load()); break;
    case PropMarker: g_value_set_int(value, p.markerMs.load()); break;
    case PropPicturesMade: g_value_set_uint64(value, d->picturesMade.load()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void finalize(GObject *object)
{
    // Has to precede the parent's finalize, which goes on to release the instance that holds the
    // pointer.
    delete self(object)->d;
    G_OBJECT_CLASS(simcam_src_parent_class)->finalize(object);
}

// defaultValue only describes the property to callers and is not applied to the panel, so it
// should agree with the panel's own initial state. The strings are not copied
// (G_PARAM_STATIC_STRINGS) and must live as long as the class, as literals do.
void installPanelProperty(GObjectClass *klass, guint id, const char *name, const char *nick, const char *blurb,
                          gboolean defaultValue)
{
    // Deliberately not G_PARAM_CONSTRUCT: a new element must not reset the
    // panel that other elements of the same camera are showing.
    g_object_class_install_property(
        klass, id,
        g_param_spec_boolean(name, nick, blurb, defaultValue,
                             GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
}

} // namespace

// Runs once, before the first element is created, and connects the functions above to the GObject,
// element and base source classes.
static void simcam_src_class_init(SimcamSrcClass *klass)
{
    GST_DEBUG_CATEGORY_INIT(simcam_src_debug, "simcamsrc", 0, "simulated lamp-panel camera");

    auto *gobjectClass = G_OBJECT_CLASS(klass);
    gobjectClass->set_property = setProperty;
    gobjectClass->get_property = getProperty;
    gobjectClass->finalize = finalize;

    // GObject clamps values to this range before setProperty sees them, so the camera number stays
    // below MaxCameras. Unlike the panel properties it is declared changeable only up to the READY
    // state, not during playback.
    g_object_class_install_property(
        gobjectClass, PropDevice,
        g_param_spec_int("device", "Device", "Which simulated camera this is; set it before the panel properties",
                         0, MaxCameras - 1, 0,
                         GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));
    installPanelProperty(gobjectClass, PropRedOn, "red-on", "Red on", "The red (fault) lamp is lit", FALSE);
    installPanelProperty(gobjectClass, PropGreenOn, "green-on", "Green on", "The green (running) lamp is lit", TRUE);
    installPanelProperty(gobjectClass, PropDemo, "demo", "Demo",
                         "Run a schedule instead of red-on/green-on: green for 30 s, then red for 10 s, repeating",
                         FALSE);
    installPanelProperty(gobjectClass, PropFail, "fail", "Fail",
                         "The camera fails: streams stop with an error and cannot start", FALSE);
    installPanelProperty(gobjectClass, PropStall, "stall", "Stall",
                         "The camera hangs: no frames and no error until cleared", FALSE);
    installPanelProperty(gobjectClass, PropConnected, "connected", "Connected",
                         "The camera is plugged in; when cleared it is no longer listed and streams stop with an error",
                         TRUE);
    g_object_class_install_property(
        gobjectClass, PropStartDelay,
        g_param_spec_int("start-delay", "Start delay", "Milliseconds from the start of a stream to its first frame", 0,
                         600000, 0,
                         GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    // The tuples last only for this loop, but the texts they point to are string literals, which
    // is what G_PARAM_STATIC_STRINGS requires.
    for (auto [id, name, nick, blurb] :
         {std::tuple{PropBlinkRed, "blink-red", "Blink red",
                     "Period in ms at which the red lamp blinks (lit for the first half); 0 keeps it as red-on says"},
          std::tuple{PropBlinkGreen, "blink-green", "Blink green",
                     "Period in ms at which the green lamp blinks (lit for the first half); 0 keeps it as green-on says"},
          std::tuple{PropBlinkAmber, "blink-amber", "Blink amber",
                     "Period in ms at which the stack light's amber lamp blinks (lit for the first half); 0 keeps it "
                     "as amber-on says"},
          std::tuple{PropBlinkBlue, "blink-blue", "Blink blue",
                     "Period in ms at which the stack light's blue lamp blinks (lit for the first half); 0 keeps it "
                     "as blue-on says"},
          std::tuple{PropBlinkWhite, "blink-white", "Blink white",
                     "Period in ms at which the stack light's white lamp blinks (lit for the first half); 0 keeps it "
                     "as white-on says"}})
        g_object_class_install_property(
            gobjectClass, id,
            g_param_spec_int(name, nick, blurb, 0, 60000, 0,
                             GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    installPanelProperty(gobjectClass, PropWalker, "walker", "Walker",
                         "Someone in a red jacket keeps walking across the picture below the lamps", FALSE);
    g_object_class_install_property(
        gobjectClass, PropLayout,
        g_param_spec_string("layout", "Layout",
                            "What the camera looks at: \"panel\" (a green and a red lamp side by side) or \"stack\" "
                            "(a stack light of red, amber, green, blue and white lamps from the top)",
                            "panel",
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    installPanelProperty(gobjectClass, PropAmberOn, "amber-on", "Amber on",
                         "The stack light's amber (warning) lamp is lit", FALSE);
    installPanelProperty(gobjectClass, PropBlueOn, "blue-on", "Blue on",
                         "The stack light's blue (attention) lamp is lit", FALSE);
    installPanelProperty(gobjectClass, PropWhiteOn, "white-on", "White on",
                         "The stack light's white (info) lamp is lit", FALSE);
    installPanelProperty(gobjectClass, PropOverexposed, "overexposed", "Over-exposed",
                         "Lit lamps show a near-white centre with their colour only in the halo around it", FALSE);
    installPanelProperty(gobjectClass, PropOversizedJpeg, "oversized-jpeg", "Oversized JPEG",
                         "JPEG frames are twice as wide and high as their caps state", FALSE);
    installPanelProperty(gobjectClass, PropCovered, "covered", "Covered",
                         "A cap over the lens: a nearly black, flat picture with only the sensor's noise", FALSE);
    // Shifts are fractions of the picture, not pixels, so they hold at any resolution: 0.1 moves a
    // 1920-wide scene 192 pixels to the right. The range stops at half the picture either way.
    for (auto [id, name, nick, blurb] :
         {std::tuple{PropShiftX, "shift-x", "Shift X",
                     "The camera knocked aside: the whole scene drawn this fraction of the width to the right "
                     "(negative: to the left), the bare panel face filling the edge it uncovers"},
          std::tuple{PropShiftY, "shift-y", "Shift Y",
                     "The camera knocked aside: the whole scene drawn this fraction of the height lower (negative: "
                     "higher), the bare panel face filling the edge it uncovers"}})
        g_object_class_install_property(
            gobjectClass, id,
            g_param_spec_double(name, nick, blurb, -0.5, 0.5, 0.0,
                                GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    installPanelProperty(gobjectClass, PropColourless, "colourless", "Colourless",
                         "The camera's black-and-white night mode: every pixel grey at its own brightness", FALSE);
    installPanelProperty(gobjectClass, PropWashedOut, "washed-out", "Washed out",
                         "Sunlight through a window: the picture clipped near white, the lamps barely visible",
                         FALSE);
    installPanelProperty(gobjectClass, PropStill, "still", "Still",
                         "The camera keeps sending the very frame it sent when this was set, whatever the lamps do, "
                         "until cleared",
                         FALSE);
    installPanelProperty(gobjectClass, PropNoise, "noise", "Noise",
                         "Sensor noise of about 2 grey levels, so that no two frames in a row are identical; each "
                         "scene is made in 7 noisy variants sent in turn",
                         TRUE);
    installPanelProperty(gobjectClass, PropClearLenses, "clear-lenses", "Clear lenses",
                         "Unlit lamps are silver grey, as behind the clear lenses of many LED stack lights, rather "
                         "than their dull colour",
                         FALSE);
    g_object_class_install_property(
        gobjectClass, PropMarker,
        g_param_spec_int("marker", "Marker",
                         "Period in ms at which a small white marker crosses the picture low down, from left to "
                         "right (a part on a conveyor); 0 for none",
                         0, 60000, 0,
                         GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
    // Readable only, and taken from this element's own counter, so two elements showing the same
    // camera report separate numbers.
    g_object_class_install_property(
        gobjectClass, PropPicturesMade,
        g_param_spec_uint64("pictures-made", "Pictures made",
                            "How many pictures this element has drawn (and encoded) afresh since it was created, "
                            "rather than sending one it had made before",
                            0, G_MAXUINT64, 0, GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    auto *elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(elementClass, "Simulated lamp-panel camera", "Source/Video",
                                          "A camera looking at a machine's green and red indicator lamps, or at its stack light",
                                          "lampwatch");
    // The template keeps its own reference to the caps; the one held here is dropped when the
    // function ends.
    CapsPtr caps = cameraCaps();
    // The base source builds its pad from the template named "src" when an instance is created, so
    // the template has to be in place by then.
    gst_element_class_add_pad_template(elementClass,
                                       gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps.get()));

    auto *baseClass = GST_BASE_SRC_CLASS(klass);
    baseClass->get_caps = getCaps;
    baseClass->set_caps = setCaps;
    baseClass->decide_allocation = decideAllocation;
    baseClass->start = start;
    baseClass->stop = stop;
    baseClass->unlock = unlock;
    baseClass->unlock_stop = unlockStop;
    baseClass->get_times = getTimes;
    baseClass->query = query;

    // `create` is set on the push source class, whose version takes no offset or length, since a
    // camera cannot be read at a chosen position.
    GST_PUSH_SRC_CLASS(klass)->create = create;
}

static void simcam_src_init(SimcamSrc *src)
{
    // Made before any property can be set, as setProperty and getProperty use it without a null
    // check.
    src->d = new SourceState;
    // A live source gives no frames while paused, and the base class holds each buffer until its
    // timestamp is due on the clock, which create relies on for pacing.
    gst_base_src_set_live(GST_BASE_SRC(src), TRUE);
    // Segments are then in time rather than the default bytes, matching the timestamps create
    // writes.
    gst_base_src_set_format(GST_BASE_SRC(src), GST_FORMAT_TIME);
}

namespace simcam {
// Rank NONE keeps automatic element selection from picking the simulated camera; it has to be
// asked for by name, as the device provider's createElement does.
bool registerSimcamSrc(GstPlugin *plugin)
{
    return gst_element_register(plugin, "simcamsrc", GST_RANK_NONE, simcam_src_get_type());
}
} // namespace simcam
