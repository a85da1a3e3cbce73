#pragma once

#include <QCoreApplication>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include "qovdspack/MediaError.h"

#include <functional>
#include <memory>

class QImage;
class QWidget;

/// The camera controller: lists the machine's video sources and their formats,
/// runs a live preview of the chosen one inside a panel and hands out the
/// latest frame as 24-bit blue-green-red rows.
///
/// States: created -> devices listed (getcamera) -> device bound
/// (getvidiosize; nothing runs) -> previewing (selectandplay) -> destroyed.
/// Every call is made on the GUI thread. No GStreamer type shows here.
class Tqovpai
{
    Q_DECLARE_TR_FUNCTIONS(Tqovpai)

public:
    /// Creates the preview widget pai1 as a child of pnl1, filling it and
    /// following its size. Nothing is bound or running. Throws MediaError
    /// when a GStreamer element the controller needs is missing, naming the
    /// element and its Debian package.
    Tqovpai(QWidget *form, QWidget *pnl1);
    /// Stops the pipeline (joining its streaming threads) before releasing
    /// anything its callbacks use, then releases every GStreamer object.
    ~Tqovpai();

    Tqovpai(const Tqovpai &) = delete;
    Tqovpai &operator=(const Tqovpai &) = delete;

    /// Replaces lst with the display names of all video sources, in the
    /// device monitor's order, and remembers those devices. Returns the count.
    int getcamera(QStringList &lst);

    /// Stops any preview, binds the device that getcamera listed at
    /// cameranum and replaces lst with one description per concrete format
    /// ("YUY2 640 x 480, 30 fps"), in the device's order. Returns the count.
    /// lst is emptied first, also when this throws: a device that is gone,
    /// or an index outside the listed devices, raises MediaError and leaves
    /// nothing bound.
    int getvidiosize(int cameranum, QStringList &lst);

    /// Rebuilds the pipeline from scratch for the bound device in format
    /// vidiosize (an index into the list of getvidiosize; -1 keeps the
    /// device's own choice) and sets it playing, returning at once. Throws
    /// MediaError for an index outside the format list, for no bound device,
    /// or when the pipeline cannot be built or refuses to start at once; then
    /// nothing is left playing. A camera that sends no frame within the start
    /// limit, or whose frames cannot be converted, is reported through the
    /// stream-stopped handler.
    void selectandplay(int vidiosize);

    /// Copies the latest frame into bmp as QImage::Format_BGR888 (rows padded
    /// to 4 bytes). Leaves bmp untouched when no fresh frame can be delivered:
    /// nothing playing, no sample yet, the stream stopped or failed, or no
    /// new frame for longer than the stale-frame limit. A newest frame that
    /// cannot be read (a corrupt or cut JPEG) is passed over for the latest
    /// one that could, while that one is younger than the stale-frame limit.
    void pai(QImage &bmp);
    /// The latest frame at 1/8 of its size each way (FrameConverter::
    /// toThumbnail), for the checks of the picture itself; a JPEG frame is
    /// decoded at that scale, never whole. False, with thumb untouched, on
    /// the terms of pai, and with onlyNewer when the newest frame that can
    /// be read is the one the last call gave: a camera that sends nothing
    /// new is not taken for one whose picture froze.
    bool paiThumbnail(QImage &thumb, bool onlyNewer = true);

    /// Shuts the preview (nothing is decoded or drawn for it, as while its
    /// window is hidden) or opens it again, e.g. while the screen is locked.
    /// On the screenless (offscreen) platform it is shut from the start and
    /// stays so: nobody can see it.
    void setPreviewShut(bool shut);
    bool previewShut() const;
    /// Reads the lamps' part of the frames off the GUI thread. While
    /// perSecond > 0, that many frames a second (at most the camera's rate)
    /// are read only within area(frame size), in frame pixels, and handed to
    /// take(part, area, frame size) as QImage::Format_BGR888 of the area's
    /// size. Both are called on a streaming thread, never on the GUI thread;
    /// a frame that cannot be read is skipped. 0 ends the sampling; pai's
    /// grabber then keeps a few frames a second, enough that the frame pai
    /// gives is never older than 200 ms. Holds across changes of camera and
    /// format.
    void setLampSampling(int perSecond, std::function<QRect(QSize)> area,
                         std::function<void(const QImage &, const QRect &, QSize)> take);

    /// Called on the GUI thread when the running camera stops sending frames
    /// that can be read for longer than the stale-frame limit after its
    /// first one (a hung camera, or a run of frames that cannot be decoded),
    /// with stopped true and a message naming the camera; and once more, with
    /// stopped false, when readable frames come again.
    void setFramesStoppedHandler(std::function<void(bool stopped, const QString &why)> handler);

    /// The preview widget filling pnl1.
    QWidget *pai1() const;

    /// The formats that getvidiosize listed, in the same order as its lines.
    QStringList VideoMediaTypes() const;

    /// Called on the GUI thread when a running stream stops by itself (an
    /// error, the end of the stream, the device removed, no first frame in
    /// time), with a message for the user that names the camera. The frame is
    /// already forgotten when this runs.
    void setStreamStoppedHandler(std::function<void(const QString &)> handler);

    /// How long the last frame stays valid without a newer one (3 s by default).
    void setStaleFrameLimitMs(int ms);

    /// How long a started camera may take to send its first frame before it
    /// is reported as stopped (10 s by default; 0 waits for ever).
    void setStartTimeoutMs(int ms);

    /// The identity of each camera getcamera listed, in the same order: what
    /// the device says about itself (its serial number, its port, its device
    /// node, its name: "device.serial=...;device.bus_path=...;name=..."),
    /// which stays the same while it is plugged in.
    QStringList cameraIds() const;
    /// The cameras getcamera listed that a remembered identity names (by the
    /// name alone where no identity was remembered), as indexes into its
    /// list. A serial number finds its camera in any port; two or more
    /// indexes mean that the identity cannot tell those cameras apart.
    QList<int> camerasMatching(const QString &rememberedId, const QString &rememberedName) const;
    /// The name of a listed camera with its serial number and port where it
    /// has them, which tells cameras of the same model apart.
    QString cameraDescription(int cameranum) const;
    /// The formats of a camera getcamera listed, as getvidiosize would list
    /// them, without binding it: nothing running is stopped. Empty for an
    /// index outside the list.
    QStringList cameraFormats(int cameranum) const;
    /// The identity of the bound camera; empty when none is bound.
    QString boundCameraId() const;

    /// Called on the GUI thread after cameras were plugged in or removed (once
    /// per burst). The lists of getcamera stay as they were until it is
    /// called again.
    void setDevicesChangedHandler(std::function<void()> handler);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
