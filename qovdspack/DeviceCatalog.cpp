#include "DeviceCatalog.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

using namespace gsthandles;

namespace qovdspack {

// What the monitor's bus handler shares with the GUI thread. The handler holds
// a weak reference, so a message still in flight after the catalog is gone
// finds nobody to tell.
struct DeviceCatalog::Shared
{
    std::function<void()> changed; // GUI thread only
    std::atomic<bool> pending{false};
};

namespace {

QString serialize(const GValue *value)
{
    CharPtr text{gst_value_serialize(value)};
    return QString::fromUtf8(text.get());
}

void releaseWeak(gpointer data)
{
    delete static_cast<std::weak_ptr<DeviceCatalog::Shared> *>(data);
}

} // namespace

DeviceCatalog::DeviceCatalog() : m_shared(std::make_shared<Shared>())
{
    m_monitor = adopt(gst_device_monitor_new());
    // The properties can be listed with: gst-device-monitor-1.0 Video/Source
    gst_device_monitor_add_filter(m_monitor.get(), "Video/Source", nullptr);
    m_bus = adopt(gst_device_monitor_get_bus(m_monitor.get()));
    gst_bus_set_sync_handler(
        m_bus.get(),
        [](GstBus *, GstMessage *message, gpointer data) -> GstBusSyncReply {
            const MessagePtr owned{message};
            GstDevice *raw = nullptr;
            const char *what = nullptr;
            switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_DEVICE_ADDED:
                gst_message_parse_device_added(message, &raw);
                what = "plugged in";
                break;
            case GST_MESSAGE_DEVICE_REMOVED:
                gst_message_parse_device_removed(message, &raw);
                what = "removed";
                break;
            case GST_MESSAGE_DEVICE_CHANGED:
                gst_message_parse_device_changed(message, &raw, nullptr);
                what = "changed";
                break;
            default:
                return GST_BUS_DROP;
            }
            const GstPtr<GstDevice> device = adopt(raw);
            qCInfo(lcCamera, "camera \"%s\" (%s) %s", qUtf8Printable(displayName(device.get())),
                   qUtf8Printable(identity(device.get())), what);
            auto shared = static_cast<std::weak_ptr<Shared> *>(data)->lock();
            if (shared && !shared->pending.exchange(true)) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [weak = std::weak_ptr<Shared>(shared)] {
                        const auto s = weak.lock();
                        if (!s)
                            return;
                        s->pending = false;
                        if (const auto handler = s->changed)
                            handler();
                    },
                    Qt::QueuedConnection);
            }
            return GST_BUS_DROP;
        },
        new std::weak_ptr<Shared>(m_shared), &releaseWeak);

    m_started = gst_device_monitor_start(m_monitor.get());
    if (!m_started)
        qCWarning(lcCamera, "the device monitor did not start; cameras are probed on each listing instead");
}

DeviceCatalog::~DeviceCatalog()
{
    if (m_started)
        gst_device_monitor_stop(m_monitor.get());
    gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
}

std::vector<GstPtr<GstDevice>> DeviceCatalog::devices() const
{
    DeviceListPtr list{gst_device_monitor_get_devices(m_monitor.get())};
    std::vector<GstPtr<GstDevice>> found;
    for (GList *item = list.get(); item; item = item->next)
        found.push_back(adopt(static_cast<GstDevice *>(gst_object_ref(item->data))));
    return found;
}

void DeviceCatalog::setChangedHandler(std::function<void()> handler)
{
    m_shared->changed = std::move(handler);
}

QString DeviceCatalog::displayName(GstDevice *device)
{
    CharPtr name{gst_device_get_display_name(device)};
    return QString::fromUtf8(name ? name.get() : "");
}

QString DeviceCatalog::identity(GstDevice *device)
{
    StructurePtr props{gst_device_get_properties(device)};
    if (props) {
        for (const char *key : {"object.id", "device.path", "api.v4l2.path"}) {
            if (const GValue *value = gst_structure_get_value(props.get(), key))
                return QString::fromUtf8(key) + u'=' + serialize(value);
        }
    }
    CapsPtr caps{gst_device_get_caps(device)};
    CharPtr capsText{caps ? gst_caps_to_string(caps.get()) : nullptr};
    return displayName(device) + u'|' + QString::fromUtf8(capsText ? capsText.get() : "");
}

} // namespace qovdspack
