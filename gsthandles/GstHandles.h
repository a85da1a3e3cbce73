#pragma once

// Owning handles for GStreamer objects. Adopt a pointer on the line that
// receives it, going by the call's transfer annotation: "transfer full" is
// adopted as is, a floating element is sunk first.

#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>

namespace gsthandles {

struct ObjectUnref
{
    void operator()(gpointer p) const noexcept { gst_object_unref(p); }
};
template <class T>
using GstPtr = std::unique_ptr<T, ObjectUnref>;

// For "transfer full" results: takes over the reference the caller was given.
template <class T>
GstPtr<T> adopt(T *p) noexcept
{
    return GstPtr<T>(p);
}

// For floating results (factory-made elements): sinks the floating reference
// so the handle owns one whether or not a bin takes the element later.
template <class T>
GstPtr<T> sink(T *p) noexcept
{
    return GstPtr<T>(p ? static_cast<T *>(gst_object_ref_sink(p)) : nullptr);
}

struct CapsUnref
{
    void operator()(GstCaps *p) const noexcept { gst_caps_unref(p); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

struct SampleUnref
{
    void operator()(GstSample *p) const noexcept { gst_sample_unref(p); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

struct BufferUnref
{
    void operator()(GstBuffer *p) const noexcept { gst_buffer_unref(p); }
};
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

struct MessageUnref
{
    void operator()(GstMessage *p) const noexcept { gst_message_unref(p); }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

struct StructureFree
{
    void operator()(GstStructure *p) const noexcept { gst_structure_free(p); }
};
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;

struct ConverterFree
{
    void operator()(GstVideoConverter *p) const noexcept { gst_video_converter_free(p); }
};
using ConverterPtr = std::unique_ptr<GstVideoConverter, ConverterFree>;

struct ErrorFree
{
    void operator()(GError *p) const noexcept { g_error_free(p); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct GFree
{
    void operator()(gpointer p) const noexcept { g_free(p); }
};
using CharPtr = std::unique_ptr<gchar, GFree>;

// A list of GstDevice references as gst_device_monitor_get_devices returns it.
struct DeviceListFree
{
    void operator()(GList *p) const noexcept { g_list_free_full(p, gst_object_unref); }
};
using DeviceListPtr = std::unique_ptr<GList, DeviceListFree>;

// A video frame mapped for as long as the guard lives; unmapped on every path out.
class MappedFrame
{
public:
    MappedFrame(const GstVideoInfo *info, GstBuffer *buffer, GstMapFlags flags)
        : m_mapped(info && buffer && gst_video_frame_map(&m_frame, const_cast<GstVideoInfo *>(info), buffer, flags))
    {
    }
    ~MappedFrame()
    {
        if (m_mapped)
            gst_video_frame_unmap(&m_frame);
    }
    MappedFrame(const MappedFrame &) = delete;
    MappedFrame &operator=(const MappedFrame &) = delete;

    explicit operator bool() const { return m_mapped; }
    GstVideoFrame *get() { return &m_frame; }

private:
    GstVideoFrame m_frame{};
    bool m_mapped;
};

// A buffer's memory mapped for as long as the guard lives.
class MappedBuffer
{
public:
    MappedBuffer(GstBuffer *buffer, GstMapFlags flags)
        : m_buffer(buffer), m_mapped(buffer && gst_buffer_map(buffer, &m_info, flags))
    {
    }
    ~MappedBuffer()
    {
        if (m_mapped)
            gst_buffer_unmap(m_buffer, &m_info);
    }
    MappedBuffer(const MappedBuffer &) = delete;
    MappedBuffer &operator=(const MappedBuffer &) = delete;

    explicit operator bool() const { return m_mapped; }
    guint8 *data() const { return m_info.data; }
    gsize size() const { return m_info.size; }

private:
    GstBuffer *m_buffer;
    GstMapInfo m_info{};
    bool m_mapped;
};

} // namespace gsthandles
