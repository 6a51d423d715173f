// Programs (RUN), background sessions (the submit of a suspended session)
// and calls into shared libraries (CALL).
//
// Programs start with posix_spawn from an argument vector; no shell sees the
// command. A child gets the default action for every signal, an empty
// signal mask and only descriptors 0 to 2 (so it never holds a data file
// and the byte locks of its open file description). A program started
// without waiting is reaped by a small waiter thread, so no zombie is left.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/ss.h"
#include "core/ss_path.h"

extern char **environ;

ut_list dyn_fns{};

namespace {

constexpr u32 kRunRoom = 1024;  // the longest RUN command
constexpr u32 kMaxWords = 256;
constexpr u32 kMaxCallArgs = 16;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// ---- Starting and reaping ----

void *reap(void *arg) {
  pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// Children whose waiter thread could not be started, reaped at the next
// start.
pid_t g_unreaped[64];
u32 g_unreaped_count = 0;

void sweep_unreaped() {
  u32 kept = 0;
  for (u32 i = 0; i < g_unreaped_count; ++i) {
    int status = 0;
    if (waitpid(g_unreaped[i], &status, WNOHANG) == 0) g_unreaped[kept++] = g_unreaped[i];
  }
  g_unreaped_count = kept;
}

void reap_later(pid_t pid) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t t;
  int rc = pthread_create(&t, nullptr, reap, reinterpret_cast<void *>(static_cast<intptr_t>(pid)));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc == 0) {
    pthread_detach(t);
  } else if (g_unreaped_count < sizeof g_unreaped / sizeof g_unreaped[0]) {
    g_unreaped[g_unreaped_count++] = pid;
  }
}

// Starts words[0] (found through PATH unless `path` is given) with the
// argument vector `words`. A detached start makes the child the leader of
// a new session, with /dev/null as its standard files.
bool start(const char *path, char **words, bool detached, pid_t *pid) {
  sweep_unreaped();
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t fa;
  if (posix_spawnattr_init(&attr) != 0) return false;
  if (posix_spawn_file_actions_init(&fa) != 0) {
    posix_spawnattr_destroy(&attr);
    return false;
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  if (detached)
    for (int fd = 0; fd < 3; ++fd)
      posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  int rc = path != nullptr ? posix_spawn(pid, path, &fa, &attr, words, environ)
                           : posix_spawnp(pid, words[0], &fa, &attr, words, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

// ---- Word building ----

struct word_buf {
  char *buf;
  u32 room;
  u32 used;
  char **words;
  u32 max;
  u32 count;
  bool ok;

  void begin() {
    if (count + 1 >= max) ok = false;
    if (ok) words[count] = buf + used;
  }
  void put(char c) {
    if (used + 1 >= room) ok = false;
    if (ok) buf[used++] = c;
  }
  void put(const char *s, u32 n) {
    for (u32 i = 0; i < n; ++i) put(s[i]);
  }
  void end() {
    if (used >= room) ok = false;
    if (!ok) return;
    buf[used++] = 0;
    words[++count] = nullptr;
  }
  void word(const char *s, u32 n) {
    begin();
    put(s, n);
    end();
  }
};

u32 trimmed(const char *s, u32 n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == 0)) --n;
  return n;
}

// ---- The entry cache ----

struct dyn_fn {
  ut_link link;
  u8 conv;  // always 1
  u8 len;   // length of the text
  void *entry;
  void *handle;
  char text[1];  // the library and entry text as given
};

dyn_fn *find_entry(const char *text, u32 len) {
  for (auto *e = static_cast<dyn_fn *>(dyn_fns.first.get()); e != nullptr;
       e = static_cast<dyn_fn *>(e->link.next.get()))
    if (e->len == len && std::memcmp(e->text, text, len) == 0) return e;
  return nullptr;
}

// The non-blank characters of [from, to).
u32 non_blank(const char *from, const char *to, char *out, u32 room) {
  u32 n = 0;
  for (const char *p = from; p < to; ++p)
    if (!is_blank(*p) && n + 1 < room) out[n++] = *p;
  out[n] = 0;
  return n;
}

template <size_t... I>
i32 call_with(void *routine, const uintptr_t *v, u8 conv, std::index_sequence<I...>) {
  // Every slot is one pointer-sized integer argument; on x86-64 the caller
  // always removes the arguments, so both conventions are the same call and
  // differ only in the result: a byte for the engine's routines, an int for
  // library entries.
  if (conv == 0) return reinterpret_cast<u8 (*)(decltype((void)I, uintptr_t{})...)>(routine)(v[I]...);
  return reinterpret_cast<int (*)(decltype((void)I, uintptr_t{})...)>(routine)(v[I]...);
}

template <size_t N>
i32 call_n(void *routine, const uintptr_t *v, u8 conv) {
  return call_with(routine, v, conv, std::make_index_sequence<N>{});
}

template <size_t... N>
constexpr auto call_table(std::index_sequence<N...>) {
  using caller = i32 (*)(void *, const uintptr_t *, u8);
  return std::array<caller, sizeof...(N)>{&call_n<N>...};
}

constexpr auto kCallers = call_table(std::make_index_sequence<kMaxCallArgs + 1>{});

}  // namespace

namespace velt {

bool run_words(const char *command, u32 length, bool *wait, char *buf, u32 room, char **words, u32 max_words) {
  *wait = false;
  length = static_cast<u32>(strnlen(command, length));  // the text ends at a NUL, as "%.*s" reads it
  if (length >= kRunRoom || max_words < 2) return false;
  const char *p = command;
  const char *end = command + length;
  // Options: words that begin with "/" and hold no further "/" (a word that
  // does is a path: the program).
  for (;;) {
    while (p < end && is_blank(*p)) ++p;
    if (p >= end || *p != '/') break;
    const char *w = p;
    while (w < end && !is_blank(*w)) ++w;
    if (std::find(p + 1, w, '/') != w) break;
    if (w - p >= 2 && (p[1] == 'W' || p[1] == 'w')) *wait = true;
    p = w;
  }
  // Words: blanks separate them; a double-quoted stretch belongs to its word
  // without its quotes; \" is a literal quote.
  word_buf b{buf, room, 0, words, max_words, 0, true};
  words[0] = nullptr;
  for (;;) {
    while (p < end && is_blank(*p)) ++p;
    if (p >= end) break;
    b.begin();
    bool quoted = false;
    while (p < end && (quoted || !is_blank(*p))) {
      if (*p == '\\' && p + 1 < end && p[1] == '"') {
        b.put('"');
        p += 2;
      } else if (*p == '"') {
        quoted = !quoted;
        ++p;
      } else {
        b.put(*p++);
      }
    }
    b.end();
  }
  return b.ok && b.count > 0 && words[0][0] != 0;
}

bool submit_words(const char *session8, const ss_job *job, const char *script, const char *root, const char *program,
                  char *buf, u32 room, char **words, u32 max_words) {
  word_buf b{buf, room, 0, words, max_words, 0, true};
  words[0] = nullptr;
  auto option = [&b](const char *name, const char *value, u32 n) {
    b.begin();
    b.put(name, static_cast<u32>(std::strlen(name)));
    b.put(value, n);
    b.end();
  };
  if (script == nullptr) {
    b.word(program, static_cast<u32>(std::strlen(program)));
    option("-session=", session8, 8);
    return b.ok;
  }
  static const char *const mode_names[] = {"NULL", "INVALID", "HOLD", "SPOOL", "KEEP", "ONLINE"};
  const char *mode = job->print_mode == -1                          ? ""
                     : job->print_mode >= 0 && job->print_mode <= 4 ? mode_names[job->print_mode + 1]
                                                                    : "INVALID";
  const char *notify = job->notify == ' ' ? "" : job->notify == '1' ? "Yes" : "No";
  char date[17] = "";
  if (job->start_day != -1) {
    if (ss_host_time_point == nullptr) return false;
    // The conversion writes into a text of the engine region.
    static char *text = static_cast<char *>(region_static_alloc(17));
    len_str target{16, 0, nullptr};
    target.str = text;
    i32 stamp[2] = {job->start_day, job->start_time};
    if (!ss_host_time_point(&target, stamp)) return false;
    std::memcpy(date, text, 16);
  }
  b.begin();
  b.put(root, static_cast<u32>(std::strlen(root)));
  b.put('/');
  b.put(script, static_cast<u32>(std::strlen(script)));
  b.end();
  option("-image=", program, static_cast<u32>(std::strlen(program)));
  option("-session=", session8, 8);
  option("-mode=", mode, static_cast<u32>(std::strlen(mode)));
  option("-notify=", notify, static_cast<u32>(std::strlen(notify)));
  option("-date=", date, static_cast<u32>(std::strlen(date)));
  option("-priority=", job->priority, trimmed(job->priority, sizeof job->priority));
  option("-queue=", job->queue, trimmed(job->queue, sizeof job->queue));
  option("-user=", job->user, trimmed(job->user, sizeof job->user));
  return b.ok;
}

}  // namespace velt

namespace {

// Waits for a started program when asked (its exit code), else leaves it to
// the waiter thread.
bool finish(pid_t pid, bool wait, i32 *exit_code) {
  if (!wait) {
    reap_later(pid);
    return true;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (exit_code != nullptr) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

}  // namespace

bool ss_spawn(const len_str *command, i32 *exit_code) {
  if (command == nullptr || (command->len > 0 && !command->str)) return false;
  char buf[kRunRoom];
  char *words[kMaxWords];
  bool wait = false;
  if (!velt::run_words(command->str.get(), command->len, &wait, buf, sizeof buf, words, kMaxWords)) return false;
  pid_t pid = 0;
  if (!start(nullptr, words, false, &pid)) return false;
  return finish(pid, wait, exit_code);
}

bool ss_spawn_words(char **words, bool wait, i32 *exit_code) {
  if (words == nullptr || words[0] == nullptr || words[0][0] == 0) return false;
  pid_t pid = 0;
  if (!start(nullptr, words, !wait, &pid)) return false;
  return finish(pid, wait, exit_code);
}

bool ss_submit(const char *session8, const ss_job *job) {
  const char *script = std::getenv("VELT_BG_SCRIPT");
  if (script != nullptr && script[0] == 0) script = nullptr;
  const char *root = velt::data_root();
  const char *program = img_nam != nullptr ? img_nam : "/proc/self/exe";
  if (session8 == nullptr || job == nullptr || (script != nullptr && root == nullptr)) return false;
  char buf[2048];
  char *words[16];
  if (!velt::submit_words(session8, job, script, root, program, buf, sizeof buf, words, 16)) {
    std::fprintf(stderr, "velt: the background session %.8s cannot be started: %s\n", session8,
                 job->start_day != -1 && velt::ss_host_time_point == nullptr ? "no date conversion for its start"
                                                                             : "its command is too long");
    return false;
  }
  // The copy of this program is started from the running binary itself,
  // whatever its path now names.
  pid_t pid = 0;
  if (!start(script != nullptr ? words[0] : "/proc/self/exe", words, true, &pid)) return false;
  reap_later(pid);
  return true;
}

bool ss_owner_only(const log_path *path) {
  const len_str *p = path != nullptr ? ss_bld_path(path, nullptr, &com->inst_paths[1], nullptr, nullptr) : nullptr;
  if (p == nullptr || p->len == 0) return false;
  for (const char *ext : {".dat", ".key"}) {
    char name[kCatPathLen + 8];
    std::snprintf(name, sizeof name, "%s%s", p->str.get(), ext);
    if (chmod(name, S_IRUSR | S_IWUSR) != 0 && errno != ENOENT) return false;
  }
  return true;
}

void *ss_load_lib(const char *, const char *name) {
  if (name == nullptr || name[0] == 0) return nullptr;
  // The name as given, lib<name>.so and <name>.so; in a name with a
  // directory the prefix goes before its last component.
  const char *slash = std::strrchr(name, '/');
  int dir = slash != nullptr ? static_cast<int>(slash + 1 - name) : 0;
  char candidates[3][512];
  std::snprintf(candidates[0], sizeof candidates[0], "%s", name);
  std::snprintf(candidates[1], sizeof candidates[1], "%.*slib%s.so", dir, name, name + dir);
  std::snprintf(candidates[2], sizeof candidates[2], "%s.so", name);
  for (int mode : {RTLD_NOW | RTLD_NOLOAD, RTLD_NOW})
    for (const char *c : candidates)
      if (void *h = dlopen(c, mode)) return h;
  return nullptr;
}

void *ss_load_fn(void *handle, const char *name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  return dlsym(handle, name);
}

namespace {

// An entry of a library of the installation: the bare name (no directory)
// as given, lib<name>.so or <name>.so in lib/ under the data root, opened
// by its full path. An entry the library only reaches through one of its
// dependencies is not its own: refused.
void *installed_entry(const char *lib, const char *name, void **handle) {
  const char *root = velt::data_root();
  if (root == nullptr || lib[0] == 0 || std::strchr(lib, '/') != nullptr || std::strcmp(lib, ".") == 0 ||
      std::strcmp(lib, "..") == 0)
    return nullptr;
  char paths[3][768];
  std::snprintf(paths[0], sizeof paths[0], "%s/lib/%s", root, lib);
  std::snprintf(paths[1], sizeof paths[1], "%s/lib/lib%s.so", root, lib);
  std::snprintf(paths[2], sizeof paths[2], "%s/lib/%s.so", root, lib);
  for (const char *path : paths) {
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) continue;
    void *fn = dlsym(h, name);
    Dl_info info{};
    if (fn != nullptr && dladdr(fn, &info) != 0 && info.dli_fname != nullptr &&
        std::strcmp(info.dli_fname, path) == 0) {
      *handle = h;
      return fn;
    }
    dlclose(h);
    return nullptr;
  }
  return nullptr;
}

}  // namespace

bool ss_dyn_load(const len_str *text, void **entry, u8 *conv) {
  if (text == nullptr || (text->len > 0 && !text->str)) return false;
  const char *s = text->str.get();
  u32 len = text->len;
  if (dyn_fn *hit = len <= 255 ? find_entry(s, len) : nullptr) {
    *entry = hit->entry;
    *conv = hit->conv;
    return true;
  }
  const char *end = s + len;
  const char *sep = s;
  while (sep < end && *sep != ',' && *sep != '%') ++sep;
  if (sep == end) return false;
  const char *entry_end = sep + 1;
  while (entry_end < end && *entry_end != ',') ++entry_end;
  char lib[256], name[256];
  non_blank(s, sep, lib, sizeof lib);
  if (non_blank(sep + 1, entry_end, name, sizeof name) == 0) std::snprintf(name, sizeof name, "DllMain");
  void *handle = nullptr;
  void *fn = installed_entry(lib, name, &handle);
  if (fn == nullptr) return false;
  // A text longer than the length byte can hold is resolved anew each time
  // and not kept, so such calls do not pile up elements.
  if (len <= 255) {
    auto *e = static_cast<dyn_fn *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(offsetof(dyn_fn, text) + len)));
    if (e != nullptr) {
      e->conv = 1;
      e->len = static_cast<u8>(len);
      e->entry = fn;
      e->handle = handle;
      std::memcpy(e->text, s, len);
      ut_add_to_lst(e, &e->link, &dyn_fns);
    }
  }
  *entry = fn;
  *conv = 1;
  return true;
}

void ss_dyn_free(const len_str *) {}

i32 ss_call(const uintptr_t *argv, void *routine, u8 conv) {
  if (argv == nullptr || routine == nullptr) return 0;
  uintptr_t n = argv[0];
  if (n > kMaxCallArgs) {
    velt::sys_err("SSWIN", __LINE__, "ss_call - %lu arguments; at most %u can be passed", static_cast<unsigned long>(n),
                  kMaxCallArgs);
    return 0;
  }
  return kCallers[n](routine, argv + 1, conv);
}

void ss_find_delim(const char **text, char delim) {
  const char *p = *text;
  while (*p != 0 && *p != delim) ++p;
  if (*p == delim && *p != 0) ++p;
  *text = p;
}
