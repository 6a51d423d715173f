// Prints what the statement compiler makes of one owner's statements: the
// instruction pages, TOC and trap records, constants and compile errors.
//   velt_scdump --list                   the compiler's named fixtures, then
//                                        the interpreter's fixture processes
//   velt_scdump --fixture NAME           a named fixture in a scratch root
//   velt_scdump --run FIXTURE EP         the interpreter's fixture process
//                                        loaded and its event point run in a
//                                        scratch root: the end status, the
//                                        T/F picture of the result, the call
//                                        block's counts and the 0LA work
//                                        fields the run changed
//   velt_scdump --ifns                   the internal function table: each
//                                        name, "bound" or "unset", and
//                                        whom it serves
//   velt_scdump --run FIXTURE EP --trace
//                                        the same, the run between
//                                        RT_START_TRACE and RT_STOP_TRACE
//                                        into a trace file of its own: each
//                                        record on a line after the above
//   velt_scdump --run FIXTURE EP --screen
//                                        a screen fixture's image event
//                                        point run on the image stand-in:
//                                        the screen's rows, each item's
//                                        attributes and the cursor request
//   velt_scdump ROOT APP VER TYPE NAME   a process's own statements
//   velt_scdump --get ROOT APP VER TYPE NAME
//                                        the module asked for twice as an
//                                        invocation asks (a line a step of
//                                        the loader), then the cache listing
//   velt_scdump --build ROOT APP VER TYPE NAME
//                                        the process compiled as an
//                                        invocation compiles it: the
//                                        header, CAP, CFI, CFLD, CFRM and PK
//                                        records, the images with their
//                                        rows, items, lookups and
//                                        characteristics, the children with
//                                        their constraint arrays, the query
//                                        records, and the compile errors
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ss.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "interp/ii_call.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_img.h"
#include "interp/testing/ii_testing_trace.h"
#include "native/u_drv.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pc_dump.h"
#include "programs/veltutil_reg.h"
#include "types/num.h"
#include "wm/wm.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: velt_scdump --list | --ifns | --fixture NAME | --run FIXTURE EP [--screen | --trace] | [--build | --get] "
      "ROOT APP VER TYPE NAME\n"
      "  TYPE is the process type (1 to 12); NAME the process name\n");
  return 2;
}

int compile_and_print(const char *ap, const char *ver, u8 type, const char *name) {
  sc_testing::harness h(type, name, ap, ver);
  const bool ok = h.compile(type, name);
  std::fputs(sc_testing::dump(h).c_str(), stdout);
  std::printf("RESULT %s\n", ok ? "compiled" : "failed");
  return ok ? 0 : 1;
}

int fixture(const char *name) {
  for (const sc_testing::named &f : sc_testing::fixtures()) {
    if (std::strcmp(f.name, name) != 0) continue;
    sc_testing::fixture_app();
    const std::vector<sc_testing::stmt> stmts = f.stmts();
    sc_testing::write_stmts(stmts);
    if (::testing::Test::HasFailure()) return 3;
    pc_init();
    // The statements' owner: TPROC of the type the fixture gives them.
    return compile_and_print("TST", "00", stmts.empty() ? 2 : stmts.front().rec[dstmt::kOwnerType], "TPROC");
  }
  std::fprintf(stderr, "velt_scdump: no fixture %s (--list names them)\n", name);
  return 2;
}

// The screen records of a module, one a line: each CIMG followed by its
// buffer's rows, then the CITM, CDLU and CCHR records.
std::string screens(const em *m) {
  using pc_dump::chars;
  using pc_dump::num;
  using namespace velt;
  std::string s;
  auto i32_at = [](const u8 *r, u32 off) { return num(static_cast<i32>(get_u32le(r + off))); };
  auto addr = [](const u8 *r, u32 off) {
    const u16 page = get_u16le(r + off);
    return page == kNoPage ? std::string("-") : num(page) + ":" + num(get_u16le(r + off + 2));
  };
  pc_dump::each(m->sub[kEmCimg].get(), [&](const u8 *r) {
    using namespace cimg_rec;
    std::string ep;
    for (u32 i = 0; i < 6; ++i) ep += (i != 0 ? "," : "") + addr(r, kEp + 4 * i);
    s += "CIMG seq=" + i32_at(r, kSeq) + " frame=" + i32_at(r, kFrmSeq) + " num=" + num(r[kNum]) +
         " at=" + i32_at(r, kRow) + "," + i32_at(r, kCol) + " size=" + i32_at(r, kRows) + "x" + i32_at(r, kWidth) +
         " flags=" + num(r[kFlags]) + num(r[kFlags + 1]) + num(r[kFlags + 2]) + " mode=" + num(r[kMode]) +
         " items=" + num(get_u16le(r + kFirstItm)) + "-" + num(get_u16le(r + kLastItm)) +
         " hi_mode=" + num(r[kHiMode]) + " ep=" + ep + " total=" + addr(r, kTotEp) + " has=" + num(r[kHasTot]) +
         num(r[kHasSum]) + "\n";
    const auto *buf = static_cast<const char *>(from_off(get_u32le(r + kBuf)));
    const u32 rows = get_u32le(r + kRows), width = get_u32le(r + kWidth);
    for (u32 y = 0; buf != nullptr && y < rows; ++y)
      s += "ROW " + num(y + 1) + " " + chars(buf + static_cast<size_t>(y) * width, width) + "\n";
  });
  pc_dump::each(m->sub[kEmCitm].get(), [&](const u8 *r) {
    using namespace citm_rec;
    s += "CITM img=" + i32_at(r, kImgSeq) + " at=" + i32_at(r, kRow) + "," + i32_at(r, kCol) +
         " to=" + i32_at(r, kLastRow) + "," + i32_at(r, kLastCol) + " num=" + num(get_u16le(r + kNum)) +
         " field=" + chars(r + kAp, 3) + "/" + chars(r + kName, 22) + " occ=" + num(get_u16le(r + kOcc)) +
         " type=" + num(r[kElemType]) + " kind=" + num(r[kKind]) + "/" + num(r[kCkind]) +
         " attr=" + num(get_u32le(r + kAttr)) + " dflt=" + num(get_u32le(r + kDflt)) + " input=" + num(r[kInput]) +
         " checks=" + addr(r, kCnstEp) + " lookup=" + num(get_u16le(r + kLkp)) + "/" + num(r[kLkpDone]) +
         " file_lookup=" + num(get_u16le(r + kFiLkp)) + " key_value=" + num(r[kKeyVal]) + "\n";
  });
  pc_dump::each(m->sub[kEmCdlu].get(), [&](const u8 *r) {
    using namespace cdlu_rec;
    s += "CDLU num=" + num(get_u16le(r + kNum)) + " key_no=" + num(get_u16le(r + kKeyNo)) + " flag=" + num(r[kFlagA]) +
         " direct=" + num(get_u32le(r + kKeyLoc) == 0 ? 1 : 0) + " first=" + num(get_u32le(r + kFirst)) +
         " hi_mode=" + num(r[kHiMode]) + " opt=" + num(r[kOpt]) + "\n";
  });
  pc_dump::each(m->sub[kEmCchr].get(), [&](const u8 *r) {
    chr c;
    std::memcpy(&c, r, sizeof c);
    char b[128];
    std::snprintf(b, sizeof b, "CCHR img=%u at=%d,%d size=%dx%d attr=%x colour=%u item=%d,%d\n", c.region, c.row, c.col,
                  c.rows, c.cols, c.attr, c.colour, c.item_row, c.item_col);
    s += b;
  });
  return s;
}

// A child's constraint arrays on one line: each map entry "field@offset/
// length", each data entry "data-offset:source-offset kind location /length
// flag" (kind "cnst" a constant number, "ira" an IRA index; after
// relocation both are addresses); nothing without constraints.
std::string constraints(const em *m, const u8 *r) {
  using pc_dump::num;
  using namespace velt;
  const u32 n = get_u32le(r + cns_rec::kCnt);
  arb *cnst = m->sub[kEmCnst].get();
  if (n == 0 || cnst == nullptr) return "";
  const bool moved = m->relocated != 0;
  auto array = [&](u32 off) -> const u8 * {
    const u32 v = get_u32le(r + off);
    return moved ? static_cast<const u8 *>(from_off(v)) : MADDR(cnst, v);
  };
  const u8 *mp = array(cns_rec::kMap);
  const u8 *cd = array(cns_rec::kData);
  if (mp == nullptr || cd == nullptr) return "CNS missing\n";
  std::string s = "CNS map=";
  for (u32 i = 0; i < n; ++i) {
    const u8 *e = mp + i * cns_rec::kMapLen;
    s += (i != 0 ? "," : "") + num(get_u16le(e + cns_rec::kMapFld)) + "@" + num(get_u16le(e + cns_rec::kMapOff)) + "/" +
         num(get_u16le(e + cns_rec::kMapLength));
  }
  s += " cdb=";
  for (u32 i = 0; i < n; ++i) {
    const u8 *e = cd + i * cns_rec::kCdbLen;
    s += (i != 0 ? "," : "") + num(get_u16le(e + cns_rec::kCdbDataOff)) + ":" +
         num(get_u16le(e + cns_rec::kCdbSrcOff)) + " " + (e[cns_rec::kCdbKind] == 0 ? "cnst" : "ira") + " " +
         num(get_u32le(e + cns_rec::kCdbLoc)) + "/" + num(get_u16le(e + cns_rec::kCdbLength)) + " " +
         num(e[cns_rec::kCdbFlag]);
  }
  return s + "\n";
}

// The children (each with its constraint arrays) and query records of a
// module, one a line.
std::string children(const em *m) {
  using pc_dump::chars;
  using pc_dump::num;
  using namespace velt;
  std::string s;
  auto u32_at = [](const u8 *r, u32 off) { return num(get_u32le(r + off)); };
  pc_dump::each(m->sub[kEmCchld].get(), [&](const u8 *r) {
    using namespace cchld_rec;
    s += "CCHLD num=" + u32_at(r, kNum) + " frame=" + u32_at(r, kFrmSeq) + " id=" + u32_at(r, kId) +
         " img=" + u32_at(r, kImgSeq) + "/" + num(r[kImgChld]) + " proc=" + chars(r + kAp, 5) + "/" + num(r[kPtype]) +
         "/" + chars(r + kPname, 30) + " kind=" + num(r[kKind]) + " key=" + num(r[kAccKey]) +
         " key_field=" + chars(r + kKeyAp, 3) + "/" + u32_at(r, kKeyAno) + " covered=" + num(r[kCovered]) +
         " args=" + u32_at(r, kArgCnt) + " mode=" + num(r[kMode]) + " flags=" + num(r[kFlags]) + "\n";
    s += constraints(m, r);
  });
  pc_dump::each(m->sub[kEmQslct].get(), [&](const u8 *r) {
    using namespace qslct_rec;
    s += "QSLCT type=" + num(r[kType]) + " seq=" + u32_at(r, kSeq) + " first=" + chars(r + kAp1, 25) + "/" +
         num(get_u16le(r + kOcc1)) + " second=" + chars(r + kAp2, 33) + "/" + num(get_u16le(r + kOcc2)) +
         " rel=" + num(r[kRel]) + " logic=" + chars(r + kHas2, 4) + "\n";
  });
  pc_dump::each(m->sub[kEmQsort].get(), [&](const u8 *r) {
    using namespace qsort_rec;
    s += "QSORT seq=" + u32_at(r, kSeq) + " field=" + chars(r + kFldAp, 25) + "/" + num(get_u16le(r + kOcc)) +
         " opt=" + num(r[kOpt]) + " logic=" + chars(r + kLog, 18) + " limit=" + chars(r + kInLimit, 1) + "\n";
  });
  return s;
}

// build_em of the process as an invocation runs it: its PROCESS record read
// from the design file, a process control block of language "00 ".
int build_and_print(const char *ap, const char *ver, u8 type, const char *name) {
  velt::cat_file f(INIT_DPROC_FDB, ap, ver);
  if (!f.open(com->base_scope, kFoSysdirOpt, 1, 0x0F)) {
    std::fprintf(stderr, "velt_scdump: the PROCESS file of %s %s does not open (%u)\n", ap, ver, f.status());
    return 3;
  }
  auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), velt::dproc::kLen));
  SET_BLANK(rec, velt::dproc::kLen);
  rec[0] = type;
  ut_cpy_fill(rec + 1, name, 30);
  arb *a = f.file();
  a->rec = rec;
  a->max_len = velt::dproc::kLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual;
  if (!fm_read(a)) {
    std::fprintf(stderr, "velt_scdump: no process %u %s in %s %s (%u)\n", type, name, ap, ver, a->status);
    return 3;
  }
  auto *pcb = static_cast<PCB *>(MM_ALLOC(mm_generic_pool(), sizeof(PCB)));
  std::memset(static_cast<void *>(pcb), 0, sizeof(PCB));
  std::memcpy(pcb->inv.ap, ap, 3);
  std::memcpy(pcb->inv.ver, ver, 2);
  pcb->inv.type = type;
  std::memcpy(pcb->inv.name, rec + 1, 30);
  std::memcpy(pcb->language, "00 ", 3);
  const u8 ok = build_em(rec, pcb, 0);
  if (ok) {
    std::fputs(pc_dump::module(pcb->module.get()).c_str(), stdout);
    std::fputs(screens(pcb->module.get()).c_str(), stdout);
    std::fputs(children(pcb->module.get()).c_str(), stdout);
  }
  std::fputs(pc_dump::errors(ap, ver, type, name).c_str(), stdout);
  std::printf("RESULT %s %u\n", ok ? "compiled" : "failed", pcb->inv.end_status);
  return ok ? 0 : 1;
}

void print_step(const char *step, const em *m) {
  if (std::strcmp(step, "saved") != 0) {
    std::printf("%s\n", step);
    return;
  }
  FDB fdb;
  INIT_EM_FDB(&fdb, m);
  const len_str *p = ss_bld_path(&fdb.path, nullptr, &com->inst_paths[1], nullptr, nullptr);
  std::printf("saved %s\n", p != nullptr ? p->str.get() : "?");
}

// pl_get twice for the process, as two invocations of kind 2 ask.
int get_and_print(const char *ap, const char *ver, u8 type, const char *name) {
  pl_init();
  velt::pl_step_point = print_step;
  int rc = 0;
  for (int i = 0; i < 2; ++i) {
    auto *pcb = static_cast<PCB *>(MM_ALLOC(mm_generic_pool(), sizeof(PCB)));
    std::memset(static_cast<void *>(pcb), 0, sizeof(PCB));
    std::memcpy(pcb->inv.ap, ap, 3);
    std::memcpy(pcb->inv.ver, ver, 2);
    pcb->inv.type = type;
    ut_cpy_fill(pcb->inv.name, name, 30);
    pcb->inv.kind = 2;
    std::memcpy(pcb->language, "00 ", 3);
    if (!pl_get(pcb, 0)) {
      std::printf("failed %u\n", pcb->inv.end_status);
      rc = 1;
      break;
    }
    velt::pl_release(pcb->module.get());
  }
  pl_dump(stdout);
  return rc;
}

// A work field as text: a packed work variable (8 bytes, then its
// decimals) as a number, a binary one as an integer, else hexadecimal.
std::string work_value(const u8 *d, u32 len) {
  char b[64];
  if (len == 4) {
    std::snprintf(b, sizeof b, "%d", static_cast<i32>(velt::get_u32le(d)));
    return b;
  }
  std::string s;
  if (len == 9) {
    for (u32 i = 0; i < 15; ++i) s += static_cast<char>('0' + ((d[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0xF));
    const i8 dec = static_cast<i8>(d[8]);
    const size_t point = dec > 0 && dec < 15 ? s.size() - static_cast<size_t>(dec) : s.size();
    size_t first = s.find_first_not_of('0');
    if (first == std::string::npos || first >= point) first = point - 1;
    std::string out = s.substr(first, point - first);
    if (point < s.size()) out += "." + s.substr(point);
    return ((d[7] & 0xF) == 0xD ? "-" : "") + out;
  }
  for (u32 i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02X", d[i]);
    s += b;
  }
  return s;
}

// The interpreter's fixture process loaded and one event point run; traced,
// into a trace file of the run's own.
int run_fixture(const char *name, const char *ep_text, bool traced) {
  char *end = nullptr;
  const long ep = std::strtol(ep_text, &end, 10);
  if (*end != 0 || ep < 1 || ep > 11) {
    std::fprintf(stderr, "velt_scdump: the event point is 1 to 11\n");
    return 2;
  }
  ii_testing::start();
  if (::testing::Test::HasFailure()) return 3;
  // An interrupt is a break request: it ends an endless run with 4.
  ss_catch_terminal_signals();
  if (!ii_testing::define_fixture(name)) {
    std::fprintf(stderr, "velt_scdump: no fixture process %s (--list names them)\n", name);
    return 2;
  }
  if (::testing::Test::HasFailure()) return 3;
  ii_testing::process p(name);
  if (!p.load()) {
    std::printf("failed %u\n", p.pcb->inv.end_status);
    return 1;
  }
  // The 0LA work fields before the run.
  std::vector<std::pair<std::string, std::string>> before;
  for (const char *suffix : {"", "I"}) {
    for (char c = 'A'; c <= 'Z'; ++c) {
      const std::string field = std::string(1, c) + suffix;
      u32 len = 0;
      if (const u8 *d = p.field("0LA", field.c_str(), &len)) before.emplace_back(field, work_value(d, len));
    }
  }
  arb *trace = traced ? ii_testing::trace_file(com->base_scope) : nullptr;
  if (traced && (trace == nullptr || velt::rt_start_trace(p.pcb, trace) != 1)) {
    std::fprintf(stderr, "velt_scdump: the trace does not start\n");
    return 3;
  }
  const u32 status = p.run(static_cast<u16>(ep));
  if (traced) velt::rt_stop_trace(p.pcb);
  std::printf("END %u%s\n", status, status == kEndNormal && !p.ran ? " (no code)" : "");
  std::printf("TF [%s]\n", tf_msk_to_str(p.call.tf));
  std::printf("CALL errors=%u warnings=%u\n", p.call.errs, p.call.wrns);
  for (const auto &[field, old] : before) {
    u32 len = 0;
    const std::string now = work_value(p.field("0LA", field.c_str(), &len), len);
    if (now != old) std::printf("0LA %s %s -> %s\n", field.c_str(), old.c_str(), now.c_str());
  }
  for (const std::string &line : ii_testing::trace_lines(trace)) std::printf("TRACE %s\n", line.c_str());
  return 0;
}

// A screen fixture's image event point on the image stand-in.
int run_screen(const char *name, const char *ep_text) {
  char *end = nullptr;
  const long ep = std::strtol(ep_text, &end, 10);
  if (*end != 0 || ep < 41 || ep > 46) {
    std::fprintf(stderr, "velt_scdump: an image's event point is 41 to 46\n");
    return 2;
  }
  ii_testing::start();
  if (::testing::Test::HasFailure()) return 3;
  const int rc = ii_testing::run_screen_fixture(name, static_cast<u16>(ep));
  if (rc == 2) std::fprintf(stderr, "velt_scdump: no screen fixture %s (--list names them)\n", name);
  return ::testing::Test::HasFailure() ? 3 : rc;
}

enum class mode { stmts, build, get };

int existing(const char *root, const char *ap, const char *ver, const char *type, const char *name,
             mode how = mode::stmts) {
  char *end = nullptr;
  const long t = std::strtol(type, &end, 10);
  if (*end != 0 || t < 1 || t > 12 || std::strlen(ap) != 3 || std::strlen(ver) != 2) return usage();
  auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(std::strlen(root) + 1)));
  std::memcpy(text, root, std::strlen(root) + 1);
  com->inst_paths[1].len = static_cast<u16>(std::strlen(root));
  com->inst_paths[1].str = text;
  velt::u_bind();
  unix_fm_init();
  if (fm_init() != 1) {
    std::fprintf(stderr, "velt_scdump: the file manager does not start on %s\n", root);
    return 3;
  }
  velt::la_register();
  cv_init();
  cv_num_register();
  pc_init();
  if (how != mode::stmts) {
    sc_init();
    if (how == mode::get) return get_and_print(ap, ver, static_cast<u8>(t), name);
    return build_and_print(ap, ver, static_cast<u8>(t), name);
  }
  return compile_and_print(ap, ver, static_cast<u8>(t), name);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--ifns") == 0) {
    // Bound as the engine program binds them: its subsystems registered,
    // and the statement editor's row, which the start-up binds with the
    // editor's tables.
    veltutil_register();
    velt::se_register();
    for (u16 i = 0; i < velt::ii_ifn_rows(); ++i)
      std::printf("%-22s %s %s\n", velt::ii_ifn_name(i), velt::ii_ifn_point(i) != nullptr ? "bound" : "unset",
                  velt::ii_ifn_zoz(i) ? "system applications only" : "any application");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const sc_testing::named &f : sc_testing::fixtures()) std::printf("%-20s %s\n", f.name, f.what);
    for (const ii_testing::fixture &f : ii_testing::fixtures()) std::printf("%-20s (--run) %s\n", f.name, f.what);
    for (const ii_testing::fixture &f : ii_testing::screen_fixtures())
      std::printf("%-20s (--run --screen) %s\n", f.name, f.what);
    return 0;
  }
  const bool screen = argc == 5 && std::strcmp(argv[1], "--run") == 0 && std::strcmp(argv[4], "--screen") == 0;
  const bool traced = argc == 5 && std::strcmp(argv[1], "--run") == 0 && std::strcmp(argv[4], "--trace") == 0;
  const bool run = (argc == 4 && std::strcmp(argv[1], "--run") == 0) || screen || traced;
  const bool build = argc == 7 && std::strcmp(argv[1], "--build") == 0;
  const bool get = argc == 7 && std::strcmp(argv[1], "--get") == 0;
  if (!(argc == 3 && std::strcmp(argv[1], "--fixture") == 0) && argc != 6 && !build && !get && !run) return usage();
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_scdump";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    if (argc == 3) return fixture(argv[2]);
    if (screen) return run_screen(argv[2], argv[3]);
    if (run) return run_fixture(argv[2], argv[3], traced);
    if (build || get) return existing(argv[2], argv[3], argv[4], argv[5], argv[6], build ? mode::build : mode::get);
    return existing(argv[1], argv[2], argv[3], argv[4], argv[5]);
  });
}
