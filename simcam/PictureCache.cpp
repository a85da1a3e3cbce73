#include "simcam/PictureCache.h"

namespace simcam {

namespace {
// Seven raw 1080p YUY2 pictures take 29 MB; a 1080p JPEG about 0.2 MB, so a
// camera holds a good many scenes of MJPEG (lamps blinking, the walker's
// steps) but little more than one of raw 1080p.
constexpr std::size_t MaxBytes = 32u << 20;
constexpr std::size_t MaxEntries = 64;
} // namespace

GstBuffer *PictureCache::find(const Lamps &scene)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (it->scene == scene) {
            m_entries.splice(m_entries.begin(), m_entries, it);
            return m_entries.front().picture.get();
        }
    return nullptr;
}

void PictureCache::add(const Lamps &scene, gsthandles::BufferPtr picture)
{
    const std::size_t bytes = gst_buffer_get_size(picture.get());
    m_entries.push_front(Entry{scene, std::move(picture), bytes});
    m_bytes += bytes;
    while (m_entries.size() > std::size_t(NoiseVariants) && (m_bytes > MaxBytes || m_entries.size() > MaxEntries)) {
        m_bytes -= m_entries.back().bytes;
        m_entries.pop_back();
    }
}

void PictureCache::clear()
{
    m_entries.clear();
    m_bytes = 0;
}

} // namespace simcam
