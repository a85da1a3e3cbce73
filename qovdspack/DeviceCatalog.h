#pragma once

// The machine's video sources, kept current by one device monitor that runs
// for the catalog's whole life: listing reads its list and never probes, so
// it never blocks the GUI thread on a slow driver.

#include "gsthandles/GstHandles.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace qovdspack {

class DeviceCatalog
{
    Q_DECLARE_TR_FUNCTIONS(DeviceCatalog)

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
    /// What a device says about itself, as "key=value" fields joined by ';'
    /// (values with '%', ';' and '=' percent-encoded): its serial number
    /// ("device.serial"), where it is plugged in ("device.bus_path", the
    /// PipeWire "node.name" and "object.path"), its device node
    /// ("device.path", "api.v4l2.path"), "object.id" and its display name
    /// ("name"), each where the device has it. Device objects are new on
    /// every plug-in, so a list index or a pointer cannot tell.
    static QString identity(GstDevice *device);
    /// The identity of a camera known by its name only.
    static QString nameIdentity(const QString &name);
    /// The display name with the serial number and the port where the
    /// device has them, to tell cameras of the same model apart.
    static QString describe(GstDevice *device);
    /// Which of the present cameras' identities `ids` a remembered identity
    /// names, as indexes into `ids`. A serial number binds where the
    /// remembered camera had one (the same model with the same serial, in
    /// any port), narrowed by the port where two share it; else the port;
    /// else the device node, else the name. An identity of an older form
    /// (no fields) matches itself only. More than one index means the
    /// remembered identity cannot tell those cameras apart.
    static QList<int> matching(const QString &remembered, const QStringList &ids);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    gsthandles::GstPtr<GstDeviceMonitor> m_monitor;
    gsthandles::GstPtr<GstBus> m_bus;
    bool m_started = false;
};

} // namespace qovdspack
