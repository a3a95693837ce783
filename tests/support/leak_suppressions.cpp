// Leaks the leak checker does not report in the test programs: caches that a
// system library fills once per process and keeps until exit, or loses inside
// itself, not ours.
extern "C" const char* __lsan_default_suppressions() {
    // The font set the SVG image loader reads through fontconfig, and the name
    // the accessibility library copies into its cache of an object that the
    // page replaced while it was read (the copy it hands out is freed).
    return "leak:libfontconfig.so\n"
           "leak:libatspi.so\n";
}
