// The FMS Controls language: statements "keyword = expression terminator"
// whose expressions mix literal text with $ variables and $ functions.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "fms/ut_pass.h"
#include "sql/sb.h"

namespace velt::sql {

namespace {

// These are the places a keyword may stand: at the start of a statement, or inside an expression
// as a variable or as a function whose operand runs to ")".
enum : u32 { kStmt = 0, kVar = 1, kFunc = 2 };

struct keyword {
  u32 id;
  const char *text;
  u32 cls;
};

// A row's index equals its id, because parse_keyword walks the rows by index and the switches go
// by id. The first row whose text is a prefix of the input wins, so a keyword that begins a longer
// one would have to come after it. The rows beyond a build's count are unknown to it: ODBC stops
// at row 21.
constexpr keyword kKeywords[] = {
    {0, "terminator", kStmt},    {1, "table_name", kStmt},   {2, "server", kStmt},      {3, "database", kStmt},
    {4, "proxy_db", kStmt},      {5, "login_name", kStmt},   {6, "login_pwd", kStmt},   {7, "dsn", kStmt},
    {8, "sql_log", kStmt},       {9, "dbg_log", kStmt},      {10, "$db", kVar},         {11, "$appl", kVar},
    {12, "$version", kVar},      {13, "$file", kVar},        {14, "$pid", kVar},        {15, "$uid", kVar},
    {16, "$uname", kVar},        {17, "$ucase(", kFunc},     {18, "$lcase(", kFunc},    {19, "$pwd(", kFunc},
    {20, "no_num_nulls", kStmt}, {21, "select_hint", kStmt}, {22, "tablespace", kStmt}, {23, "initial", kStmt},
    {24, "next", kStmt},         {25, "pctincrease", kStmt}, {26, "minextents", kStmt}, {27, "maxextents", kStmt},
    {28, "pctfree", kStmt},      {29, "pctused", kStmt},     {30, "freelists", kStmt},  {31, "freelist_groups", kStmt},
    {32, "initrans", kStmt},     {33, "maxtrans", kStmt},
};

enum : u32 { kTerminator = 0, kTableName = 1, kDatabase = 3, kProxyDb = 4, kLoginName = 5, kLoginPwd = 6, kDsn = 7 };
enum : u32 { kUcase = 17, kLcase = 18, kPwd = 19, kNoNumNulls = 20, kSelectHint = 21, kTablespace = 22 };

constexpr const char *kResults[] = {"Undefined State",       "Parse OK",
                                    "Missing Keyword",       "Missing '='",
                                    "Syntax Error",          "Missing terminator",
                                    "Missing ')'",           "Function requires operand",
                                    "Password in the clear", "Name the database cannot take"};

// Variables can make a value longer than the 256-character text, $uname alone giving up to 80
// characters for 6. A value over this limit ends as a syntax error.
constexpr u32 kExpandLen = 1024;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One ctx serves a whole controls text. pos and term carry over from statement to statement, while
// out, len and the password marks start afresh for each.
struct ctx {
  const ctl_build *b;
  const char *pos;
  const char *end;
  char out[kExpandLen];
  u32 len;
  char term;
  const log_path *lfn;
  tbl_id *t;
  u32 pid;
  u32 pwd_depth;  // inside the operand of $pwd(
  bool secret;    // the value holds a stored password
  bool plain;     // the value holds something not made by $pwd(
};

void skip(ctx &c) {
  while (c.pos < c.end && blank(*c.pos)) ++c.pos;
}

// The row of the keyword at the position (blanks skipped), advancing past
// it; null when none.
const keyword *parse_keyword(ctx &c) {
  skip(c);
  const u32 left = static_cast<u32>(c.end - c.pos);
  for (int i = 0; i < c.b->rows; ++i) {
    const keyword &k = kKeywords[i];
    const u32 n = static_cast<u32>(std::strlen(k.text));
    // The field has no closing NUL, so a keyword longer than what is left must not be compared.
    if (n > left) continue;
    const bool same = c.b->exact_case ? std::memcmp(c.pos, k.text, n) == 0 : strncasecmp(c.pos, k.text, n) == 0;
    // Nothing checks that the word ends here: "databasex=x:" matches "database" and then fails on
    // the missing "=" at position 8.
    if (same) {
      c.pos += n;
      return &k;
    }
  }
  return nullptr;
}

// Appends bytes to the expansion; false when it is full.
bool put(ctx &c, const char *s, u32 n, bool drop_blanks) {
  for (u32 i = 0; i < n; ++i) {
    // Variables come from blank-filled fixed fields and drop their blanks, so a file "CUST    "
    // gives "CUST". Literal text keeps its blanks.
    if (drop_blanks && blank(s[i])) continue;
    if (c.len >= kExpandLen) return false;
    c.out[c.len++] = s[i];
    // Text stored outside $pwd( marks the value plain, which is how apply tells "x$pwd(scott)"
    // from a value made by $pwd( alone.
    if (c.pwd_depth == 0) c.plain = true;
  }
  return true;
}

int parse_expr(ctx &c);

// The keyword at the position when it is of the class; else null, the
// position unchanged.
const keyword *keyword_of(ctx &c, u32 cls) {
  const char *start = c.pos;
  const keyword *k = parse_keyword(c);
  if (k != nullptr && k->cls == cls) return k;
  c.pos = start;
  return nullptr;
}

// 0: no function here; else the parse result.
int parse_func(ctx &c) {
  const char *start = c.pos;
  const keyword *k = keyword_of(c, kFunc);
  if (k == nullptr) return 0;
  // The operand is expanded straight into out from mark on, so the function works on the finished
  // text of any nested variables and functions.
  const u32 mark = c.len;
  // The operand of $pwd( is replaced below, so its characters must not mark the value plain.
  if (k->id == kPwd) ++c.pwd_depth;
  const int r = parse_expr(c);
  if (k->id == kPwd) --c.pwd_depth;
  if (r != kParseOk) return r;
  if (c.pos >= c.end || *c.pos != ')') return kParseNoParen;
  ++c.pos;
  if (c.len == mark) {
    // The position goes back to the function, so that the error points at it:
    // "table_name=$ucase():" reports 11.
    c.pos = start;
    return kParseNoOperand;
  }
  if (k->id == kUcase || k->id == kLcase) {
    for (u32 i = mark; i < c.len; ++i)
      c.out[i] = static_cast<char>(k->id == kUcase ? std::toupper(static_cast<unsigned char>(c.out[i]))
                                                   : std::tolower(static_cast<unsigned char>(c.out[i])));
  } else if (k->id == kPwd) {
    char pwd[velt::kUsrPwdLen];
    const u32 n = ut_get_pwd(pwd, sizeof pwd, nullptr, c.out + mark, c.len - mark);
    // The operand is wiped and the length set back, so the password takes its place instead of
    // following it.
    std::memset(c.out + mark, 0, c.len - mark);
    c.len = mark;
    // The depth is raised once more because put would otherwise mark the password's own characters
    // as plain.
    ++c.pwd_depth;
    const bool ok = put(c, pwd, n < sizeof pwd ? n : sizeof pwd, true);
    --c.pwd_depth;
    std::memset(pwd, 0, sizeof pwd);
    if (!ok) return kParseSyntax;
    // Set even when no character was stored, so a table name made from $pwd( is refused whatever
    // the store returned.
    c.secret = true;
  }
  return kParseOk;
}

// 0: no variable here; else the parse result.
int parse_var(ctx &c) {
  const keyword *k = keyword_of(c, kVar);
  if (k == nullptr) return 0;
  const log_path *p = c.lfn;
  bool ok = true;
  switch (k->id) {
    case 10:
      // The case numbers are the row ids of kKeywords.
      ok = put(c, p->db, 3, true);
      break;
    case 11:
      ok = put(c, p->app, 3, true);
      break;
    case 12:
      ok = put(c, p->ver, 2, true);
      break;
    case 13:
      ok = put(c, p->file, 8, true);
      break;
    case 14: {
      char n[16];
      const int w = std::snprintf(n, sizeof n, "%u", c.pid);
      ok = put(c, n, static_cast<u32>(w), true);
      break;
    }
    case 16: {
      const u8 *u = com->user_rec.get();
      // With no user record $uname expands to nothing, and that is no error.
      if (u != nullptr) ok = put(c, reinterpret_cast<const char *>(u + 3), 80, true);
      break;
    }
    default:
      break;  // $uid: nothing
  }
  return ok ? kParseOk : kParseSyntax;
}

// Takes literal text up to the terminator, an unmatched ")" or a "$" keyword. Blanks before it are
// skipped but those after it are kept, so "table_name = abc :" gives "abc ".
int parse_lit(ctx &c) {
  skip(c);
  const char *start = c.pos;
  u32 depth = 0;
  while (c.pos < c.end && *c.pos != c.term) {
    const char ch = *c.pos;
    if (ch == ')') {
      // Only a ")" without its "(" in this literal ends it, so "a(b)c" is one literal while "ab)c"
      // stops at position 2 of the value.
      if (depth == 0) break;
      --depth;
    } else if (ch == '(') {
      ++depth;
    } else if (ch == '$') {
      // The keyword is only looked up and the position put back, so the next element parses it, or
      // the error points at the "$".
      const char *at = c.pos;
      const keyword *k = parse_keyword(c);
      c.pos = at;
      if (k == nullptr) return kParseNoKeyword;
      break;  // a nested expression begins here
    }
    if (!put(c, &ch, 1, false)) return kParseSyntax;
    ++c.pos;
  }
  // An expression element that takes nothing cannot go on.
  return c.pos == start && c.pos < c.end && *c.pos == '$' ? kParseSyntax : kParseOk;
}

// Stops at the terminator, a ")" or the end without consuming it, and leaves the check to the
// caller: parse_func wants ")", parse_stmt the terminator. An empty expression is valid here and
// leaves len unchanged.
int parse_expr(ctx &c) {
  while (c.pos < c.end) {
    skip(c);
    if (c.pos >= c.end || *c.pos == c.term || *c.pos == ')') break;
    // A result of 0 means that the element is not of this kind and has consumed nothing, so the
    // next kind is tried at the same position.
    int r = parse_func(c);
    if (r == 0) r = parse_var(c);
    if (r == 0) r = parse_lit(c);
    if (r != kParseOk) return r;
  }
  return kParseOk;
}

// Whether SQL text can carry the value as an identifier (a table name;
// digit_first: a storage option, which may be a number) without quoting:
// see kParseBadName.
bool sql_word(const char *v, u32 n, bool digit_first) {
  while (n > 0 && v[n - 1] == ' ') --n;
  if (n == 0) return false;
  // True at the start and after each ".", so "sales..cust" fails at the second dot and "cust." at
  // the final return.
  bool part_start = true;
  for (u32 i = 0; i < n; ++i) {
    const auto ch = static_cast<unsigned char>(v[i]);
    if (ch == '.' && !digit_first) {
      if (part_start) return false;
      part_start = true;
      continue;
    }
    const bool word = std::isalnum(ch) != 0 || ch == '_' || ch == '$' || ch == '#';
    // isalnum depends on the locale, so bytes above 0x7F are refused separately.
    if (!word || ch > 0x7F || (part_start && !digit_first && std::isdigit(ch) != 0)) return false;
    part_start = false;
  }
  return !part_start;
}

// v has no closing NUL. The value is cut to 29 characters and the cleared field supplies the NUL.
void set_name(char *field, const char *v, u32 n) {
  if (n > kNameLen - 1) n = kNameLen - 1;
  std::memset(field, 0, kNameLen);
  std::memcpy(field, v, n);
}

// Applies the statement's value; the parse result.
int apply(ctx &c, const keyword &k) {
  const char *v = c.out;
  const u32 n = c.len;
  tbl_id *t = c.t;
  // A stored password goes only where a logon takes it, and a logon's
  // password only as a stored one.
  if (k.id == kLoginPwd) {
    // An empty password passes, which is also what $pwd( leaves for a user without a stored one.
    if (n != 0 && (c.plain || !c.secret)) return kParseClearPwd;
    // A build without a login function accepts the statement and ignores its value.
    return c.b->login != nullptr && !c.b->login(1, v, n) ? kParseSyntax : kParseOk;
  }
  if (k.id == kLoginName) {
    if (std::memchr(v, '/', n) != nullptr || c.secret) return kParseClearPwd;
    return c.b->login != nullptr && !c.b->login(0, v, n) ? kParseSyntax : kParseOk;
  }
  if (c.secret) return kParseClearPwd;
  switch (k.id) {
    case kTerminator:
      // The statement has already been closed by the old terminator, so the new one counts from
      // the next statement: "terminator=;: table_name=abc;".
      if (n > 0) c.term = v[0];
      break;
    case kTableName:
      // Only the 29 characters that set_name keeps are checked.
      if (!sql_word(v, n < kNameLen - 1 ? n : kNameLen - 1, false)) return kParseBadName;
      set_name(t->tbl_nam, v, n);
      break;
    case kDatabase:
    case kDsn:
      set_name(t->db_nam, v, n);
      break;
    case kProxyDb:
      if (c.b->odbc) {
        // Shorter values are blank filled and longer ones cut: "P" gives "P  " and "PXYZ" gives
        // "PXY".
        std::memset(t->proxy_db, ' ', 3);
        std::memcpy(t->proxy_db, v, n < 3 ? n : 3);
      }
      break;
    case kNoNumNulls:
      // strchr also finds the NUL that ends its string, so without the length test an empty value
      // could count as yes.
      t->no_num_nulls = n > 0 && std::strchr("1TYty", v[0]) != nullptr ? 1 : 0;
      break;
    case kSelectHint: {
      auto *h = static_cast<char *>(MM_ALLOC(mm_generic_pool(), n + 2));
      if (h == nullptr) return kParseSyntax;
      std::memcpy(h, v, n);
      // The blank after the hint separates it from text that follows it.
      h[n] = ' ';
      h[n + 1] = '\0';
      if (t->select_hint != nullptr) mm_free(t->select_hint);
      t->select_hint = h;
      break;
    }
    default:
      // Keywords without a case end here too, so "server" or even "$db = anything:" parses and
      // changes nothing. A storage option's slot is its id less 22: pctfree, 28, goes to slot 6.
      if (!c.b->odbc && k.id >= kTablespace && k.id < kTablespace + kStorageOptions) {
        if (!sql_word(v, n, k.id != kTablespace)) return kParseBadName;
        auto *o = static_cast<char *>(MM_ALLOC(mm_generic_pool(), n + 1));
        if (o == nullptr) return kParseSyntax;
        std::memcpy(o, v, n);
        o[n] = '\0';
        char *&slot = t->storage[k.id - kTablespace];
        if (slot != nullptr) mm_free(slot);
        slot = o;
      }
      break;
  }
  return kParseOk;
}

int parse_stmt(ctx &c) {
  const keyword *k = parse_keyword(c);
  if (k == nullptr) return kParseNoKeyword;
  skip(c);
  if (c.pos >= c.end || *c.pos != '=') return kParseNoEqual;
  ++c.pos;
  const int r = parse_expr(c);
  if (r != kParseOk) return r;
  skip(c);
  if (c.pos >= c.end || *c.pos != c.term) return kParseNoTerm;
  // The position is past the terminator before the value is applied, so a refused value reports
  // the place after its statement.
  ++c.pos;
  return apply(c, *k);
}

}  // namespace

const char *parse_err_txt(int code) {
  return code >= 0 && code < static_cast<int>(std::size(kResults)) ? kResults[code] : kResults[0];
}

int parse_ctl(const ctl_build &b, tbl_id *t, const log_path *lfn, const char *text, u32 pid, u32 *err_at) {
  ctx c{};
  c.b = &b;
  c.pos = text;
  // The text must have all 256 characters, since a NUL does not end it.
  c.end = text + kCtlLen;
  c.term = b.term;
  c.lfn = lfn;
  c.t = t;
  c.pid = pid;
  skip(c);
  int r = kParseOk;
  while (c.pos < c.end) {
    c.len = 0;
    c.secret = c.plain = false;
    c.pwd_depth = 0;
    r = parse_stmt(c);
    // The expansion may hold a password, so it is wiped before a failure leaves the loop.
    std::memset(c.out, 0, sizeof c.out);
    if (r != kParseOk) break;
    skip(c);
  }
  if (err_at != nullptr) *err_at = static_cast<u32>(c.pos - text);
  return r;
}

}  // namespace velt::sql
