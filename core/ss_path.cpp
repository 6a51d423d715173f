// File paths: ss_bld_path and its path templates, the program's path and the
// data root, directory creation and temporary names.
#include "core/ss_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ut.h"

// The index is the path kind, so the order must match the kPath constants. Each length is given by
// hand and is the number of bytes copied, so it must equal the length of its text.
path_type path_types[kPathKinds] = {
    {0, ""},         {4, "Data"},  {6, "Struct"}, {2, "Em"},      {3, "Dbg"},
    {8, "Portdata"}, {5, "Print"}, {4, "Sess"},   {7, "Newdata"},
};
path_dir sys_adm_override = {0, {}};
char *img_nam = nullptr;

namespace {

// Includes the terminating NUL: a built path has at most 255 characters.
constexpr u32 kResultSize = 256;
constexpr u32 kPathMax = 4096;
constexpr char kFmsPathError[] = "Error in FMS path - bad environment variable or syntax error";

// The result and its text lie in the engine region, so the len_str can
// name its text.
struct path_result {
  len_str res;
  char buf[kResultSize];
};
path_result *g_result = nullptr;

path_result *result() {
  // Allocated once and reused, so each path built or expanded overwrites the one before. A caller
  // that needs two paths at a time must copy the first.
  if (g_result == nullptr) g_result = static_cast<path_result *>(velt::region_static_alloc(sizeof(path_result)));
  g_result->res.str = g_result->buf;
  return g_result;
}

void log_error(const char *text) {
  if (velt::la_sys_err_point != nullptr)
    velt::la_sys_err_point(text, 0);
  else
    std::fprintf(stderr, "%s\n", text);
}

// Length of a fixed-width text field: up to its first NUL, less trailing
// blanks.
u32 text_len(const void *field, u32 width) {
  u32 n = static_cast<u32>(strnlen(static_cast<const char *>(field), width));
  return ut_buflen(field, n);
}

bool is_app(const log_path *lp, const char *id) { return std::memcmp(lp->app, id, 3) == 0; }

const path_type &kind_name(u8 kind) {
  // An unknown kind gets the empty name instead of reading past the table. The builder still
  // writes its slash, so the path then holds an empty level.
  static const path_type none = {0, ""};
  return kind < kPathKinds ? path_types[kind] : none;
}

// A field of a logical path names one directory level or a file: it must
// not hold a separator or a NUL, nor be "." or "..", or a name from outside
// (a remote peer, a record) could lead the path elsewhere.
bool field_ok(const char *f, u32 width) {
  // The field is judged as the builder will write it, without blanks: ".  ." would become ".." and
  // is refused. An entirely blank field passes. The widest field checked has 8 characters.
  char t[16];
  u32 n = 0;
  for (u32 i = 0; i < width; ++i) {
    if (f[i] == '/' || f[i] == '\0') return false;
    if (f[i] != ' ') t[n++] = f[i];
  }
  return !((n == 1 && t[0] == '.') || (n == 2 && t[0] == '.' && t[1] == '.'));
}

// The database id of the SYSDIR record is checked too, because it can replace the one in the
// logical path. A record whose first byte is NUL is skipped here, and ss_bld_path then uses
// lp->db.
bool fields_ok(const log_path *lp, const u8 *sysdir) {
  return field_ok(lp->app, 3) && field_ok(lp->ver, 2) && field_ok(lp->file, 8) && field_ok(lp->db, 3) &&
         field_ok(lp->src_app, 3) && field_ok(lp->src_ver, 2) &&
         (sysdir == nullptr || sysdir[0] == '\0' || field_ok(reinterpret_cast<const char *>(sysdir), 3));
}

// Builds a path in the result buffer. Directories are taken as they are;
// the fields of the logical path lose their blanks.
struct builder {
  char *buf;
  u32 len = 0;
  // Once set it stays set and all later text is dropped, so a short piece cannot follow a missing
  // one. ss_bld_path therefore needs to test it only once, at the end.
  bool over = false;

  void text(const char *t, u32 n) {
    // The comparison keeps one byte for the NUL: at length 250, 5 more characters fit (255), while
    // 6 set the overflow mark.
    if (over || len + n >= kResultSize) {
      over = true;
      return;
    }
    std::memcpy(buf + len, t, n);
    len += n;
  }
  void part(const char *t, u32 n) {
    text("/", 1);
    text(t, n);
  }
  void field(const char *f, u32 width) {
    text("/", 1);
    for (u32 i = 0; i < width; ++i)
      if (f[i] != ' ') text(f + i, 1);
  }
  void kind(u8 k) { part(kind_name(k).name, kind_name(k).len); }
};

// Base-32 digits of the temporary suffix.
void base32(char *out, u32 value, int digits) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  // Filled from the right, five bits a digit: 1000 in two digits gives 1000 & 31 = 8, then 31,
  // hence "V8". Higher bits would be lost silently, so tmp_suffix checks the ranges first.
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kDigits[value & 31];
    value >>= 5;
  }
}

// Path variables of the templates, in their fixed order.
enum var_slot : u32 {
  kVarRoot,
  kVarExt,
  kVarUid,
  kVarUser,
  kVarPid,
  kVarAp,
  kVarVer,
  kVarDb,
  kVarScope,
  kVarFile,
  kVarType,
  kVarEngine,
  kVarEndian,
  kVarHost,
  kVarCount
};
char *g_vars[kVarCount + 1];  // null-ended
// Covers the variables that are set on the first expansion only: root, ext, pid, engine, endian
// and host. The others are set again on each call.
bool g_vars_set = false;

void set_var(u32 slot, const char *name, const char *value, u32 len) { os_add_to_env(g_vars, slot, name, value, len); }

void set_path_vars(const log_path *lp, const len_str *root) {
  if (!g_vars_set) {
    set_var(kVarRoot, "root", root != nullptr && root->str ? root->str.get() : "", root != nullptr ? root->len : 0);
    set_var(kVarExt, "ext", "$(ext)", 6);
    char pid[16];
    int n = std::snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
    set_var(kVarPid, "pid", pid, static_cast<u32>(n));
    set_var(kVarEngine, "engine", "", 0);
    set_var(kVarEndian, "endian", "intel", 5);
    len_str serial{}, model{}, type{}, name{};
    // Without a registered source of host facts, or when it fails, the host variable is empty and
    // the expansion goes on.
    bool have = velt::host_info_point != nullptr && velt::host_info_point(&serial, &model, &type, &name);
    set_var(kVarHost, "host", have && name.str ? name.str.get() : "", have ? name.len : 0);
    g_vars_set = true;
  }
  // The user is identified after the first files are opened, so the user's
  // variables follow the common area on every expansion.
  set_var(kVarUid, "uid", com->user_id, 3);
  const u8 *user = com->user_rec.get();
  set_var(kVarUser, "user", user != nullptr ? reinterpret_cast<const char *>(user + velt::kUserLoginOff) : "",
          user != nullptr ? velt::kUserLoginLen : 0);
  if (is_app(lp, "0AD")) {
    set_var(kVarAp, "ap", lp->src_app, 3);
    set_var(kVarVer, "ver", lp->ver, 2);
    set_var(kVarDb, "db", "", 0);
  } else {
    set_var(kVarAp, "ap", lp->app, 3);
    // Outside 0AD the version comes from the DATABASE record of the file's database, not from the
    // logical path. Without a record it is empty.
    const u8 *ddb = velt::pi_get_ddb_point != nullptr ? velt::pi_get_ddb_point(lp->db) : nullptr;
    set_var(kVarVer, "ver", ddb != nullptr ? reinterpret_cast<const char *>(ddb + velt::kDatabaseVerOff) : "",
            ddb != nullptr ? 2 : 0);
    set_var(kVarDb, "db", lp->db, 3);
  }
  char scope[16];
  int n = std::snprintf(scope, sizeof scope, "%u", lp->scope);
  set_var(kVarScope, "scope", scope, static_cast<u32>(n));
  set_var(kVarFile, "file", lp->file, 8);
  set_var(kVarType, "type", kind_name(lp->kind).name, kind_name(lp->kind).len);
}

// Expands a path template into the result; null after a log line when it
// cannot be expanded.
len_str *expand_env(const char *tmpl, u32 len, const log_path *lp, const len_str *root) {
  set_path_vars(lp, root);
  path_result *r = result();
  // Passes the size of the buffer in and brings the length of the result back.
  u32 room = kResultSize;
  if (!os_expand(r->buf, tmpl, &room, len, g_vars)) {
    log_error(kFmsPathError);
    return nullptr;
  }
  r->res.len = static_cast<u16>(room);
  return &r->res;
}

}  // namespace

// Always the 8 characters that ss_tmp_1st drops: 32^2 scopes and 32^5
// process ids cover every Linux pid.
bool velt::tmp_suffix(char out[8], u32 scope, u32 pid) {
  // The limits are what two and five base-32 digits hold: 1024 scopes and 33554432 process ids.
  // Scope 1 with process id 1000 gives "-01000V8". No NUL is written.
  if (scope >= (1u << 10) || pid >= (1u << 25)) return false;
  out[0] = '-';
  base32(out + 1, scope, 2);
  base32(out + 3, pid, 5);
  return true;
}

// The process id and the whole file name, apart, so that no two processes
// or files share a name.
u32 velt::dn_name(char *out, const char file[8], u32 pid) {
  // Ten bytes hold eight hex digits, the dash and the NUL, which the file name then overwrites.
  // Process id 1000 gives "3E8-". The caller must use the returned length, at most 17, since the
  // name is not terminated.
  u32 n = static_cast<u32>(std::snprintf(out, 10, "%X-", pid));
  for (u32 i = 0; i < 8; ++i)
    if (file[i] != ' ') out[n++] = file[i];
  return n;
}

len_str *ss_bld_path(const log_path *lp, const void *unused, const len_str *root, const u8 *sysdir, const u8 *sysdflt) {
  (void)unused;
  // Comes before the templates as well as the fixed layouts, since both put these fields into the
  // path.
  if (!fields_ok(lp, sysdir)) {
    log_error("ss_bld_path - a file name field holds a separator or names a parent directory");
    return nullptr;
  }
  // 1. Path templates of the catalogue records.
  const char *dir_path = sysdir != nullptr ? reinterpret_cast<const char *>(sysdir + kSysdirPathOff) : nullptr;
  const char *dflt_path = sysdflt != nullptr ? reinterpret_cast<const char *>(sysdflt + kSysdfltPathOff) : nullptr;
  // A blank or empty path field has length 0 and counts as no path at all.
  u32 dir_len = dir_path != nullptr ? text_len(dir_path, kCatPathLen) : 0;
  u32 dflt_len = dflt_path != nullptr ? text_len(dflt_path, kCatPathLen) : 0;
  // A template decides the whole path, so none of the layouts below applies, not even those for
  // sessions or 0DN. The SYSDIR template is tried before the SYSDFLT one.
  if (dir_len > 0 && std::memchr(dir_path, '$', dir_len)) return expand_env(dir_path, dir_len, lp, root);
  if (dflt_len > 0 && std::memchr(dflt_path, '$', dflt_len)) return expand_env(dflt_path, dflt_len, lp, root);

  // 2. The base directory.
  const char *base = dir_len > 0 ? dir_path : dflt_len > 0 ? dflt_path : nullptr;
  u32 base_len = dir_len > 0 ? dir_len : dflt_len;

  const char *root_text = root != nullptr && root->str ? root->str.get() : "";
  u32 root_len = root != nullptr && root->str ? root->len : 0;
  // Set only when a layout really uses the root, so a file with a base directory of its own can be
  // located while the root is unknown.
  bool no_root = false;
  auto put_root = [&](builder &b) {
    no_root |= root_len == 0;
    b.text(root_text, root_len);
  };
  auto base_or_root = [&](builder &b) {
    if (base != nullptr)
      b.text(base, base_len);
    else
      put_root(b);
  };

  // 3. The first matching layout.
  path_result *r = result();
  builder b{r->buf};
  // The order of the tests matters: the kind is tested before the application, so a session file
  // of any application lies in Sess under the root.
  if (lp->kind == kPathSess) {
    put_root(b);
    b.kind(kPathSess);
    b.field(lp->file, 8);
  } else if (is_app(lp, "0DN")) {
    char name[18];
    put_root(b);
    b.kind(lp->kind);
    b.part(name, velt::dn_name(name, lp->file, static_cast<u32>(getpid())));
  } else if (is_app(lp, "0SA")) {
    // The override replaces only the root, and "0SA" is still added: with "/srv/velt/sa" a path
    // starts "/srv/velt/sa/0SA/".
    if (sys_adm_override.len > 0)
      b.text(sys_adm_override.text, sys_adm_override.len);
    else
      put_root(b);
    b.part("0SA", 3);
    b.kind(lp->kind);
    b.field(lp->file, 8);
  } else if (lp->scope == 0 && is_app(lp, "0AD")) {
    const char *dir = nullptr;
    u32 dir_n = 0;
    // A full 256-character field has no NUL, which strstr and strchr need, so it is copied and
    // terminated. The copy is declared out here because dir may point into it until the text is
    // added.
    char ctl[kCatPathLen + 1];
    if ((lp->kind == kPathEm || lp->kind == kPathDbg) && sysdflt != nullptr &&
        text_len(sysdflt + kSysdfltCtlOff, kCatPathLen) > 0) {
      std::memcpy(ctl, sysdflt + kSysdfltCtlOff, kCatPathLen);
      ctl[kCatPathLen] = '\0';
      if (const char *em = std::strstr(ctl, "EM=")) {
        const char *v = em + 3;
        const char *end = std::strchr(v, ';');
        // The value runs to the next semicolon or to the end of the text: "EM=/a/em;X=1" gives the
        // 5 characters "/a/em". A blank value leaves dir null, and the base directory or root is
        // used.
        u32 n = end != nullptr ? static_cast<u32>(end - v) : static_cast<u32>(std::strlen(v));
        if (std::memchr(v, '$', n)) return expand_env(v, n, lp, root);
        n = ut_buflen(v, n);
        if (n > 0) {
          dir = v;
          dir_n = n;
        }
      }
    }
    if (dir != nullptr)
      b.text(dir, dir_n);
    else
      base_or_root(b);
    b.field(lp->src_ver, 2);
    b.field(lp->src_app, 3);
    b.kind(lp->kind);
    // A blank database id leaves out its level; adding the field anyway would put two slashes in a
    // row.
    if (ut_buflen(lp->db, 3) > 0) b.field(lp->db, 3);
    b.field(lp->file, 8);
  } else if (lp->scope == 0 && is_app(lp, "0LA")) {
    put_root(b);
    b.field(lp->ver, 2);
    b.part("0LA", 3);
    b.kind(lp->kind);
    b.field(lp->file, 8);
  } else if (lp->scope == 0) {
    const char *db = sysdir != nullptr && sysdir[0] != '\0' && sysdir[0] != ' '
                         ? reinterpret_cast<const char *>(sysdir + kSysdirDbOff)
                         : lp->db;
    base_or_root(b);
    b.field(db, 3);
    b.field(lp->app, 3);
    b.kind(lp->kind);
    b.field(lp->file, 8);
  } else {
    char name[16];
    // Blanks become '0' here instead of being dropped, so the last component always has 16
    // characters with the suffix at a fixed place: "WORK" gives "WORK0000" and then the suffix.
    for (u32 i = 0; i < 8; ++i) name[i] = lp->file[i] == ' ' ? '0' : lp->file[i];
    if (!velt::tmp_suffix(name + 8, lp->scope, static_cast<u32>(getpid()))) {
      log_error("ss_bld_path - scope or process id too large for a temporary name");
      return nullptr;
    }
    base_or_root(b);
    b.field(lp->app, 3);
    b.part("Tmpdata", 7);
    b.part(name, 16);
  }
  // Checked before the path is handed out, because a layout without its root would start at the
  // top of the file system.
  if (no_root) {
    log_error("ss_bld_path - the data root is not known");
    return nullptr;
  }
  if (b.over) {
    log_error("ss_bld_path - the path does not fit 256 bytes");
    return nullptr;
  }
  // 4. Terminated; the length counts the NUL.
  r->buf[b.len] = '\0';
  r->res.len = static_cast<u16>(b.len + 1);
  return &r->res;
}

std::string ss_root_beside(const std::string &exe) {
  // An empty VELTPATH counts as unset. Otherwise "/opt/v/bin/veltutil" gives "/opt/v/bin/data";
  // exe must hold a slash for its folder to be cut out.
  const char *env = std::getenv("VELTPATH");
  if (env != nullptr && env[0] != '\0') return env;
  return exe.substr(0, exe.rfind('/')) + "/data";
}

bool ss_zoz_path(const char *name, len_str *first, len_str *root, len_str *third) {
  static char *exe = nullptr;
  static char *root_buf = nullptr;
  if (exe == nullptr) {
    exe = static_cast<char *>(velt::region_static_alloc(kPathMax));
    root_buf = static_cast<char *>(velt::region_static_alloc(kPathMax));
  }
  // readlink writes no NUL, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", exe, kPathMax - 1);
  if (n > 0) {
    exe[n] = '\0';
  } else if (name != nullptr && std::strchr(name, '/') != nullptr && std::strlen(name) < kPathMax) {
    // Used only when the link cannot be read. A name without a slash is refused, since it does not
    // tell the program's folder.
    std::strcpy(exe, name);
  } else {
    return false;
  }
  img_nam = exe;

  const std::string where = ss_root_beside(exe);
  const int len = std::snprintf(root_buf, kPathMax, "%s", where.c_str());
  // snprintf returns the length it wanted to write, so a value at or above the size means the root
  // was cut short.
  if (len < 0 || static_cast<u32>(len) >= kPathMax) return false;

  *first = len_str{};
  *third = len_str{};
  root->len = static_cast<u16>(len);
  root->pad = 0;
  root->str = root_buf;
  return true;
}

bool ss_make_path(const char *path) {
  char buf[kPathMax];
  size_t n = std::strlen(path);
  if (n >= sizeof buf) return false;
  std::memcpy(buf, path, n + 1);
  // Starts at 1 to pass over a leading slash. For "/a/b/f" it cuts the text at each later slash in
  // turn, makes "/a" and "/a/b", and leaves f alone.
  for (size_t i = 1; i < n; ++i) {
    if (buf[i] != '/' || buf[i - 1] == '/') continue;
    buf[i] = '\0';
    struct stat st;
    if (stat(buf, &st) != 0) {
      // EEXIST is no failure: another process may have made the directory since the stat.
      if (mkdir(buf, kFolderMode) != 0 && errno != EEXIST) return false;
    }
    buf[i] = '/';
  }
  return true;
}

namespace {

std::FILE *open_file(const char *path, int flags, unsigned mode, const char *how) {
  // The mode counts only when the file is created; an existing file keeps its own.
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, static_cast<mode_t>(mode));
  if (fd < 0) return nullptr;
  std::FILE *f = fdopen(fd, how);
  if (f == nullptr) {
    // close may change errno, and the caller is promised the error of fdopen.
    const int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

}  // namespace

std::FILE *ss_open_log(const char *path, bool truncate) {
  return open_file(path, O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND), kLogFileMode, truncate ? "w" : "a");
}

std::FILE *ss_open_export(const char *path) { return open_file(path, O_TRUNC, kDataFileMode, "w"); }

void ss_tmp_1st(char *target, const char *path) {
  size_t n = std::strlen(path);
  // A path of eight characters or fewer gives an empty string. The memmove below allows target and
  // path to be the same buffer.
  n = n > 8 ? n - 8 : 0;
  std::memmove(target, path, n);
  target[n] = '\0';
}

void ss_tmp_nxt(char *name) {
  // Works from the last character: a 9 becomes 0 and carries left, so "X099" becomes "X100". The
  // length never changes; a carry that reaches a character other than a digit replaces it with 1,
  // and "99" wraps to "00".
  for (size_t i = std::strlen(name); i-- > 0;) {
    if (name[i] == '9') {
      name[i] = '0';
      continue;
    }
    name[i] = name[i] >= '0' && name[i] <= '8' ? static_cast<char>(name[i] + 1) : '1';
    return;
  }
}
