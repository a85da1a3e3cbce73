#pragma once

#include "gsthandles/GstHandles.h"
#include "simcam/Panel.h"

#include <cstddef>
#include <list>

namespace simcam {

// The pictures one camera element has made (each scene in each noise
// variant), so that a scene seen again is handed over again rather than
// drawn and encoded afresh. Bounded by size: the least recently used go
// first, but one scene's noise variants always fit.
class PictureCache
{
public:
    // Null when the scene is not held; the cache keeps its reference.
    GstBuffer *find(const Lamps &scene);
    void add(const Lamps &scene, gsthandles::BufferPtr picture);
    void clear();

private:
    struct Entry
    {
        Lamps scene;
        gsthandles::BufferPtr picture;
        std::size_t bytes;
    };
    std::list<Entry> m_entries; // the most recently used first
    std::size_t m_bytes = 0;
};

} // namespace simcam
