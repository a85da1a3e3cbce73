#include "qovdspack/MediaPlayer.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QtGlobal>

#include "gsthandles/GstHandles.h"
#include "qovdspack/Logging.h"
#include "jobs/PostToOwner.h"

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <utility>

using namespace gsthandles;

namespace {

// For (transfer floating) results: sinking turns the floating reference into ours.
template <class T>
GstPtr<T> adoptFloating(T *object)
{
    return sink(object);
}

struct GObjectUnref
{
    void operator()(gpointer p) const noexcept { g_object_unref(p); }
};

// playbin's GstPlayFlags live in the plugin, not in a public header; these are
// its documented, stable bit values ("gst-inspect-1.0 playbin" lists them).
constexpr guint PlayFlagVideo = 1u << 0;
constexpr guint PlayFlagText = 1u << 2;
constexpr guint PlayFlagVis = 1u << 3;

// Long enough for a cold start of the decoder and of a sound server that has
// to be spawned, short enough that a fault's window is not held up.
constexpr GstClockTime PrerollDeadline = 2 * GST_SECOND;

QString unknownError()
{
    return QCoreApplication::translate("MediaPlayer", "Unknown error code");
}

QString messageText(GstMessage *message)
{
    GError *raw = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &raw, nullptr);
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
        gst_message_parse_warning(message, &raw, nullptr);
    ErrorPtr error(raw);
    if (!error || !error->message || !*error->message)
        return unknownError();
    return QString::fromUtf8(error->message);
}

} // namespace

struct MediaPlayer::Private
{
    QString fileName;
    QString sinkDescription;

    GstPtr<GstElement> pipeline;
    GstPtr<GstBus> bus;
    bool playRequested = false;

    // Written by the bus's sync handler on streaming threads.
    std::atomic<bool> queueMessages{true};
    std::atomic<bool> ended{false};

    bool warnedNoOutput = false;
    bool silentOutput = false;

    // Once the sound has ended, the pipeline and the audio output it holds
    // open are let go of on the GUI thread; the last position stays known.
    // Queued calls go through this context and die with it.
    QObject context;
    std::atomic<unsigned> generation{0};
    qint64 endedAtMs = -1;

    ~Private() { release(); }

    void releaseWhenEnded(unsigned pipelineGeneration)
    {
        postToOwner(&context, [this, pipelineGeneration] {
            if (!pipeline || generation != pipelineGeneration || queueMessages)
                return;
            gint64 position = 0;
            const qint64 at = gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &position) && position >= 0
                                  ? position / GST_MSECOND
                                  : -1;
            qCDebug(lcSound, "alarm sound \"%s\" ended; releasing its audio output", qUtf8Printable(fileName));
            release();
            endedAtMs = at;
        });
    }

    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        auto *self = static_cast<Private *>(data);
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if ((type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) && !self->ended.exchange(true))
            self->releaseWhenEnded(self->generation);
        if (self->queueMessages)
            return GST_BUS_PASS;
        // Nobody reads the bus once the file is open; dropping here keeps a
        // day of alarms from queueing up messages.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    void release() noexcept
    {
        if (pipeline)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        if (bus)
            gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        bus.reset();
        pipeline.reset();
        ++generation;
        playRequested = false;
        ended = false;
        endedAtMs = -1;
    }

    [[noreturn]] void fail(const QString &problem)
    {
        release();
        const QString text = MediaPlayer::tr("无法打开报警声音文件 “%1”：%2")
                                 .arg(QDir::toNativeSeparators(fileName), problem);
        qCWarning(lcSound, "%s", qUtf8Printable(text));
        throw MediaError(text.toStdString());
    }

    GstPtr<GstElement> makeAudioSink()
    {
        if (sinkDescription.isEmpty()) {
            GstPtr<GstElement> sink = adoptFloating(gst_element_factory_make("autoaudiosink", nullptr));
            if (!sink)
                fail(MediaPlayer::tr("找不到多媒体组件 autoaudiosink，请检查 GStreamer 是否完整安装"));
            return sink;
        }
        GError *raw = nullptr;
        GstPtr<GstElement> sink = adoptFloating(
            gst_parse_bin_from_description(sinkDescription.toUtf8().constData(), TRUE, &raw));
        ErrorPtr error(raw);
        // A bin can come back together with an error (an unknown property, say).
        if (!sink || error) {
            fail(MediaPlayer::tr("无法建立声音输出 “%1”：%2")
                     .arg(sinkDescription, error && error->message ? QString::fromUtf8(error->message) : unknownError()));
        }
        return sink;
    }

    void warnIfSilent(GstElement *sink, const QString &sinkWarning)
    {
        // autoaudiosink falls back to a fakesink when no output device can be
        // opened; the file still plays, only nobody hears it.
        silentOutput = false;
        if (!sinkDescription.isEmpty() || !GST_IS_CHILD_PROXY(sink))
            return;
        std::unique_ptr<GObject, GObjectUnref> child(gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(sink), 0));
        if (!child || !GST_IS_ELEMENT(child.get()))
            return;
        GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(child.get()));
        if (!factory || qstrcmp(GST_OBJECT_NAME(factory), "fakesink") != 0)
            return;
        silentOutput = true;
        if (std::exchange(warnedNoOutput, true))
            return;
        qWarning("%s", qUtf8Printable(QStringLiteral("没有可用的声音输出设备，报警声音不会被听到：%1")
                                          .arg(sinkWarning.isEmpty() ? unknownError() : sinkWarning)));
    }
};

MediaPlayer::MediaPlayer() : d(std::make_unique<Private>()) {}

MediaPlayer::~MediaPlayer() = default;

void MediaPlayer::setFileName(const QString &fileName)
{
    d->fileName = fileName;
}

QString MediaPlayer::fileName() const
{
    return d->fileName;
}

void MediaPlayer::open()
{
    close();

    // GStreamer's own texts for these ("Resource not found.", a failed state
    // change) would not tell the user what to do.
    const QFileInfo info(d->fileName);
    if (d->fileName.isEmpty() || !info.exists())
        d->fail(tr("文件不存在"));
    if (info.isDir())
        d->fail(tr("这是一个文件夹，不是声音文件"));
    // A pipe or a device would block filesrc's open() inside the state
    // change, beyond the reach of our deadline.
    if (!info.isFile())
        d->fail(tr("这不是一个普通文件"));
    if (!info.isReadable())
        d->fail(tr("没有读取这个文件的权限"));

    d->pipeline = adoptFloating(gst_element_factory_make("playbin", nullptr));
    if (!d->pipeline)
        d->fail(tr("找不到多媒体组件 playbin，请检查 GStreamer 是否完整安装"));

    // An encoded URI keeps spaces, '#', '%' and non-ASCII names intact.
    const QByteArray uri = QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded();
    guint flags = 0;
    g_object_get(d->pipeline.get(), "flags", &flags, nullptr);
    flags &= ~(PlayFlagVideo | PlayFlagText | PlayFlagVis);
    // Our own reference outlives the hand-over, so that we can look at what
    // autoaudiosink picked once it has prerolled.
    const GstPtr<GstElement> sink = d->makeAudioSink();
    g_object_set(d->pipeline.get(), "uri", uri.constData(), "flags", flags, "audio-sink", sink.get(), nullptr);

    d->bus.reset(gst_element_get_bus(d->pipeline.get()));
    d->queueMessages = true;
    d->ended = false;
    gst_bus_set_sync_handler(d->bus.get(), &Private::onBusMessage, d.get(), nullptr);

    const GstStateChangeReturn change = gst_element_set_state(d->pipeline.get(), GST_STATE_PAUSED);
    const GstMessageType wanted = GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING);
    QString sinkWarning;
    if (change == GST_STATE_CHANGE_FAILURE) {
        MessagePtr error(gst_bus_pop_filtered(d->bus.get(), GST_MESSAGE_ERROR));
        d->fail(error ? messageText(error.get()) : unknownError());
    }
    if (change == GST_STATE_CHANGE_ASYNC) {
        const gint64 deadline = g_get_monotonic_time() + GST_TIME_AS_USECONDS(PrerollDeadline);
        for (;;) {
            const gint64 left = deadline - g_get_monotonic_time();
            if (left <= 0)
                d->fail(tr("等待 %1 秒仍未准备好播放").arg(PrerollDeadline / GST_SECOND));
            MessagePtr message(gst_bus_timed_pop_filtered(d->bus.get(), left * GST_USECOND, wanted));
            if (!message)
                continue;
            const GstMessageType type = GST_MESSAGE_TYPE(message.get());
            if (type == GST_MESSAGE_ERROR)
                d->fail(messageText(message.get()));
            if (type == GST_MESSAGE_WARNING) {
                if (sinkWarning.isEmpty()
                    && gst_object_has_as_ancestor(GST_MESSAGE_SRC(message.get()), GST_OBJECT(sink.get())))
                    sinkWarning = messageText(message.get());
                continue;
            }
            if (GST_MESSAGE_SRC(message.get()) == GST_OBJECT(d->pipeline.get()))
                break;
        }
    }

    d->queueMessages = false;
    while (MessagePtr stale{gst_bus_pop(d->bus.get())}) {
    }
    d->warnIfSilent(sink.get(), sinkWarning);
}

void MediaPlayer::play()
{
    if (!d->pipeline)
        return;
    if (gst_element_set_state(d->pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE)
        d->playRequested = true;
}

void MediaPlayer::close()
{
    d->release();
}

bool MediaPlayer::isPlaying() const
{
    return d->pipeline && d->playRequested && !d->ended;
}

bool MediaPlayer::outputIsSilent() const
{
    return d->silentOutput;
}

qint64 MediaPlayer::positionMs() const
{
    gint64 position = 0;
    if (!d->pipeline)
        return d->endedAtMs;
    if (!gst_element_query_position(d->pipeline.get(), GST_FORMAT_TIME, &position) || position < 0)
        return -1;
    return position / GST_MSECOND;
}

void MediaPlayer::setAudioSink(const QString &description)
{
    d->sinkDescription = description;
}
