// velt_ddc's restructure and verify: on an installed data root whose
// application has its file's dictionary compiled, the engine started in the
// order the program's start-up brings it up, and a subroutine of the
// database-management application 0DB (written into the root with the
// little dictionary it needs) that calls MU_INIT and then DB_RESTRUCT or
// DB_VFY, as the system applications' DRL does.
//
//   velt_ddc restruct [--app OWNER] [--no-select] [--source SAP SVER] ROOT APP VER FILE DB
//   velt_ddc verify [--app OWNER] [--no-select] [--source SAP SVER] ROOT APP VER FILE DB A B
//   velt_ddc restruct --list ROOT APP VER FILE DB
//
// DB may be "" (blank). The restructure and the verify print "outcome N"
// (the routine's result), then each MESSAGE2 record ("message N class C:
// text") and each message the run kept for a record ("kept: text").
// The subroutine runs in the file's database DB, as for a user who
// selected it (a DATABASE record on the root). --app writes the same
// subroutine into application OWNER and runs it as a process of OWNER,
// which needs DB unless OWNER is a system application. --no-select runs
// it with no database selected, as for a user of a system application who
// chose none (OWNER must then be one). --source gives the path's source
// application and version (blank without it), as for a design file of
// application 0AD. When the routine leaves the calling process's selected
// database, its process database, the run's current database or the
// process's current application and version other than it found them,
// "caller's databases or application changed: selected S, process P,
// current C, application AV" (the values after the call) follows the
// outcome. Each line the run writes to the system error log is printed as
// it is written ("logged: text"); when the CALL of the routine was
// refused, "not called, end N" (the subroutine's end status) stands in
// place of the outcome.
// --list prints the generated restructure's statements in the statement
// editor's line form (event point, sequence, line) and runs nothing.
// The exit code is 0, 2 on bad arguments, 3 when
// the engine or the fixture cannot be set up.
#include "dict/testing/dd_rest_ddc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/dd_rest.h"
#include "dict/mu.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_rest_kit.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "interp/ii.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_rt.h"
#include "interp/testing/ii_testing_call.h"
#include "process/pc.h"
#include "process/pl.h"
#include "process/testing/pc_procs.h"
#include "proctypes/fp.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_engine.h"
#include "types/cnv.h"
#include "types/date.h"
#include "types/num.h"
#include "wm/wm.h"

namespace {

using namespace velt;

constexpr const char *kSubr = "RESTRUCT FILE";
constexpr u8 kSubrType = 6;
constexpr u16 kVSet = 69;

int fail(int code, const std::string &why) {
  std::fprintf(stderr, "velt_ddc: %s\n", why.c_str());
  return code;
}

// The command's file.
struct target {
  std::string app, ver, file, db, src_app, src_ver;
  log_path path() const {
    FDB f = fm_fdb;
    INIT_DB_PATH(&f, db.c_str(), app.c_str(), ver.c_str(), file.c_str(), kPathData);
    return f.path;
  }
};

// The engine's parts in the order of the program's start-up, for user
// "DDC": the frame processor's start-up among them, which makes the ENTRY
// work file the generated processes report through.
bool start_engine() {
  if (!rt_testing::start_engine_parts(true)) return false;
  ut_cpy_fill(com->user_id, "DDC", 3);
  fp_init();
  if (fp_entry_arb == nullptr) return false;
  dd_testing::rest_action_register();
  // A system error asks no one: the run goes on.
  sys_err_box_cancel_point = [](const char *module, u32) {
    std::fprintf(stderr, "velt_ddc: system error in %s: %.*s\n", module,
                 static_cast<int>(strnlen(ut_dbg, sizeof ut_dbg)), ut_dbg);
    return false;
  };
  return true;
}

// ---- The 0DB fixture ----

// 0DB's message files, laid out as the message records are, and the two
// bytes of the verify as work fields.
void dictionary() {
  using namespace dd_testing;
  ASSERT_NO_FATAL_FAILURE(add_domains("0DB", {
                                                 {"DB A1", 4, 1, "", "", 1},
                                                 {"DB A2", 4, 1, "", "", 2},
                                                 {"DB A3", 4, 1, "", "", 3},
                                                 {"DB A13", 4, 1, "", "", 13},
                                                 {"DB A20", 4, 1, "", "", 20},
                                                 {"DB A22", 4, 1, "", "", 22},
                                                 {"DB A500", 4, 1, "", "", 500},
                                                 {"DB B2", 1, 1, "99999"},
                                                 {"DB B4", 1, 1, "9999999999"},
                                             }));
  ASSERT_NO_FATAL_FAILURE(add_records("0DB", {{"MESSAGE1", kClassMemory}, {"MESSAGE2", kClassMemory}}));
  ASSERT_NO_FATAL_FAILURE(add_fields(
      "0DB", {
                 {.name = "M1 KEY", .file = "MESSAGE1", .seq = 1, .base = "DB A13", .key_type = 0, .key_no = 0},
                 {.name = "M1 DB", .file = "MESSAGE1", .seq = 2, .base = "DB A3"},
                 {.name = "M1 COUNT", .file = "MESSAGE1", .seq = 3, .base = "DB B4"},
                 {.name = "M1 CLASS", .file = "MESSAGE1", .seq = 4, .base = "DB B4"},
                 {.name = "M2 KEY", .file = "MESSAGE2", .seq = 1, .base = "DB A20", .key_type = 0, .key_no = 0},
                 {.name = "M2 DB", .file = "MESSAGE2", .seq = 2, .base = "DB A3"},
                 {.name = "M2 KIND", .file = "MESSAGE2", .seq = 3, .base = "DB A1"},
                 {.name = "M2 OBJECT", .file = "MESSAGE2", .seq = 4, .base = "DB A22"},
                 {.name = "M2 UNSET", .file = "MESSAGE2", .seq = 5, .base = "DB A2"},
                 {.name = "M2 NUMBER", .file = "MESSAGE2", .seq = 6, .base = "DB B4"},
                 {.name = "M2 CLASS", .file = "MESSAGE2", .seq = 7, .base = "DB B2"},
                 {.name = "M2 LENGTH", .file = "MESSAGE2", .seq = 8, .base = "DB B2"},
                 {.name = "M2 TEXT", .file = "MESSAGE2", .seq = 9, .base = "DB A500"},
                 {.name = "DB BYTE A", .base = "DB A1"},
                 {.name = "DB BYTE B", .base = "DB A1"},
             }));
}

std::string compiled(const char *name) {
  // The compile's tree of what it wrote is not this command's output.
  std::fflush(stdout);
  const int out = dup(1), quiet = open("/dev/null", O_WRONLY);
  dup2(quiet, 1);
  const dd_outcome o = dd_compile("0DB", "00", name);
  std::fflush(stdout);
  dup2(out, 1);
  close(out);
  close(quiet);
  if (o.written) return "";
  std::string why = std::string("0DB ") + name + " does not compile:";
  for (const auto &m : o.msgs) why += " " + std::to_string(m.number);
  return why;
}

// A text as a literal: one blank for none.
std::string or_blank(const std::string &text) { return text.empty() ? " " : text; }

// A SET of a field from a literal.
sc_testing::stmt set_lit(const char *ap, const char *field, const std::string &text) {
  sc_testing::stmt s(kVSet);
  s.ref(0, ap, field).lit(30, text.c_str());
  return s;
}

// 0DB's dictionary is there from an earlier command.
bool have_dictionary() {
  cat_file fi(INIT_DFI_FDB, "0DB", "00");
  if (!fi.open(com->base_scope, kFoNoDict, 1, 0x0F)) return false;
  auto *r = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kFileRecLen));
  SET_BLANK(r, kFileRecLen);
  std::memcpy(r, "MESSAGE2", 8);
  const bool found = velt::dd::rd(fi.file(), r, kFileRecLen, 0, kAoEqual) != 0;
  mm_free(r);
  return found;
}

// The design files an application's processes are compiled from, with
// their structure files (0DB's are installed).
void process_files(const char *owner) {
  for (const pc_procs::design_row &d : pc_procs::kDesign) ASSERT_NO_FATAL_FAILURE(pc_procs::put(d.name, {}, owner));
}

// The subroutine's PROCESS and STMT records of an earlier command gone.
void forget_subroutine(const char *owner) {
  const std::vector<u8> proto = pc_procs::proc(kSubrType, kSubr);
  // The type and name, the rest of the keys at their lowest.
  auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), dproc::kLen));
  std::memset(rec, 0, dproc::kLen);
  std::memcpy(rec, proto.data(), 31);
  {
    cat_file f(INIT_DPROC_FDB, owner, "00");
    if (f.open(com->base_scope, kFoNoDict, 0x0F, 0x0F))
      velt::dd::del_prefix(f.file(), 0, rec, dproc::kLen, 0, 31, "0DB process delete");
  }
  {
    cat_file f(INIT_DSTMT_FDB, owner, "00");
    if (f.open(com->base_scope, kFoNoDict, 0x0F, 0x0F))
      velt::dd::del_prefix(f.file(), 0, rec, velt::rs::kStmtLen, 0, 31, "0DB statement delete");
  }
  mm_free(rec);
}

// The subroutine: OLDPATH's fields from the file's path, MU_INIT, then the
// routine with the path, the message files (and the verify's bytes).
void subroutine(const char *owner, const target &t, bool verify, const std::string &a, const std::string &b) {
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("PROCESS", {pc_procs::proc(kSubrType, kSubr, {{dproc::kSave, "0"}})}, owner));
  std::vector<sc_testing::stmt> s = {
      set_lit("0LA", "OLD FI AP", t.app),
      set_lit("0LA", "OLD FI VER", t.ver),
      set_lit("0LA", "OLD FI NAM", t.file),
      set_lit("0LA", "OLD DB", or_blank(t.db)),
      set_lit("0LA", "OLD SRC AP", or_blank(t.src_app)),
      set_lit("0LA", "OLD SRC VER", or_blank(t.src_ver)),
      ii_testing::call(",MU_INIT"),
      ii_testing::pass("0LA", "OLDPATH", 3, '1'),
  };
  if (verify) {
    s.push_back(set_lit("0DB", "DB BYTE A", or_blank(a)));
    s.push_back(set_lit("0DB", "DB BYTE B", or_blank(b)));
    s.push_back(ii_testing::pass("0DB", "DB BYTE A", 1, '1'));
    s.push_back(ii_testing::pass("0DB", "DB BYTE B", 1, '1'));
    s.push_back(ii_testing::call(",DB_VFY"));
  } else {
    s.push_back(ii_testing::pass("0DB", "MESSAGE1", 2));
    s.push_back(ii_testing::pass("0DB", "MESSAGE2", 2));
    s.push_back(ii_testing::call(",DB_RESTRUCT"));
  }
  for (sc_testing::stmt &x : s) x.owner(kSubrType, kSubr).ep(1);
  s.insert(s.begin(), sc_testing::header_of(s.front()));
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(s, owner));
}

// The message files of 0DB at the base scope, which the subroutine's run
// opens.
arb *message_file(const char *name) {
  FDB f = fm_fdb;
  log_path p{};
  FDB h = fm_fdb;
  INIT_DB_PATH(&h, "", "0DB", "00", name, kPathData);
  p = h.path;
  if (!mu_bld_native_fdb(&f, &p, 1, nullptr, nullptr)) return nullptr;
  if (!FM_CREATE(&f, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) return nullptr;
  return f.fi_arb.get();
}

// ---- The run ----

// What the routines answered.
u32 g_outcome = 0;
bool g_called = false;
// A CALL refused on its way to a routine.
bool g_refused = false;
// Each line of the system error log printed, then written as before.
void logged(const char *text, u32 number) {
  if (std::strstr(text, " refused: ") != nullptr) g_refused = true;
  std::printf("logged: %s\n", text);
  la_sys_err(text, number);
}
// The calling process's selected database, process database and current
// application and version, and the run's current database, after the
// routine, when they are not what they were before it.
std::string g_changed;
std::string caller_state(PCB *pcb) {
  const u8 *pdf3 = pcb_pdf(pcb, pdf::PDF3, pdf::kPdfSelectedDatabase + 3);
  const u8 *pdf5 = pcb_pdf(pcb, pdf::PDF5, pdf::kPdfDesignVersion + 2);
  auto text = [](const u8 *p, u32 n = 3) {
    return p != nullptr ? std::string(reinterpret_cast<const char *>(p), n) : "none";
  };
  return "selected " + text(pdf3 == nullptr ? nullptr : pdf3 + pdf::kPdfSelectedDatabase) + ", process " +
         text(pdf5 == nullptr ? nullptr : pdf5 + pdf::kPdfProcessDatabase) + ", current " +
         text(reinterpret_cast<const u8 *>(com->db_id)) + ", application " +
         text(pdf5 == nullptr ? nullptr : pdf5 + pdf::kPdfDesignApplication, 5);
}
u32 record(u32 ifn, const ii_args &a) {
  g_called = true;
  const std::string before = caller_state(a.pcb);
  g_outcome = ii_ifn_bound(ifn)(a);
  if (const std::string after = caller_state(a.pcb); after != before) g_changed = after;
  return g_outcome;
}
u32 record_restruct(const ii_args &a) { return record(IFN_DB_RESTRUCT, a); }
u32 record_vfy(const ii_args &a) { return record(IFN_DB_VFY, a); }

void print_messages(arb *m2) {
  std::vector<dd_msg2> all;
  auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), sizeof(dd_msg2)));
  if (m2 != nullptr && velt::dd::first(m2, 0)) {
    while (velt::dd::next(m2, rec, sizeof(dd_msg2))) {
      dd_msg2 m;
      std::memcpy(&m, rec, sizeof m);
      all.push_back(m);
    }
  }
  mm_free(rec);
  std::sort(all.begin(), all.end(), [](const dd_msg2 &x, const dd_msg2 &y) { return x.seq < y.seq; });
  for (const dd_msg2 &m : all) {
    const u16 n = m.text_len < kMsg2TextLen ? m.text_len : kMsg2TextLen;
    std::printf("message %u class %u: %s\n", m.number, m.cls,
                dd_testing::rest_detail::trimmed(std::string(m.text, n)).c_str());
  }
}

int run(const char *owner, const target &t, bool select, bool verify, const std::string &a, const std::string &b) {
  if (!have_dictionary()) {
    dictionary();
    if (::testing::Test::HasFailure()) return fail(3, "0DB's dictionary cannot be written");
    for (const char *name : {"MESSAGE1", "MESSAGE2", "*"})
      if (std::string why = compiled(name); !why.empty()) return fail(3, why);
  }
  if (std::strcmp(owner, "0DB") != 0) process_files(owner);
  forget_subroutine(owner);
  subroutine(owner, t, verify, a, b);
  if (::testing::Test::HasFailure()) return fail(3, std::string("the ") + owner + " subroutine cannot be written");
  arb *m1 = message_file("MESSAGE1"), *m2 = message_file("MESSAGE2");
  if (m1 == nullptr || m2 == nullptr) return fail(3, "0DB's message files cannot be created");
  ii_ifn_point(IFN_DB_RESTRUCT) = record_restruct;
  ii_ifn_point(IFN_DB_VFY) = record_vfy;
  la_sys_err_point = logged;
  // The run's database is the file's, as for a user who selected it, or
  // none.
  ut_cpy_fill(com->db_id, select ? t.db.c_str() : "", 3);
  if (!ut_is_all(com->db_id, ' ', 3) && pi_get_ddb(com->db_id) == nullptr)
    return fail(3, "database " + t.db + " is not on the root");
  auto *inv = static_cast<invoc *>(MM_ALLOC(mm_generic_pool(), sizeof(invoc)));
  *inv = pi_invoc;
  std::memcpy(inv->ap, owner, 3);
  std::memcpy(inv->ver, "00", 2);
  inv->type = kSubrType;
  ut_cpy_fill(inv->name, kSubr, 30);
  inv->kind = 2;
  inv->end_status = 0;
  const u32 caught = MARK(kMarkFamily, pi_exec, inv, ut_cleanup);
  std::fflush(stdout);
  if (!g_called && g_refused) {
    std::printf("not called, end %u\n", inv->end_status);
    std::fflush(stdout);
    return 0;
  }
  if (!g_called)
    return fail(3, "the subroutine did not call the routine (end " + std::to_string(caught) + ")" +
                       pc_procs::errors(kSubrType, kSubr, (std::string(owner) + "00").c_str()));
  std::printf("outcome %u\n", g_outcome);
  if (!g_changed.empty()) std::printf("caller's databases or application changed: %s\n", g_changed.c_str());
  print_messages(m2);
  for (const std::string &k : dd_testing::rest_run_log()) std::printf("kept: %s\n", k.c_str());
  std::fflush(stdout);
  return 0;
}

// The generated restructure's statements, nothing run.
int list(const target &t) {
  log_path p = t.path();
  auto *c = static_cast<restruct_ctx *>(MM_ALLOC(mm_generic_pool(), sizeof(restruct_ctx)));
  std::memset(c, 0, sizeof *c);
  u32 status = 0;
  if (const u32 r = open_restruct_ctx(&p, c, &status); r != 0)
    return fail(3, "the files of the check do not open: " + std::to_string(r) + " " + std::to_string(status));
  if (const u32 v = comp_struct_fi(&p, c); v != velt::rs::kRewrite)
    return fail(3, "nothing to rewrite: " + std::to_string(v));
  if (!bld_new_src_fi(&p, c)) return fail(3, "the new dictionary cannot be copied");
  auto *d = static_cast<cat_file *>(MM_ALLOC(mm_generic_pool(), sizeof(cat_file)));
  new (d) cat_file(INIT_DSTMT_FDB, "0DN", "00");
  d->fdb()->fi_class = kClassMemory;
  if (!d->create(com->level, 0, kFoCreateOpen, 0x0F, 0x0F)) return fail(3, "no STMT file");
  auto *b = static_cast<stmt_buf *>(MM_ALLOC(mm_generic_pool(), sizeof(stmt_buf)));
  b->stmt = d->release();
  bld_restruct_stmts(b, &p, c);
  std::fputs(dd_testing::rest_listing(b->stmt).c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace

bool rest_command(const char *word) { return std::strcmp(word, "restruct") == 0 || std::strcmp(word, "verify") == 0; }

int rest_main(int argc, char **argv) {
  const std::string cmd = argv[1];
  int at = 2;
  const bool listing = cmd == "restruct" && argc > at && std::strcmp(argv[at], "--list") == 0;
  if (listing) ++at;
  std::string owner = "0DB";
  if (!listing && argc > at + 1 && std::strcmp(argv[at], "--app") == 0) {
    owner = argv[at + 1];
    at += 2;
  }
  const bool select = listing || argc <= at || std::strcmp(argv[at], "--no-select") != 0;
  if (!select) ++at;
  std::string src_app, src_ver;
  if (!listing && argc > at + 2 && std::strcmp(argv[at], "--source") == 0) {
    src_app = argv[at + 1];
    src_ver = argv[at + 2];
    at += 3;
  }
  const int want = cmd == "verify" ? 7 : 5;
  if (argc - at != want) {
    std::fprintf(stderr,
                 "usage: velt_ddc restruct [--list | [--app OWNER] [--no-select] [--source SAP SVER]] ROOT APP VER "
                 "FILE DB\n"
                 "       velt_ddc verify [--app OWNER] [--no-select] [--source SAP SVER] ROOT APP VER FILE DB A B\n");
    return 2;
  }
  const char *root = argv[at];
  const target t{argv[at + 1], argv[at + 2], argv[at + 3], argv[at + 4], src_app, src_ver};
  if (t.app.size() != 3 || t.ver.size() != 2 || t.file.empty() || t.file.size() > 8 || t.db.size() > 3)
    return fail(2, "APP is 3 characters, VER 2, FILE 1 to 8, DB at most 3");
  if (src_app.size() > 3 || src_ver.size() > 2) return fail(2, "SAP is at most 3 characters, SVER at most 2");
  const std::string a = cmd == "verify" ? argv[at + 5] : "", b = cmd == "verify" ? argv[at + 6] : "";
  if (a.size() > 1 || b.size() > 1) return fail(2, "A and B are one character each");
  if (owner.size() != 3) return fail(2, "OWNER is 3 characters");
  if (IS_ZOZ_AP(owner.c_str()) == 0 && ut_is_all(reinterpret_cast<const u8 *>(t.db.c_str()), ' ', t.db.size()))
    return fail(2, "a process of " + owner + " runs in a database: DB may not be blank");
  if (IS_ZOZ_AP(owner.c_str()) == 0 && !select)
    return fail(2, "a process of " + owner + " runs in a database: no --no-select");
  return run_on_engine_thread([&] {
    static char prog[] = "velt_ddc";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 2;
    dd_testing::name_root(root);
    if (!start_engine()) return fail(3, std::string("the engine does not start on ") + root);
    if (listing) return list(t);
    return run(owner.c_str(), t, select, cmd == "verify", a, b);
  });
}
