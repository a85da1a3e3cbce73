// Linked into every program of the sanitizer build.
//
// Shared libraries' constructors run before main and some of what they
// allocate is dropped on purpose: GLib's constructor makes the first table
// of its quarks (interned strings) and, once more than 2048 quarks exist
// (the installed GStreamer plugins alone make about 2400), moves them to a
// larger table and leaves the first one behind, so that readers need no
// lock. LeakSanitizer would report that table at every exit. What the
// libraries allocate while they start is not tracked: the leak check is held
// from before the first library constructor (.preinit_array runs before any
// of them) until the program's own initialisers run, just before main.
#include <sanitizer/lsan_interface.h>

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

} // namespace
