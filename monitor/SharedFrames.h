#pragma once

#include "monitor/FrameSource.h"

#include <QImage>

#include <memory>
#include <vector>

/// One camera watched by several machines: each machine's run takes its
/// frames from a view of its own, and the camera streams once. The lamps of
/// every view are sampled from the same frames: the camera reads the part
/// that holds all of them and each view counts its own lamps in it.
/// Called on the GUI thread, as every FrameSource.
class SharedFrames
{
public:
    /// The camera's frames (not owned; it outlives the views' use).
    explicit SharedFrames(FrameSource *camera);
    ~SharedFrames();
    SharedFrames(const SharedFrames &) = delete;
    SharedFrames &operator=(const SharedFrames &) = delete;

    /// A new view of the camera, owned here.
    FrameSource *addView();
    int views() const { return int(m_views.size()); }

private:
    class View;
    class Fan;

    /// Hands the camera the views' samplers together, or ends its sampling
    /// when none samples.
    void resample();
    /// The camera's newest small picture for one view: taken from the
    /// camera when it has a newer one, and handed to each view once.
    bool thumbnailFor(View *view, QImage &thumb, bool onlyNewer);

    FrameSource *m_camera;
    std::vector<std::unique_ptr<View>> m_views;
    std::shared_ptr<Fan> m_fan;
    bool m_sampling = false;
    QImage m_thumb;
    quint64 m_thumbSerial = 0; // counts the camera's new small pictures
};
