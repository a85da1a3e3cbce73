// Linked into every program of the sanitizer build.
//
// GLib keeps its quarks (interned strings) in a table that it replaces by a
// larger one every 2048 quarks, leaving the old one behind on purpose so that
// readers need no lock. The installed GStreamer plugins alone make about 2400
// quarks, and a program that plays an IP camera's stream beside a local one
// more than 4096: LeakSanitizer would report a left-behind table at exit.
// What GLib allocates to make a quark is not tracked, which covers those
// tables and nothing else:
// - the first table, made by GLib's constructor: the leak check is held from
//   before the first library constructor (.preinit_array runs before any of
//   them) until the program's own initialisers run, just before main;
// - every later table: the functions that make quarks are wrapped here (the
//   program's own definitions come first for every library) and call GLib's
//   with the leak check held on the calling thread.
#include <sanitizer/lsan_interface.h>

#include <dlfcn.h>

#include <atomic>

namespace {

void holdLeakCheck()
{
    __lsan_disable();
}

__attribute__((section(".preinit_array"), used)) void (*const holdAtStart)() = holdLeakCheck;

__attribute__((constructor(101))) void releaseBeforeMain()
{
    __lsan_enable();
}

// GLib's own function of that name.
template <class Function>
Function glibs(const char *name, std::atomic<Function> &cache)
{
    Function function = cache.load(std::memory_order_acquire);
    if (!function) {
        function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        cache.store(function, std::memory_order_release);
    }
    return function;
}

using MakeQuark = unsigned (*)(const char *);
using Intern = const char *(*)(const char *);
std::atomic<MakeQuark> quarkFromString{nullptr};
std::atomic<MakeQuark> quarkFromStaticString{nullptr};
std::atomic<Intern> internString{nullptr};
std::atomic<Intern> internStaticString{nullptr};

} // namespace

extern "C" unsigned g_quark_from_string(const char *text)
{
    __lsan::ScopedDisabler unchecked;
    return glibs("g_quark_from_string", quarkFromString)(text);
}

extern "C" unsigned g_quark_from_static_string(const char *text)
{
    __lsan::ScopedDisabler unchecked;
    return glibs("g_quark_from_static_string", quarkFromStaticString)(text);
}

extern "C" const char *g_intern_string(const char *text)
{
    __lsan::ScopedDisabler unchecked;
    return glibs("g_intern_string", internString)(text);
}

extern "C" const char *g_intern_static_string(const char *text)
{
    __lsan::ScopedDisabler unchecked;
    return glibs("g_intern_static_string", internStaticString)(text);
}
