// fontconfig links the parts of a pattern by offsets instead of pointers, so the leak checker
// cannot follow them and reports fontconfig's (and Pango's) caches of patterns as lost. They are
// reachable and live for the process; only these are excused.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
