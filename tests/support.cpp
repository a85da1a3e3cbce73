/*
 * Helpers that let tests drive the application's window, the simulated cameras and message boxes.
 * Waiting is done by processing Qt events, so the timers and queued clicks that the helpers rely
 * on go on running while a test waits. Several helpers change state of the whole process, such as
 * the message handler, the element registry and the URL handlers, in their constructor and undo it
 * in their destructor, so their scope sets how long the change lasts.
 */
#include "tests/support.h"

#include "simcam/StackLayout.h"

#include "monitor/FrameSource.h"
#include "monitor/MonitoringRun.h"
#include "qovdspack/Tqovpai.h"
#include "app/Unit_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <gst/gst.h>

bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        // Asked once more at the deadline, so that a condition that has just come true still
        // counts.
        if (clock.elapsed() > timeout.count())
            return pred();
        // Returns at once when nothing is pending, so pred can be called very often and should be
        // cheap and free of side effects.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void processEventsFor(std::chrono::milliseconds span)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < span.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

ModalAnswer::~ModalAnswer()
{
    // The watch writes through a plain pointer to this answer, so it must not outlive it. Deleting
    // it also stops its timer and takes it off the application's event filters.
    delete watcher;
}

namespace {

// Records a box the moment it shows (error boxes open without a nested event
// loop, so the code that opened one returns before any timer could look) and
// presses its button from the event loop. A box once taken is marked, so that
// the next watch never answers it again.
bool answerBox(ModalAnswer *out, QMessageBox *box, int button)
{
    // The box is null when the poll finds no modal widget, or one that is not a message box.
    if (!box || box->property("lampwatchTestAnswered").toBool())
        return false;
    box->setProperty("lampwatchTestAnswered", true);
    out->seen = true;
    out->title = box->windowTitle();
    out->text = box->text();
    out->icon = box->icon();
    // The box is the timer's context, so the click is dropped if the box is destroyed first.
    QTimer::singleShot(0, box, [box, button] {
        QAbstractButton *target = button ? box->button(QMessageBox::StandardButton(button)) : nullptr;
        // Reached for button 0 and for a button the box does not have. The default button is
        // tried, then the escape button; with neither, the box is closed with result 0 so that it
        // cannot block the test.
        if (!target)
            target = box->defaultButton() ? static_cast<QAbstractButton *>(box->defaultButton()) : box->escapeButton();
        if (target)
            target->click();
        else
            box->done(0);
    });
    return true;
}

// Finds its box in two ways: the event filter sees one being shown, and the poll finds one that
// was already open and also ends the watch after the deadline. Whichever takes a box first calls
// finish(), which stops both, so a watch answers one box at most.
class BoxWatch : public QObject
{
public:
    BoxWatch(ModalAnswer *out, int button, std::chrono::milliseconds timeout)
        : m_out(out), m_button(button), m_deadline(QDateTime::currentMSecsSinceEpoch() + timeout.count())
    {
        qApp->installEventFilter(this);
        // A box that is already open when the watch starts.
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] {
            if (answerBox(m_out, qobject_cast<QMessageBox *>(QApplication::activeModalWidget()), m_button)
                || QDateTime::currentMSecsSinceEpoch() > m_deadline)
                finish();
        });
        m_poll.start();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !m_done) {
            auto *box = qobject_cast<QMessageBox *>(watched);
            // The deadline is checked here too, because the poll that ends the watch runs only
            // when events are processed and may be late.
            if (box && box->isModal() && QDateTime::currentMSecsSinceEpoch() <= m_deadline
                && answerBox(m_out, box, m_button))
                finish();
        }
        // The Show event is only observed; returning true would keep it from the box.
        return false;
    }

private:
    void finish()
    {
        m_done = true;
        m_poll.stop();
        qApp->removeEventFilter(this);
    }

    ModalAnswer *m_out;
    int m_button;
    qint64 m_deadline;
    QTimer m_poll;
    bool m_done = false;
};

} // namespace

void answerNextMessageBox(ModalAnswer *out, int button, std::chrono::milliseconds timeout)
{
    // An answer has one watch at a time. What an earlier watch recorded is not cleared, so `seen`
    // stays true when the same answer is armed again.
    delete out->watcher;
    out->watcher = new BoxWatch(out, button, timeout);
}

SimPanel::SimPanel(int device)
{
    GstElement *element = gst_element_factory_make("simcamsrc", nullptr);
    if (!element)
        qFatal("the simulated camera element simcamsrc is not registered");
    // A new element has a floating reference. Sinking it makes it this object's own, to be
    // released in the destructor.
    gst_object_ref_sink(element);
    g_object_set(element, "device", device, nullptr);
    m_element = element;
}

SimPanel::~SimPanel()
{
    gst_object_unref(static_cast<GstElement *>(m_element));
}

void SimPanel::set(const char *property, bool on)
{
    g_object_set(static_cast<GstElement *>(m_element), property, gboolean(on), nullptr);
}

void SimPanel::setInt(const char *property, int value)
{
    g_object_set(static_cast<GstElement *>(m_element), property, value, nullptr);
}

// Separate from setInt because g_object_set reads its variable arguments by the property's type:
// an int passed for a double property would be misread.
void SimPanel::setDouble(const char *property, double value)
{
    g_object_set(static_cast<GstElement *>(m_element), property, value, nullptr);
}

void SimPanel::setText(const char *property, const char *value)
{
    g_object_set(static_cast<GstElement *>(m_element), property, value, nullptr);
}

void SimPanel::resetAll()
{
    // Covers devices 0 and 1. A property missing from this list keeps its value for the next test
    // in the same process.
    for (int device = 0; device < 2; ++device) {
        SimPanel panel(device);
        panel.set("connected", true);
        panel.set("fail", false);
        panel.set("stall", false);
        panel.set("demo", false);
        panel.set("red-on", false);
        panel.set("green-on", true);
        panel.setInt("start-delay", 0);
        panel.setInt("blink-red", 0);
        panel.setInt("blink-green", 0);
        panel.set("walker", false);
        panel.setText("layout", "panel");
        for (const char *lamp : {"amber-on", "blue-on", "white-on", "overexposed", "oversized-jpeg"})
            panel.set(lamp, false);
        for (const char *blink : {"blink-amber", "blink-blue", "blink-white"})
            panel.setInt(blink, 0);
        for (const char *mishap : {"covered", "colourless", "washed-out", "still", "clear-lenses"})
            panel.set(mishap, false);
        panel.setInt("marker", 0);
        panel.setDouble("shift-x", 0);
        panel.setDouble("shift-y", 0);
        panel.set("noise", true);
    }
}

QRectF stackLampRegion(int index)
{
    const simcam::FrameFraction r = simcam::stackLampRegion(index);
    return QRectF(r.x, r.y, r.width, r.height);
}

HiddenElement::HiddenElement(const char *name)
{
    GstPluginFeature *feature = gst_registry_lookup_feature(gst_registry_get(), name);
    // The reference from the lookup keeps the feature alive once the registry has dropped it. An
    // unknown name gives null; then nothing is removed and the destructor has nothing to put back.
    if (feature)
        gst_registry_remove_feature(gst_registry_get(), feature);
    m_feature = feature;
}

HiddenElement::~HiddenElement()
{
    if (auto *feature = static_cast<GstPluginFeature *>(m_feature)) {
        gst_registry_add_feature(gst_registry_get(), feature);
        gst_object_unref(feature);
    }
}

QImage frameWith(int red, int green)
{
    // A row of 101 pixels takes 303 bytes and QImage pads it to 304, so rows have to be reached
    // through scanLine.
    QImage image(101, 40, QImage::Format_BGR888);
    image.fill(QColor(90, 90, 90));
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, ++n) {
            uchar *p = row + 3 * x;
            // n counts pixels across rows: with 150 red and 10 green, row 0 is all red and row 1
            // has 49 red, then 10 green. The counts are exact only while their sum is at most
            // 4040. The bytes are in the order blue, green, red.
            if (n < red)
                p[0] = 10, p[1] = 10, p[2] = 240;
            else if (n < red + green)
                p[0] = 10, p[1] = 240, p[2] = 10;
        }
    }
    return image;
}

int countPixels(const QImage &image, const std::function<bool(int, int, int)> &pred)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar *row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            if (pred(row[3 * x], row[3 * x + 1], row[3 * x + 2]))
                ++n;
    }
    return n;
}

bool writeTestMp3(const QString &path, int ms)
{
    // 300 ms gives 6 buffers. The division drops the remainder, so 320 ms gives 6 too, and
    // anything below 50 still gives one.
    const int buffers = qMax(1, ms / 50); // 50 ms per buffer at 44.1 kHz
    const QByteArray description =
        QByteArrayLiteral("audiotestsrc wave=sine freq=660 samplesperbuffer=2205 num-buffers=")
        + QByteArray::number(buffers)
        + " ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! lamemp3enc ! filesink name=out";
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.constData(), &error);
    if (!pipeline) {
        g_clear_error(&error);
        return false;
    }
    // The parser can return a pipeline and still set an error, so it is cleared here as well.
    g_clear_error(&error);
    GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    // Set as a property and not in the description, where spaces or quotes in the path would need
    // escaping.
    g_object_set(out, "location", QFile::encodeName(path).constData(), nullptr);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    // End of stream is the only success: an error message fails, and so does a null message after
    // ten seconds.
    GstMessage *message = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // An element must be back in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

UrlCatcher::UrlCatcher()
{
    // Qt calls the handler by its name, so open() has to remain a slot with that name.
    for (const QString &scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlCatcher::~UrlCatcher()
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void pick(QComboBox *box, int index)
{
    box->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so it
    // is emitted by hand.
    Q_EMIT box->activated(index);
}

bool cameraHasFrame()
{
    QImage frame;
    // Without a controller the frame stays null and the answer is false.
    if (campai)
        campai->pai(frame);
    return !frame.isNull();
}

namespace {

class HandFrames : public QObject, public FrameSource
{
public:
    using QObject::QObject;
    std::function<void(QImage &)> fill;
    void grab(QImage &frame) override
    {
        if (fill)
            fill(frame);
    }
};

} // namespace

void handFrames(TForm_main &form, std::function<void(QImage &)> fill)
{
    if (!fill) {
        form.run->setFrameSource(form.cameraFrames());
        return;
    }
    HandFrames *hand = nullptr;
    // A source from an earlier call is used again, so repeated calls do not pile up children.
    // HandFrames has no Q_OBJECT, hence dynamic_cast and not qobject_cast.
    for (QObject *child : form.children())
        if ((hand = dynamic_cast<HandFrames *>(child)))
            break;
    if (!hand)
        hand = new HandFrames(&form);
    hand->fill = std::move(fill);
    form.run->setFrameSource(hand);
}

LogCapture::LogCapture(const char *warningsOf)
    : m_category(warningsOf)
{
    // Set before the handler is installed, because handle() uses it unchecked and a line may come
    // at once from another thread. There is one such pointer and the destructor nulls it, so
    // captures must not overlap.
    s_current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    LogCapture *current = s_current;
    // Without a category every line is kept, debug output included; with one, only its warnings,
    // critical and fatal lines.
    const bool kept = !current->m_category
                      || (type != QtDebugMsg && type != QtInfoMsg && qstrcmp(context.category, current->m_category) == 0);
    if (kept) {
        std::lock_guard lock(current->m_mutex);
        current->m_lines << text;
    }
    // Passed on after the lock is released, and also when the line was not kept.
    if (current->m_previous)
        current->m_previous(type, context, text);
}
