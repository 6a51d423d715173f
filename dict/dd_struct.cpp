// The structure check of a data file against its dictionary, and the old
// and new dictionaries of a restructure as memory files.
#include "dict/dd_struct.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"
#include "fms/fm.h"
#include "fms/la.h"

using namespace velt::dd;
using namespace velt::rs;

namespace {

constexpr const char *kModule = "DDSTRUCT";
constexpr u16 kElemLen = sizeof(DELEM);
constexpr u16 kInitLen = kInitKey + kInitChunk;
constexpr u16 kTokenLen = 60;
constexpr u8 kNullImage = 2;
constexpr u8 kInitImage = 1;

// ELEMENT keys: 0 the name, 2 the file and its sequence, 4 the field
// identity.
constexpr u8 kByName = 0;
constexpr u8 kBySeq = 2;
constexpr u8 kByIdent = 4;

// Holds the descriptor and the key and segment tables handed to the same INIT function, so that
// none of them outlives the others.
struct design_fdb {
  FDB fdb;
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
};

using init_fn = void (*)(FDB *, KDB *, SDB *, const char *, const char *);

// A memory copy of a design file of application app, version "00", at the
// process scope level; null after the fatal report.
arb *mem_copy(init_fn init, const char *app, const char *text) {
  design_fdb d{};
  init(&d.fdb, d.kdb, d.sdb, app, "00");
  // The INIT function describes the design file as it normally is; the class is changed afterwards
  // so that the copy keeps the same keys and segments but lives in memory.
  d.fdb.fi_class = kClassMemory;
  if (!FM_CREATE(&d.fdb, com->proc_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) {
    checkstat(d.fdb.status, text, kModule, __LINE__);
    return nullptr;
  }
  return d.fdb.fi_arb.get();
}

bool add(arb *a, const void *rec, u16 len, const char *text) {
  if (put(a, rec, len)) return true;
  checkstat(a->status, text, kModule, __LINE__);
  return false;
}

// Looks a FILE record up by its 8-byte name. With kAoHold among the options the caller has to
// release the record again, as comp_struct_fi does.
bool get_file(arb *a, const char *name, u8 *fi, u16 options) {
  SET_BLANK(fi, kFileRecLen);
  std::memcpy(fi, name, 8);
  return rd(a, fi, kFileRecLen, 0, static_cast<u16>(kAoEqual | options)) != 0;
}

// The element of a name, else of the field identity of n (*by_ident set).
bool find_old(arb *old, const DELEM &n, DELEM *o, bool *by_ident) {
  *by_ident = false;
  // The whole of n is copied, not only its name, so that the key fields of either search are in
  // place.
  std::memcpy(o, &n, sizeof *o);
  if (rd(old, o, kElemLen, kByName, kAoEqual)) return true;
  // The record is set up again because the second search must start from n, whatever the failed
  // read left in *o. A hit here means that the field kept its identity under another name.
  std::memcpy(o, &n, sizeof *o);
  if (!rd(old, o, kElemLen, kByIdent, kAoEqual)) return false;
  *by_ident = true;
  return true;
}

// Walks the records of a path whose first len key bytes equal those of
// proto (key number key), calling each(rec, length) until it answers false.
template <class F>
void each_with_prefix(arb *a, u8 key, const u8 *proto, u16 room, u16 off, u16 len, F each) {
  // One buffer serves both ELEMENT and INITIAL walks, so it has the size of the longer record;
  // room says how much of it the walk uses.
  u8 rec[kInitLen > kElemLen ? kInitLen : kElemLen];
  std::memcpy(rec, proto, room);
  if (!at(a, rec, room, key)) return;
  while (next(a, rec, room)) {
    // The records come in key order, so the first one with another prefix ends the walk.
    if (std::memcmp(rec + off, proto + off, len) != 0) return;
    // The length passed on is that of the record just read, which for the last chunk of an image
    // can be below room.
    if (!each(rec, a->rec_len)) return;
  }
}

DELEM elem_key(const char *file) {
  DELEM e;
  SET_BLANK(&e, sizeof e);
  std::memcpy(e.fi_name, file, 8);
  // Sequence 0 is the starting point for a walk over the file's elements with at() and next().
  e.seq_no = 0;
  return e;
}

// A pending verdict only grows: a change that makes the records be
// rewritten is never taken back by a later harmless one.
void note(u32 *pending, u32 verdict) {
  if (*pending != kRewrite) *pending = verdict;
}

// Steps on the FILE records; 0 when nothing differs that matters.
u32 cmp_file(const u8 *n, const u8 *o) {
  // Going from relative to sequential is the one change of organisation that is let through; the
  // opposite direction needs a rewrite.
  if (n[kFiOrg] != o[kFiOrg] && !(o[kFiOrg] == kOrgRelative && n[kFiOrg] == kOrgSequential)) return kRewrite;
  if (n[kFiVarLen] != o[kFiVarLen] || get_u16le(n + kFiRecLen) != get_u16le(o + kFiRecLen)) return kRewrite;
  if (std::memcmp(n + 19, o + 19, 3) != 0 || n[kFiKeyCnt] != o[kFiKeyCnt]) return kRewrite;
  // All 17 slots are compared, not just those in use, so the unused ones must be filled alike in
  // both records.
  for (u32 k = 0; k < 17; ++k)
    if (n[kFiKeySegs + k] != o[kFiKeySegs + k] || get_u16le(n + kFiKeyLen + 2 * k) != get_u16le(o + kFiKeyLen + 2 * k))
      return kRewrite;
  return 0;
}

// The length without trailing blanks; an all-blank mask gives 0, which cmp_elem takes as no mask.
u32 trimmed_len(const char *p, u32 n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

// Steps 4 to 8 on one pair of elements: 200630 or 0.
u32 cmp_elem(const DELEM &n, const DELEM &o, u32 *pending) {
  // Position, length and key data count for every pair that gets here, whatever its class.
  if (n.elem_off != o.elem_off || n.elem_len != o.elem_len) return kRewrite;
  if (n.key_type != o.key_type || n.key_no != o.key_no || n.dup_opt != o.dup_opt) return kRewrite;
  // The attributes below are compared only when both sides are domain fields; any other pair is
  // done once its position and key data agree.
  if (n.fld_class != kFcDomain || o.fld_class != kFcDomain) return 0;
  if (n.occurs != o.occurs || n.elem_type != o.elem_type || std::memcmp(n.elem_msk, o.elem_msk, kMaskLen) != 0)
    return kRewrite;
  if (n.elem_type == ET_ALP) {
    // The masks are known to be equal by now, so the length of one stands for both. Alignment and
    // fill character count only with a mask, the wrap flag only without one.
    const u32 l = trimmed_len(n.elem_msk, kMaskLen);
    if (l != 0 && n.alignment != o.alignment) return kRewrite;
    if (n.alp_cnv_flag != o.alp_cnv_flag) {
      note(pending, kNoEffect);
      // Switching the conversion on forces a rewrite. Switching it off is merely noted as a change
      // without effect on the stored records.
      if (n.alp_cnv_flag == '1') return kRewrite;
    }
    if (n.fill_char != o.fill_char && l != 0) return kRewrite;
    if (l == 0 && n.wrap_flag != o.wrap_flag) return kRewrite;
  }
  if (n.signed_flag != o.signed_flag || n.lo_digits != o.lo_digits || n.hi_digits != o.hi_digits) return kRewrite;
  return 0;
}

// Step 8: the null images, record by record.
u32 cmp_null(restruct_ctx *c, const char *file) {
  u8 proto[kInitLen];
  SET_BLANK(proto, sizeof proto);
  std::memcpy(proto, file, 8);
  proto[8] = kNullImage;
  // Chunk numbers start at 1, so number 0 places both cursors just before the first null chunk.
  put_u32le(proto + 9, 0);
  arb *cur = attach(c->slot[kCurInit], "Bad attach");
  if (cur == nullptr) return kRewrite;
  arb *old = attach(c->slot[kOldInit], "Bad init attach ");
  if (old == nullptr) {
    fm_detach(cur);
    return kRewrite;
  }
  u8 orec[kInitLen];
  std::memcpy(orec, proto, sizeof orec);
  bool old_at = at(old, orec, kInitLen, 0) != 0;
  u32 verdict = 0;
  // The walk moves through the current chunks while the old cursor takes one step for each. The
  // prefix of 9 bytes is name and kind, which keeps the initial image out. comp_struct_fi calls
  // this after cmp_file has found equal record lengths.
  each_with_prefix(cur, 0, proto, kInitLen, 0, 9, [&](const u8 *rec, u16 len) {
    // A missing old chunk, another length or different bytes all end the walk with a rewrite. The
    // length test in the memcmp keeps a record that is key alone from giving a negative count.
    if (!old_at || !next(old, orec, kInitLen) || std::memcmp(orec, proto, 9) != 0 || old->rec_len != len ||
        std::memcmp(rec + kInitKey, orec + kInitKey, len > kInitKey ? len - kInitKey : 0) != 0) {
      verdict = kRewrite;
      return false;
    }
    return true;
  });
  if (!fm_detach(cur)) checkstat(cur->status, "Bad init detach ", kModule, __LINE__);
  if (!fm_detach(old)) checkstat(old->status, "Bad init detach ", kModule, __LINE__);
  return verdict;
}

// Step 9: every current element against its old counterpart.
u32 cmp_elems(restruct_ctx *c, const char *file, u32 *pending) {
  // The walk has a cursor of its own, so the reads and moves others make on the slot do not shift
  // it.
  arb *cur = attach(c->slot[kCurElem], "Bad elem attach");
  if (cur == nullptr) return kRewrite;
  const DELEM proto = elem_key(file);
  u32 verdict = 0;
  each_with_prefix(
      cur, kBySeq, reinterpret_cast<const u8 *>(&proto), kElemLen, offsetof(DELEM, fi_name), 8,
      [&](const u8 *rec, u16) {
        DELEM n, o;
        std::memcpy(&n, rec, sizeof n);
        bool by_ident = false;
        if (!find_old(c->slot[kOldElem], n, &o, &by_ident)) {
          // A domain field without an old counterpart means data that the stored records lack.
          // Other new elements hold none of their own and are just noted.
          if (n.fld_class == kFcDomain) {
            verdict = kRewrite;
            return false;
          }
          note(pending, kNoEffect);
          return true;
        }
        // A field found by identity was renamed: worth recording, but the stored bytes stay as
        // they are.
        if (by_ident) note(pending, kNoEffect);
        // Outside keys, elements that are not domain fields on either side may move or change
        // length freely; key_type 0xFF marks an element with no key.
        if (n.fld_class != kFcDomain && o.fld_class != kFcDomain && n.key_type == 0xFF && o.key_type == 0xFF)
          return true;
        // A change of class is put into the pending verdict, which note() then never lowers, while
        // the comparison of this pair goes on.
        if (n.fld_class != o.fld_class) *pending = kRewrite;
        verdict = cmp_elem(n, o, pending);
        return verdict == 0;
      });
  fm_detach(cur);
  return verdict;
}

// Step 10: the members of every key group that are not domain fields.
u32 cmp_key_groups(restruct_ctx *c, const u8 *fi, u32 *pending) {
  // Uses the slot itself rather than an attached copy, so the position of the current ELEMENT file
  // is moved by this step.
  arb *cur = c->slot[kCurElem];
  const u8 keys = fi[kFiKeyCnt] <= 17 ? fi[kFiKeyCnt] : 17;
  for (u32 k = 0; k < keys; ++k) {
    DELEM g = elem_key(reinterpret_cast<const char *>(fi));
    g.seq_no = get_u32le(fi + kFiKeySeq + 4 * k);
    // A key that starts with anything but a group has no members to walk.
    if (!rd(cur, &g, kElemLen, kBySeq, kAoEqual) || g.fld_class != kFcGroup) continue;
    DELEM m;
    // The group element stays in g because its base_name, the last member, is needed through the
    // whole loop, while m is overwritten by each read.
    std::memcpy(&m, &g, sizeof m);
    while (next(cur, &m, kElemLen)) {
      if (std::memcmp(m.fi_name, fi, 8) != 0) break;
      // Domain fields were compared in cmp_elems, which passes over the other classes when they
      // have no key of their own. Inside a key group their place does matter, so it is checked
      // here.
      if (m.fld_class != kFcDomain) {
        DELEM o;
        bool by_ident = false;
        if (!find_old(c->slot[kOldElem], m, &o, &by_ident)) return kRewrite;
        if (by_ident) note(pending, kNoEffect);
        if (m.elem_off != o.elem_off || m.elem_len != o.elem_len) return kRewrite;
      }
      if (std::memcmp(m.elem_name, g.base_name, 22) == 0) break;
    }
  }
  return 0;
}

// For application 0AD: the STRUCT file's FILE record takes the current
// structure date.
void stamp_struct(restruct_ctx *c, const u8 *fi) {
  // The STRUCT file begins with a record of counts, followed by the FILE record. The first read
  // steps over the counts; the second takes the FILE record with hold for the rewrite.
  arb *s = c->slot[kStruct];
  u8 rec[kStructLen];
  if (!first(s, 0)) {
    checkstat(s->status, "STRUCT file start ", kModule, __LINE__);
    return;
  }
  if (!next(s, rec, kStructLen)) {
    checkstat(s->status, "STRUCT file read ", kModule, __LINE__);
    return;
  }
  if (!next(s, rec, kStructLen, kAoHold)) {
    checkstat(s->status, "STRUCT file read ", kModule, __LINE__);
    return;
  }
  std::memcpy(rec + kFiStructDate, fi + kFiStructDate, 8);
  // The record goes back with the length it was read with, which may be less than kStructLen.
  if (!reput(s, rec, s->rec_len)) checkstat(s->status, "Bad STRUCT rewrite ", kModule, __LINE__);
}

}  // namespace

namespace velt::rs {

// Gives the true length of INITIAL record i, which the padded snapshot no longer shows. The two
// images lie one after the other, so the last chunks are at i = n_init / 2 - 1 and n_init - 1.
// With chunks of 1000 bytes and a record of 2500, n_init is 6, records 2 and 5 carry 500 bytes
// after the key and the others 1000.
u16 init_rec_len(u32 i, u32 n_init, u32 rec_len) {
  const bool last = i + 1 == n_init || 2 * i + 2 == n_init;
  const u32 k = init_chunks(rec_len);
  return static_cast<u16>(kInitKey + (last ? rec_len - kInitChunk * (k - 1) : kInitChunk));
}

// Loads the whole STRUCT file into memory, in the order counts, FILE, INITIAL, ELEMENT. With check
// set the layout is verified record by record; otherwise only the number of records must be
// enough.
bool read_struct(arb *s, struct_snap *out, bool check) {
  out->recs.clear();
  u8 rec[kStructLen];
  if (!first(s, 0)) {
    checkstat(s->status, "STRUCT file start", kModule, __LINE__);
    return false;
  }
  while (next(s, rec, kStructLen)) {
    // Shorter records are filled out with zeros to the full size, so every entry can be read at
    // any offset.
    std::array<u8, kStructLen> r{};
    std::memcpy(r.data(), rec, s->rec_len < kStructLen ? s->rec_len : kStructLen);
    out->recs.push_back(r);
  }
  if (s->status != kFsEof) {
    checkstat(s->status, "STRUCT file read", kModule, __LINE__);
    return false;
  }
  if (out->recs.size() < 2) return false;
  const u8 *fi = out->file_rec();
  out->n_init = get_u32le(out->recs[0].data());
  out->n_elem = get_u32le(out->recs[0].data() + 4);
  if (!check) {
    if (out->recs.size() < 2 + u64{out->n_init}) return false;
    // Without the check the element count follows from the records present and the stored count is
    // ignored: 11 records with 6 INITIAL ones leave 3 elements.
    out->n_elem = static_cast<u32>(out->recs.size() - 2 - out->n_init);
    return true;
  }
  const u32 r_len = get_u16le(fi + kFiRecLen);
  const u32 k = init_chunks(r_len);
  // The sum is taken in 64 bits so that a huge stored count cannot wrap round to a matching
  // number.
  if (r_len == 0 || out->n_init != 2 * k || out->n_elem == 0 || out->recs.size() != 2 + u64{out->n_init} + out->n_elem)
    return false;
  for (u32 i = 0; i < out->n_init; ++i) {
    const u8 *r = out->init_rec(i);
    // Here all initial chunks come before all null chunks, unlike the alternating order in which
    // write_chunks stores them. With k = 3, record 4 must be null chunk 2.
    const u8 kind = i < k ? kInitImage : kNullImage;
    if (std::memcmp(r, fi, 8) != 0 || r[8] != kind || get_u32le(r + 9) != i % k + 1) return false;
  }
  for (u32 i = 0; i < out->n_elem; ++i)
    if (std::memcmp(out->elem_rec(i) + offsetof(DELEM, fi_name), fi, 8) != 0) return false;
  return true;
}

}  // namespace velt::rs

void INIT_DSTRUCT_FDB(FDB *fdb) { INIT_FDB(fdb, kClassDisk, kStructLen, 0, nullptr, 0); }

// Rebuilds the old dictionary from the STRUCT file as three memory files under the application
// 0DO, so that the comparison can read old and new through the same keys. On failure the slots
// already filled stay set, and close_restruct_copies closes them.
bool bld_old_src_fi(restruct_ctx *c) {
  struct_snap snap;
  if (!read_struct(c->slot[kStruct], &snap)) return false;
  c->slot[kOldFile] = mem_copy(INIT_DFI_FDB, "0DO", "Memory element file create");
  c->slot[kOldElem] = mem_copy(INIT_DELEM_FDB, "0DO", "Memory element file create");
  c->slot[kOldInit] = mem_copy(INIT_DINIT_FDB, "0DO", "Memory Initial File Create");
  if (c->slot[kOldFile] == nullptr || c->slot[kOldElem] == nullptr || c->slot[kOldInit] == nullptr) return false;
  u8 rec[kStructLen];
  std::memcpy(rec, snap.file_rec(), kFileRecLen);
  const u32 r_len = get_u16le(rec + kFiRecLen);
  put_u32le(rec + 172, 0);
  if (!add(c->slot[kOldFile], rec, kFileRecLen, "STRUCT file read")) return false;
  for (u32 i = 0; i < snap.n_init; ++i) {
    std::memcpy(rec, snap.init_rec(i), kInitLen);
    // The length has to be worked out again, since cmp_null compares record lengths and a padded
    // chunk would never match.
    if (!add(c->slot[kOldInit], rec, init_rec_len(i, snap.n_init, r_len), "INIT file write ")) return false;
  }
  // The field identities as stored: the check compares them.
  for (u32 i = 0; i < snap.n_elem; ++i) {
    std::memcpy(rec, snap.elem_rec(i), kElemLen);
    if (!add(c->slot[kOldElem], rec, kElemLen, "ELEMENT file write ")) return false;
  }
  return true;
}

// Decides what a changed dictionary means for an existing data file. The cheap tests come first:
// compiled at all, elements of the same compile, same structure date. Only then are FILE records,
// null images, elements and key groups compared, and the first of these to ask for a rewrite
// settles it.
u32 comp_struct_fi(const log_path *lp, restruct_ctx *c, arb *msg1, arb *msg2) {
  u32 pending = kUnchanged;
  const bool vfy = std::getenv("VELT_VFY_RESTRUCT") != nullptr;
  const char *name = lp->file;
  u8 cur_fi[kFileRecLen];
  // The FILE record is held from here on, so that it stays put while the other files are compared
  // with it.
  if (!get_file(c->slot[kCurFile], name, cur_fi, kAoHold)) {
    checkstat(c->slot[kCurFile]->status, "FILE read failed", kModule, __LINE__);
    return kBadFile;
  }
  // Every return from here on goes through this function, because it releases the held record; a
  // plain return would leave it held.
  const auto verdict = [&](u32 v) {
    if (v == kNoEffect && std::memcmp(lp->app, "0AD", 3) == 0) stamp_struct(c, cur_fi);
    fm_release(c->slot[kCurFile]);
    return v;
  };
  // One unset half is enough: upd_src_fi clears the stamp before it touches anything, so this also
  // catches a write that stopped half-way.
  if (get_u32le(cur_fi + kFiCmplDate) == kStampUnset || get_u32le(cur_fi + kFiCmplDate + 4) == kStampUnset)
    return verdict(kNotCompiled);
  DELEM e = elem_key(name);
  // Looks at the file's first element only. upd_src_fi gives all elements the stamp of the FILE
  // record, so a different one means that the two belong to different compiles.
  if (!at(c->slot[kCurElem], &e, kElemLen, kBySeq) || !next(c->slot[kCurElem], &e, kElemLen) ||
      std::memcmp(e.fi_name, name, 8) != 0 || std::memcmp(e.cmpl_stamp, cur_fi + kFiCmplDate, 8) != 0)
    return verdict(kNotCompiled);
  if (!bld_old_src_fi(c)) {
    if (msg1 != nullptr && msg2 != nullptr) db_err(kBadFile, lp, msg1, msg2);
    return verdict(kBadFile);
  }
  u8 old_fi[kFileRecLen];
  if (!get_file(c->slot[kOldFile], name, old_fi, 0)) return verdict(kBadFile);
  // Equal structure dates end the check without comparing anything. VELT_VFY_RESTRUCT skips this
  // shortcut and then always answers kRewrite.
  if (!vfy && std::memcmp(cur_fi + kFiStructDate, old_fi + kFiStructDate, 8) == 0) return verdict(kUnchanged);
  pending = kNoEffect;
  if (vfy) return verdict(kRewrite);
  u32 v = cmp_file(cur_fi, old_fi);
  if (v == 0) v = cmp_null(c, name);
  if (v == 0) v = cmp_elems(c, name, &pending);
  if (v == 0) v = cmp_key_groups(c, cur_fi, &pending);
  // A definite verdict from a step wins; otherwise the pending one counts, which is at least
  // kNoEffect because the dates differed.
  return verdict(v != 0 ? v : pending);
}

bool bit_search(restruct_ctx *c, u32 *n) {
  // bit_find takes a compile block, so an otherwise empty one is made to carry the bitmap slot.
  dd_blk b{};
  b.bitmap = c->slot[kBitmap];
  *n = 0;
  return bit_find(&b, n, 0);
}

// Copies the current dictionary of one file into memory files under 0DN, and the tokens into both
// the old and the new set. All five files are created before the first test, and those that
// succeeded remain in their slots for close_restruct_copies.
bool bld_new_src_fi(const log_path *lp, restruct_ctx *c) {
  c->slot[kNewFile] = mem_copy(INIT_DFI_FDB, "0DN", "Memory element file create");
  c->slot[kNewElem] = mem_copy(INIT_DELEM_FDB, "0DN", "Memory element file create");
  c->slot[kNewInit] = mem_copy(INIT_DINIT_FDB, "0DN", "Memory Initial File Create");
  c->slot[kNewToken] = mem_copy(INIT_DTOKEN_FDB, "0DN", "Memory token file create");
  c->slot[kOldToken] = mem_copy(INIT_DTOKEN_FDB, "0DO", "Memory token file create");
  for (u32 s : {kNewFile, kNewElem, kNewInit, kNewToken, kOldToken})
    if (c->slot[s] == nullptr) return false;
  const char *name = lp->file;
  u8 fi[kFileRecLen];
  if (!get_file(c->slot[kCurFile], name, fi, 0)) {
    checkstat(c->slot[kCurFile]->status, "FILE file read", kModule, __LINE__);
    return false;
  }
  fi[kFiShr2] = fi[kFiShr2 + 1] = 0xFF;
  for (u16 off : {kFiElemNo1, kFiElemNo2}) {
    u32 no = get_u32le(fi + off);
    // Numbers up to and including 1000000 are kept; larger ones are replaced in the copy by one
    // from the bitmap. The stored FILE record is not changed.
    if (no > 1000000) {
      if (!bit_search(c, &no)) return false;
      put_u32le(fi + off, no);
    }
  }
  if (!add(c->slot[kNewFile], fi, kFileRecLen, "FILE file read")) return false;
  // Read after the loop, so that the elements get the number the copied FILE record now has.
  const u32 area = get_u32le(fi + kFiElemNo1);

  bool ok = true;
  arb *el = attach(c->slot[kCurElem], "Bad elem attach");
  if (el == nullptr) return false;
  const DELEM proto = elem_key(name);
  each_with_prefix(el, kBySeq, reinterpret_cast<const u8 *>(&proto), kElemLen, offsetof(DELEM, fi_name), 8,
                   [&](const u8 *rec, u16) {
                     DELEM e;
                     std::memcpy(&e, rec, sizeof e);
                     e.elem_no = area;
                     // The walk ends in the same way at a failed write and at the last element; ok
                     // is what tells them apart afterwards.
                     ok = add(c->slot[kNewElem], &e, kElemLen, "Bad elem write");
                     return ok;
                   });
  fm_detach(el);
  if (!ok) return false;

  arb *in = attach(c->slot[kCurInit], "Bad init attach");
  if (in == nullptr) return false;
  u8 iproto[kInitLen];
  SET_BLANK(iproto, sizeof iproto);
  std::memcpy(iproto, name, 8);
  // Kind 0 and chunk 0 lie before the first initial chunk, and the prefix below is the name alone,
  // so both images are copied.
  iproto[8] = 0;
  put_u32le(iproto + 9, 0);
  each_with_prefix(in, 0, iproto, kInitLen, 0, 8, [&](const u8 *rec, u16 len) {
    ok = add(c->slot[kNewInit], rec, len, "Bad elem write");
    return ok;
  });
  fm_detach(in);
  if (!ok) return false;

  const bool design = std::memcmp(lp->app, "0AD", 3) == 0;
  char ap[4] = {}, ver[3] = {};
  std::memcpy(ap, design ? "0AD" : lp->app, 3);
  // Application 0AD and those IS_ZOZ_AP accepts keep their tokens under version "00", whatever
  // version the path names.
  std::memcpy(ver, design || IS_ZOZ_AP(ap) ? "00" : lp->ver, 2);
  design_fdb t{};
  INIT_DTOKEN_FDB(&t.fdb, t.kdb, t.sdb, ap, ver);
  // The design files are the dictionary itself: no structure file of
  // their own.
  if (!FM_OPEN(&t.fdb, com->proc_scope, kFoNoDict, 1, 0x0F)) {
    checkstat(t.fdb.status, "token file open", kModule, __LINE__);
    return false;
  }
  arb *tk = t.fdb.fi_arb.get();
  u8 rec[kTokenLen];
  // Each token goes to the old and the new copy with the length it was read with, and the first
  // failed write ends the loop.
  if (first(tk, 0))
    while (ok && next(tk, rec, kTokenLen))
      ok = add(c->slot[kNewToken], rec, tk->rec_len, "Bad token write") &&
           add(c->slot[kOldToken], rec, tk->rec_len, "Bad token write");
  // Closed before ok is looked at by anyone, so a failed copy does not leave the token file open.
  FM_CLOSE(tk, 0);
  return ok;
}

// Opens the five files a restructure works on and puts each in its slot. It returns 0, or the
// error code belonging to the file that failed, with the reason in *status; on success *status is
// not written.
u32 open_restruct_ctx(const log_path *lp, restruct_ctx *c, u32 *status) {
  *c = restruct_ctx{};
  const bool design = std::memcmp(lp->app, "0AD", 3) == 0;
  char ap[4] = {}, ver[3] = {};
  std::memcpy(ap, lp->app, 3);
  std::memcpy(ver, design ? "00" : lp->ver, 2);
  struct step {
    init_fn init;
    u32 slot;
    u32 code;
  };
  // The null entry stands for the STRUCT file, which belongs to the data file and so takes its
  // path from lp instead of from an application and version.
  const step steps[] = {{INIT_DFI_FDB, kCurFile, 104070},
                        {INIT_DELEM_FDB, kCurElem, 104050},
                        {INIT_DINIT_FDB, kCurInit, 104100},
                        {nullptr, kStruct, 104200},
                        {INIT_DBITMAP_FDB, kBitmap, 104000}};
  for (const step &s : steps) {
    design_fdb d{};
    if (s.init != nullptr) {
      s.init(&d.fdb, d.kdb, d.sdb, ap, ver);
    } else {
      INIT_DSTRUCT_FDB(&d.fdb);
      d.fdb.path = *lp;
      d.fdb.path.kind = kPathStruct;
    }
    if (!FM_OPEN(&d.fdb, com->proc_scope, kFoSysdirOpt, 0x0F, 0x0F)) {
      *status = d.fdb.status;
      // Files opened before the failing one stay open in their slots; none is closed here.
      return s.code;
    }
    c->slot[s.slot] = d.fdb.fi_arb.get();
  }
  return 0;
}

// Closes and deletes the memory copies only; the slots filled by open_restruct_ctx are left alone.
// Empty slots are skipped, so it also suits a context that was only partly built.
void close_restruct_copies(restruct_ctx *c) {
  for (u32 s : {kNewFile, kNewElem, kNewInit, kOldFile, kOldElem, kOldInit}) {
    if (c->slot[s] != nullptr) FM_CLOSE(c->slot[s], kAoCloseDel);
    // Clearing the slot makes a second call harmless, since a closed file is not closed again.
    c->slot[s] = nullptr;
  }
  // Comes ahead of the loop below, so that cv_close_token has run by the time the token copies are
  // deleted.
  cv_close_token();
  for (u32 s : {kNewToken, kOldToken}) {
    if (c->slot[s] != nullptr) FM_CLOSE(c->slot[s], kAoCloseDel);
    c->slot[s] = nullptr;
  }
}
