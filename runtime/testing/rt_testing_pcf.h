// The record operations' part of the runtime's test kit: FST's PCFA and
// PCFL (dict/testing/dd_pcf_files.h) with their record images seeded, and
// processes on them with ERROR or MESSAGE statements at the event points of
// the record operations, loaded with their files open.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/testing/ii_testing_fi.h"
#include "interp/testing/ii_testing_img.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_open.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing.h"
#include "runtime/testing/rt_testing_exec.h"
#include "wm/wm.h"

namespace rt_testing {

// The kit, FST's files and the record images of PCFA and PCFL; the run's
// user "USR" in database DB1; every type's routines recorders.
inline void pcf_start() {
  using namespace velt;
  ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start());
  ASSERT_NO_FATAL_FAILURE(dd_testing::pcf_files());
  std::vector<sc_testing::stmt> all;
  for (const char *f : {"PCFA", "PCFL"}) all.push_back(ii_testing_fi::fst(sc_testing::kVOpen, f, {' ', 0}).ep(1));
  ASSERT_NO_FATAL_FAILURE(ii_testing::define("PCFSEED", all, 9000));
  using pc_procs::operator+;
  pc_procs::patch stamps{{velt::dproc::kSave, "1"},
                         {velt::dproc::kFileStamp, pc_procs::le32(9000) + pc_procs::le32(1)},
                         {velt::dproc::kModStamp, pc_procs::le32(9000) + pc_procs::le32(2)}};
  pc_run::built seed = pc_run::build(pc_procs::proc(6, "PCFSEED", stamps));
  ASSERT_TRUE(seed.ok) << seed.errs;
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seed.m));
  ASSERT_TRUE(velt::wm_state_init());
  ut_cpy_fill(com->user_id, "USR", 3);
  pi_init();
  com->user_rec = blank_rec(kUserLen, {{0, "USR"}, {153, "DB1"}});
  std::memcpy(com->db_id, "DB1", 3);
  arb *ddb = open_sa("DATABASE", INIT_DDB_FDB);
  ASSERT_NE(ddb, nullptr);
  ASSERT_TRUE(put(ddb, blank_rec(kDatabaseLen, {{0, "DB1"}, {3, "TST"}, {6, "00"}}), kDatabaseLen));
  record_all_types();
}

// A process of TST of the type on FST's file (add, change and delete
// allowed), with an ERROR statement at each event point in
// errors and a MESSAGE at the others of 3, 4, 5 and 11, so that each of
// them runs code. The patch is applied last.
inline void pcf_define(const char *name, const std::set<u8> &errors = {}, u8 type = velt::kTypeInput,
                       const char *file = "PCFA", const pc_procs::patch &more = {}) {
  using pc_procs::operator+;
  const pc_procs::patch p =
      pc_procs::pcf("FST", file) +
      pc_procs::patch{{velt::dproc::kAddOk, "1"}, {velt::dproc::kChgOk, "1"}, {velt::dproc::kDelOk, "1"}} + more;
  (void)pl_testing::process(type, name, 9000, p);
  std::vector<sc_testing::stmt> all;
  for (u8 ep : {3, 4, 5, 11}) {
    sc_testing::stmt s = ii_testing::msg_stmt(errors.count(ep) != 0 ? ii_testing::kVError : ii_testing::kVMessage, "X");
    s.ep(ep);
    s.owner(type, name);
    all.push_back(sc_testing::header_of(s));
    all.push_back(s);
  }
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
}

// The loaded process of the type (input unless said), its files
// opened as a starting process opens them (the primary file created when
// missing): its primary stream, record buffer and before image.
struct pcf_proc : ii_testing::process {
  explicit pcf_proc(const char *name, u8 type = velt::kTypeInput) : ii_testing::process(name) {
    using namespace velt;
    pcb->inv.type = type;
    if (load() != 1) {
      ADD_FAILURE() << name << " does not load: " << pcb->inv.end_status;
      return;
    }
    ii_testing_fi::fill(*this);
    pcb->pool = mm_generic_pool();
    u8 key[cfi_rec::kLen];
    std::memset(key, ' ', sizeof key);
    std::memcpy(key + cfi_rec::kAp, m->pcf_ap, 3);
    std::memcpy(key + cfi_rec::kFile, m->pcf_file, 8);
    const u8 *cfi = pi_get_cfi(m, key);
    if (cfi == nullptr) {
      ADD_FAILURE() << name << " has no primary file";
      return;
    }
    auto *fi = static_cast<fi_blk *>(from_off(*static_cast<u32 *>(from_off(get_u32le(cfi + cfi_rec::kCtlIra)))));
    fi->open_mode = 2;
    pcf_fi = fi;
    const u32 end = MARK(
        kMarkNested, +[](PCB *p) { pi_open_fi(p); }, pcb, ut_cleanup);
    if (end != kEndNormal || pcb->pcf_arb.get() == nullptr) {
      ADD_FAILURE() << name << " does not open its primary file: " << end;
      return;
    }
    opened = true;
  }
  // The primary file is closed, so that the next process opens it afresh.
  ~pcf_proc() {
    if (pcf_fi != nullptr && pcf_fi->fi_arb.get() != nullptr) FM_CLOSE(pcf_fi->fi_arb.get(), 0);
  }
  pcf_proc(const pcf_proc &) = delete;
  pcf_proc &operator=(const pcf_proc &) = delete;
  arb *strm() const { return pcb->pcf_arb.get(); }
  u8 *rec() const { return pcb->pcf_arb->rec.get(); }
  u8 *pdf(u8 r) const { return velt::pcb_pdf(pcb, r, 1); }
  bool opened = false;
  fi_blk *pcf_fi = nullptr;
};

// Makes PCFCH, an input process on PCFL (child_file its primary file
// number), the parent's only child, cascaded on a change and a deletion;
// its constraint is the parent's CODE into the line's CODE, the value at
// at in the constraint values. The module's child count becomes 1: the
// caller sets it back.
inline u8 *pcf_adopt(PCB *parent, u32 child_file, u16 at = 0) {
  using namespace velt;
  auto *c = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), cchld_rec::kLen));
  std::memset(c, 0, cchld_rec::kLen);
  auto *inv = reinterpret_cast<invoc *>(c + cchld_rec::kInvoc);
  std::memset(inv, ' ', offsetof(invoc, kind));
  std::memcpy(inv->ap, "TST", 3);
  std::memcpy(inv->ver, "00", 2);
  inv->type = kTypeInput;
  ut_cpy_fill(inv->name, "PCFCH", 30);
  auto *d = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), cns_rec::kCdbLen));
  std::memset(d, 0, cns_rec::kCdbLen);
  put_u16le(d + cns_rec::kCdbDataOff, at);
  put_u32le(d + cns_rec::kCdbLoc, to_off(&parent->pcf_arb->rec));
  d[cns_rec::kCdbKind] = 1;
  put_u16le(d + cns_rec::kCdbLength, 6);
  d[cns_rec::kCdbFlag] = 1;
  auto *map = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), cns_rec::kMapLen));
  std::memset(map, 0, cns_rec::kMapLen);
  put_u16le(map + cns_rec::kMapLength, 6);
  inv->cns_count = 1;
  inv->cns_desc = d;
  inv->cns_map = map;
  inv->cns_len = 6;
  std::memcpy(inv->cns_ap, "FST", 3);
  inv->cns_fi = child_file;
  c[cchld_rec::kMode] = 3;
  c[cchld_rec::kFlagA6] = 1;
  auto *kids = static_cast<chld_ent *>(MM_ALLOC(mm_generic_pool(), 2 * sizeof(chld_ent)));
  std::memset(static_cast<void *>(kids), 0, 2 * sizeof(chld_ent));
  kids[1].chld = c;
  parent->arrays[kArrChildren] = to_off(kids);
  parent->module->chld_cnt = 1;
  return c;
}

}  // namespace rt_testing
