#include "support.h"

#include "Tqovpai.h"
#include "Unit_main.h"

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
#include <QTimer>

#include <gst/gst.h>

bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeout.count())
            return pred();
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
    delete watcher;
}

void answerNextMessageBox(ModalAnswer *out, int button, std::chrono::milliseconds timeout)
{
    delete out->watcher;
    auto *poll = new QTimer;
    out->watcher = poll;
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeout.count();
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            if (QDateTime::currentMSecsSinceEpoch() > deadline)
                poll->stop();
            return;
        }
        out->seen = true;
        out->title = box->windowTitle();
        out->text = box->text();
        out->icon = box->icon();
        QAbstractButton *target = button ? box->button(QMessageBox::StandardButton(button)) : nullptr;
        if (!target)
            target = box->defaultButton() ? static_cast<QAbstractButton *>(box->defaultButton()) : box->escapeButton();
        poll->stop();
        if (target)
            target->click();
        else
            box->done(0);
    });
    poll->start();
}

SimPanel::SimPanel(int device)
{
    GstElement *element = gst_element_factory_make("simcamsrc", nullptr);
    if (!element)
        qFatal("the simulated camera element simcamsrc is not registered");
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

void SimPanel::setPeriod(const char *property, int ms)
{
    g_object_set(static_cast<GstElement *>(m_element), property, gint(ms), nullptr);
}

void SimPanel::resetAll()
{
    for (int device = 0; device < 2; ++device) {
        SimPanel panel(device);
        panel.set("connected", true);
        panel.set("fail", false);
        panel.set("stall", false);
        panel.set("demo", false);
        panel.set("red-on", false);
        panel.set("green-on", true);
        panel.setPeriod("blink-red", 0);
        panel.setPeriod("blink-green", 0);
        panel.set("walker", false);
    }
}

HiddenElement::HiddenElement(const char *name)
{
    GstPluginFeature *feature = gst_registry_lookup_feature(gst_registry_get(), name);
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
    g_clear_error(&error);
    GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    g_object_set(out, "location", QFile::encodeName(path).constData(), nullptr);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *message = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

UrlCatcher::UrlCatcher()
{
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
    Q_EMIT box->activated(index);
}

bool cameraHasFrame()
{
    QImage frame;
    if (campai)
        campai->pai(frame);
    return !frame.isNull();
}
