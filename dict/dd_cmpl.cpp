// The compile driver: one call compiles a file, the domains or the work
// fields of an application; a file is compiled only when it needs it, and
// its structure date is renewed only when its physical record changed.
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"

using namespace velt::dd;

namespace {

// Runs compiles from request to result. dd_compile creates the message files, runs dd_cmpl under
// MARK so that a fatal report comes back as a status, and gathers the messages. dd_cmpl picks
// domains, work fields or one file by the name. For a file, vfy_fi decides whether a compile is
// needed, cmpl_fi builds the new elements in melem_arb, comp_struct compares them with the stored
// ones, and upd_src_fi stores them last. Failures meet in the shared flag velt::dd::failed.
constexpr const char *kModule = "DD";

// Names are blank-filled to 8 characters, because the lookup compares 8 bytes and not a terminated
// string.
struct fixed_date {
  const char *file;
  u32 date;
};
// The structure dates of 0AD's disk files, fixed by name.
constexpr fixed_date kFixed[] = {
    {"BITMAP  ", 1}, {"INITIAL ", 1}, {"CHILD   ", 2}, {"CHR     ", 2}, {"ELEMENT ", 2}, {"FILE    ", 2},
    {"FRAME   ", 2}, {"ITEM    ", 2}, {"PARAM   ", 2}, {"PROCESS ", 2}, {"RECORD  ", 2}, {"ROW     ", 2},
    {"STMT    ", 2}, {"DICTNARY", 2}, {"XLAT    ", 2}, {"DOCUMENT", 3}, {"DOMAIN  ", 3}, {"FIELD   ", 3},
    {"IMAGE   ", 3}, {"SELECT  ", 3}, {"SORT    ", 3}, {"TOKEN   ", 3}, {"EXCEPT  ", 3},
};

// A stamp is a pair of u32 words inside the record, so writing through the result changes the
// record itself.
u32 *stamp(u8 *rec, u16 off) { return reinterpret_cast<u32 *>(rec + off); }

bool read_file(arb *a, u8 *f, const char *name, u16 options) {
  SET_BLANK(f, kFileRecLen);
  std::memcpy(f, name, 8);
  return rd(a, f, kFileRecLen, 0, static_cast<u16>(kAoEqual | options)) != 0;
}

// Whether the stored element of a group key's member has its new element
// at the same place.
bool member_kept(const DELEM &s) {
  // Looks for the new element by name and then by add stamp, so a renamed member still counts as
  // the same one if its offset and length are unchanged.
  dd_elem n;
  std::memset(&n, 0, sizeof n);
  std::memcpy(n.elem.elem_name, s.elem_name, 22);
  if (!rd(melem_arb, &n, kMelemLen, 0, kAoEqual)) {
    // The key of the first read and whatever it left behind are cleared before the stamp is set
    // for key 1.
    std::memset(&n, 0, sizeof n);
    std::memcpy(n.elem.add_stamp, s.add_stamp, 8);
    if (!rd(melem_arb, &n, kMelemLen, 1, kAoEqual)) return false;
  }
  return n.elem.elem_off == s.elem_off && n.elem.elem_len == s.elem_len;
}

bool blank_mask(const char *m) { return ut_buflen(m, kMaskLen) == 0; }

// The element-level comparison of one stored element with its new one.
bool elem_kept(const DELEM &s, const DELEM &n) {
  const bool s_dom = s.fld_class == kFcDomain;
  const bool n_dom = n.fld_class == kFcDomain;
  const bool s_key = s.key_type != 0xFF;
  const bool n_key = n.key_type != 0xFF;
  // Substrings, synonyms and group parts outside any key take no space of their own, so a
  // substring may move from 20 to 24 without a new structure date.
  if (!s_dom && !n_dom && !s_key && !n_key) return true;
  if (s.elem_off != n.elem_off || s.elem_len != n.elem_len) return false;
  if (s_dom && n_dom) {
    if (s.occurs != n.occurs || s.key_type != n.key_type) return false;
    // The key types are equal by now, so testing the new element is enough.
    if (n_key && (s.key_no != n.key_no || s.dup_opt != n.dup_opt)) return false;
    if (s.elem_type != n.elem_type) return false;
    if (std::memcmp(s.null_text, n.null_text, 33) != 0 || std::memcmp(s.elem_msk, n.elem_msk, kMaskLen) != 0)
      return false;
    if (n.elem_type == ET_ALP) {
      if (s.alignment != n.alignment || s.fill_char != n.fill_char) return false;
      // Works in one direction: switching the conversion off counts as a change, switching it on
      // does not.
      if (s.alp_cnv_flag == '1' && n.alp_cnv_flag == '0') return false;
      // The wrap flag matters just for an element without a mask.
      if (blank_mask(n.elem_msk) && s.wrap_flag != n.wrap_flag) return false;
    }
    return s.signed_flag == n.signed_flag && s.hi_digits == n.hi_digits && s.lo_digits == n.lo_digits;
  }
  // Here one side is a domain field and the other is not, or both are key parts of another class.
  // Outside a key, the same offset and length are enough.
  if (!s_key && !n_key) return true;
  return s.key_type == n.key_type && s.key_no == n.key_no && s.key_dir == n.key_dir && s.dup_opt == n.dup_opt;
}

bool elements_kept(arb *p, const u8 *fi) {
  DELEM s;
  SET_BLANK(&s, sizeof s);
  std::memcpy(s.fi_name, fi, 8);
  s.seq_no = 0;
  // Starts at sequence 0 of the file in key 2, ahead of its elements. With nothing to start on
  // there is nothing that could have changed.
  if (!at(p, &s, sizeof s, 2)) return true;
  while (next(p, &s, sizeof s)) {
    if (std::memcmp(s.fi_name, fi, 8) != 0) break;
    dd_elem n;
    std::memset(&n, 0, sizeof n);
    std::memcpy(n.elem.elem_name, s.elem_name, 22);
    // A stored element without a new one of its name was dropped or renamed, which counts as a
    // change.
    if (!rd(melem_arb, &n, kMelemLen, 0, kAoEqual)) return false;
    if (!elem_kept(s, n.elem)) return false;
  }
  return true;
}

// Covers what elem_kept lets pass: substrings and synonyms outside keys that lie within a group
// used as a key. If one of them moves, the key's bytes move too.
bool key_members_kept(arb *p, const u8 *fi, const u8 *stored) {
  for (u8 i = 0; i < stored[kFiKeyCnt] && i < 17; ++i) {
    DELEM s;
    SET_BLANK(&s, sizeof s);
    std::memcpy(s.fi_name, fi, 8);
    // The stored record has one 4-byte sequence number per key, so key 2 is read at kFiKeySeq + 8.
    s.seq_no = get_u32le(stored + kFiKeySeq + 4 * i);
    if (!rd(p, &s, sizeof s, 2, kAoEqual)) return false;
    if (s.fld_class != kFcGroup) continue;
    // The header's base_name is the name of the element that ends the group. It is copied because
    // next() overwrites s.
    char last[22];
    std::memcpy(last, s.base_name, 22);
    while (next(p, &s, sizeof s)) {
      if (std::memcmp(s.fi_name, fi, 8) != 0 || std::memcmp(s.elem_name, last, 22) == 0) break;
      // Domain members were compared by elements_kept, which comp_struct runs first.
      if (s.fld_class != kFcDomain && !member_kept(s)) return false;
    }
  }
  return true;
}

}  // namespace

// Gives 0 for a name outside the table, and vfy_fi then leaves the structure date alone.
u32 velt::dd_fixed_struct_date(const char *file) {
  for (const fixed_date &f : kFixed)
    if (std::memcmp(f.file, file, 8) == 0) return f.date;
  return 0;
}

bool comp_struct(dd_blk *b, const u8 *fi) {
  u8 s[kFileRecLen];
  // A file not stored yet has no structure to keep, so the answer is false and vfy_fi stamps a new
  // date.
  if (!read_file(b->fi, s, reinterpret_cast<const char *>(fi), 0)) {
    if (b->fi->status != kFsNotFound) checkstat(b->fi->status, "Bad FILE read", kModule, __LINE__);
    return false;
  }
  // A change of organization from 1 to 2 is accepted as the same structure; any other change is
  // not.
  if (fi[kFiOrg] != s[kFiOrg] && !(fi[kFiOrg] == 2 && s[kFiOrg] == 1)) return false;
  if (std::memcmp(fi + kFiVarLen, s + kFiVarLen, 4) != 0) return false;
  if (std::memcmp(fi + kFiRecLen, s + kFiRecLen, 2) != 0 || fi[kFiKeyCnt] != s[kFiKeyCnt]) return false;
  for (u8 i = 0; i < fi[kFiKeyCnt] && i < 17; ++i)
    if (fi[kFiKeySegs + i] != s[kFiKeySegs + i] ||
        get_u16le(fi + kFiKeyLen + 2 * i) != get_u16le(s + kFiKeyLen + 2 * i))
      return false;
  arb *p = attach(b->elem, "Bad delem attach");
  if (p == nullptr) return false;
  // Both walks move the position in ELEMENT, so they run on an attached arb of their own, which is
  // given back whatever the result.
  const bool kept = elements_kept(p, fi) && key_members_kept(p, fi, s);
  fm_detach(p);
  return kept;
}

// Compiles the file named in the block unless its stored elements carry the compile date of its
// FILE record. A file without a RECORD row cannot be compiled and gets message 100250.
void vfy_fi(dd_blk *b) {
  u8 rec[kRecordLen];
  SET_BLANK(rec, kRecordLen);
  std::memcpy(rec, b->name, 8);
  if (!rd(b->rec, rec, kRecordLen, 0, kAoEqual)) {
    if (b->rec->status != kFsNotFound) checkstat(b->rec->status, "Bad record read ", kModule, __LINE__);
    dd_err(b, 100250, kDdFile, b->name);
    failed = true;
    return;
  }
  u8 f[kFileRecLen];
  if (read_file(b->fi, f, b->name, 0)) {
    if (!stamp_unset(stamp(f, kFiCmplDate))) {
      DELEM e;
      SET_BLANK(&e, sizeof e);
      std::memcpy(e.fi_name, b->name, 8);
      e.seq_no = 0;
      bool have = false;
      if (at(b->elem, &e, sizeof e, 2) && next(b->elem, &e, sizeof e))
        have = std::memcmp(e.fi_name, b->name, 8) == 0;
      else if (b->elem->status != kFsEof && b->elem->status != kFsNotFound)
        checkstat(b->elem->status, "bad file read", kModule, __LINE__);
      // Equal stamps mean that elements and FILE record come from the same compile, so nothing is
      // done. Setting DD_SUMMARY_FILE in the environment, to whatever value, forces the compile.
      if (have && std::getenv("DD_SUMMARY_FILE") == nullptr && std::memcmp(e.cmpl_stamp, f + kFiCmplDate, 8) == 0)
        return;
    }
  } else if (b->fi->status != kFsNotFound) {
    checkstat(b->fi->status, "Cannot read FILE", kModule, __LINE__);
    failed = true;
    return;
  } else {
    // A first compile starts from a zeroed record with the structure date cleared, which leads to
    // a new date below.
    std::memset(f, 0, sizeof f);
    stamp_clear(stamp(f, kFiStructDate));
  }
  // The RECORD row replaces the front of the FILE record; what lies beyond kRecordLen stays as
  // read or zeroed.
  std::memcpy(f, rec, kRecordLen);
  const bool ok = cmpl_fi(b, f);
  if (ok) {
    if (std::memcmp(b->app, "0AD", 3) == 0 && f[kFiClass] == kClassDisk) {
      if (const u32 d = velt::dd_fixed_struct_date(reinterpret_cast<const char *>(f)); d != 0) {
        // Disk files of 0AD get a fixed date in place of the clock: ELEMENT becomes the words 0
        // and 2.
        put_u32le(f + kFiStructDate, 0);
        put_u32le(f + kFiStructDate + 4, d);
      }
    } else {
      const u32 *sd = stamp(f, kFiStructDate);
      const bool zero = sd[0] == 0 && sd[1] == 0;
      // Must run before upd_src_fi, because it compares with the elements still stored. If the
      // structure is the same and a date is set, that date stays.
      if (!comp_struct(b, f) || stamp_unset(sd) || zero) stamp_now(stamp(f, kFiStructDate));
    }
    if (!upd_src_fi(b, f, melem_arb)) failed = true;
  } else {
    failed = true;
  }
  // dd_end does not empty the group file, so it is done here for the next file.
  fm_del_all(group_arb);
}

u8 dd_cmpl(const void *caller, const char *name_key, arb *msg1, arb *msg2) {
  dd_blk b;
  if (velt::dd_begin(&b, caller, name_key, msg1, msg2)) {
    // An asterisk asks for the work fields and a blank name for the domains; any other name is a
    // file.
    if (std::memcmp(b.name, "*       ", 8) == 0)
      vfy_wrk_fld(&b);
    else if (ut_buflen(b.name, 8) == 0)
      vfy_dom(&b);
    else
      vfy_fi(&b);
  } else {
    failed = true;
  }
  velt::dd_end(&b);
  // Returns 1 whatever happened; the outcome is in the failed flag and the messages.
  return 1;
}

namespace velt {

namespace {

// Bundles the arguments, since MARK hands its function a single pointer.
struct compile_call {
  char key[kDdKeyLen];
  arb *m1;
  arb *m2;
};

void run(compile_call *c) { dd_cmpl(nullptr, c->key, c->m1, c->m2); }
void no_cleanup(u32) {}

}  // namespace

dd_outcome dd_compile(const char *app, const char *ver, const char *name) {
  dd_outcome out;
  compile_call c{};
  // Builds the 13-byte key: TST, 00 and TESTFILE give TST00TESTFILE. It has no terminator, so a
  // and v below are terminated copies for the path set-up.
  ut_cpy_fill(c.key, app, 3);
  ut_cpy_fill(c.key + 3, ver, 2);
  ut_cpy_fill(c.key + 5, name, 8);
  const char a[4] = {c.key[0], c.key[1], c.key[2], 0};
  const char v[3] = {c.key[3], c.key[4], 0};
  dd_fdb d1{}, d2{};
  INIT_MSG1_FDB(&d1.fdb, d1.kdb, d1.sdb, a, v);
  INIT_MSG2_FDB(&d2.fdb, d2.kdb, d2.sdb, a, v);
  if (!FM_CREATE(&d1.fdb, com->level, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F) ||
      !FM_CREATE(&d2.fdb, com->level, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) {
    // If the second create failed, the first file is already open and must be closed and deleted
    // here.
    if (d1.fdb.fi_arb) FM_CLOSE(d1.fdb.fi_arb.get(), kAoCloseDel);
    out.fatal = true;
    return out;
  }
  c.m1 = d1.fdb.fi_arb.get();
  c.m2 = d2.fdb.fi_arb.get();
  // The flag is shared between calls, so one left set by an earlier compile would spoil this
  // result.
  dd::failed = false;
  const u32 end = MARK(kMarkNested, run, &c, no_cleanup);
  // A fatal report that cancels ends the run early, and MARK returns something other than
  // kEndNormal.
  out.fatal = end != kEndNormal;
  out.written = !out.fatal && !dd::failed;
  dd_msg1 m1{};
  std::memcpy(m1.app, c.key, kDdKeyLen);
  // The row may be missing if the call ended before dd_begin put it; the count then keeps its
  // default.
  if (dd::rd(c.m1, &m1, sizeof m1, 0, kAoEqual)) out.count = m1.count;
  dd_msg2 m2;
  // Key 0 ends in the sequence number, so the messages are collected in the order they were
  // reported, even after a fatal end.
  if (dd::first(c.m2, 0))
    while (dd::next(c.m2, &m2, sizeof m2)) out.msgs.push_back(m2);
  // Deleting both files lets the next compile of the same name put its MESSAGE1 row again.
  FM_CLOSE(c.m1, kAoCloseDel);
  FM_CLOSE(c.m2, kAoCloseDel);
  return out;
}

}  // namespace velt
