// The harness: a prepared compile of a TST process, one owner's statements
// compiled with sc_cmpl, and what the compile left.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/ut.h"
#include "fms/fms_cat.h"
#include "process/pc_err.h"
#include "process/pc_rec.h"

namespace sc_testing {

using namespace velt;

harness::harness(u8 type, const char *name, const char *app, const char *version) {
  std::snprintf(ap, sizeof ap, "%.3s", app);
  std::snprintf(ver, sizeof ver, "%.2s", version);
  c = new pc_testing::compile(type);
  pc = c->pc;
  m = c->m;
  sc = c->sc();
  sc->pc = pc;
  ut_cpy_fill(c->dproc + dproc::kName, name, 30);
  std::memcpy(m->ap, ap, 3);
  std::memcpy(m->ver, ver, 2);
  std::memcpy(pc->ap, ap, 3);
  std::memcpy(pc->ver, ver, 2);
  m->type = type;
  m->pool = mm_create_pool(nullptr, com->base_scope);
  pc_prep(pc);
  // sc_pool outlives a harness, so the first one sets the compiler up and later ones in the same
  // run skip it.
  if (sc_pool == nullptr) sc_init();
  rec = pc_testing::zalloc<u8>(dstmt::kLen);
}

harness::~harness() { delete c; }

// Copies the owner's statements from the design file into a memory file, puts that on its first
// record and hands it to sc_cmpl. Returns false without compiling when either file is not there or
// the owner has no statements.
bool harness::compile(u8 owner_type, const char *owner, u8 copy) {
  // The owner's records, in key order, into a memory statement file.
  cat_file f(INIT_DSTMT_FDB, ap, ver);
  EXPECT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 1, 0x0F)) << f.status();
  u8 ok = 0;
  arb *mem = CREATE_EM_FI(*pc_fdb(kPdTstmt), &ok);
  EXPECT_TRUE(ok);
  if (f.file() == nullptr || mem == nullptr) return false;
  arb *a = f.file();
  std::memset(rec, 0, dstmt::kLen);
  rec[dstmt::kOwnerType] = owner_type;
  ut_cpy_fill(rec + dstmt::kOwnerName, owner, 30);
  // The owner's type byte and 30-byte name, kept apart because each read overwrites rec. The loop
  // compares against this copy to stop at the next owner's first statement.
  u8 key[31];
  std::memcpy(key, rec, sizeof key);
  a->rec = rec;
  a->max_len = dstmt::kLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  bool got = fm_read(a) != 0;
  u32 n = 0;
  while (got && std::memcmp(rec, key, sizeof key) == 0) {
    // Both files use the one buffer, so a statement must be written here before fm_rdnxt replaces
    // it.
    mem->rec = rec;
    mem->rec_len = dstmt::kLen;
    mem->options = 0;
    EXPECT_TRUE(fm_write(mem)) << mem->status;
    ++n;
    a->rec = rec;
    a->options = 0;
    got = fm_rdnxt(a) != 0;
  }
  EXPECT_GT(n, 0u) << "no statements of the owner";
  if (n == 0) return false;
  mem->rec = rec;
  mem->max_len = dstmt::kLen;
  mem->key_num = 0;
  mem->key_end = nullptr;
  mem->options = kAoFirst;
  EXPECT_TRUE(fm_start(mem)) << mem->status;
  mem->options = 0;
  // The first statement has to be in rec before sc_cmpl starts; fm_start alone only sets the
  // position.
  EXPECT_TRUE(fm_rdnxt(mem)) << mem->status;
  sc->stmt = mem;
  return sc_cmpl(sc, copy);
}

// Gives the message numbers in the error file's key order, parted by blanks. With with_seq, a
// statement's error also gets its sequence number: message 120 on statement 3 reads "120@3". No
// errors give an empty string.
std::string harness::errors(bool with_seq) const {
  std::string out;
  arb *a = cmpl_err_arb;
  if (a == nullptr || pc->err_cnt == 0) return out;
  auto *r = pc_testing::zalloc<CMPL_ERR>();
  a->rec = reinterpret_cast<u8 *>(r);
  a->max_len = sizeof *r;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  a->options = 0;
  while (fm_rdnxt(a)) {
    if (std::memcmp(r->ap, ap, 3) != 0 || std::memcmp(r->proc_name, c->dproc + dproc::kName, 30) != 0) continue;
    // A sequence number above this compile's error count is not one of its errors: with a count of
    // 2, a record numbered 3 is passed over.
    if (r->seq > pc->err_cnt) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(r->msg);
    if (with_seq && r->kind == kCeStmt) out += "@" + std::to_string(get_u32le(r->rec + dstmt::kSeq));
    a->options = 0;
  }
  return out;
}

}  // namespace sc_testing
