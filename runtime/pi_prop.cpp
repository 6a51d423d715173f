// Properties and the cache of open property files.
#include "runtime/pi_prop.h"

#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "core/region.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "runtime/pi_invoc.h"

namespace {

// The record buffer every operation builds its key in.
u8 *prop_rec() {
  // Allocated once, on the first call, then shared by every operation, so each new key overwrites
  // the record that the previous operation left here.
  static u8 *rec = static_cast<u8 *>(velt::region_static_alloc(velt::kPropLen));
  return rec;
}

// Builds the key; false for an object name longer than the field. With
// prop_to_nul the property name stops at its NUL and an object name is
// copied only when one is given with a length.
bool build_key(const char *cls, const char *obj, u32 len, const char *prop, bool prop_to_nul) {
  if (len > velt::kPropObjectLen) return false;
  u8 *r = prop_rec();
  // Blanks are the padding of every key field: an object name "AAA" fills bytes 8 to 10 and leaves
  // 11 to 135 blank, so "AA" does not match it.
  SET_BLANK(r, velt::kPropLen);
  std::memcpy(r + velt::kPropClass, cls, 8);
  if (obj != nullptr && len != 0) std::memcpy(r + velt::kPropObject, obj, len);
  if (prop_to_nul) {
    // "DEF LANG ID" copies 11 bytes and leaves three blanks, giving the same key as the name
    // padded to 14.
    const size_t n = strnlen(prop, 14);
    std::memcpy(r + velt::kPropName, prop, n);
  } else {
    // The caller must supply 14 readable characters here; a shorter literal would be read past its
    // end.
    std::memcpy(r + velt::kPropName, prop, 14);
  }
  return true;
}

bool read_key(arb *a, u16 options) {
  a->rec = prop_rec();
  a->max_len = a->rec_len = velt::kPropLen;
  // Key and record share one buffer, so the key has to be built before this call and a successful
  // read puts the whole record in its place.
  PROTO_FULL(a, 0, prop_rec());
  a->options = options;
  return fm_read(a) != 0;
}

}  // namespace

// The three segments cover bytes 0 to 149 in order, which keeps the properties of one object
// adjacent within its class; pi_move_prop relies on that.
void INIT_DPROP_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  INIT_FDB(fdb, kClassDisk, velt::kPropLen, 0, kdb, 1);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 3);
  init_sdb_func(&sdb[0], 1, velt::kPropClass, 8, kStAlpha, kAscending);
  init_sdb_func(&sdb[1], 2, velt::kPropObject, velt::kPropObjectLen, kStAlpha, kAscending);
  init_sdb_func(&sdb[2], 3, velt::kPropName, 14, kStAlpha, kAscending);
}

// A cache entry holds application, version and database in bytes 0 to 7, the scope at 8 and the
// reference to the open file at 12. The scope is filled in only after the lookup, so it plays no
// part in finding an entry.
arb *pi_get_prop_arb(const char *app, const char *ver, const char *db, u32 scope) {
  u8 *entry = static_cast<u8 *>(velt::fm_zalloc(velt::kPropCacheLen));
  std::memcpy(entry, app, 3);
  std::memcpy(entry + 3, ver, 2);
  std::memcpy(entry + 5, db, 3);
  arb *found = nullptr;
  if (pi_prop_cache != nullptr) {
    PROTO_FULL(pi_prop_cache, 0, entry);
    if (const u8 *e = fm_read_fast(pi_prop_cache, kAoEqual)) {
      ref32<arb> r;
      std::memcpy(&r, e + 12, sizeof r);
      found = r.get();
    }
  }
  // A failed open stores nothing, so a later call tries again and succeeds once the file exists.
  if (found == nullptr) {
    FDB fdb{};
    KDB kdb;
    SDB sdb[3];
    INIT_DPROP_FDB(&fdb, &kdb, sdb);
    if (std::memcmp(app, "0SA", 3) == 0)
      INIT_SA_PATH(&fdb, "ATRIBUTE", kPathData);
    else if (ut_is_all(db, ' ', 3))
      INIT_SRC_PATH(&fdb, app, ver, "ATRIBUTE", kPathData);
    else
      INIT_DB_PATH(&fdb, db, app, ver, "ATRIBUTE", kPathData);
    // At level 0, so that the file outlives the process that asked first.
    if (FM_OPEN(&fdb, 0, 0, 0x0F, 0x0F)) {
      found = fdb.fi_arb.get();
      velt::put_u32le(entry + 8, scope);
      const ref32<arb> r(found);
      std::memcpy(entry + 12, &r, sizeof r);
      if (pi_prop_cache != nullptr) {
        pi_prop_cache->rec = entry;
        pi_prop_cache->rec_len = velt::kPropCacheLen;
        pi_prop_cache->options = 0;
        fm_write(pi_prop_cache);
      }
    }
  }
  mm_free(entry);
  return found;
}

u8 pi_get_prop(arb *a, const char *cls, const char *obj, u32 len, const char *prop, char *value) {
  // Blanked before any check, so that each failing return leaves a full blank value.
  std::memset(value, ' ', velt::kPropValueLen);
  if (a == nullptr || !build_key(cls, obj, len, prop, true)) return 0;
  if (!read_key(a, kAoEqual)) return 0;
  std::memcpy(value, a->rec.get() + velt::kPropValue, velt::kPropValueLen);
  return 1;
}

u8 pi_put_prop(arb *a, const char *cls, const char *obj, u32 len, const char *prop, const char *value) {
  // The length is checked here because the results of build_key below are ignored.
  if (a == nullptr || len > velt::kPropObjectLen) return 0;
  if (ut_is_all(value, ' ', velt::kPropValueLen)) return pi_del_prop(a, cls, obj, len, prop);
  build_key(cls, obj, len, prop, false);
  const bool had = read_key(a, kAoEqual | kAoHold);
  // After a miss the key is built afresh, so the write does not depend on what the failed read
  // left in the buffer.
  if (!had) build_key(cls, obj, len, prop, false);
  std::memcpy(prop_rec() + velt::kPropValue, value, velt::kPropValueLen);
  a->rec = prop_rec();
  a->rec_len = velt::kPropLen;
  a->options = 0;
  return had ? fm_rewrite(a) : fm_write(a);
}

u8 pi_del_prop(arb *a, const char *cls, const char *obj, u32 len, const char *prop) {
  if (a == nullptr || !build_key(cls, obj, len, prop, false)) return 0;
  if (!read_key(a, kAoEqual | kAoHold)) return a->status == kFsNotFound ? 1 : 0;
  a->options = 0;
  return fm_del(a);
}

// Matching records are contiguous in key order, so the loop renames them in place until the first
// mismatch. Both names must have len characters; what follows them is kept, so moving "AB" to "CD"
// with length 2 turns "AB1" into "CD1".
u8 pi_move_prop(arb *a, const char *cls, const char *new_obj, u32 len, const char *prop, const char *old_obj) {
  if (a == nullptr || !build_key(cls, old_obj, len, prop, false)) return 0;
  a->rec = prop_rec();
  a->max_len = a->rec_len = velt::kPropLen;
  PROTO_FULL(a, 0, prop_rec());
  // From the first record at or after {class, old name, property}: a blank
  // property name has no record of its own.
  a->options = kAoHold;
  // Nothing at or after the starting key means nothing to move, which counts as success.
  if (!fm_start(a)) return a->status == kFsEof || a->status == kFsNotFound ? 1 : 0;
  for (;;) {
    a->rec = prop_rec();
    a->max_len = velt::kPropLen;
    // Asked for on each pass, since the options are cleared for the rewrite below.
    a->options = kAoHold;
    if (!fm_rdnxt(a)) return 1;
    u8 *r = a->rec.get();
    if (std::memcmp(r + velt::kPropClass, cls, 8) != 0 || std::memcmp(r + velt::kPropObject, old_obj, len) != 0) {
      fm_release(a);  // the first record past the old name stays free for others
      return 1;
    }
    std::memcpy(r + velt::kPropObject, new_obj, len);
    a->rec_len = velt::kPropLen;
    a->options = 0;
    if (!fm_rewrite(a)) return 0;
  }
}

u8 pi_get_sa_prop(const char *cls, const char *obj, u32 len, const char *prop, char *out, u32 out_len) {
  char value[velt::kPropValueLen];
  // A null file is passed straight on: pi_get_prop then gives blanks and 0.
  const u8 r = pi_get_prop(pi_get_prop_arb("0SA", "00", "   ", com->base_scope), cls, obj, len, prop, value);
  // With out_len 3, "FRA and more" gives "FRA"; with 300, the 256 characters are followed by 44
  // blanks. No NUL is added.
  const u32 n = out_len < velt::kPropValueLen ? out_len : velt::kPropValueLen;
  std::memcpy(out, value, n);
  if (out_len > n) std::memset(out + n, ' ', out_len - n);
  return r;
}
