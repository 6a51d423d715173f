// Test bookkeeping for memory files: fills the file manager's blocks (PFB,
// LFN, LFB, MARB, SARB with its arb, STRM) for a memory file the way an open
// does, binds the memory vector and calls its allocation and attach slots,
// so the memory driver can be exercised on its own. It fills the layouts
// only; it is not the file manager's bookkeeping and no engine code uses it.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "fms/fms.h"
#include "fms/fms_int.h"
#include "fms/mm_file.h"

namespace mm_harness {

inline mm_pool_rec *pool() { return mm_create_pool(" MMHARNESS ", com->base_scope); }

template <class T>
T *zalloc(u32 n = sizeof(T)) {
  void *p = MM_ALLOC(pool(), n);
  std::memset(p, 0, n);
  return static_cast<T *>(p);
}

// A region buffer for records and keys.
inline u8 *buffer(u32 n) { return zalloc<u8>(n); }

struct seg {
  u16 offset;
  u16 length;
  u8 type = kStAlpha;
  u8 order = kKeyOrder;
};
struct key {
  u8 num;
  u8 flags;
  std::vector<seg> segs;
  u8 dir = kAscending;
};

// A file descriptor (and its key and segment descriptors) in the region.
inline FDB *describe(const char *app, const char *file, u16 rec_len, bool var_len, u32 size_hint,
                     std::initializer_list<key> keys, u32 scope = 0) {
  velt::fm_fill_templates();
  auto *fdb = zalloc<FDB>();
  auto *kdb = keys.size() != 0 ? zalloc<KDB>(static_cast<u32>(keys.size() * sizeof(KDB))) : nullptr;
  u8 i = 0;
  for (const key &k : keys) {
    auto *sdb = zalloc<SDB>(static_cast<u32>(k.segs.size() * sizeof(SDB)));
    for (size_t j = 0; j < k.segs.size(); ++j)
      init_sdb_func(&sdb[j], static_cast<u16>(j + 1), k.segs[j].offset, k.segs[j].length, k.segs[j].type,
                    k.segs[j].order);
    INIT_KDB(&kdb[i++], k.num, k.dir, k.flags, sdb, static_cast<u8>(k.segs.size()));
  }
  INIT_FDB(fdb, kClassMemory, rec_len, var_len ? 1 : 0, kdb, static_cast<u8>(keys.size()));
  std::memcpy(fdb->path.app, app, std::strlen(app) < 3 ? std::strlen(app) : 3);
  std::memcpy(fdb->path.file, file, std::strlen(file) < 8 ? std::strlen(file) : 8);
  fdb->size_hint = size_hint;
  if (scope != 0) {
    fdb->path.scope = scope;
    fdb->options |= kFoScopedTmp;
  }
  return fdb;
}

// The comparison segment of a descriptor segment (no merging).
inline SSB to_ssb(const KDB &k, const SDB &s) {
  SSB r{s.offset, s.length, kCmpBytes, s.order == kKeyOrder ? k.dir : s.order};
  const u8 base = s.type & 0x7F;
  if (base == kStPacked) {
    r.type = kCmpPacked;
  } else if (base == kStBinary) {
    if (s.type & kStSigned)
      r.type = s.length == 1 ? kCmpI8 : s.length == 2 ? kCmpI16 : kCmpI32s;
    else
      r.type = s.length == 1 ? kCmpBytes : s.length == 2 ? kCmpU16 : kCmpI32;
  }
  if (k.dir == kDescending) r.order = r.order == kDescending ? kAscending : kDescending;
  return r;
}

// A physical file block with its copied descriptors, key map and
// comparison lists.
inline PFB *make_pfb(const FDB *fdb) {
  const KDB *kdb = fdb->kdb.get();
  u32 nseg = 0;
  u8 top = 0;
  for (u8 i = 0; i < fdb->key_cnt; ++i) {
    nseg += kdb[i].seg_cnt;
    if (kdb[i].key_num > top) top = kdb[i].key_num;
  }
  const u16 map_size = fdb->key_cnt != 0 ? top + 1 : 0;
  auto *pfb = zalloc<PFB>(sizeof(PFB) + fdb->key_cnt * sizeof(KDB) + nseg * sizeof(SDB) + map_size);
  auto *kc = reinterpret_cast<KDB *>(pfb + 1);
  auto *sc = reinterpret_cast<SDB *>(kc + fdb->key_cnt);
  u8 *map = reinterpret_cast<u8 *>(sc + nseg);
  pfb->key_cnt = fdb->key_cnt;
  pfb->rec_len = fdb->rec_len;
  pfb->var_len = fdb->var_len;
  pfb->attr = fdb->attr;
  pfb->fi_class = fdb->fi_class;
  pfb->org = fdb->org;
  pfb->scope = (fdb->options & kFoScopedTmp) ? fdb->path.scope : 0;
  pfb->key_extent = 1;
  std::memset(map, kNoKey, map_size);
  pfb->key_map_size = map_size;
  if (map_size != 0) pfb->key_map = map;
  auto *pkb = fdb->key_cnt != 0 ? zalloc<PKB>(fdb->key_cnt * sizeof(PKB) + nseg * sizeof(SSB)) : nullptr;
  auto *ssb = reinterpret_cast<SSB *>(pkb + fdb->key_cnt);
  for (u8 i = 0; i < fdb->key_cnt; ++i) {
    kc[i] = kdb[i];
    kc[i].sdb = sc;
    u16 len = 0;
    pkb[i].ssb = ssb;
    pkb[i].cnt = kdb[i].seg_cnt;
    for (u8 j = 0; j < kdb[i].seg_cnt; ++j) {
      sc[j] = kdb[i].sdb.get()[j];
      if (sc[j].order == kKeyOrder) sc[j].order = kdb[i].dir;
      *ssb++ = to_ssb(kdb[i], kdb[i].sdb.get()[j]);
      len = static_cast<u16>(len + sc[j].length);
      u16 end = static_cast<u16>(sc[j].offset + sc[j].length);
      if (end > pfb->key_extent) pfb->key_extent = end;
    }
    kc[i].key_len = static_cast<u8>(len);
    map[kdb[i].key_num] = i;
    sc += kdb[i].seg_cnt;
  }
  if (fdb->key_cnt != 0) {
    pfb->kdb = kc;
    pfb->pkb = pkb;
  }
  return pfb;
}

// One access path: the access block and its stream on the file.
struct stream {
  arb *a = nullptr;
  STRM *s = nullptr;
  u8 *rec = nullptr;  // the record buffer, max_len bytes
};

// One open of a memory file: its blocks and its master stream.
struct file {
  PFB *pfb = nullptr;
  LFN *lfn = nullptr;
  LFB *lfb = nullptr;
  MARB *marb = nullptr;
  stream master;
  const fms_fn *fn() const { return pfb->fn.get(); }
  mfb *mf() const { return velt::mmf::mfb_of_lfb(lfb); }
};

// A further stream on the open file (as an attach makes one).
inline stream attach(file &f) {
  auto *sarb = zalloc<SARB>(sizeof(SARB) + sizeof(arb));
  auto *a = reinterpret_cast<arb *>(sarb + 1);
  auto *s = zalloc<STRM>();
  sarb->ap = a;
  sarb->marb = f.marb;
  sarb->cur = s;
  a->owner = sarb;
  a->max_len = f.pfb->rec_len;
  a->rec_len = f.pfb->rec_len;
  u8 *rec = buffer(f.pfb->rec_len == 0 ? 1 : f.pfb->rec_len);
  a->rec = rec;
  s->sarb = sarb;
  s->lfb = f.lfb;
  s->fn = f.pfb->fn;
  ut_add_to_lst(s, &s->lfb_link, &f.lfb->strms);
  ut_add_to_lst(s, &s->sarb_link, &sarb->strms);
  ut_add_to_lst(sarb, &sarb->marb_link, &f.marb->sarbs);
  f.fn()->attach(a, s);
  return stream{a, s, rec};
}

// Opens the file the descriptor names as a new physical file: binds the
// memory vector, runs alloc_id and alloc_fi and attaches the master stream.
// False with the LFB's status in the descriptor when alloc_id refuses.
inline bool open(FDB *fdb, file *out) {
  // Other tests of the folder may have laid fakes over the vector.
  velt::mm_bind();
  file f;
  f.pfb = make_pfb(fdb);
  f.lfn = zalloc<LFN>();
  f.lfn->pfb = f.pfb;
  f.lfn->path = fdb->path;
  f.lfb = zalloc<LFB>();
  f.lfb->pfb = f.pfb;
  f.lfb->lfn = f.lfn;
  f.lfb->scope = f.pfb->scope;
  f.lfb->options = fdb->options & ~kFoJoin;
  f.lfb->size_hint = fdb->size_hint;
  if (!fms_slct(f.lfb, kDrvMemory) || !f.fn()->alloc_id(f.lfb, nullptr, nullptr, nullptr, nullptr)) {
    fdb->status = f.lfb->status;
    return false;
  }
  f.fn()->alloc_fi(f.lfb, nullptr, nullptr);
  ut_add_to_lst(f.lfb, &f.lfb->pfb_link, &f.pfb->lfbs);
  f.marb = zalloc<MARB>();
  ut_add_to_lst(f.lfb, &f.lfb->marb_link, &f.marb->lfbs);
  f.master = attach(f);
  f.lfb->lf_arb = f.master.a;
  *out = f;
  return true;
}

// Opens and creates the file (create with open).
inline file create(FDB *fdb) {
  file f;
  fdb->options |= kFoCreateOpen;
  if (!open(fdb, &f)) return f;
  f.lfb->options |= kFoCreateOpen;
  f.fn()->create(f.master.a, f.master.s);
  return f;
}

// Detaches every stream and lets the driver go of the file, as freeing the
// last logical file of the physical file does. The blocks stay in the
// harness pool.
inline void close(file &f) {
  while (f.lfb->strms.first) {
    auto *s = static_cast<STRM *>(f.lfb->strms.first.get());
    SARB *sarb = s->sarb.get();
    f.fn()->detach(sarb->ap.get(), s);
    ut_remove_from_lst(s, &s->lfb_link, &f.lfb->strms);
    ut_remove_from_lst(s, &s->sarb_link, &sarb->strms);
    ut_remove_from_lst(sarb, &sarb->marb_link, &f.marb->sarbs);
  }
  f.fn()->free_fi(f.lfb);
  ut_remove_from_lst(f.lfb, &f.lfb->pfb_link, &f.pfb->lfbs);
  f.fn()->free_id(f.pfb);
}

// ---- Records ----

using slot = u8 (*fms_fn::*)(arb *, STRM *);

// Calls a slot of the file's vector on the stream with the given options.
inline u8 call(const file &f, const stream &st, slot op, u16 options = 0) {
  st.a->options = options;
  return (f.fn()->*op)(st.a, st.s);
}

// Puts text into the stream's record buffer, blank padded to the record
// length; a variable-length record is as long as the text.
inline void set(const file &f, const stream &st, std::string_view text) {
  st.a->rec = st.rec;
  st.a->max_len = f.pfb->rec_len;
  std::memset(st.rec, ' ', st.a->max_len);
  std::memcpy(st.rec, text.data(), text.size() < st.a->max_len ? text.size() : st.a->max_len);
  st.a->rec_len = static_cast<u16>(text.size() < st.a->max_len ? text.size() : st.a->max_len);
}

// The record in the stream's access block (as long as its record length
// in a variable-length file).
inline std::string got(const file &f, const stream &st) {
  const u16 n = f.pfb->var_len ? st.a->rec_len : f.pfb->rec_len;
  return std::string(reinterpret_cast<const char *>(st.a->rec.get()), n);
}

// Writes the text as a record.
inline u8 put(const file &f, const stream &st, std::string_view text, u16 options = 0) {
  set(f, st, text);
  return call(f, st, &fms_fn::write, options);
}

// Reads the record whose key key_num equals the key fields of text.
inline u8 get(const file &f, const stream &st, std::string_view text, u8 key_num, u16 options = 0) {
  set(f, st, text);
  st.a->key_num = key_num;
  st.a->key_end = nullptr;
  return call(f, st, &fms_fn::read, static_cast<u16>(options | kAoEqual));
}

// Reads on from where the stream stands, the first width bytes of each
// record, until a read-next fails.
inline std::vector<std::string> read_on(const file &f, const stream &st, size_t width = 4, u16 options = 0) {
  std::vector<std::string> out;
  st.a->rec = st.rec;
  st.a->max_len = f.pfb->rec_len;
  while (call(f, st, &fms_fn::rdnxt, options)) out.push_back(got(f, st).substr(0, width));
  return out;
}

// Every record in the order of key key_num.
inline std::vector<std::string> scan(const file &f, const stream &st, u8 key_num, size_t width = 4) {
  st.a->key_num = key_num;
  call(f, st, &fms_fn::start, kAoFirst);
  return read_on(f, st, width);
}

}  // namespace mm_harness
