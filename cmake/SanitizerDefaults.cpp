// Settings the sanitizers read at start-up. Built into every program of a sanitizer build, so tests, the
// programs they start and runs by hand all get the same ones without any environment.

#if defined(__SANITIZE_THREAD__)
#define QB_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QB_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QB_ASAN 1
#endif
#endif

#define QB_SANITIZER_HOOK extern "C" __attribute__((used, visibility("default"))) const char*

#ifdef QB_TSAN
QB_SANITIZER_HOOK __tsan_default_options() {
    return "second_deadlock_stack=1:halt_on_error=1";
}
// Only libraries Debian does not build with ThreadSanitizer. Their own synchronisation is invisible to it:
// Qt's futex-based mutexes and wait conditions (the thread pool behind QtConcurrent, the image readers) and
// libpulse's lock-free free lists, which hand objects from one thread to another. Xlib, once its connection is
// lost and the exit handler has returned, unlocks the display a second time on the way out of XPending.
QB_SANITIZER_HOOK __tsan_default_suppressions() {
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Widgets.so\n"
           "deadlock:libQt6Core.so\n"
           "race:libpulsecommon-*.so\n"
           "race:libpulse.so\n"
           "mutex:XPending\n";
}
#endif

#ifdef QB_ASAN
QB_SANITIZER_HOOK __asan_default_options() {
    return "detect_stack_use_after_return=1:strict_string_checks=1";
}
QB_SANITIZER_HOOK __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
#endif
