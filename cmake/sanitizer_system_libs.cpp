// Linked into programs that load Mesa's GL driver or SDL, in sanitizer builds
// only. Leaks inside those system libraries are theirs, not ours.
//
// dlclose keeps every library mapped: the GL driver and SDL's D-Bus helper are
// unloaded at exit while blocks they point to are alive, and once unmapped the
// leak checker reports those blocks from an unknown module, which no
// suppression can name. Mapped, they stay reachable or at least nameable.
extern "C" int dlclose(void* /*handle*/)
{
    return 0;
}

// Allocations the libraries themselves never free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:swrast_dri.so\n"
           "leak:libdbus-1.so\n";
}
