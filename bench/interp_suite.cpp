// The interpreter's program suite: small programs in the form in which the
// applications' statement groups are written (data/sysapps/*/stmts.src),
// parsed by the statement editor's parser, stored as its END stores a
// group, compiled by the process compiler when the loader first takes the
// process and run by the interpreter; each beside the same work in Lua 5.4
// (through its C API, in this process) and in CPython (a child python3
// whose script times its own loops).
//
// Every program is event point 1 of a subroutine process of the fixture
// application TST: it sets its own fields, then turns kTurns times. A
// program's result (a binary work variable) must equal the Lua chunk's.
//
//   body1 .. body8  BEG LOOP AI = BI TO CI STEP DI over bodies of 1 to 8
//                   statements, alternately CALC over binary work
//                   variables (+ * / -) and COMPUTE over packed fields
//                   (+ - * /); body n is body n-1 with one statement more
//   label           LABEL, CALC, COMPUTE A + B, IF A LT C, T GOTO
//   ifs             IF over packed fields, binary fields, texts (with AND
//                   over two dates), each with T and F statements
//   texts           SET of texts of 5, 30 and 80 characters and of a
//                   constant
//   dates           DATE ADD of days to a date and IF of the two dates
//   gosub           GOSUB to a subroutine of two statements and RETURN
//   read            BEG READ over FST's FSTKEY (100,000 records): counts,
//                   tests a text, totals a text field set into a binary
//   build           a text built by SET and three APPENDs
//   occurs          a walk over the 20 occurrences of a field, testing
//                   each (a turn is one occurrence)
#include "bench/interp_suite.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss.h"
#include "data/reader/src.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_calc.h"
#include "interp/testing/ii_testing_fi.h"
#include "process/testing/pl_testing.h"
#include "types/delem.h"

namespace suite {

namespace {

using velt::cat_file;

constexpr i64 kTurns = 1000000;
constexpr int kRecords = 100000;
constexpr i64 kPyTurns = 200000;

// The suite's TST work fields.
using ii_testing::work_field;
constexpr work_field kFields[] = {
    {"QP1", ET_PD, 6, 9, 2, '1'},
    {"QP2", ET_PD, 6, 9, 2, '1'},
    {"QP3", ET_PD, 6, 9, 2, '1'},
    {"QP4", ET_PD, 6, 9, 2, '1'},
    {"QP5", ET_PD, 6, 9, 2, '1'},
    {"QP6", ET_PD, 6, 9, 2, '1'},
    {"QB1", ET_BIN, 4, 9, 0, '1'},
    {"QB2", ET_BIN, 4, 9, 0, '1'},
    {"QT5A", ET_ALP, 5, 0, 0, '0'},
    {"QT5B", ET_ALP, 5, 0, 0, '0'},
    {"QT30A", ET_ALP, 30, 0, 0, '0'},
    {"QT30B", ET_ALP, 30, 0, 0, '0'},
    {"QT30C", ET_ALP, 30, 0, 0, '0'},
    {"QT80A", ET_ALP, 80, 0, 0, '0'},
    {"QT80B", ET_ALP, 80, 0, 0, '0'},
    {"QT8", ET_ALP, 8, 0, 0, '0'},
    {"QOCC", ET_ALP, 8, 0, 0, '0', "", 20},
    {"QTXT", ET_ALP, 80, 0, 0, '0'},
    {"QD1", ET_DATE_ALP, 8, 8, 5, '0', "~8Z~7Z~6Z~5Z"},
    {"QD2", ET_DATE_ALP, 8, 8, 5, '0', "~8Z~7Z~6Z~5Z"},
};

// ---- The programs ----

// The counted loop's head and end, and the fields every loop starts from.
#define HEAD                      \
  "      CALC     BI = 1\n"       \
  "      CALC     CI = 1000000\n" \
  "      CALC     DI = 1\n"       \
  "      CALC     EI = 0\n"       \
  "      CALC     FI = 0\n"       \
  "      CALC     GI = 0\n"       \
  "      CALC     HI = 0\n"
#define LOOP "      BEG LOOP AI = BI  TO CI   STEP DI\n"
#define END_LOOP "      END LOOP AI\n"
#define PACKED                                               \
  "      SET      TST QP1                        =      0\n" \
  "      SET      TST QP2                        =      1\n" \
  "      SET      TST QP3                        =      0\n" \
  "      SET      TST QP4                        =      3\n" \
  "      SET      TST QP5                        =      1\n" \
  "      SET      TST QP6                        =      7\n"

// The statements of the bodies in order: body n takes the first n.
const char *const kBody[] = {
    "      CALC     EI = EI + 1\n",  "      COMPUTE  TST QP1                        +  TST QP2\n",
    "      CALC     FI = EI * 3\n",  "      COMPUTE  TST QP3                        -  TST QP2\n",
    "      CALC     GI = FI / 2\n",  "      COMPUTE  TST QP4                        *  TST QP5\n",
    "      CALC     HI = GI - EI\n", "      COMPUTE  TST QP6                        /  TST QP5\n",
};
// The same in Lua and Python, the packed fields as floats.
const char *const kLuaBody[] = {"e = e + 1 ",  "p1 = p1 + p2 ", "f = e * 3 ", "p3 = p3 - p2 ",
                                "g = f // 2 ", "p4 = p4 * p5 ", "h = g - e ", "p6 = p6 / p5 "};
const char *const kPyBody[] = {"e = e + 1",  "p1 = p1 + p2", "f = e * 3", "p3 = p3 - p2",
                               "g = f // 2", "p4 = p4 * p5", "h = g - e", "p6 = p6 / p5"};

struct program {
  std::string name;
  std::string drl;     // the group's statements (@ in a group line: the process)
  std::string lua;     // a chunk of n that returns the result
  std::string py;      // a function body of n that returns the result
  const char *result;  // the binary work variable the result is left in
  double turns;        // turns of a run
  bool file = false;   // reads FSTKEY
};

std::vector<program> programs() {
  std::vector<program> v;
  for (int n = 1; n <= 8; ++n) {
    program p{"body" + std::to_string(n), HEAD PACKED LOOP, "", "", "EI", kTurns};
    std::string lua =
        "local n = ... local e, f, g, h, p1, p2, p3, p4, p5, p6 = 0, 0, 0, 0, 0, 1.0, 0, 3.0, 1.0, 7.0 "
        "for i = 1, n do ";
    std::string py =
        "    e = f = g = h = 0\n    p1, p2, p3, p4, p5, p6 = 0.0, 1.0, 0.0, 3.0, 1.0, 7.0\n"
        "    for i in range(1, n + 1):\n";
    for (int i = 0; i < n; ++i) {
      p.drl += kBody[i];
      lua += kLuaBody[i];
      py += std::string("        ") + kPyBody[i] + "\n";
    }
    p.drl += END_LOOP;
    p.lua = lua + "end return e";
    p.py = py + "    return e\n";
    v.push_back(p);
  }
  v.push_back({"label",
               "      CALC     EI = 0\n"
               "      SET      --- A                          =      0\n"
               "      SET      --- B                          =      1\n"
               "      SET      --- C                          =      1000000\n"
               "      LABEL    L1\n"
               "      CALC     EI = EI + 1\n"
               "      COMPUTE  --- A                          +  --- B\n"
               "      IF       --- A                          LT --- C\n"
               "T     GOTO     L1\n",
               "local n = ... local e, a, b, c = 0, 0, 1, n repeat e = e + 1 a = a + b until not (a < c) return e",
               "    e, a, b, c = 0, 0, 1, n\n    while True:\n        e += 1\n        a += b\n"
               "        if not a < c:\n            break\n    return e\n",
               "EI", kTurns});
  v.push_back({"ifs",
               HEAD PACKED "      SET      TST QP1                        =      5\n"
                           "      SET      TST QB1                        =      7\n"
                           "      SET      TST QB2                        =      8\n"
                           "      SET      TST QT30A                      =      SAME TEXT, THIRTY WIDE\n"
                           "      SET      TST QT30B                      =      SAME TEXT, THIRTY WIDE\n"
                           "      SET      TST QD1                        =      20240131\n"
                           "      SET      TST QD2                        =      20240301\n" LOOP
                           "      IF       TST QP1                        GT TST QP2\n"
                           "T     CALC     EI = EI + 1\n"
                           "F     CALC     FI = FI + 1\n"
                           "      IF       TST QB1                        EQ TST QB2\n"
                           "T     CALC     FI = FI + 1\n"
                           "F     CALC     GI = GI + 1\n"
                           "      IF       TST QT30A                      EQ TST QT30B\n"
                           "      AND      TST QD1                        LT TST QD2\n"
                           "T     CALC     HI = HI + 1\n"
                           "F     CALC     FI = FI + 1\n" END_LOOP "      CALC     EI = EI + FI + GI + HI\n",
               "local n = ... local e, f, g, h, p1, p2, b1, b2 = 0, 0, 0, 0, 5.0, 1.0, 7, 8 "
               "local t1, t2, d1, d2 = 'SAME TEXT, THIRTY WIDE        ', 'SAME TEXT, THIRTY WIDE        ', "
               "'20240131', '20240301' "
               "for i = 1, n do "
               "if p1 > p2 then e = e + 1 else f = f + 1 end "
               "if b1 == b2 then f = f + 1 else g = g + 1 end "
               "if t1 == t2 and d1 < d2 then h = h + 1 else f = f + 1 end "
               "end return e + f + g + h",
               "    e = f = g = h = 0\n    p1, p2, b1, b2 = 5.0, 1.0, 7, 8\n"
               "    t1 = t2 = 'SAME TEXT, THIRTY WIDE        '\n    d1, d2 = '20240131', '20240301'\n"
               "    for i in range(1, n + 1):\n"
               "        if p1 > p2:\n            e += 1\n        else:\n            f += 1\n"
               "        if b1 == b2:\n            f += 1\n        else:\n            g += 1\n"
               "        if t1 == t2 and d1 < d2:\n            h += 1\n        else:\n            f += 1\n"
               "    return e + f + g + h\n",
               "EI", kTurns});
  v.push_back({"texts",
               HEAD "      SET      TST QT5B                       =      FIVE\n"
                    "      SET      TST QT30B                      =      THIRTY CHARACTER TEXT\n"
                    "      SET      TST QT80B                      =      EIGHTY: THE LONGEST\n" LOOP
                    "      SET      TST QT5A                       =  TST QT5B\n"
                    "      SET      TST QT30A                      =  TST QT30B\n"
                    "      SET      TST QT80A                      =  TST QT80B\n"
                    "      SET      TST QT30C                      =      A CONSTANT\n"
                    "      CALC     EI = EI + 1\n" END_LOOP,
               "local n = ... local e, b5, b30, b80 = 0, 'FIVE ', string.format('%-30s', 'A TEXT OF THIRTY "
               "CHARACTERS'), string.format('%-80s', 'EIGHTY: THE LONGEST') local a5, a30, a80, c30 "
               "for i = 1, n do a5 = b5 a30 = b30 a80 = b80 c30 = 'A CONSTANT' e = e + 1 end return e",
               "    e, b5, b30, b80 = 0, 'FIVE ', 'THIRTY CHARACTER TEXT'.ljust(30), "
               "'EIGHTY: THE LONGEST'.ljust(80)\n"
               "    for i in range(1, n + 1):\n        a5 = b5\n        a30 = b30\n        a80 = b80\n"
               "        c30 = 'A CONSTANT'\n        e += 1\n    return e\n",
               "EI", kTurns});
  v.push_back(
      {"dates",
       HEAD "      SET      TST QD1                        =      20240131\n"
            "      CALC     KI = 30\n" LOOP "      SET      TST QD2                        =  TST QD1\n"
            "      DATE ADD TST QD2                        5  --- KI\n"
            "      IF       TST QD2                        GT TST QD1\n"
            "T     CALC     EI = EI + 1\n" END_LOOP,
       // Days from the civil date and back.
       "local n = ... "
       "local function days(y, m, d) if m <= 2 then y = y - 1 end local era = y // 400 "
       "local yoe = y - era * 400 local mp = (m + 9) % 12 local doy = (153 * mp + 2) // 5 + d - 1 "
       "local doe = yoe * 365 + yoe // 4 - yoe // 100 + doy return era * 146097 + doe end "
       "local function civil(z) local era = z // 146097 local doe = z - era * 146097 "
       "local yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365 local y = yoe + era * 400 "
       "local doy = doe - (365 * yoe + yoe // 4 - yoe // 100) local mp = (5 * doy + 2) // 153 "
       "local d = doy - (153 * mp + 2) // 5 + 1 local m = mp < 10 and mp + 3 or mp - 9 "
       "if m <= 2 then y = y + 1 end return y, m, d end "
       "local e, k, d1 = 0, 30, '20240131' "
       "for i = 1, n do local d2 = d1 "
       "local y, m, d = civil(days(tonumber(d2:sub(1, 4)), tonumber(d2:sub(5, 6)), tonumber(d2:sub(7, 8))) + k) "
       "d2 = string.format('%04d%02d%02d', y, m, d) if d2 > d1 then e = e + 1 end end return e",
       "    e, k, d1 = 0, 30, '20240131'\n"
       "    for i in range(1, n + 1):\n        d2 = d1\n"
       "        x = datetime.date(int(d2[0:4]), int(d2[4:6]), int(d2[6:8])) + datetime.timedelta(days=k)\n"
       "        d2 = x.strftime('%Y%m%d')\n"
       "        if d2 > d1:\n            e += 1\n"
       "    return e\n",
       "EI", kTurns});
  v.push_back({"gosub",
               HEAD LOOP "      GOSUB        S1\n" END_LOOP "      END\n"
                         "      LABEL    S1\n"
                         "      CALC     EI = EI + 1\n"
                         "      CALC     FI = EI * 2\n"
                         "      RETURN\n",
               "local n = ... local e, f = 0, 0 local function s1() e = e + 1 f = e * 2 end "
               "for i = 1, n do s1() end return e",
               "    st = [0, 0]\n    def s1():\n        st[0] += 1\n        st[1] = st[0] * 2\n"
               "    for i in range(1, n + 1):\n        s1()\n    return st[0]\n",
               "EI", kTurns});
  v.push_back({"read",
               HEAD "      BEG READ FST FSTKEY    HOLD 0              KEY IS\n"
                    "      CALC     EI = EI + 1\n"
                    "      IF       FST FS SUB                     EQ     3\n"
                    "T     CALC     FI = FI + 1\n"
                    "      SET      --- GI                         =  FST FS SUB\n"
                    "      CALC     HI = HI + GI\n"
                    "      END READ FST FSTKEY\n"
                    "      CALC     EI = EI + FI + HI\n"
                    // Event point 2, run once, opens the file.
                    "group SUBROUTINE @ 2\n"
                    "      OPEN     FST FSTKEY    SHARE? N  FAIL 0\n",
               "local recs = ... local e, f, h = 0, 0, 0 for i = 1, #recs do local r = recs[i] e = e + 1 "
               "local sub = r:sub(11, 12) if sub == '3 ' then f = f + 1 end h = h + tonumber(sub) end "
               "return e + f + h",
               "    e = f = h = 0\n    for r in recs:\n        e += 1\n        sub = r[10:12]\n"
               "        if sub == '3 ':\n            f += 1\n        h += int(sub)\n    return e + f + h\n",
               "EI", kRecords, true});
  v.push_back({"build",
               HEAD "      SET      TST QT5B                       =      FIVE\n"
                    "      SET      TST QT30B                      =      THIRTY\n" LOOP
                    "      SET      TST QTXT                       =\n"
                    "      APPEND   TST QTXT                       1  TST QT5B\n"
                    "      APPEND   TST QTXT                       1  TST QT30B\n"
                    "      APPEND   TST QTXT                       1  TST QT5B\n"
                    "      CALC     EI = EI + 1\n" END_LOOP,
               "local n = ... local e, b5, b30 = 0, 'FIVE ', string.format('%-30s', 'THIRTY') local t "
               "for i = 1, n do t = '' t = t .. (t == '' and '' or ' ') .. b5:match('^(.-) *$') "
               "t = t .. ' ' .. b30:match('^(.-) *$') t = t .. ' ' .. b5:match('^(.-) *$') e = e + 1 end return e",
               "    e, b5, b30 = 0, 'FIVE ', 'THIRTY'.ljust(30)\n"
               "    for i in range(1, n + 1):\n        t = ''\n        t = b5.rstrip()\n"
               "        t = t + ' ' + b30.rstrip()\n        t = t + ' ' + b5.rstrip()\n        e += 1\n    return e\n",
               "EI", kTurns});
  v.push_back({"occurs",
               HEAD "      CALC     CI = 50000\n"
                    "      CALC     LI = 20\n"
                    "      SET      TST QT8                        =      OCCUR\n"
                    "      BEG LOOP KI = BI  TO LI   STEP DI\n"
                    "      SET      TST QOCC                   KI  =  TST QT8\n"
                    "      END LOOP KI\n" LOOP "      BEG LOOP KI = BI  TO LI   STEP DI\n"
                    "      IF       TST QOCC                   KI  EQ TST QT8\n"
                    "T     CALC     EI = EI + 1\n"
                    "      END LOOP KI\n" END_LOOP,
               "local n = ... local occ, e = {}, 0 for k = 1, 20 do occ[k] = 'OCCUR   ' end "
               "for i = 1, n // 20 do for k = 1, 20 do if occ[k] == 'OCCUR   ' then e = e + 1 end end end return e",
               "    occ = ['OCCUR   '] * 20\n    e = 0\n    for i in range(1, n // 20 + 1):\n"
               "        for k in range(20):\n            if occ[k] == 'OCCUR   ':\n                e += 1\n"
               "    return e\n",
               "EI", kTurns});
  return v;
}

// The records of FSTKEY, as interp_bench writes them (the Lua and Python
// loops read the same texts).
std::string (*g_record)(int) = nullptr;

// ---- Parsing and storing the groups ----

bool g_language = false;

// The group of the program, parsed by the editor's parser and written into
// TST's STMT design file; the PROCESS record written. False with the
// place and reason on standard error.
bool store(const program &p, const std::string &proc) {
  std::string text = "group SUBROUTINE " + proc + " 1\n" + p.drl;
  for (size_t at; (at = text.find(" @ ")) != std::string::npos;) text.replace(at + 1, 1, proc);
  velt::src::statements s;
  velt::src::fault f;
  if (!velt::src::read_statements(p.name, text, &s, &f) || !velt::src::judge_statements("TST", &s, &f)) {
    std::fprintf(stderr, "interp_bench: program %s: %s\n", p.name.c_str(), f.text().c_str());
    return false;
  }
  (void)pl_testing::process(6, proc.c_str(), 9000);
  cat_file d(INIT_DSTMT_FDB, "TST", "00");
  if (!d.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) {
    std::fprintf(stderr, "interp_bench: TST's STMT file does not open (%u)\n", d.status());
    return false;
  }
  if (velt::se_text_begin("TST", "00") != 0) return false;
  bool ok = true;
  for (const velt::src::stmt_group &g : s.groups) {
    std::vector<const u8 *> lines;
    for (const std::vector<u8> &r : g.records) lines.push_back(r.data());
    ok = ok && se_save_group(d.file(), g.key, lines.data(), static_cast<u32>(lines.size()));
  }
  velt::se_text_end();
  if (!ok) std::fprintf(stderr, "interp_bench: program %s: the group was not written\n", p.name.c_str());
  return ok;
}

// ---- Running ----

struct loaded {
  program prog;
  std::unique_ptr<ii_testing::process> p;
  i64 lua_result = 0;
  u64 insts = 0;   // instructions of a run
  double py = -1;  // CPython's ns per turn
};
std::vector<loaded> &all() {
  static std::vector<loaded> v;
  return v;
}

i32 result_of(loaded &l) {
  const u8 *v = l.p->field("0LA", l.prog.result);
  return v != nullptr ? static_cast<i32>(velt::get_u32le(v)) : -1;
}

bool run_once(loaded &l) { return l.p->run(1) == kEndNormal; }

void BM_suite(benchmark::State &state) {
  loaded &l = all()[static_cast<size_t>(state.range(0))];
  for (auto _ : state) {
    if (!run_once(l)) std::abort();
    benchmark::DoNotOptimize(l.p->field("0LA", l.prog.result)[0]);
  }
}

// A Lua state with the program's chunk, and what it is called with.
struct lua_prog {
  lua_State *L = nullptr;
  int fn = LUA_NOREF, recs = LUA_NOREF;
};

lua_prog lua_load(const loaded &l) {
  lua_prog g;
  g.L = luaL_newstate();
  luaL_openlibs(g.L);
  if (luaL_loadstring(g.L, l.prog.lua.c_str()) != LUA_OK) {
    std::fprintf(stderr, "interp_bench: Lua %s: %s\n", l.prog.name.c_str(), lua_tostring(g.L, -1));
    std::abort();
  }
  g.fn = luaL_ref(g.L, LUA_REGISTRYINDEX);
  if (l.prog.file) {
    lua_createtable(g.L, kRecords, 0);
    for (int i = 0; i < kRecords; ++i) {
      const std::string r = g_record(i);
      lua_pushlstring(g.L, r.data(), r.size());
      lua_rawseti(g.L, -2, i + 1);
    }
    g.recs = luaL_ref(g.L, LUA_REGISTRYINDEX);
  }
  return g;
}

i64 lua_run(const lua_prog &g, const loaded &l) {
  lua_rawgeti(g.L, LUA_REGISTRYINDEX, g.fn);
  if (l.prog.file) {
    lua_rawgeti(g.L, LUA_REGISTRYINDEX, g.recs);
  } else {
    lua_pushinteger(g.L, static_cast<lua_Integer>(l.prog.turns));
  }
  if (lua_pcall(g.L, 1, 1, 0) != LUA_OK) {
    std::fprintf(stderr, "interp_bench: Lua %s: %s\n", l.prog.name.c_str(), lua_tostring(g.L, -1));
    std::abort();
  }
  const i64 v = static_cast<i64>(lua_tointeger(g.L, -1));
  lua_pop(g.L, 1);
  return v;
}

void BM_suite_lua(benchmark::State &state) {
  loaded &l = all()[static_cast<size_t>(state.range(0))];
  lua_prog g = lua_load(l);
  for (auto _ : state) benchmark::DoNotOptimize(lua_run(g, l));
  lua_close(g.L);
}

// ---- CPython ----

// The script: each program a function of n (the read loop's of the
// records), timed over a run of its own, the median of three runs; one
// line a program, its name and the CPU nanoseconds per turn.
std::string python_script(const std::vector<loaded> &progs) {
  std::string s = "import datetime, sys, time\n";
  s += "recs = [l.rstrip('\\n') for l in open(sys.argv[1])]\n";
  s += "def timed(fn, n, turns):\n    ts = []\n    for _ in range(3):\n"
       "        t0 = time.process_time_ns()\n        r = fn(n)\n        ts.append(time.process_time_ns() - t0)\n"
       "    ts.sort()\n    return ts[1] / turns, r\n";
  for (size_t i = 0; i < progs.size(); ++i) s += "def p" + std::to_string(i) + "(n):\n" + progs[i].prog.py;
  for (size_t i = 0; i < progs.size(); ++i) {
    const bool file = progs[i].prog.file;
    const std::string n = file ? "len(recs)" : std::to_string(kPyTurns);
    s += "t, r = timed(p" + std::to_string(i) + ", " + n + ", " + n + ")\n";
    s += "print('" + progs[i].prog.name + "', t, r)\n";
  }
  return s;
}

// Runs the script; each program's ns per turn into py (left -1 when
// python3 is not there or the line is missing).
void run_python(std::vector<loaded> &progs) {
  char dir[] = "/tmp/interp_suite_XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  const std::string script = std::string(dir) + "/suite.py", recs = std::string(dir) + "/recs.txt";
  if (FILE *f = std::fopen(script.c_str(), "w")) {
    std::fputs(python_script(progs).c_str(), f);
    std::fclose(f);
  }
  if (FILE *f = std::fopen(recs.c_str(), "w")) {
    for (int i = 0; i < kRecords; ++i) std::fprintf(f, "%s\n", g_record(i).c_str());
    std::fclose(f);
  }
  const std::string cmd = "python3 " + script + " " + recs + " 2>&1";
  if (FILE *out = popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
      char name[64];
      double t = 0;
      long long r = 0;
      if (std::sscanf(line, "%63s %lf %lld", name, &t, &r) != 3) {
        std::fprintf(stderr, "interp_bench: python3: %s", line);
        continue;
      }
      for (loaded &l : progs)
        if (l.prog.name == name) l.py = t;
    }
    pclose(out);
  }
  std::remove(script.c_str());
  std::remove(recs.c_str());
  rmdir(dir);
}

// ---- Instructions run ----

// The executor yields once at the start of a run and again after each
// 1,001 instructions; counting the yields of a run counts the
// instructions it ran, in whatever form the executor ran them.
u64 g_yields = 0;
int count_yield(velt::tm_key_msg *) {
  ++g_yields;
  return 0;
}

}  // namespace

u64 instructions_of(bool (*run)(void *), void *arg) {
  auto *const kept = velt::tm_poll_point;
  velt::tm_poll_point = count_yield;
  g_yields = 0;
  const bool ok = run(arg);
  velt::tm_poll_point = kept;
  // The last stretch, shorter than 1,001, is counted as half of one.
  return ok && g_yields > 0 ? (g_yields - 1) * 1001 + 500 : 0;
}

namespace {

bool run_arg(void *l) { return run_once(*static_cast<loaded *>(l)); }

}  // namespace

bool setup(std::string (*record)(int), bool (*file_ready)()) {
  g_record = record;
  if (!ii_testing::write_work_fields(kFields, 4000600)) {
    std::fprintf(stderr, "interp_bench: the suite's fields were not written\n");
    return false;
  }
  if (!g_language) {
    char lang[3] = {'0', '0', ' '};
    g_language = la_slct(lang, com->base_scope);
    se_init();
  }
  std::vector<loaded> &v = all();
  int k = 0;
  bool ok = true;
  for (const program &p : programs()) {
    char proc[24];
    std::snprintf(proc, sizeof proc, "BSUITE%02d", ++k);
    if (!store(p, proc)) {
      ok = false;
      continue;
    }
    loaded l;
    l.prog = p;
    l.p = std::make_unique<ii_testing::process>(proc);
    if (l.p->load() != 1) {
      std::fprintf(stderr, "interp_bench: program %s does not load\n", p.name.c_str());
      ok = false;
      continue;
    }
    v.push_back(std::move(l));
  }
  if (!ok) return false;
  for (size_t i = 0; i < v.size(); ++i) {
    loaded &l = v[i];
    if (l.prog.file) {
      if (!file_ready()) return false;
      ii_testing_fi::fill(*l.p);
      if (l.p->run(2) != kEndNormal) {
        std::fprintf(stderr, "interp_bench: program %s does not open its file\n", l.prog.name.c_str());
        return false;
      }
    }
    lua_prog g = lua_load(l);
    l.lua_result = lua_run(g, l);
    lua_close(g.L);
    if (!run_once(l) || result_of(l) != l.lua_result) {
      std::fprintf(stderr, "interp_bench: program %s gives %d, Lua %lld\n", l.prog.name.c_str(), result_of(l),
                   static_cast<long long>(l.lua_result));
      return false;
    }
    l.insts = instructions_of(run_arg, &l);
    const std::string n = "suite/" + l.prog.name;
    benchmark::RegisterBenchmark((n + "/interp").c_str(), BM_suite)
        ->Arg(static_cast<i64>(i))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark((n + "/lua").c_str(), BM_suite_lua)
        ->Arg(static_cast<i64>(i))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  }
  run_python(v);
  return true;
}

void print(const bench::ratio_reporter &report) {
  const std::vector<loaded> &v = all();
  if (v.empty()) return;
  std::printf("\nThe suite: CPU time per turn (medians), interpreter / Lua 5.4 and interpreter / CPython\n");
  std::printf("%-8s %11s %11s %11s %9s %9s %10s %9s\n", "", "interp ns", "Lua ns", "CPython ns", "/ Lua", "/ Py",
              "inst/turn", "ns/inst");
  double log_lua = 0, log_py = 0;
  int n_lua = 0, n_py = 0;
  std::vector<double> body(9, -1);
  for (size_t i = 0; i < v.size(); ++i) {
    const loaded &l = v[i];
    const std::string n = "suite/" + l.prog.name, a = std::to_string(i);
    const double o = report.ns(n + "/interp", a), r = report.ns(n + "/lua", a);
    if (o < 0 || r <= 0) continue;
    const double ours = o / l.prog.turns, lua = r / l.prog.turns, insts = static_cast<double>(l.insts) / l.prog.turns;
    log_lua += std::log(ours / lua);
    ++n_lua;
    char py[16] = "-", py_ratio[16] = "-";
    if (l.py > 0) {
      std::snprintf(py, sizeof py, "%.2f", l.py);
      std::snprintf(py_ratio, sizeof py_ratio, "%.2f", ours / l.py);
      log_py += std::log(ours / l.py);
      ++n_py;
    }
    std::printf("%-8s %11.2f %11.2f %11s %9.2f %9s %10.2f %9.2f\n", l.prog.name.c_str(), ours, lua, py, ours / lua,
                py_ratio, insts, insts > 0 ? ours / insts : 0.0);
    if (l.prog.name.rfind("body", 0) == 0) body[static_cast<size_t>(std::atoi(l.prog.name.c_str() + 4))] = ours;
  }
  if (n_lua > 0) std::printf("%-8s %11s %11s %11s %9.2f", "geomean", "", "", "", std::exp(log_lua / n_lua));
  if (n_py > 0) std::printf(" %9.2f", std::exp(log_py / n_py));
  std::printf("\n\nBody of n+1 statements / body of n, time per turn (the target: at most (n+1)/n plus 20%%)\n");
  for (int n = 1; n < 8; ++n) {
    if (body[static_cast<size_t>(n)] <= 0 || body[static_cast<size_t>(n) + 1] <= 0) continue;
    const double ratio = body[static_cast<size_t>(n) + 1] / body[static_cast<size_t>(n)];
    const double bound = (n + 1.0) / n * 1.2;
    std::printf("%d -> %d  %6.2f  (bound %.2f)%s\n", n, n + 1, ratio, bound, ratio > bound ? "  over" : "");
  }
  std::fflush(stdout);
}

}  // namespace suite
