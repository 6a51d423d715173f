// Structure files and structure dates.
//
// A structure file holds the dictionary description a data file was
// created with, as 1016-byte records without keys:
//   1  counts: u32 INITIAL records, u32 ELEMENT records (offsets 0, 4)
//   2  the file's FILE design record
//   3… its INITIAL records (key 0 order), then its ELEMENT records (key 2
//      order), each at the start of its record.
// Design record fields read: FILE name 0/8, class 12/1, compile stamp
// 124/8, structure date 132/8; ELEMENT name 56/8, compile stamp 84/8;
// INITIAL name 0/8. The structure-date cache "FM"/"ST" holds 24-byte
// records: application 0/3, version 3/2, file 5/8, date 16/8.
//
// The FILE design file that a date lookup opens is itself a disk data file
// whose date is unknown; it is opened with the empty date, so that its open
// does not look its own date up again.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"

namespace velt {
namespace {

constexpr const char *kModule = "FMSTRUCT";
constexpr u16 kFileLen = cat_rec_len("FILE");
constexpr u16 kInitLen = cat_rec_len("INITIAL");
constexpr u16 kElemLen = cat_rec_len("ELEMENT");

// Opens a FILE design file for reading, with the empty date.
u8 open_dfi(cat_file *d) {
  d->fdb()->struct_date[0] = d->fdb()->struct_date[1] = 0;
  return d->open(com->base_scope, 0, 1, 0x0F);
}

// Reads the FILE record of a file name (exact).
u8 read_file_rec(arb *a, u8 *rec, const char *file) {
  std::memset(rec, ' ', kFileLen);
  std::memcpy(rec, file, 8);
  a->rec = rec;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual;
  return fm_read(a);
}

void close_checked(arb *a, const char *text) {
  if (!FM_CLOSE(a, 0)) checkstat(a->status, text, kModule, __LINE__);
}

// Reads, with a hold, the SYSDIR record of a path by the key its driver
// selection reads.
u8 read_path_sysdir(u8 *buf, const log_path &p) {
  static constexpr char kBlank[3] = {' ', ' ', ' '};
  constexpr u16 kHeldExact = kAoEqual | kAoHold;
  if (is_ap(p.app, "0AD")) return read_dsysdir(buf, p.src_app, p.src_ver, nullptr, p.file, kHeldExact);
  if (is_ap(p.app, "0LA")) return read_dsysdir(buf, p.app, p.ver, nullptr, p.file, kHeldExact);
  if (is_ap(p.app, "0SA")) return read_dsysdir(buf, "0SA", kBlank, nullptr, p.file, kHeldExact);
  return read_dsysdir(buf, p.app, nullptr, p.scope != 0 ? kBlank : p.db, p.file, kHeldExact);
}

// Keeps the structure date of the path's SYSDIR record equal to date.
u8 update_sysdir(arb *a, const log_path &p, const u8 *date) {
  u8 dir[kSysdirLen];
  if (!read_path_sysdir(dir, p)) return 1;
  arb *d = fm_dsysdir_arb;
  if (std::memcmp(dir + 568, date, 8) == 0) {
    fm_release(d);
    return 1;
  }
  std::memcpy(dir + 568, date, 8);
  d->rec = dir;
  d->options = 0;
  if (!fm_rewrite(d)) {
    a->status = d->status;
    a->sub_status = d->sub_status;
    return 0;
  }
  return 1;
}

u8 put_rec(arb *a, u8 *rec) {
  a->rec = rec;
  a->rec_len = kStructRecLen;
  a->options = 0;
  return fm_write(a);
}

}  // namespace

void fm_struct_fdb(const FDB *data, FDB *out) {
  INIT_FDB(out, kClassDisk, kStructRecLen, 0, nullptr, 0);
  out->path = data->path;
  out->path.kind = kPathStruct;
  out->struct_date[0] = data->struct_date[0];
  out->struct_date[1] = data->struct_date[1];
}

}  // namespace velt

using namespace velt;

u8 get_struct_date(FDB *fdb) {
  const log_path &p = fdb->path;
  // Every open's look for a swap's side file asks this of a name no FILE
  // record holds: the date stays unknown, as the look would leave it.
  if ((fdb->options & kFoNoDict) && fm_own_name(p.file)) return 1;
  if (IS_ZOZ_AP(p.app) && fm_cache_arb != nullptr) {
    u8 key[kDateCacheLen] = {};
    std::memcpy(key, p.app, 3);
    std::memcpy(key + 3, p.ver, 2);
    std::memcpy(key + 5, p.file, 8);
    arb *c = fm_cache_arb;
    c->rec = key;
    c->key_num = 0;
    c->key_end = nullptr;
    c->options = kAoEqual;
    if (fm_read(c)) {
      std::memcpy(fdb->struct_date, key + 16, 8);
      return 1;
    }
  }
  cat_file d(INIT_DFI_FDB, p.app, p.ver);
  if (!open_dfi(&d)) {
    if (fdb->options & kFoNoDict) return 1;
    fdb->status = kFsNoDesign;
    return 0;
  }
  u8 rec[kFileLen];
  const u8 found = read_file_rec(d.file(), rec, p.file);
  d.close();
  if (!found) {
    if (fdb->options & kFoNoDict) return 1;
    fdb->status = kFsNoFileRec;
    return 0;
  }
  std::memcpy(fdb->struct_date, rec + 132, 8);
  return 1;
}

void fill_date_cache(const char *app) {
  cat_file d(INIT_DFI_FDB, app, "00");
  if (!open_dfi(&d)) return;
  arb *a = d.file();
  u8 rec[kFileLen]{};
  u8 out[kDateCacheLen];
  a->key_num = 0;
  a->options = kAoFirst;
  if (fm_start(a)) {
    for (;;) {
      a->rec = rec;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      if (rec[12] == kClassMemory) continue;
      std::memcpy(out, app, 3);
      std::memcpy(out + 3, "00", 2);
      std::memcpy(out + 5, rec, 8);
      std::memset(out + 13, ' ', 3);
      std::memcpy(out + 16, rec + 132, 8);
      arb *c = fm_cache_arb;
      if (c == nullptr) continue;
      c->rec = out;
      c->rec_len = kDateCacheLen;
      c->options = 0;
      if (!fm_write(c)) checkstat(c->status, "can't cache struct date", kModule, __LINE__);
    }
  }
  close_checked(d.release(), "can't close FILE (cache) file");
}

u8 create_struct(arb *a) {
  STRM *s = fm_cur_strm(a);
  if (s == nullptr) {
    sys_err(kModule, __LINE__, "create_struct() - missing current stream");
    return 0;
  }
  const log_path p = s->lfb->lfn->path;
  char name[8];
  std::memcpy(name, p.file, 8);

  cat_file d(INIT_DFI_FDB, p.app, p.ver);
  if (!d.open(com->base_scope, 0, 1, 0x0F)) {
    a->status = d.status() == kFsNoFile ? kFsNoDesign : d.status();
    return 0;
  }
  u8 file_rec[kFileLen];
  const u8 found = read_file_rec(d.file(), file_rec, name);
  d.close();
  if (!found) {
    a->status = kFsNoFileRec;
    return 0;
  }
  u32 stamp[2];
  std::memcpy(stamp, file_rec + 124, 8);
  if (stamp[0] == kDateUnknown || stamp[1] == kDateUnknown) {
    a->status = kFsNotCompiled;
    return 0;
  }

  u8 rec[kStructRecLen] = {};
  if (!put_rec(a, rec)) return 0;
  std::memcpy(rec, file_rec, kFileLen);
  if (!put_rec(a, rec)) return 0;

  u32 counts[2] = {0, 0};
  u8 key[8];
  std::memcpy(key, name, 8);
  // Reads the records of a design file whose key starts with the file name
  // and copies them into the structure file.
  auto copy_design = [&](cat_file *df, u8 key_num, u16 name_at, u16 rec_len, bool check_stamp, u32 *count) {
    arb *da = df->file();
    da->key = len_str{8, 0, reinterpret_cast<char *>(key)};
    da->key_num = key_num;
    da->key_end = nullptr;
    da->options = kAoKeyArea;
    if (!fm_start(da)) return static_cast<u8>(1);
    u8 r = 1;
    bool first = true;
    for (;;) {
      std::memset(rec, 0, kStructRecLen);
      da->rec = rec;
      da->max_len = rec_len;
      da->options = 0;
      const u8 got = fm_rdnxt(da);
      if (first && check_stamp &&
          ((!got && da->status == kFsNotFound) || (got && std::memcmp(rec + 84, file_rec + 124, 8) != 0))) {
        a->status = kFsNotCompiled;
        return static_cast<u8>(0);
      }
      first = false;
      if (!got || std::memcmp(rec + name_at, name, 8) != 0) break;
      if (!put_rec(a, rec)) {
        r = 0;
        break;
      }
      ++*count;
    }
    return r;
  };

  cat_file init(INIT_DINIT_FDB, p.app, p.ver);
  if (!init.open(com->base_scope, 0, 1, 0x0F)) {
    a->status = kFsNoDesign;
    return 0;
  }
  u8 ok = copy_design(&init, 0, 0, kInitLen, false, &counts[0]);
  init.close();
  if (!ok) return 0;

  cat_file elem(INIT_DELEM_FDB, p.app, p.ver);
  if (!elem.open(com->base_scope, 0, 1, 0x0F)) {
    a->status = kFsNoDesign;
    return 0;
  }
  ok = copy_design(&elem, 2, 56, kElemLen, true, &counts[1]);
  if (!elem.close()) sys_err(kModule, __LINE__, "create_struct() - fm__close failed");
  if (!ok) return 0;

  std::memset(rec, 0, kStructRecLen);
  a->rec = rec;
  a->rrn = 1;
  a->options = kAoHold;
  if (!fm_read(a)) return 0;
  std::memcpy(rec, counts, 8);
  a->rec = rec;
  a->options = 0;
  if (!fm_rewrite(a)) return 0;
  return update_sysdir(a, p, file_rec + 132);
}

u8 verify_struct(arb *a) {
  const u8 *rec = MADDR(a, 2);
  if (rec == nullptr) {
    a->status = kFsNoStructRec;
    return 0;
  }
  u8 date[8];
  std::memcpy(date, rec + 132, 8);
  STRM *s = fm_cur_strm(a);
  if (s == nullptr) {
    sys_err(kModule, __LINE__, "create_struct() - missing current stream");
    return 0;
  }
  const PFB *pfb = s->lfb->pfb.get();
  if (std::memcmp(date, pfb->struct_date, 8) != 0) {
    a->status = kFsStamp;
    return 0;
  }
  return update_sysdir(a, s->lfb->lfn->path, date);
}

u8 chk_struct(const FDB *fdb, const LFB *lfb) {
  const PFB *pfb = lfb->pfb.get();
  return fdb->path.kind == kPathData && pfb->fi_class != kClassMemory && pfb->fn && pfb->fn->type != kDrvRemote &&
                 (lfb->options & kFoVerify) && !(fdb->options & kFoNoDict) && !is_ap(fdb->path.app, "0DO") &&
                 !(fdb->options & kFoScopedTmp)
             ? 1
             : 0;
}
