// The credential store is reached through libsecret, whose GLib threads hand
// data to ours under GLib's own futex-based locks and recycle memory through
// its slice allocator, neither of which the thread sanitizer can see. Races
// reported inside those libraries are therefore not ours and are left out;
// a race with a frame of our own code alone is still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libsecret-1.so.0\n";
}
#endif
