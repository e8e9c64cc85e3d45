// The credential store is reached through GLib, which is not built with the
// thread sanitizer: its own synchronisation (futexes and atomics) is invisible
// to the sanitizer, which then reports GLib's worker threads racing the
// caller inside GLib itself. Those reports say nothing about this program.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libsecret-1.so\n";
}
#endif
