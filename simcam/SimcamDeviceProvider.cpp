#include "simcam/SimcamDeviceProvider.h"

#include "gsthandles/GstHandles.h"
#include "simcam/LampFrame.h"
#include "simcam/Panel.h"

#include <array>
#include <mutex>
#include <string>

using namespace simcam;

struct SimcamDevice
{
    GstDevice parent;
    int camera;
};

struct SimcamDeviceClass
{
    GstDeviceClass parent_class;
};

G_DEFINE_TYPE(SimcamDevice, simcam_device, GST_TYPE_DEVICE)

struct SimcamDeviceProvider
{
    GstDeviceProvider parent;
    // While started: the device announced for each camera, or null.
    std::mutex *mutex;
    std::array<GstDevice *, MaxCameras> *announced;
    int listener;
};

struct SimcamDeviceProviderClass
{
    GstDeviceProviderClass parent_class;
};

G_DEFINE_TYPE(SimcamDeviceProvider, simcam_device_provider, GST_TYPE_DEVICE_PROVIDER)

namespace {

GstElement *createElement(GstDevice *device, const gchar *name)
{
    GstElement *element = gst_element_factory_make("simcamsrc", name);
    if (element)
        g_object_set(element, "device", G_TYPE_CHECK_INSTANCE_CAST(device, simcam_device_get_type(), SimcamDevice)->camera,
                     nullptr);
    return element;
}

// SIMCAM_SAME_MODEL, read at each plug-in, makes the cameras two of one
// model: the same display name, each with a serial number and a USB port.
// "serials": different serials, camera N in port N; "swapped": the same two
// cameras plugged into each other's ports (their device nodes swap too);
// "same-serial": a model whose units all carry one serial.
GstDevice *newDevice(int camera)
{
    const std::string sameModel = g_getenv("SIMCAM_SAME_MODEL") ? g_getenv("SIMCAM_SAME_MODEL") : "";
    const bool swapped = sameModel == "swapped";
    const int port = swapped ? cameraCount() - 1 - camera : camera;
    const std::string name = sameModel.empty() ? "模拟灯板摄像头 " + std::to_string(camera + 1) : "模拟灯板摄像头";
    const std::string path = "simcam:" + std::to_string(port);
    const std::string id = "simcam-" + std::to_string(camera);
    CapsPtr caps = cameraCaps();
    StructurePtr properties{gst_structure_new("simcam-device", "device.api", G_TYPE_STRING, "simcam", "device.path",
                                              G_TYPE_STRING, path.c_str(), "object.id", G_TYPE_STRING, id.c_str(),
                                              nullptr)};
    if (!sameModel.empty()) {
        const std::string serial = "SIMCAM-000" + std::to_string(sameModel == "same-serial" ? 1 : camera + 1);
        const std::string busPath = "pci-0000:00:14.0-usb-0:" + std::to_string(port + 1) + ":1.0";
        gst_structure_set(properties.get(), "device.serial", G_TYPE_STRING, serial.c_str(), "device.bus_path",
                          G_TYPE_STRING, busPath.c_str(), nullptr);
    }
    auto *device = static_cast<SimcamDevice *>(g_object_new(simcam_device_get_type(), "display-name", name.c_str(),
                                                            "caps", caps.get(), "device-class", "Video/Source",
                                                            "properties", properties.get(), nullptr));
    device->camera = camera;
    // Handed over as a full reference, whichever way the caller treats floating ones.
    return GST_DEVICE(gst_object_ref_sink(device));
}

// A monitor that is not started probes afresh on every listing, so unplugging
// a camera shows at the next listing, and each listing gets new device objects.
GList *probe(GstDeviceProvider *)
{
    GList *devices = nullptr;
    for (int camera = cameraCount() - 1; camera >= 0; --camera)
        if (panel(camera).connected.load())
            devices = g_list_prepend(devices, newDevice(camera));
    return devices;
}

SimcamDeviceProvider *providerOf(GstDeviceProvider *provider)
{
    return G_TYPE_CHECK_INSTANCE_CAST(provider, simcam_device_provider_get_type(), SimcamDeviceProvider);
}

// Announces cameras plugged in and removals, as a real provider does from
// its hot-plug events, so a running device monitor stays current.
void follow(SimcamDeviceProvider *self)
{
    std::lock_guard lock(*self->mutex);
    for (int camera = 0; camera < cameraCount(); ++camera) {
        GstDevice *&device = (*self->announced)[std::size_t(camera)];
        const bool plugged = panel(camera).connected.load();
        if (plugged && !device) {
            device = newDevice(camera);
            gst_device_provider_device_add(GST_DEVICE_PROVIDER(self), device);
        } else if (!plugged && device) {
            gst_device_provider_device_remove(GST_DEVICE_PROVIDER(self), device);
            gst_object_unref(device);
            device = nullptr;
        }
    }
}

gboolean start(GstDeviceProvider *provider)
{
    SimcamDeviceProvider *self = providerOf(provider);
    follow(self);
    self->listener = addPanelListener([self] { follow(self); });
    return TRUE;
}

void stop(GstDeviceProvider *provider)
{
    SimcamDeviceProvider *self = providerOf(provider);
    removePanelListener(self->listener);
    self->listener = 0;
    // The base class lets go of its own list after this.
    std::lock_guard lock(*self->mutex);
    for (GstDevice *&device : *self->announced) {
        if (device)
            gst_object_unref(device);
        device = nullptr;
    }
}

void finalizeProvider(GObject *object)
{
    SimcamDeviceProvider *self = providerOf(GST_DEVICE_PROVIDER(object));
    delete self->announced;
    delete self->mutex;
    G_OBJECT_CLASS(simcam_device_provider_parent_class)->finalize(object);
}

} // namespace

static void simcam_device_class_init(SimcamDeviceClass *klass)
{
    GST_DEVICE_CLASS(klass)->create_element = createElement;
}

static void simcam_device_init(SimcamDevice *) {}

static void simcam_device_provider_class_init(SimcamDeviceProviderClass *klass)
{
    auto *providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
    providerClass->probe = probe;
    providerClass->start = start;
    providerClass->stop = stop;
    G_OBJECT_CLASS(klass)->finalize = finalizeProvider;
    gst_device_provider_class_set_static_metadata(providerClass, "Simulated lamp-panel cameras", "Video/Source",
                                                  "Lists the simulated lamp-panel cameras that are plugged in",
                                                  "lampwatch");
}

static void simcam_device_provider_init(SimcamDeviceProvider *self)
{
    self->mutex = new std::mutex;
    self->announced = new std::array<GstDevice *, MaxCameras>{};
    self->listener = 0;
}

namespace simcam {
bool registerSimcamDeviceProvider(GstPlugin *plugin)
{
    return gst_device_provider_register(plugin, "simcamdeviceprovider", GST_RANK_MARGINAL,
                                        simcam_device_provider_get_type());
}
} // namespace simcam
