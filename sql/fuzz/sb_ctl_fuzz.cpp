// The fuzz target of the FMS Controls language: any 256 characters of
// controls, parsed as each build parses them, into a table id record. A
// parse stays inside the text, leaves the record's names terminated and
// within their fields, reports a position inside the text, and never lets
// a stored password reach a name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "core/region.h"
#include "fms/ut_pass.h"
#include "sql/fuzz/sql_fuzz.h"
#include "sql/sb.h"

// The target's password store: every login has the same password, which
// must never show in a table's names. It begins with a byte that, where
// the controls text has none, only the store can have put there.
constexpr char kMark = '\xFE';
constexpr char kSecret[] = "\xFEsecret";
u32 ut_get_pwd(char *out, u32 out_len, const char *, const char *, u32) {
  const u32 n = sizeof kSecret - 1;
  std::memset(out, ' ', out_len);
  std::memcpy(out, kSecret, n < out_len ? n : out_len);
  return n;
}

using namespace velt::sql;

namespace {

[[noreturn]] void fail(const char *what, const char *text) {
  std::fprintf(stderr, "sb_ctl_fuzz: %s\n%.256s\n", what, text);
  std::abort();
}

bool taken = false;
bool marked_input = false;
bool take_login(int, const char *, u32) {
  taken = true;
  return true;
}

void check_name(const char *name, size_t room, const char *what, const char *text) {
  if (strnlen(name, room) == room) fail(what, text);
  if (!marked_input && std::strchr(name, kMark) != nullptr) fail("a stored password reached a name", text);
}

int one_input(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  char text[kCtlLen];
  std::memset(text, ' ', sizeof text);
  const std::size_t n = size - 1 < kCtlLen ? size - 1 : kCtlLen;
  std::memcpy(text, data + 1, n);
  marked_input = std::memchr(text, kMark, sizeof text) != nullptr;
  log_path p{};
  std::memcpy(p.app, "FST", 3);
  std::memcpy(p.ver, "00", 2);
  std::memcpy(p.file, "CUST    ", 8);
  std::memcpy(p.db, "DB1", 3);
  p.kind = kPathData;
  // The first byte chooses the build: ODBC, or the Oracle build's rows
  // with its storage options and its logon.
  const ctl_build ora{22 + kStorageOptions, true, ';', false, take_login};
  const ctl_build &b = (data[0] & 1) != 0 ? ora : kOdbcCtl;
  tbl_id t{};
  std::strcpy(t.tbl_nam, "cust");
  std::strcpy(t.db_nam, "velt");
  std::memset(t.proxy_db, ' ', 3);
  u32 at = 0;
  const int r = parse_ctl(b, &t, &p, text, 4711, &at);
  if (r < kParseUndefined || r > kParseClearPwd) fail("an unknown result", text);
  if (at > kCtlLen) fail("a position outside the text", text);
  if (parse_err_txt(r) == nullptr) fail("a result without a text", text);
  check_name(t.tbl_nam, sizeof t.tbl_nam, "the table name is not terminated", text);
  check_name(t.db_nam, sizeof t.db_nam, "the database name is not terminated", text);
  if (t.select_hint != nullptr) {
    if (!marked_input && std::strchr(t.select_hint, kMark) != nullptr)
      fail("a stored password reached the select hint", text);
    mm_free(t.select_hint);
  }
  for (char *&o : t.storage)
    if (o != nullptr) {
      if (!marked_input && std::strchr(o, kMark) != nullptr) fail("a stored password reached a storage option", text);
      mm_free(o);
      o = nullptr;
    }
  return 0;
}

}  // namespace

int main(int argc, char **argv) { return sql_fuzz_main(argc, argv, one_input); }
