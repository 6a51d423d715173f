// Test helpers of the module loader: the compile driver's fixture with the
// loader started, processes in the PROCESS design file, APPL records
// changed in place, and a module's EM file as its records.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "dict/pdf.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pc_testing.h"

namespace pl_testing {

using namespace velt;
using bytes = std::vector<u8>;

// The fixture application and the loader.
inline void start() {
  ASSERT_NO_FATAL_FAILURE(pc_procs::application());
  pl_init();
}
// The same on the build tree's root rel when it is there
// (pc_procs::application_on).
inline void start_on(const char *rel, bool *on, std::string *rest) {
  ASSERT_NO_FATAL_FAILURE(pc_procs::application_on(rel, on, rest));
  pl_init();
}

// A TST process with its stamps (file stamp {day, 1}, modification stamp
// {day, 2}), saved by option "1" unless the patch says otherwise, written
// into the PROCESS design file.
inline bytes process(u8 type, const char *name, u32 day, const pc_procs::patch &p = {}) {
  pc_procs::patch stamps{{dproc::kSave, "1"},
                         {dproc::kFileStamp, pc_procs::le32(day) + pc_procs::le32(1)},
                         {dproc::kModStamp, pc_procs::le32(day) + pc_procs::le32(2)}};
  bytes d = pc_procs::proc(type, name, pc_procs::operator+(stamps, p));
  EXPECT_NO_FATAL_FAILURE(pc_procs::put("PROCESS", {d}));
  return d;
}

// Reads the record whose key the buffer holds (len bytes), with a hold,
// and then either deletes it or rewrites it patched.
inline void change_held(arb *a, u8 *b, u16 len, const pc_procs::patch &p, bool erase) {
  a->rec = b;
  a->max_len = len;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual | kAoHold;
  ASSERT_TRUE(fm_read(a)) << a->status;
  if (erase) {
    ASSERT_TRUE(fm_del(a)) << a->status;
    return;
  }
  bytes d(b, b + len);
  pc_procs::apply(d, p);
  std::memcpy(b, d.data(), len);
  a->rec_len = len;
  a->options = 0;
  ASSERT_TRUE(fm_rewrite(a)) << a->status;
}

// Rewrites a record of a TST design file: read by the key the record
// holds, then patched (patch empty: the record as given).
inline void rewrite(void (*init)(FDB *, KDB *, SDB *, const char *, const char *), const bytes &d,
                    const pc_procs::patch &p = {}) {
  cat_file f(init, "TST", "00");
  ASSERT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f.status();
  pc_procs::patch whole = p;
  if (p.empty()) whole.emplace_back(0, std::string(d.begin(), d.end()));
  const u16 len = static_cast<u16>(d.size());
  u8 *b = fm_testing::buf(len);
  std::memcpy(b, d.data(), len);
  ASSERT_NO_FATAL_FAILURE(change_held(f.file(), b, len, whole, false));
}
// Rewrites the PROCESS record (same type and name).
inline void rewrite_process(const bytes &d) { rewrite(INIT_DPROC_FDB, d); }

// A fresh PCB of the process (kind 2, language "00 ").
inline PCB *pcb(const bytes &d, u8 kind = 2) {
  PCB *p = pc_procs::pcb_for(d);
  p->inv.kind = kind;
  return p;
}

// Patches the APPL record of the application in place; with erase it is
// deleted.
inline void appl(const char *ap, const std::vector<std::pair<u32, std::string>> &p, bool erase = false) {
  arb *a = fm_dap_arb;
  ASSERT_NE(a, nullptr);
  u8 *b = fm_testing::buf(kApplLen);
  SET_BLANK(b, kApplLen);
  std::memcpy(b + dappl::kAp, ap, 3);
  std::memcpy(b + dappl::kVer, "00", 2);
  ASSERT_NO_FATAL_FAILURE(change_held(a, b, kApplLen, p, erase));
}

// The records of the module's EM file (kind kPathEm) or DBG file; empty
// when it does not open.
inline std::vector<bytes> file_records(const em *m, u8 kind = kPathEm) {
  FDB fdb;
  INIT_EM_FDB(&fdb, m);
  if (kind != kPathEm) {
    fdb.path.kind = kind;
    SET_BLANK(fdb.path.db, 3);
    fdb.rec_len = 16;
  }
  std::vector<bytes> out;
  if (!FM_OPEN(&fdb, com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F)) return out;
  arb *a = fdb.fi_arb.get();
  {
    lent_buf lent(a);
    for (;;) {
      lent.reset();
      const u8 *r = fm_rdnxt_fast(a, 0);
      if (r == nullptr) break;
      out.emplace_back(r, r + a->rec_len);
    }
  }
  FM_CLOSE(a, 0);
  return out;
}

// Replaces the module's EM file (or DBG file) by these records.
inline void write_file(const em *m, const std::vector<bytes> &recs, u8 kind = kPathEm) {
  FDB fdb;
  INIT_EM_FDB(&fdb, m);
  if (kind != kPathEm) {
    fdb.path.kind = kind;
    SET_BLANK(fdb.path.db, 3);
    fdb.rec_len = 16;
  }
  FDB s = fdb;
  FM_SCRATCH(&s, kFoNoDict | kFoSysdirOpt);
  ASSERT_TRUE(FM_CREATE(&fdb, com->base_scope, 8, kFoNoDict | kFoSysdirOpt | kFoCreateOpen, 2, 0)) << fdb.status;
  arb *a = fdb.fi_arb.get();
  for (const bytes &r : recs) {
    u8 *b = fm_testing::buf(static_cast<u32>(r.size() + 1));
    std::memcpy(b, r.data(), r.size());
    const bool put = stream_put(a, b, static_cast<u16>(r.size()));
    mm_free(b);
    ASSERT_TRUE(put) << a->status;
  }
  ASSERT_TRUE(FM_CLOSE(a, 0));
}

// A file whose record images seed_images puts into the record cache: its
// application, version and name (3, 2 and 8 characters) and its record
// length.
struct image_file {
  std::string path;
  u16 rec_len;
};

// Every file the module compiled (its CFI subfile).
inline std::vector<image_file> image_files(em *m) {
  std::vector<image_file> files;
  arb *cfi = m->sub[kEmCfi].get();
  if (cfi == nullptr) return files;
  cfi->key_num = 0;
  cfi->key_end = nullptr;
  cfi->options = kAoFirst;
  if (!fm_start(cfi)) {
    ADD_FAILURE() << "the module's CFI subfile does not start: " << cfi->status;
    return files;
  }
  while (u8 *r = fm_rdnxt_fast(cfi, 0)) {
    const FDB *f = reinterpret_cast<const FDB *>(r);
    files.push_back(
        {std::string(f->path.app, 3) + std::string(f->path.ver, 2) + std::string(f->path.file, 8), f->rec_len});
  }
  return files;
}

// The files seed_images seeded in this process, in order: a fixture root's
// build keeps them with the root (image_text), and a test on a copy of it
// seeds them again (image_files of the text).
inline std::vector<image_file> &seeded() {
  static std::vector<image_file> files;
  return files;
}
inline std::string image_text(const std::vector<image_file> &files) {
  std::string text;
  for (const image_file &f : files) text += "image " + f.path + " " + std::to_string(f.rec_len) + "\n";
  return text;
}
inline std::vector<image_file> image_files(const std::string &text) {
  std::vector<image_file> files;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    EXPECT_TRUE(line.size() > 20 && line.compare(0, 6, "image ") == 0 && line[19] == ' ') << line;
    if (line.size() <= 20) continue;
    files.push_back({line.substr(6, 13), static_cast<u16>(std::stoul(line.substr(20)))});
  }
  return files;
}

// Blanks the text fields of an INITIAL image of 0LA's predefined record
// file (the image's record at rec), as the dictionary compile of an
// installed system leaves them: a new process starts with no database.
inline void blank_pdf_text(const image_file &f, u8 *rec) {
  if (f.path.compare(0, 3, "0LA") != 0) return;
  for (const velt::pdf::field &d : velt::pdf::kFields) {
    if (d.record == velt::pdf::kRecCount || d.type != velt::pdf::shape::A) continue;
    char name[8];
    ut_cpy_fill(name, velt::pdf::kRecords[d.record].name, sizeof name);
    if (std::memcmp(name, f.path.data() + 5, sizeof name) == 0 && d.off + d.width <= f.rec_len)
      std::memset(rec + d.off, ' ', d.width);
  }
}

// Puts an INITIAL and a NULL record image (zeros but for the first byte,
// 'I' or 'N') of every file into the record cache, held for good, as the
// INITIAL design files would give them; 0LA's predefined records have
// their text fields blank in the INITIAL image.
inline void seed_images(const std::vector<image_file> &files) {
  for (const image_file &f : files) {
    seeded().push_back(f);
    for (u8 kind : {kImgInitial, kImgNull}) {
      u8 *blk = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 18u + f.rec_len));
      std::memset(blk, 0, 18u + f.rec_len);
      std::memcpy(blk, f.path.data(), 13);
      blk[13] = kind;
      put_u16le(blk + 14, f.rec_len);
      put_u16le(blk + 16, 30000);
      if (f.rec_len != 0) blk[18] = kind == kImgInitial ? 'I' : 'N';
      if (kind == kImgInitial) blank_pdf_text(f, blk + 18);
      arb *pa = fm_proto_arb;
      pa->rec = blk;
      pa->rec_len = 18;
      pa->options = kAoFast;
      if (!fm_write(pa)) {
        ASSERT_EQ(pa->status, kFsDupKey);
      }
    }
  }
}
// The same for every file the module compiled.
inline void seed_images(em *m) { seed_images(image_files(m)); }

// Writes the INITIAL records of every file the module compiled (an
// initial and a null image of zeros) into its application's INITIAL
// design file, as a dictionary compile leaves them.
inline void write_initials(em *m) {
  std::vector<FDB> files;
  arb *cfi = m->sub[kEmCfi].get();
  cfi->key_num = 0;
  cfi->key_end = nullptr;
  cfi->options = kAoFirst;
  ASSERT_TRUE(fm_start(cfi));
  while (u8 *r = fm_rdnxt_fast(cfi, 0)) files.push_back(*reinterpret_cast<FDB *>(r));
  for (const FDB &f : files) {
    // 0LA's predefined files come from a dictionary compile, images and all.
    if (std::memcmp(f.path.app, "0LA", 3) == 0) continue;
    char ap[4] = {f.path.app[0], f.path.app[1], f.path.app[2], 0};
    char ver[3] = {f.path.ver[0], f.path.ver[1], 0};
    ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir(ap, ver, "INITIAL"));
    cat_file in(INIT_DINIT_FDB, ap, ver);
    if (!in.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) {
      ASSERT_TRUE(in.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << ap << " " << in.status();
    }
    for (u8 kind : {kImgInitial, kImgNull}) {
      u8 *r = fm_testing::buf(13u + f.rec_len);
      std::memset(r, 0, 13u + f.rec_len);
      std::memcpy(r, f.path.file, 8);
      r[8] = kind;
      if (!fm_testing::write_rec(in.file(), r, static_cast<u16>(13u + f.rec_len))) {
        ASSERT_EQ(in.file()->status, kFsDupKey);
      }
    }
  }
}

// The records of a subfile, each whole (its stored length), in key-0
// order.
inline std::vector<std::string> records(arb *a) {
  std::vector<std::string> out;
  if (a == nullptr) return out;
  const PFB *pfb = fm_cur_strm(a)->lfb->pfb.get();
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  while (u8 *r = fm_rdnxt_fast(a, 0))
    out.emplace_back(reinterpret_cast<const char *>(r), pfb->var_len ? a->rec_len : pfb->rec_len);
  return out;
}

}  // namespace pl_testing
