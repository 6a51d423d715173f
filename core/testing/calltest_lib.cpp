// Test library for library calls: entries that record the arguments they
// receive, so a test can check their order.
#include <cstdint>

extern "C" {

uintptr_t velt_calltest_seen[16];
int velt_calltest_count = -1;

#define RECORD(n, ...)                                          \
  do {                                                          \
    const uintptr_t v[] = {__VA_ARGS__};                        \
    for (int i = 0; i < (n); ++i) velt_calltest_seen[i] = v[i]; \
    velt_calltest_count = (n);                                  \
  } while (0)

int velt_calltest_none() {
  velt_calltest_count = 0;
  return 5;
}

int velt_calltest_eight(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e, uintptr_t f, uintptr_t g,
                        uintptr_t h) {
  RECORD(8, a, b, c, d, e, f, g, h);
  return 8;
}

int velt_calltest_sixteen(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e, uintptr_t f, uintptr_t g,
                          uintptr_t h, uintptr_t i, uintptr_t j, uintptr_t k, uintptr_t l, uintptr_t m, uintptr_t n,
                          uintptr_t o, uintptr_t p) {
  RECORD(16, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p);
  return 16;
}

// Writes through the first argument, as a CALL of a field by address does.
int velt_calltest_store(int *field, uintptr_t value) {
  *field = static_cast<int>(value);
  return 1;
}

// Keeps copies of two texts, as a routine that reads its passed texts
// while it runs.
char velt_calltest_texts_seen[2][64];
int velt_calltest_texts(const char *a, const char *b) {
  const char *in[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    int n = 0;
    for (; in[i] != nullptr && in[i][n] != 0 && n < 63; ++n) velt_calltest_texts_seen[i][n] = in[i][n];
    velt_calltest_texts_seen[i][n] = 0;
  }
  return 2;
}

// The entry a CALL text with an empty entry name resolves.
int DllMain() { return 42; }
}
