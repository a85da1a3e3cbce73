/*
 * Watches GStreamer's video sources and turns each into a text identity that can be stored and
 * matched against a later listing. Monitor messages reach a bus handler off the GUI thread, which
 * logs them and queues one call of the change handler on the GUI thread; the two sides share a
 * small state object behind a weak reference. The static methods need no monitor: identity writes
 * percent-encoded key=value fields joined by semicolons, and describe and matching parse them
 * back. Matching lets the strongest field in the remembered identity decide.
 */
#include "qovdspack/DeviceCatalog.h"

#include "qovdspack/Logging.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <QHash>

#include <atomic>
#include <iterator>

using namespace gsthandles;

namespace qovdspack {

// What the monitor's bus handler shares with the GUI thread. The handler holds
// a weak reference, so a message still in flight after the catalog is gone
// finds nobody to tell.
struct DeviceCatalog::Shared
{
    std::function<void()> changed; // GUI thread only
    // True while a notification is queued and has not yet run, so a burst of messages costs one
    // call.
    std::atomic<bool> pending{false};
};

namespace {

QString serialize(const GValue *value)
{
    CharPtr text{gst_value_serialize(value)};
    return QString::fromUtf8(text.get());
}

// Destroy notify for the handler's user data: the bus calls it when the handler is replaced or
// cleared.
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
    // A sync handler runs on whichever thread posts the message, so it must leave the GUI thread's
    // state alone. It is installed before the monitor starts, so no device message can bypass it
    // and pile up on a bus that nobody polls.
    gst_bus_set_sync_handler(
        m_bus.get(),
        [](GstBus *, GstMessage *message, gpointer data) -> GstBusSyncReply {
            // A handler that returns GST_BUS_DROP must release the message itself; every path here
            // does return it.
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
            // The parse calls hand over a reference, which the handle releases on return.
            const GstPtr<GstDevice> device = adopt(raw);
            qCInfo(lcCamera, "camera \"%s\" (%s) %s", qUtf8Printable(displayName(device.get())),
                   qUtf8Printable(identity(device.get())), what);
            auto shared = static_cast<std::weak_ptr<Shared> *>(data)->lock();
            // exchange returns the old value: of three messages arriving before the GUI thread
            // gets round to the call, the first sees false and queues it, the other two see true
            // and only log.
            if (shared && !shared->pending.exchange(true)) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [weak = std::weak_ptr<Shared>(shared)] {
                        const auto s = weak.lock();
                        if (!s)
                            return;
                        // Cleared before the handler runs, so a change arriving during the handler
                        // queues another call; cleared afterwards, that change would be lost.
                        s->pending = false;
                        // Runs a copy, so the handler may replace itself through setChangedHandler
                        // without destroying the function being executed.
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
    // Clearing the handler also runs releaseWeak on the weak pointer allocated in the constructor.
    gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
}

std::vector<GstPtr<GstDevice>> DeviceCatalog::devices() const
{
    DeviceListPtr list{gst_device_monitor_get_devices(m_monitor.get())};
    std::vector<GstPtr<GstDevice>> found;
    // Each device gets a reference of its own, so the returned handles outlive the list.
    for (GList *item = list.get(); item; item = item->next)
        found.push_back(adopt(static_cast<GstDevice *>(gst_object_ref(item->data))));
    return found;
}

void DeviceCatalog::setChangedHandler(std::function<void()> handler)
{
    // Takes no lock: the queued call reads this on the GUI thread, so it must be set there too. An
    // empty function ends the notifications.
    m_shared->changed = std::move(handler);
}

QString DeviceCatalog::displayName(GstDevice *device)
{
    CharPtr name{gst_device_get_display_name(device)};
    return QString::fromUtf8(name ? name.get() : "");
}

namespace {

// The fields of an identity, strongest first: the serial number, where the
// camera is plugged in, the device node, the PipeWire object and the name.
constexpr const char *kSerial = "device.serial";
// Order matters: describe shows the first key present, and matching without a serial binds by the
// first one remembered.
constexpr const char *kPortKeys[] = {"device.bus_path", "node.name", "object.path"};
constexpr const char *kNodeKeys[] = {"device.path", "api.v4l2.path", "object.id"};
constexpr const char *kName = "name";

QString encodeField(QString value)
{
    // The percent sign goes first, or the escapes added for the other two would be escaped again.
    // "a;b=5%" becomes "a%3Bb%3D5%25".
    return value.replace(u'%', QLatin1String("%25")).replace(u';', QLatin1String("%3B")).replace(u'=', QLatin1String("%3D"));
}

QString decodeField(const QString &value)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value.toUtf8()));
}

using Fields = QHash<QString, QString>;

// One malformed piece, with no equals sign or no key before it, empties the whole result; matching
// takes that as a sign to compare the strings as they are.
Fields parseIdentity(const QString &identity)
{
    Fields fields;
    for (const QString &field : identity.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = field.indexOf(u'=');
        if (equals <= 0)
            return {};
        fields.insert(field.left(equals), decodeField(field.mid(equals + 1)));
    }
    return fields;
}

// The strings GStreamer puts in device properties, without the quotes its
// serialisation adds.
QString fieldValue(const GValue *value)
{
    if (G_VALUE_HOLDS_STRING(value))
        return QString::fromUtf8(g_value_get_string(value));
    return serialize(value);
}

} // namespace

// Gives, for example, "device.serial=A1;device.path=/dev/video0;name=Cam". Missing or empty
// properties are left out, but the name field is always written. Two devices can yield the same
// identity, and matching relies on these keys and this encoding.
QString DeviceCatalog::identity(GstDevice *device)
{
    QStringList fields;
    StructurePtr props{gst_device_get_properties(device)};
    if (props) {
        std::vector<const char *> keys{kSerial};
        keys.insert(keys.end(), std::begin(kPortKeys), std::end(kPortKeys));
        keys.insert(keys.end(), std::begin(kNodeKeys), std::end(kNodeKeys));
        for (const char *key : keys) {
            const GValue *value = gst_structure_get_value(props.get(), key);
            const QString text = value ? fieldValue(value) : QString();
            if (!text.isEmpty())
                fields.append(QString::fromUtf8(key) + u'=' + encodeField(text));
        }
    }
    fields.append(QString::fromUtf8(kName) + u'=' + encodeField(displayName(device)));
    return fields.join(u';');
}

// An identity holding only a name, so matching goes by name alone. An empty name gives an empty
// string, which matches nothing.
QString DeviceCatalog::nameIdentity(const QString &name)
{
    return name.isEmpty() ? QString() : QString::fromUtf8(kName) + u'=' + encodeField(name);
}

QString DeviceCatalog::describe(GstDevice *device)
{
    const Fields fields = parseIdentity(identity(device));
    QStringList details;
    if (const QString serial = fields.value(QString::fromUtf8(kSerial)); !serial.isEmpty())
        details.append(tr("序列号 %1").arg(serial));
    // Only the first port key present is shown, as the others describe the same connection.
    for (const char *key : kPortKeys) {
        if (const QString port = fields.value(QString::fromUtf8(key)); !port.isEmpty()) {
            details.append(tr("接口 %1").arg(port));
            break;
        }
    }
    const QString name = displayName(device);
    // The two-argument arg call below fills both places in one pass, so a "%2" inside a camera
    // name stays as text.
    if (details.isEmpty())
        return name;
    //: Between a camera's serial number and its port.
    const QString separator = tr("，");
    //: A camera's name, then its serial number and port.
    return tr("%1（%2）").arg(name, details.join(separator));
}

// Returns ascending indices into ids: none when the camera is absent, several when the remembered
// identity cannot tell them apart.
QList<int> DeviceCatalog::matching(const QString &remembered, const QStringList &ids)
{
    QList<int> all;
    for (int i = 0; i < ids.size(); ++i)
        all.append(i);
    const Fields wanted = parseIdentity(remembered);
    if (wanted.isEmpty()) {
        QList<int> same;
        for (int i : all)
            if (!remembered.isEmpty() && ids[i] == remembered)
                same.append(i);
        return same;
    }
    // Parallel to ids: present[i] holds the fields of ids[i].
    std::vector<Fields> present;
    for (const QString &id : ids)
        present.push_back(parseIdentity(id));
    // A missing field reads as empty and would equal an empty wanted value, so callers first check
    // that the key is in wanted.
    const auto where = [&](const QList<int> &from, const QString &key) {
        QList<int> found;
        for (int i : from)
            if (present[std::size_t(i)].value(key) == wanted.value(key))
                found.append(i);
        return found;
    };
    // Two cameras that share what bound them are told apart by their ports.
    const auto narrowByPort = [&](QList<int> found) {
        for (const char *key : kPortKeys) {
            const QString k = QString::fromUtf8(key);
            if (found.size() < 2 || !wanted.contains(k))
                continue;
            const QList<int> narrower = where(found, k);
            // A port that fits none of the candidates is ignored, so a camera moved to another
            // socket is still found. With two cameras of serial A1 on usb-1 and usb-2, a
            // remembered usb-2 leaves the second, while usb-3 leaves both.
            if (!narrower.isEmpty())
                found = narrower;
        }
        return found;
    };
    const QString name = QString::fromUtf8(kName);

    // Serials are unique only within a model: the name must agree too.
    if (const QString serial = QString::fromUtf8(kSerial); wanted.contains(serial)) {
        QList<int> found = where(all, serial);
        if (wanted.contains(name))
            found = where(found, name);
        // Final even when empty: a remembered serial that is not present never falls back to a
        // port or a name, which could pick a different camera.
        return narrowByPort(found);
    }
    // The first remembered port key decides alone, without checking the name, and an empty result
    // is final here too.
    for (const char *key : kPortKeys) {
        if (wanted.contains(QString::fromUtf8(key)))
            return narrowByPort(where(all, QString::fromUtf8(key)));
    }
    // A device node is handed out in plugging order: it binds only the
    // camera of the same name, else the name alone decides.
    for (const char *key : kNodeKeys) {
        if (!wanted.contains(QString::fromUtf8(key)))
            continue;
        QList<int> found = where(all, QString::fromUtf8(key));
        if (wanted.contains(name))
            found = where(found, name);
        if (!found.isEmpty())
            return found;
        // Only the first remembered node key is tried. If Cam was at /dev/video0 and is now at
        // /dev/video2, the node search finds nothing and the name search below still finds it.
        break;
    }
    return wanted.contains(name) ? where(all, name) : QList<int>{};
}

} // namespace qovdspack
