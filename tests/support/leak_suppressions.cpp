// Leaks the leak checker does not report in the test programs: caches that a
// system library fills once per process and keeps until exit, not ours.
extern "C" const char* __lsan_default_suppressions() {
    // The font set the SVG image loader reads through fontconfig.
    return "leak:libfontconfig.so\n";
}
