// Sanitizer defaults for every program of the engine: fake stacks lie
// outside the engine region, and processor faults inside scope frames are
// handled by the engine's own handler.
#if defined(VELT_ASAN)
extern "C" const char *__asan_default_options() {
  return "detect_stack_use_after_return=0:allow_user_segv_handler=1:detect_leaks=0";
}
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1"; }
#endif
