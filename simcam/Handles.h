/*
 * Owning smart pointers for GStreamer and GLib objects: each deleter gives back one reference or
 * frees the value when its pointer goes out of scope. A pointer must therefore be given a
 * reference of its own, not a borrowed one. An empty pointer never calls its deleter.
 */
#pragma once

#include <gst/gst.h>

#include <memory>

namespace simcam {

struct GstObjectUnref
{
    void operator()(gpointer object) const noexcept { gst_object_unref(object); }
};
template <class T> using GstObjectPtr = std::unique_ptr<T, GstObjectUnref>;

struct BufferUnref
{
    void operator()(GstBuffer *buffer) const noexcept { gst_buffer_unref(buffer); }
};
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

struct CapsUnref
{
    void operator()(GstCaps *caps) const noexcept { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

struct SampleUnref
{
    void operator()(GstSample *sample) const noexcept { gst_sample_unref(sample); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

struct StructureFree
{
    // Only for a structure that nothing else owns: one appended to caps belongs to those caps.
    void operator()(GstStructure *structure) const noexcept { gst_structure_free(structure); }
};
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;

struct ErrorFree
{
    void operator()(GError *error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

} // namespace simcam
