// What the SQL driver's builds share: settings, the diagnostics log, the
// block allocator and the controls' error texts.
#include "sql/sb_frame.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/ss_path.h"

namespace velt::sql {

// Returns zeroed memory from the generic pool, or null when the pool gives none.
void *sb_zalloc(u32 n) {
  void *p = MM_ALLOC(mm_generic_pool(), n);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

std::FILE *cmd_log() {
  static bool tried = false;
  static std::FILE *log = nullptr;
  // The flag is set before the attempt, so a log that did not open is not tried again on later
  // calls.
  if (!tried) {
    tried = true;
    const char *name = std::getenv("VELT_SQL_CMD");
    if (name != nullptr && *name != '\0') log = ss_open_log(name, true);
  }
  return log;
}

void dbg_log(const sb_state &st, u32 cls, const char *fmt, ...) {
  if ((cls & st.dbg_log_code) == 0) return;
  std::FILE *log = cmd_log();
  if (log == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(log, fmt, ap);
  va_end(ap);
  std::fflush(log);
}

void read_settings(sb_state &st, bool odbc) {
  const char *db = std::getenv("VELT_SYBASE_DATABASE");
  std::memset(st.dflt_db_nam, 0, kNameLen);
  std::snprintf(st.dflt_db_nam, kNameLen, "%s", db != nullptr ? db : "velt");
  // Called for its effect: the log is opened and emptied now, even if no line is ever written.
  cmd_log();
  // Base 0 takes decimal, octal or hexadecimal, so 0x41 turns on kLogExec and kLogBind.
  if (const char *code = std::getenv("VELT_DBG_CODE"); code != nullptr)
    st.dbg_log_code = static_cast<u32>(std::strtoul(code, nullptr, 0));
  st.use_end_constraints = std::getenv("VELT_NO_END_CONSTRAINTS") == nullptr;
  st.use_insert_params = std::getenv("VELT_ORACLE_PARAM_INSERTS") != nullptr;
  if (odbc) st.use_insert_params = false;
  st.cmd_buf_size = 16384;
  if (const char *size = std::getenv("VELT_SQL_BUFFER"); size != nullptr) {
    const unsigned long n = std::strtoul(size, nullptr, 10);
    // The size is held between 2048 bytes and 16 MiB. Text that is no number reads as 0 and so
    // gives 2048.
    st.cmd_buf_size = n < 2048 ? 2048 : n > 1u << 24 ? 1u << 24 : static_cast<u32>(n);
  }
  st.my_pid = static_cast<u32>(getpid());
}

// Neither group nor rest needs a closing NUL. Width and precision are both set to the length, so
// exactly that many characters are formatted.
void ctl_error(int code, const char *group, u32 group_len, const char *rest, u32 rest_len) {
  while (rest_len > 0 && (rest[rest_len - 1] == ' ' || rest[rest_len - 1] == '\0')) --rest_len;
  const int g = static_cast<int>(group_len), n = static_cast<int>(rest_len);
  char text[700];
  if (code == kParseClearPwd && group != nullptr)
    std::snprintf(text, sizeof text, "%s in FMS Group \"%*.*s\"", parse_err_txt(code), g, g, group);
  else if (code == kParseClearPwd)
    std::snprintf(text, sizeof text, "%s in FMS Controls", parse_err_txt(code));
  else if (group != nullptr)
    std::snprintf(text, sizeof text, "%s in FMS Group \"%*.*s\" near \"%*.*s\"", parse_err_txt(code), g, g, group, n, n,
                  rest);
  else
    std::snprintf(text, sizeof text, "%s in FMS Controls near \"%*.*s\"", parse_err_txt(code), n, n, rest);
  la_sys_err(text, kFsUnexpected);
}

}  // namespace velt::sql
