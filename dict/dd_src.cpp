// Writing a compiled file into the design files (its ELEMENT, INITIAL, FILE
// and RECORD records) and appending it to the SUMMARY text that the
// bootstrap reads.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"

using namespace velt::dd;

namespace {

constexpr const char *kModule = "DD2";
constexpr u16 kChunk = 1000;
// The key of an INITIAL record: 8 bytes of file name, 1 of image kind, 4 of chunk number.
constexpr u16 kInitHead = 13;
constexpr u16 kInitLen = kInitHead + kChunk;

// The descriptor together with the key and segment tables that its INIT function is given, kept in
// one object so that they live equally long.
struct design_fdb {
  FDB fdb;
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
};

u32 *stamp(u8 *rec, u16 off) { return reinterpret_cast<u32 *>(rec + off); }

// Opens the INITIAL file of the block's application and version, creating it when it does not
// exist yet. Any other failure is reported and gives null.
arb *open_initial(dd_blk *b) {
  const char a[4] = {b->app[0], b->app[1], b->app[2], 0};
  const char v[3] = {b->ver[0], b->ver[1], 0};
  design_fdb d{};
  INIT_DINIT_FDB(&d.fdb, d.kdb, d.sdb, a, v);
  arb *r = open_dsgn_fi(&d.fdb, b->app);
  if (r == nullptr && d.fdb.status == kFsNoFile) {
    design_fdb c{};
    INIT_DINIT_FDB(&c.fdb, c.kdb, c.sdb, a, v);
    if (!FM_CREATE(&c.fdb, com->level, 0, 0, 0x0F, 0x0F))
      checkstat(c.fdb.status, "init file create", kModule, __LINE__);
    // The descriptor still holds the failed open, so it is cleared and set up again before the
    // second try.
    d = design_fdb{};
    INIT_DINIT_FDB(&d.fdb, d.kdb, d.sdb, a, v);
    r = open_dsgn_fi(&d.fdb, b->app);
  }
  if (r == nullptr) checkstat(d.fdb.status, "Cannot open INITIAL File ", kModule, __LINE__);
  return r;
}

// Reads the FILE record of a name into f; on failure the caller looks at the file's status to tell
// a missing record from an error.
bool read_file(arb *a, u8 *f, const u8 *name, u16 options) {
  SET_BLANK(f, kFileRecLen);
  std::memcpy(f, name, 8);
  return rd(a, f, kFileRecLen, 0, static_cast<u16>(kAoEqual | options)) != 0;
}

// Cuts both images into chunks of up to 1000 bytes, numbered from 1. A record of 2500 bytes gives
// chunks of 1000, 1000 and 500, hence records of 1013, 1013 and 513 bytes for each image.
bool write_chunks(arb *in, const u8 *fi, const u8 *init, const u8 *null) {
  const u32 len = get_u16le(fi + kFiRecLen);
  // An empty record still gets one chunk of each kind, made of the key alone, so that read_image
  // finds something to read.
  const u32 chunks = len == 0 ? 1 : (len + kChunk - 1) / kChunk;
  u8 r[kInitLen];
  for (u32 i = 1; i <= chunks; ++i) {
    const u32 from = kChunk * (i - 1);
    const u32 n = len - from < kChunk ? len - from : kChunk;
    // The two kinds alternate within a chunk number: initial 1, null 1, initial 2, null 2.
    for (u8 kind = kImgInitial; kind <= kImgNull; ++kind) {
      std::memcpy(r, fi, 8);
      r[8] = kind;
      put_u32le(r + 9, i);
      if (n != 0) std::memcpy(r + kInitHead, (kind == kImgInitial ? init : null) + from, n);
      if (!put(in, r, static_cast<u16>(kInitHead + n))) {
        checkstat(in->status, "bad INIT file write", kModule, __LINE__);
        return false;
      }
    }
  }
  return true;
}

// ---- The SUMMARY text ----

// The image of a kind from the INITIAL records just written; false when a
// chunk is missing.
bool read_image(arb *in, const u8 *fi, u8 kind, std::vector<u8> *img) {
  // The length comes from the FILE record, not from the chunks found, and must be the one
  // write_chunks used. On a false return the image may be partly filled.
  const u32 len = get_u16le(fi + kFiRecLen);
  img->assign(len, 0);
  const u32 chunks = len == 0 ? 1 : (len + kChunk - 1) / kChunk;
  u8 r[kInitLen];
  for (u32 i = 1; i <= chunks; ++i) {
    std::memset(r, 0, sizeof r);
    std::memcpy(r, fi, 8);
    r[8] = kind;
    put_u32le(r + 9, i);
    if (!rd(in, r, kInitLen, 0, kAoEqual)) return false;
    const u32 from = kChunk * (i - 1);
    const u32 n = len - from < kChunk ? len - from : kChunk;
    if (n != 0) std::memcpy(img->data() + from, r + kInitHead, n);
  }
  return true;
}

void hex_lines(std::FILE *out, const std::vector<u8> &img) {
  for (size_t i = 0; i < img.size(); ++i) {
    std::fprintf(out, "%02X", img[i]);
    // Forty bytes make a line of 80 digits. The second test ends a shorter last line, and an image
    // of exactly 80 bytes gets two lines with no blank one after them.
    if (i % 40 == 39 || i + 1 == img.size()) std::fputc('\n', out);
  }
}

bool is_field(const DELEM &e) { return e.fld_class < kFcGroup || e.fld_class > kFcSynonym; }
// A character the bootstrap reads as a number.
char digit_of(u8 c) { return c == '1' ? '1' : '0'; }

void segment_lines(std::FILE *out, const DELEM &m, u8 order, bool single) {
  const DELEM *p = &m;
  // The first call has no room to fill and only yields the count; the second fills a vector of
  // that size.
  const u16 n = velt::dd_key_segs(&p, 1, order, nullptr, 0);
  std::vector<SDB> segs(n);
  velt::dd_key_segs(&p, 1, order, segs.data(), n);
  // A single-field key's second word of an 8-byte binary takes the key's
  // direction.
  if (single && n == 2 && segs[1].type == kStBinary) segs[1].order = static_cast<u8>(m.key_dir);
  for (const SDB &s : segs)
    std::fprintf(out, "SEGMENT:  %22.22s %c %d %d %d %d\n", m.elem_name, s.order, s.fld_num, s.offset, s.length,
                 s.type);
}

bool key_type_ok(const DELEM &m) {
  if (m.fld_class == kFcGroup || m.fld_class == kFcGroupEnd) return true;
  if (m.elem_type == ET_ALP_ITEM || m.elem_type == ET_NONE) {
    velt::sys_err(kModule, __LINE__, "bld_sum_fi() inv key segment");
    return false;
  }
  return true;
}

// Writes the KEY line of key i and the SEGMENT lines below it. The FILE record holds the sequence
// number of the element that starts the key, which is then read by file and sequence.
void key_lines(std::FILE *out, arb *p, const u8 *fi, u8 i) {
  DELEM e;
  SET_BLANK(&e, sizeof e);
  std::memcpy(e.fi_name, fi, 8);
  e.seq_no = get_u32le(fi + kFiKeySeq + 4 * i);
  if (!rd(p, &e, sizeof e, 2, kAoEqual)) {
    checkstat(p->status, "bad read - delem file", kModule, __LINE__);
    return;
  }
  // The flags are a sum: 1 for dup_opt '1' or 17 for a blank one, 4 for key 0, 2 for key_type 2.
  // Key 0 with a blank dup_opt and another key type gives 21.
  int flags = e.dup_opt == '1' ? 1 : e.dup_opt == ' ' ? 17 : 0;
  if (e.key_no == 0) flags += 4;
  if (e.key_type == 2) flags += 2;
  std::fprintf(out, "KEY:  %22.22s %c %d %d %d\n", e.elem_name, e.key_dir, e.key_no, flags, fi[kFiKeySegs + i]);
  if (e.fld_class == kFcGroupEnd) return;
  if (e.fld_class != kFcGroup) {
    if (key_type_ok(e)) segment_lines(out, e, kAscending, true);
    return;
  }
  char last[22];
  // Saved now because next() reads the members into the same e and overwrites base_name.
  std::memcpy(last, e.base_name, 22);
  for (;;) {
    if (!next(p, &e, sizeof e)) return;
    if (std::memcmp(e.fi_name, fi, 8) != 0) {
      velt::sys_err(kModule, __LINE__, "bld_sum_fi() group thru not found");
      return;
    }
    // Group markers give no segment of their own but still reach the name test below, so a group
    // may end on one.
    if (e.fld_class != kFcGroup && e.fld_class != kFcGroupEnd && key_type_ok(e))
      segment_lines(out, e, static_cast<u8>(e.key_dir), false);
    if (std::memcmp(e.elem_name, last, 22) == 0) return;
  }
}

// The file's elements in sequence order, each given to fn.
template <class F>
void each_elem(arb *p, const u8 *fi, F fn) {
  DELEM e;
  SET_BLANK(&e, sizeof e);
  std::memcpy(e.fi_name, fi, 8);
  e.seq_no = 0;
  // Positions at sequence 0 of the file, so that the first next() gives its lowest element. No
  // such position is not an error; fn is just never called.
  if (!at(p, &e, sizeof e, 2)) {
    if (p->status != kFsEof && p->status != kFsNotFound)
      checkstat(p->status, "bad read - delem file", kModule, __LINE__);
    return;
  }
  while (next(p, &e, sizeof e)) {
    if (std::memcmp(e.fi_name, fi, 8) != 0) return;
    fn(e);
  }
  if (p->status != kFsEof) checkstat(p->status, "bad read - delem file", kModule, __LINE__);
}

}  // namespace

// Replaces everything stored about the file in a fixed order: stamp cleared, ELEMENT, INITIAL,
// FILE, RECORD. The FILE record with its real stamp goes in after the elements and images, so a
// stamp is not there before what it vouches for.
bool upd_src_fi(dd_blk *b, u8 *fi, arb *melem) {
  b->init = open_initial(b);
  if (b->init == nullptr) {
    dd_err(b, 100150, kDdFile, reinterpret_cast<const char *>(fi));
    return false;
  }
  // The stored FILE record first says "not compiled": whatever stops this
  // write half-way, the next compile of the file runs in full.
  u8 old[kFileRecLen];
  // A missing record is the normal case of a first compile. It is then added with put() further
  // down, and until that point the file has no FILE record at all.
  const bool existed = read_file(b->fi, old, fi, kAoHold);
  if (existed) {
    stamp_clear(stamp(old, kFiCmplDate));
    if (!reput(b->fi, old, kFileRecLen)) {
      checkstat(b->fi->status, "Bad FILE Write", kModule, __LINE__);
      return false;
    }
  } else if (b->fi->status != kFsNotFound) {
    checkstat(b->fi->status, "Bad FILE Del ", kModule, __LINE__);
    return false;
  }
  DELEM proto;
  SET_BLANK(&proto, sizeof proto);
  std::memcpy(proto.fi_name, fi, 8);
  proto.seq_no = 0;
  // All old elements go first, matched on the 8-byte file name. Fields dropped from the design
  // thus disappear, and the new elements do not meet their own earlier keys.
  if (!del_prefix(b->elem, 2, reinterpret_cast<const u8 *>(&proto), sizeof proto, offsetof(DELEM, fi_name), 8,
                  "bad del_all"))
    return false;
  if (!first(melem, 0)) {
    checkstat(melem->status, "Bad melem start ", kModule, __LINE__);
    return false;
  }
  dd_elem m;
  while (next(melem, &m, kMelemLen)) {
    // Every element takes the element number and the compile stamp of the FILE record;
    // comp_struct_fi later compares the stamps to see whether both come from the same compile.
    m.elem.elem_no = get_u32le(fi + kFiElemNo1);
    std::memcpy(m.elem.cmpl_stamp, fi + kFiCmplDate, 8);
    if (!put(b->elem, &m.elem, sizeof(DELEM))) {
      checkstat(b->elem->status, "bad element write", kModule, __LINE__);
      return false;
    }
  }
  u8 ip[kInitLen] = {};
  std::memcpy(ip, fi, 8);
  if (!del_prefix(b->init, 0, ip, kInitLen, 0, 8, "Bad init del_all")) return false;
  if (!write_chunks(b->init, fi, b->init_img, b->null_img)) return false;
  if (existed) {
    u8 cur[kFileRecLen];
    // The record is read again with hold only to be replaced: cur is thrown away and fi is what
    // gets written.
    if (!read_file(b->fi, cur, fi, kAoHold) || !reput(b->fi, fi, kFileRecLen)) {
      checkstat(b->fi->status, "Bad FILE Write", kModule, __LINE__);
      return false;
    }
  } else if (!put(b->fi, fi, kFileRecLen)) {
    checkstat(b->fi->status, "Bad FILE Write", kModule, __LINE__);
    return false;
  }
  u8 rec[kRecordLen];
  SET_BLANK(rec, kRecordLen);
  std::memcpy(rec, fi, 8);
  if (!rd(b->rec, rec, kRecordLen, 0, kAoEqual | kAoHold)) {
    checkstat(b->rec->status, "Bad record read ", kModule, __LINE__);
    return false;
  }
  // The first 140 bytes are taken from the FILE record and the rest of the RECORD record stays as
  // it was read.
  std::memcpy(rec, fi, 140);
  if (!reput(b->rec, rec, kRecordLen)) {
    checkstat(b->rec->status, "Bad rewrite ", kModule, __LINE__);
    return false;
  }
  bld_sum_fi(b, fi);
  return true;
}

// Does nothing unless DD_SUMMARY_FILE is set. It returns no result, so trouble here does not
// change the outcome of upd_src_fi.
void bld_sum_fi(dd_blk *b, const u8 *fi) {
  if (std::getenv("DD_SUMMARY_FILE") == nullptr) return;
  FDB fdb{};
  const char a[4] = {b->app[0], b->app[1], b->app[2], 0};
  const char v[3] = {b->ver[0], b->ver[1], 0};
  INIT_SRC_PATH(&fdb, a, v, "SUMMARY", kPathData);
  const len_str *p = ss_bld_path(&fdb.path, nullptr, &com->inst_paths[1], nullptr, nullptr);
  if (p == nullptr || p->len == 0) return;
  const std::string path(p->str.get());
  std::FILE *out = std::fopen(path.c_str(), "a+");
  if (out == nullptr) return;
  std::rewind(out);
  int head = 0;
  // A new or empty file has no leading number yet and gets the line "1" before the first FILE
  // line.
  if (std::fscanf(out, "%d", &head) != 1) std::fputs("1\n", out);
  // C requires a repositioning between reading and writing on one stream; without it the output
  // after the scan would be undefined.
  std::fseek(out, 0, SEEK_END);

  arb *el = attach(b->elem, "bad read - delem file");
  if (el == nullptr) {
    std::fclose(out);
    return;
  }
  int fields = 0;
  // The FILE line states the number of fields ahead of the field lines, so the elements are walked
  // once to count and again to print, with the same is_field test.
  each_elem(el, fi, [&](const DELEM &e) { fields += is_field(e) ? 1 : 0; });
  std::fprintf(out, "FILE:  %8.8s %d %d %c %d %c %d %d\n", reinterpret_cast<const char *>(fi), fi[kFiClass], fi[kFiOrg],
               digit_of(fi[kFiOption]), get_u16le(fi + kFiRecLen), digit_of(fi[kFiVarLen]), fi[kFiKeyCnt], fields);
  for (u8 i = 0; i < fi[kFiKeyCnt] && i < 17; ++i) key_lines(out, el, fi, i);
  each_elem(el, fi, [&](const DELEM &e) {
    if (is_field(e))
      std::fprintf(out, "%22.22s %d %d %d %d\n", e.elem_name, e.occurs, e.elem_type, e.elem_off, e.elem_len);
  });
  fm_detach(el);
  std::vector<u8> img;
  // The images are read back from the records, so the text shows what was stored and not what is
  // in memory.
  if (read_image(b->init, fi, kImgInitial, &img))
    hex_lines(out, img);
  else
    velt::sys_err(kModule, __LINE__, "bld_sum_fi() - missing INITIAL record");
  if (read_image(b->init, fi, kImgNull, &img))
    hex_lines(out, img);
  else
    velt::sys_err(kModule, __LINE__, "bld_sum_fi() - missing NULL record");
  std::fclose(out);
}
