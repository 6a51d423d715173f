// The record cache: one shared, counted copy of each file's initial and null
// record images, built from the application's INITIAL design file and kept
// in the PROTO memory file.
//
// A cached image is one block from the file manager's pool, written into
// PROTO with the fast option, so the memory file holds the block itself:
//   offset size field
//   0      3    application id
//   3      2    version
//   5      8    file name
//   13     1    image kind (1 initial, 2 null)
//   14     2    image length (the file's record length)
//   16     2    reference count
//   18     n    the image
// Callers hold the address of the image; the header lies in front of it.
//
// An INITIAL record is the key (file name 8, kind 1, sequence 4) and 0 to
// 1000 bytes of the image; an image longer than one record goes on in the
// records of the same name and kind that follow. The records must add up to
// exactly the record length.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/region.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"

arb *fm_proto_arb = nullptr;
arb *fm_dinit_arb = nullptr;

namespace velt {
namespace {

constexpr const char *kModule = "FMREC";
constexpr u16 kHdr = 18;
constexpr u16 kKeyLen = 14;
constexpr u16 kInitLen = cat_rec_len("INITIAL");
constexpr u16 kInitKey = 13;

// The record buffer of the INITIAL file.
u8 *dinit_rec() {
  static u8 *rec = nullptr;
  if (rec == nullptr) rec = static_cast<u8 *>(region_static_alloc(kInitLen));
  return rec;
}

u8 fail(FDB *fdb, u32 status, u32 sub = 0) {
  fdb->status = status;
  fdb->sub_status = sub;
  return 0;
}

// Keeps the INITIAL file of the application and version open.
bool open_dinit(FDB *fdb, const char *app, const char *ver) {
  if (fm_dinit_arb != nullptr) {
    const log_path *p = fm_path(fm_dinit_arb);
    if (std::memcmp(p->src_app, app, 3) == 0 && std::memcmp(p->src_ver, ver, 2) == 0) return true;
    if (!FM_CLOSE(fm_dinit_arb, 0)) sys_err(kModule, __LINE__, "close failed");
    fm_dinit_arb = nullptr;
  }
  char a[4] = {}, v[3] = {};
  std::memcpy(a, app, 3);
  std::memcpy(v, ver, 2);
  cat_file f(INIT_DINIT_FDB, a, v);
  if (!f.open(com->base_scope, kFoNoDict, 1, 0x0F)) {
    fail(fdb, f.status(), f.fdb()->sub_status);
    return false;
  }
  fm_dinit_arb = f.release();
  return true;
}

// Builds the image from the INITIAL records; the block or null with the
// status in the descriptor.
u8 *build(FDB *fdb, const u8 *key) {
  const log_path &p = fdb->path;
  if (!open_dinit(fdb, p.app, p.ver)) return nullptr;
  arb *ia = fm_dinit_arb;
  u8 *rec = dinit_rec();
  std::memset(rec, 0, kInitKey);
  std::memcpy(rec, p.file, 8);
  rec[8] = key[13];
  ia->rec = rec;
  ia->key_num = 0;
  ia->key_end = rec + 8;
  const u8 *r = fm_read_fast(ia, kAoEqual);
  ia->key_end = nullptr;
  if (r == nullptr) {
    fail(fdb, ia->status, ia->sub_status);
    return nullptr;
  }
  const u16 len = fdb->rec_len;
  auto *blk = static_cast<u8 *>(MM_ALLOC(fm_pool_id, kHdr + len));
  std::memcpy(blk, key, kKeyLen);
  put_u16le(blk + 14, len);
  put_u16le(blk + 16, 1);
  u32 have = 0;
  bool bad = false;
  while (r != nullptr && std::memcmp(r, p.file, 8) == 0 && r[8] == key[13]) {
    const u16 n = ia->rec_len;
    if (n < kInitKey || have + (n - kInitKey) > len) {
      bad = true;
      break;
    }
    std::memcpy(blk + kHdr + have, r + kInitKey, n - kInitKey);
    have += n - kInitKey;
    ia->rec = rec;
    r = fm_rdnxt_fast(ia, 0);
  }
  ia->rec = rec;
  if (bad || have != len) {
    mm_free(blk);
    fail(fdb, kFsImageLen);
    return nullptr;
  }
  return blk;
}

}  // namespace
}  // namespace velt

using namespace velt;

namespace {

// The build file of a whole build and the file it is built for
// (fm_image_stand_in).
struct image_stand_in {
  bool on;
  log_path built, replaced;
} g_image_stand_in;

bool stands_in(const FDB *fdb) {
  const log_path &p = fdb->path, &b = g_image_stand_in.built;
  return g_image_stand_in.on && std::memcmp(p.app, b.app, 3) == 0 && std::memcmp(p.ver, b.ver, 2) == 0 &&
         std::memcmp(p.file, b.file, 8) == 0;
}

}  // namespace

void fm_image_stand_in(const log_path *built, const log_path *replaced) {
  g_image_stand_in.on = built != nullptr && replaced != nullptr;
  if (!g_image_stand_in.on) return;
  g_image_stand_in.built = *built;
  g_image_stand_in.replaced = *replaced;
}

u8 *fm_cache(FDB *fdb, u8 kind) {
  fdb->status = fdb->sub_status = 0;
  if (stands_in(fdb)) {
    // The replaced file's image, or none: the build goes on without one,
    // as a file without a dictionary does.
    FDB f = *fdb;
    f.path = g_image_stand_in.replaced;
    f.path.kind = fdb->path.kind;
    f.options &= ~kFoNoDict;
    g_image_stand_in.on = false;
    u8 *img = fm_cache(&f, kind);
    g_image_stand_in.on = true;
    return img;
  }
  if (fdb->options & kFoNoDict) return nullptr;
  if (fm_proto_arb == nullptr) {
    fail(fdb, kFsNoStream);
    return nullptr;
  }
  const log_path &p = fdb->path;
  u8 key[kHdr] = {};
  std::memcpy(key, p.app, 3);
  std::memcpy(key + 3, p.ver, 2);
  std::memcpy(key + 5, p.file, 8);
  key[13] = kind == kImgInitial ? kImgInitial : kImgNull;
  arb *pa = fm_proto_arb;
  pa->rec = key;
  pa->key_num = 0;
  pa->key_end = nullptr;
  if (u8 *hdr = fm_read_fast(pa, kAoEqual)) {
    if (get_u16le(hdr + 14) != fdb->rec_len) {
      fail(fdb, kFsImageLen);
      return nullptr;
    }
    put_u16le(hdr + 16, static_cast<u16>(get_u16le(hdr + 16) + 1));
    return hdr + kHdr;
  }
  u8 *blk = build(fdb, key);
  if (blk == nullptr) return nullptr;
  pa->rec = blk;
  pa->rec_len = kHdr;
  pa->options = kAoFast;
  if (!fm_write(pa)) {
    mm_free(blk);
    sys_err(kModule, __LINE__, "write failed");
    return nullptr;
  }
  return blk + kHdr;
}

void fm_uncache(u8 *image) {
  if (image == nullptr || fm_proto_arb == nullptr) return;
  u8 *hdr = image - kHdr;
  arb *pa = fm_proto_arb;
  pa->rec = hdr;
  pa->key_num = 0;
  pa->key_end = nullptr;
  u8 *found = fm_read_fast(pa, kAoEqual | kAoHold);
  if (found == nullptr) {
    sys_err(kModule, __LINE__, "fm_uncache() - read failed");
    return;
  }
  const u16 refs = get_u16le(found + 16);
  if (refs > 1) {
    put_u16le(found + 16, static_cast<u16>(refs - 1));
    fm_release(pa);
    return;
  }
  pa->options = kAoFast;
  if (!fm_del(pa)) {
    sys_err(kModule, __LINE__, "fm_uncache() - delete failed");
    return;
  }
  mm_free(found);
}
