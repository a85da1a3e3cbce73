#pragma once

// The machine's video sources, kept current by one device monitor that runs
// for the catalog's whole life: listing reads its list and never probes, so
// it never blocks the GUI thread on a slow driver.

#include "GstHandles.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace qovdspack {

class DeviceCatalog
{
public:
    DeviceCatalog();
    ~DeviceCatalog();
    DeviceCatalog(const DeviceCatalog &) = delete;
    DeviceCatalog &operator=(const DeviceCatalog &) = delete;

    /// The video sources present now, in the monitor's order.
    std::vector<gsthandles::GstPtr<GstDevice>> devices() const;

    /// Called on the GUI thread, once per burst, after sources came or went.
    void setChangedHandler(std::function<void()> handler);

    static QString displayName(GstDevice *device);
    /// What a device says about itself that stays the same while it is
    /// plugged in ("object.id", else "device.path"); device objects are new
    /// on every plug-in, so a list index or a pointer cannot tell.
    static QString identity(GstDevice *device);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    gsthandles::GstPtr<GstDeviceMonitor> m_monitor;
    gsthandles::GstPtr<GstBus> m_bus;
    bool m_started = false;
};

} // namespace qovdspack
