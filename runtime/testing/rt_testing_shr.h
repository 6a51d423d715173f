// The family data areas' test kit: work fields of TST at the share
// categories 0, 1, 4, 8 and 12 with their pass, receive and relay classes,
// a memory file kept at category 4, processes of a receive setting that
// use some of them, compiled and loaded, and PCBs built as an invocation
// builds them (from the runtime's pool, the template invocation, a family
// of their own or the parent's).
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compile/testing/sc_fix_file.h"
#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_ld.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pl_testing.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_shr.h"
#include "types/delem.h"

namespace rt_shr {

using namespace velt;

// A work field of 4 characters with the initial value "INIT", at area
// number ano (category ano / 1000000), with its pass, receive and relay
// classes.
struct field {
  const char *name;
  u32 ano;
  i8 pass, recv, relay;
};
// Pass flags 0x48 (pass class 3, receive class 3) unless named otherwise:
// S0R1 0x42 (receive class 1), S0P1 0x18 (pass class 1), S0NO none; S4B
// and S12B number 2 of their category, S0BIG number 40 of category 0.
inline const field kFields[] = {
    {"S0", 1, 3, 3, 0},         {"S0R1", 2, 3, 1, 0},        {"S0P1", 3, 1, 3, 0},      {"S0NO", 4, 0, 0, 0},
    {"S1", 1000001, 3, 3, 0},   {"S4", 4000901, 3, 3, 0},    {"S4B", 4000902, 3, 3, 0}, {"S8", 8000001, 3, 3, 0},
    {"S12", 12000001, 3, 3, 0}, {"S12B", 12000002, 3, 3, 0}, {"S0BIG", 40, 3, 3, 0},
};
inline constexpr char kInit[] = "INIT";

inline void write_fields() {
  cat_file el(INIT_DELEM_FDB, "TST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  for (const field &f : kFields) {
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = dd_testing::elem_rec({.name = f.name,
                               .ano = f.ano,
                               .len = 4,
                               .wrk = '1',
                               .init = kInit,
                               .shr1 = f.pass,
                               .shr2 = f.recv,
                               .shr3 = f.relay});
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << f.name << " " << el.file()->status;
  }
}

// Defines a subroutine process of the receive setting with the
// statements at event point 1 (its PROCESS record into *dproc when given).
inline void define_stmts(const char *name, u8 rs, std::vector<sc_testing::stmt> stmts, u32 day = 9300,
                         pl_testing::bytes *dproc = nullptr) {
  pl_testing::bytes d = pl_testing::process(6, name, day, {{dproc::kShrData, pc_procs::byte(rs)}});
  if (dproc != nullptr) *dproc = d;
  std::vector<sc_testing::stmt> all;
  for (sc_testing::stmt &s : stmts) {
    s.owner(6, name).ep(1);
    if (all.empty()) all.push_back(sc_testing::header_of(s));
    all.push_back(s);
  }
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
}
// The same with a statement setting each field to itself, so that the
// module has their areas.
inline void define(const char *name, u8 rs, const std::vector<const char *> &fields, u32 day = 9300) {
  std::vector<sc_testing::stmt> s;
  for (const char *f : fields) s.push_back(ii_ld_testing::set(f, f));
  ASSERT_NO_FATAL_FAILURE(define_stmts(name, rs, s, day));
}

// TST's memory file SHKEPT (no keys, 4-byte records of the field SK VAL,
// record area 2000950), kept at category 4 (its control area 4000951, FILE
// offsets 14 to 16 "1", 1 and 3).
inline constexpr char kKeptFile[] = "SHKEPT";
inline void kept_file() {
  std::vector<u8> r = dd_testing::file_rec({.name = kKeptFile,
                                            .org = kOrgSequential,
                                            .rec_len = 4,
                                            .rec_ano = 2000950,
                                            .ctl_ano = 4000951,
                                            .ctl_flag = '1',
                                            .ctl1 = 1,
                                            .ctl2 = 3});
  r[12] = kClassMemory;
  cat_file fi(INIT_DFI_FDB, "TST", "00");
  ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << fi.status();
  u8 *rec = fm_testing::buf(static_cast<u32>(r.size()));
  std::memcpy(rec, r.data(), r.size());
  ASSERT_TRUE(fm_testing::write_rec(fi.file(), rec, static_cast<u16>(r.size()))) << fi.file()->status;
  cat_file el(INIT_DELEM_FDB, "TST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
  *e = dd_testing::elem_rec({.name = "SK VAL", .file = kKeptFile, .seq = 1, .ano = 2000950, .len = 4, .fld_no = 1});
  ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
}
// A process that opens SHKEPT and reads it in a loop.
inline std::vector<sc_testing::stmt> kept_stmts() {
  return {sc_testing::file_stmt(sc_testing::kVOpen, "TST", kKeptFile, {' ', 0}), sc_testing::beg_read(kKeptFile),
          sc_testing::end_read(kKeptFile)};
}

// Blanks the cached INITIAL images of 0LA's predefined records (the kit
// seeds them as zeros), so that a process starts without a database.
inline void blank_pdf_images() {
  for (const char *f : dd_testing::kPdfFiles) {
    u8 k[18] = {};
    std::memcpy(k, "0LA00", 5);
    ut_cpy_fill(k + 5, f, 8);
    k[13] = kImgInitial;
    arb *pa = fm_proto_arb;
    pa->rec = k;
    pa->key_num = 0;
    pa->key_end = nullptr;
    u8 *r = fm_read_fast(pa, kAoEqual);
    ASSERT_NE(r, nullptr) << f;
    SET_BLANK(r + 18, get_u16le(r + 14));
  }
}

// The fixture application, the compilers, the loader and the interpreter,
// the fields above, blank predefined records, no current database and the
// runtime's start-up. Once per test process.
inline void start() {
  ASSERT_NO_FATAL_FAILURE(ii_testing::start());
  ASSERT_NO_FATAL_FAILURE(write_fields());
  ASSERT_NO_FATAL_FAILURE(kept_file());
  // The loader caches SHKEPT's record images, as a process naming it
  // leaves them.
  pl_testing::bytes dproc;
  ASSERT_NO_FATAL_FAILURE(define_stmts("SHSEED", 0, kept_stmts(), 9000, &dproc));
  pc_run::built seed = pc_run::build(dproc);
  ASSERT_TRUE(seed.ok) << seed.errs;
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seed.m));
  ASSERT_NO_FATAL_FAILURE(blank_pdf_images());
  // No current database: the processes start without one.
  SET_BLANK(com->db_id, 3);
  pi_init();
}

// A PCB of the process as an invocation makes it: zeroed from the
// runtime's pool, the template invocation, the kind, the parent (null: a
// top-level process) and its family (a child joins the parent's; the rest
// head a family of their own), its module loaded.
inline PCB *make_pcb(const char *name, u8 kind = 2, PCB *parent = nullptr) {
  auto *p = static_cast<PCB *>(MM_ALLOC(pi_pool, sizeof(PCB)));
  std::memset(static_cast<void *>(p), 0, sizeof(PCB));
  std::memcpy(&p->inv, &pi_invoc, sizeof p->inv);
  std::memcpy(p->inv.ap, "TST", 3);
  std::memcpy(p->inv.ver, "00", 2);
  p->inv.type = 6;
  ut_cpy_fill(p->inv.name, name, 30);
  p->inv.kind = kind;
  p->inv.parent = parent;
  std::memcpy(p->language, "00 ", 3);
  if (parent != nullptr && kind == 0) {
    p->family = parent->family;
  } else {
    p->family = pi_nxt_family++;
    p->owner = 1;
  }
  EXPECT_EQ(pl_get(p, 0), 1) << name << " " << p->inv.end_status;
  if (em *m = p->module.get()) pl_testing::seed_images(m);
  return p;
}

// pi_shr_data under a scope frame: its end status (1 when it returned),
// the total in *total.
struct shr_call {
  PCB *pcb;
  u32 pool_scope, sub_scope, total;
};
inline u32 shr_data(PCB *pcb, u32 *total = nullptr, u32 pool_scope = 0, u32 sub_scope = 0) {
  shr_call c{pcb, pool_scope != 0 ? pool_scope : com->base_scope, sub_scope != 0 ? sub_scope : com->base_scope, 0};
  const u32 end = MARK(
      kMarkNested, +[](shr_call *s) { s->total = pi_shr_data(s->pcb, s->pool_scope, s->sub_scope); }, &c, ut_cleanup);
  if (total != nullptr) *total = c.total;
  return end;
}

// The data location of a field in the process's module (the whole area,
// offset 0): its IRA index, 0 when the module has none.
inline u32 slot_of(const PCB *pcb, const char *name) {
  DELEM e;
  if (!ii_testing::element_of("TST", name, &e)) return 0;
  const em *m = pcb->module.get();
  for (u32 i = 0; m != nullptr && i < m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    if (d[dlf_rec::kKind] == e.elem_no / 1000000 && get_u32le(d + dlf_rec::kNum) == e.elem_no % 1000000 &&
        d[dlf_rec::kType] == kLocArea && get_u32le(d + dlf_rec::kOff) == 0 &&
        std::memcmp(d + dlf_rec::kAp, "TST", 3) == 0)
      return get_u32le(d + dlf_rec::kIra);
  }
  return 0;
}
// The field's storage in the PCB's own IRA slot, null without one.
inline u8 *area(const PCB *pcb, const char *name) {
  const u32 slot = slot_of(pcb, name);
  return slot != 0 && pcb->ira.get() != nullptr ? static_cast<u8 *>(from_off(pcb->ira.get()[slot])) : nullptr;
}
inline std::string value(const PCB *pcb, const char *name) {
  const u8 *a = area(pcb, name);
  return a != nullptr ? std::string(reinterpret_cast<const char *>(a), 4) : std::string("none");
}
inline void put(const PCB *pcb, const char *name, const char *v) {
  u8 *a = area(pcb, name);
  ASSERT_NE(a, nullptr) << name;
  std::memcpy(a, v, 4);
}

// The SAA record of the holder for TST at the category, null when none.
inline saa *record(const PCB *holder, u8 cat) {
  arb *a = pi_saa_arb[cat];
  u8 k[kSaaLen] = {};
  put_u32le(k, to_off(holder));
  std::memcpy(k + 8, "TST00", 5);
  a->rec = k;
  a->key_num = 0;
  a->key_end = nullptr;
  return reinterpret_cast<saa *>(fm_read_fast(a, kAoEqual));
}

// The records of the table at the category, as holder offsets in key order.
inline std::vector<u32> holders_in(u8 cat) {
  std::vector<u32> out;
  arb *a = pi_saa_arb[cat];
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  while (const u8 *r = fm_rdnxt_fast(a, 0)) out.push_back(get_u32le(r));
  return out;
}

}  // namespace rt_shr
