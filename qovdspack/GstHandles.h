#pragma once

// Owning handles for GStreamer objects, used only inside qovdspack's .cpp files.
// Adopt a pointer on the line that receives it, going by the call's transfer
// annotation: "transfer full" is adopted as is, a floating element is sunk first.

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

} // namespace gsthandles
