// Driver selection: which driver serves a physical file and which
// SYSDIR and SYSDFLT records go with it, by the file's class, path kind and
// application, and the data-server override.
//
// Record fields read here (offset, size):
//   SYSDIR 576: database 0/3, application 3/3, version 6/2, file 8/8; own
//     database flag 16/4; driver type 20/2; FMS group 22/30; driver text
//     52/256; FMS controls 308/256; redirection database 564/3; verify flag
//     567/1; structure date 568/8.
//   SYSDFLT 572: group 0/30, driver type 30/2, verify flag 32/1.
//   APPL 324: application 4/3, version 7/2, FMS group 256/30.
//   DATABASE 424: database 0/3, shared-file field 6/2, FMS group 332/30.
#include <cstring>
#include <filesystem>
#include <string>

#include "core/mark.h"
#include "core/ut.h"
#include "fms/fm.h"

// Null while no data server is set. The structure, design, sysadm and data selections test it
// first and hand over to remote(); module() and memory files do not look at it.
u8 *override_dsysdir = nullptr;

namespace velt {
namespace {

constexpr const char *kModule = "FMSLCT";

// Allocated by the first call that names a server and refilled by later ones. Dropping the
// override clears only the pointer to it, so the block is there for the next server.
u8 *dsysdir_remote = nullptr;

// The replace's aside name and the file it stands in for (fm_stand_in).
struct stand_in {
  // While this is off, the two paths may still hold an earlier replace and are not looked at.
  bool on;
  log_path aside, replaced;
} g_stand_in;

// Records are plain byte buffers, so numbers are copied out with memcpy, which asks nothing of the
// buffer's alignment.
u16 dir_type(const u8 *dir) {
  u16 t;
  std::memcpy(&t, dir + 20, 2);
  return t;
}
void set_dir_type(u8 *dir, u16 t) { std::memcpy(dir + 20, &t, 2); }
const char *dir_group(const u8 *dir) { return reinterpret_cast<const char *>(dir + 22); }
const char *dir_redirect(const u8 *dir) { return reinterpret_cast<const char *>(dir + 564); }
u32 dir_own_db(const u8 *dir) {
  u32 v;
  std::memcpy(&v, dir + 16, 4);
  return v;
}
u8 dir_verify(const u8 *dir) { return dir[567]; }
const u32 *dir_date(const u8 *dir, u32 out[2]) {
  std::memcpy(out, dir + 568, 8);
  return out;
}
bool blank(const char *p, u32 n) { return ut_is_all(p, ' ', n); }

// Reads one record exactly through an access block; the record buffer is
// the caller's.
u8 read_exact(arb *a, u8 *buf) {
  // The caller has already put the key fields in buf, as key 0 is taken from the record itself. A
  // null access block gives 0, just as a failed read does. The block keeps pointing at buf
  // afterwards, so each user sets rec anew.
  if (a == nullptr) return 0;
  a->rec = buf;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual;
  return fm_read(a);
}

// One area holds three records side by side: APPL at 0, DATABASE at kApplLen and SYSDFLT behind
// both. A second read of the same kind overwrites the first, so a caller copies out what it still
// needs before it reads again.
u8 *work(u16 len) {
  static u8 *area = nullptr;
  if (area == nullptr) area = static_cast<u8 *>(region_static_alloc(kApplLen + kDatabaseLen + kSysdfltLen));
  (void)len;
  return area;
}

// The APPL and DATABASE records, from the process runtime's readers or
// read here.
const u8 *dap(const char *app, const char *ver) {
  // The key is the application and version in an otherwise blank record. Null means no such
  // record.
  if (pi_get_dap_point != nullptr) return pi_get_dap_point(app, ver);
  u8 *buf = work(kApplLen);
  std::memset(buf, ' ', kApplLen);
  std::memcpy(buf + 4, app, 3);
  std::memcpy(buf + 7, ver, 2);
  return read_exact(fm_dap_arb, buf) ? buf : nullptr;
}

const u8 *ddb(const char *db) {
  if (pi_get_ddb_point != nullptr) return pi_get_ddb_point(db);
  u8 *buf = work(kApplLen) + kApplLen;
  std::memset(buf, ' ', kDatabaseLen);
  std::memcpy(buf, db, 3);
  return read_exact(fm_ddb_arb, buf) ? buf : nullptr;
}

// One selection for one logical file. dflt and dir point at the caller's own buffer pointers: the
// records are read into those buffers, and setting a pointer to null tells the caller that no such
// record goes with the file. The routes return 1 with a driver bound, or 0 with the status left in
// the LFB.
struct selection {
  LFB *lfb;
  PFB *pfb;
  const log_path &path;
  u8 **dflt;
  u8 **dir;

  u8 fail(u32 status) {
    lfb->status = status;
    lfb->sub_status = 0;
    return 0;
  }
  // Binds a driver type; false when no driver serves it.
  bool bind(u16 type) { return fms_slct(lfb, type) != 0; }
  // A file left without a driver fails its selection (after the system
  // error, if the user continues): it must never be opened unbound.
  u8 bind_or_fail(u16 type) {
    if (bind(type)) return 1;
    sys_err(kModule, __LINE__, "slct_fms() - fms_slct failed");
    return fail(kFsNoDriver);
  }
  u8 bind_native() { return bind_or_fail(0); }
  void no_dir() { *dir = nullptr; }
  void no_dflt() { *dflt = nullptr; }
  // Reads the SYSDFLT record of a group, or hands on none.
  void read_dflt(const char *group, u16 type) {
    // Needs *dflt still set, since the record is read into it. A blank group is not looked up at
    // all; it ends like a failed read, with *dflt null.
    if (blank(group, 30) || !get_dsysdflt(*dflt, type, group)) no_dflt();
  }
  void verify() { lfb->options |= kFoVerify; }
  // The record's date unknown, or the physical file's known and different.
  void verify_by_date(const u8 *d) {
    // A first date word of 0 in the physical file means there is nothing to compare. Otherwise
    // both words count: a file with {7, 1} against a record with {7, 2} is verified.
    u32 date[2];
    dir_date(d, date);
    if (date[0] == kDateUnknown ||
        (pfb->struct_date[0] != 0 && (pfb->struct_date[0] != date[0] || pfb->struct_date[1] != date[1])))
      verify();
  }
  void verify_by_flags() {
    const u8 *d = *dir;
    if (d != nullptr && dir_verify(d) == '1') verify();
    // The directory's flag decides when it is '1' or any other non-blank value; a blank flag, or
    // no record, leaves it to the SYSDFLT flag. So '0' in SYSDIR outweighs '1' in SYSDFLT. It must
    // run after read_dflt, which settles *dflt.
    if ((d == nullptr || dir_verify(d) == ' ') && *dflt != nullptr && (*dflt)[32] == '1') verify();
  }

  u8 remote() {
    no_dflt();
    // The override is copied into the caller's buffer, so the caller finds the server's text in
    // its SYSDIR record as if it had been read from the directory.
    std::memcpy(*dir, override_dsysdir, kSysdirLen);
    return bind(dir_type(override_dsysdir)) ? 1 : fail(kFsNoDriver);
  }

  u8 module() {
    if (!bind_native()) return 0;
    no_dir();
    if (IS_ZOZ_AP(path.src_app)) {
      no_dflt();
      return 1;
    }
    // Files of "0AD" are judged by the application and version they were made from, held in
    // src_app and src_ver.
    const bool design = is_ap(path.app, "0AD");
    const u8 *appl = dap(design ? path.src_app : path.app, design ? path.src_ver : path.ver);
    if (appl == nullptr) return fail(kFsNoAppl);
    char group[30];
    std::memcpy(group, appl + 256, 30);
    read_dflt(group, kDrvNative);
    return 1;
  }

  u8 structure() {
    if (override_dsysdir != nullptr) return remote();
    u16 type = kDrvNative;
    if (is_ap(path.app, "0AD")) {
      // Here the directory record serves only to learn the driver type. It is dropped again before
      // the caller sees it, and just the remote type is carried into the SYSDFLT lookup.
      u16 found_type = 0;
      if (get_dsysdir(*dir, path.src_app, path.src_ver, nullptr, path.file)) found_type = dir_type(*dir);
      no_dir();
      const u8 *appl = dap(path.src_app, path.src_ver);
      if (appl == nullptr || blank(reinterpret_cast<const char *>(appl + 256), 30)) {
        no_dflt();
      } else {
        char group[30];
        std::memcpy(group, appl + 256, 30);
        read_dflt(group, found_type == kDrvRemote ? kDrvRemote : kDrvNative);
      }
    } else if (is_ap(path.app, "0LA") && std::memcmp(path.file, "MESSAGE ", 8) == 0) {
      no_dir();
      // Without a DATABASE access block, or with no database in the path, there is nothing to look
      // up: the native driver is bound with no records.
      no_dflt();
    } else if (fm_ddb_arb == nullptr || path.db[0] == 0 || blank(path.db, 3)) {
      no_dir();
      no_dflt();
    } else {
      const u8 *db = ddb(path.db);
      if (db == nullptr) return fail(kFsNoDatabase);
      char db_group[30];
      // Copied out because the ddb() call for a redirection may reuse the same area.
      std::memcpy(db_group, db + 332, 30);
      const bool tmp = lfb->options & kFoScopedTmp;
      static constexpr char kBlank3[3] = {' ', ' ', ' '};
      // A scoped temporary file is looked up under a blank database.
      if (!get_dsysdir(*dir, path.app, nullptr, tmp ? kBlank3 : path.db, path.file)) no_dir();
      if (*dir != nullptr && !blank(dir_redirect(*dir), 3) && dir_own_db(*dir) == 0) {
        // The name lies in the very buffer that the next get_dsysdir blanks and refills, so it is
        // saved first.
        char redirect[3];
        std::memcpy(redirect, dir_redirect(*dir), 3);
        const u8 *rdb = ddb(redirect);
        if (rdb == nullptr) return fail(kFsBadRedirect);
        std::memcpy(db_group, rdb + 332, 30);
        if (!get_dsysdir(*dir, path.app, nullptr, redirect, path.file)) return fail(kFsBadRedirect);
      }
      // The directory record's own group goes before the database's, and brings its driver type
      // along. A type other than native or remote counts as native for a structure file.
      const char *group = nullptr;
      u16 gtype = kDrvNative;
      if (!blank(db_group, 30)) group = db_group;
      if (*dir != nullptr && !blank(dir_group(*dir), 30)) {
        group = dir_group(*dir);
        gtype = dir_type(*dir);
      }
      if (gtype != kDrvNative && gtype != kDrvRemote) gtype = kDrvNative;
      if (group != nullptr) {
        char g[30];
        std::memcpy(g, group, 30);
        read_dflt(g, gtype);
      } else {
        no_dflt();
      }
    }
    // Either record can make the structure remote: with no SYSDIR record, a SYSDFLT record of the
    // remote type is enough. Any other type ends with the native driver.
    if ((*dflt != nullptr && dir_type_of_dflt() == kDrvRemote) || (*dir != nullptr && dir_type(*dir) == kDrvRemote))
      type = kDrvRemote;
    return bind(type) ? 1 : fail(kFsNoDriver);
  }
  u16 dir_type_of_dflt() const {
    u16 t;
    std::memcpy(&t, *dflt + 30, 2);
    return t;
  }

  u8 design() {
    if (override_dsysdir != nullptr) return remote();
    const bool is_design = is_ap(path.app, "0AD");
    // These version "00" files are bound to the native driver before any directory, APPL or
    // SYSDFLT read.
    if ((!is_design && std::memcmp(path.ver, "00", 2) == 0) ||
        (is_design && std::memcmp(path.src_ver, "00", 2) == 0 && IS_ZOZ_AP(path.src_app))) {
      no_dir();
      no_dflt();
      return bind_native();
    }
    const char *app = is_design ? path.src_app : path.app;
    const char *ver = is_design ? path.src_ver : path.ver;
    if (lfb->options & kFoNoDict) {
      no_dir();
    } else if (!get_dsysdir(*dir, app, ver, nullptr, path.file)) {
      // A missing record is accepted only when the open said it is optional, and the file is then
      // verified, as there is no record to check its date against.
      if (!(lfb->options & kFoSysdirOpt)) return fail(kFsNoSysdir);
      verify();
      no_dir();
    } else {
      verify_by_date(*dir);
    }
    const u8 *appl = dap(app, ver);
    char group[30];
    if (appl == nullptr) {
      // Only an open without dictionary may go on without the APPL record. *dir is null in that
      // case, so the group stays blank and no SYSDFLT record is handed on.
      if (!(lfb->options & kFoNoDict)) return fail(kFsNoAppl);
      SET_BLANK(group, 30);
    } else {
      std::memcpy(group, appl + 256, 30);
    }
    if (*dir != nullptr && !blank(dir_group(*dir), 30)) std::memcpy(group, dir_group(*dir), 30);
    // Decided once, so that the defaults are looked up for the same driver type that is bound
    // below.
    const bool native = *dir == nullptr || path.kind == kPathPortdata;
    read_dflt(group, native ? kDrvNative : dir_type(*dir));
    verify_by_flags();
    return bind_or_fail(native ? kDrvNative : dir_type(*dir));
  }

  u8 sysadm() {
    if (override_dsysdir != nullptr) return remote();
    if (!bind_native()) return 0;
    no_dflt();
    // SYSDIR is answered before the lookup: while fm_dsysdir_arb is null get_dsysdir returns 0,
    // and without kFoSysdirOpt the selection would end in kFsNoSysdir.
    if (std::memcmp(path.file, "SYSDIR  ", 8) == 0) {
      no_dir();
      return 1;
    }
    if (!get_dsysdir(*dir, "0SA", "  ", nullptr, path.file)) {
      no_dir();
      if (!(lfb->options & kFoSysdirOpt)) return fail(kFsNoSysdir);
      verify();
      return 1;
    }
    // The record adds verification only. The native driver is already bound, whatever type the
    // record names.
    verify_by_date(*dir);
    if (dir_verify(*dir) == '1') verify();
    return 1;
  }

  // The aside name of a replace: the replaced file's SYSDIR record, when
  // it names a driver of its own.
  bool replaced_dir(bool tmp) {
    // Called after the lookup under the aside name has failed, and reads into the same buffer. The
    // version takes no part in the match. A native record counts as none, so the caller goes on as
    // for a missing one.
    const stand_in &w = g_stand_in;
    if (!w.on || std::memcmp(path.app, w.aside.app, 3) != 0 || std::memcmp(path.db, w.aside.db, 3) != 0 ||
        std::memcmp(path.file, w.aside.file, 8) != 0)
      return false;
    static constexpr char kBlank3[3] = {' ', ' ', ' '};
    return get_dsysdir(*dir, w.replaced.app, nullptr, tmp ? kBlank3 : w.replaced.db, w.replaced.file) &&
           dir_type(*dir) != kDrvNative;
  }

  u8 data() {
    if (override_dsysdir != nullptr) return remote();
    const bool tmp = lfb->options & kFoScopedTmp;
    static constexpr char kBlank3[3] = {' ', ' ', ' '};
    if (!get_dsysdir(*dir, path.app, nullptr, tmp ? kBlank3 : path.db, path.file) && !replaced_dir(tmp)) {
      if (!(lfb->options & kFoSysdirOpt)) return fail(kFsNoSysdir);
      verify();
      no_dir();
      no_dflt();
      return bind(kDrvNative) ? 1 : fail(kFsNoDriver);
    }
    u8 *d = *dir;
    // The record was found under a blank database; the caller gets it with the path's database
    // filled in.
    if (tmp) std::memcpy(d, path.db, 3);
    verify_by_date(d);
    char db_group[30];
    SET_BLANK(db_group, 30);
    if (!tmp) {
      if (blank(dir_redirect(d), 3) || dir_own_db(d) != 0) {
        // The DATABASE record is read only when the directory names no group, so a missing one
        // fails the selection only then.
        if (blank(dir_group(d), 30)) {
          char own[3];
          std::memcpy(own, d, 3);
          const u8 *db = ddb(own);
          if (db == nullptr) return fail(kFsNoDatabase);
          std::memcpy(db_group, db + 332, 30);
        }
      } else {
        char first_db[3], redirect[3];
        // Both names are saved before the next read overwrites d with the redirected record.
        std::memcpy(first_db, d, 3);
        std::memcpy(redirect, dir_redirect(d), 3);
        if (!get_dsysdir(d, path.app, nullptr, redirect, path.file)) return fail(kFsBadRedirect);
        // A redirection is followed for one step only: if the target record redirects again, the
        // selection fails.
        if (!blank(dir_redirect(d), 3) && dir_own_db(d) == 0) return fail(kFsBadRedirect);
        const u8 *db1 = ddb(first_db);
        if (db1 == nullptr) return fail(kFsBadRedirect);
        char shared1[2];
        // Saved before the second ddb() call, which may reuse the area. Both databases must have
        // the same shared-file field: "01" against "02" is refused as a bad redirection.
        std::memcpy(shared1, db1 + 6, 2);
        const u8 *db2 = ddb(redirect);
        if (db2 == nullptr || std::memcmp(shared1, db2 + 6, 2) != 0) return fail(kFsBadRedirect);
        std::memcpy(db_group, db2 + 332, 30);
      }
    }
    char group[30];
    // The record's own group goes first, then the database's. For a scoped temporary file the
    // second is blank, so without a group of its own it gets no defaults.
    std::memcpy(group, blank(dir_group(d), 30) ? db_group : dir_group(d), 30);
    read_dflt(group, path.kind == kPathPortdata ? kDrvNative : dir_type(d));
    verify_by_flags();
    // Written into the caller's record, not just used for the bind below, so the record and the
    // bound driver agree.
    if (path.kind == kPathPortdata) set_dir_type(d, kDrvNative);
    return bind(dir_type(d)) ? 1 : fail(kFsNoDriver);
  }
};

}  // namespace

void fm_set_data_server(const char *server) {
  if (server == nullptr || *server == 0) {
    override_dsysdir = nullptr;
    return;
  }
  if (dsysdir_remote == nullptr) dsysdir_remote = static_cast<u8 *>(region_static_alloc(kSysdirLen));
  SET_BLANK(dsysdir_remote, kSysdirLen);
  set_dir_type(dsysdir_remote, kDrvRemote);
  dsysdir_remote[567] = '0';
  ut_cpy_fill(dsysdir_remote + 52, server, 256);
  override_dsysdir = dsysdir_remote;
}

// Returns the driver type of the first directory record, in key order, whose non-native file lies
// at base, and puts its database/application/file in name. With no match, or when the search can't
// be made, it returns 0 and leaves name alone.
u16 fm_kept_by(const char *base, std::string *name) {
  if (fm_dsysdir_arb == nullptr || base == nullptr || *base == 0) return 0;
  std::error_code ec;
  // Both sides are brought to canonical form, so different spellings of one path compare equal;
  // the path need not exist.
  const std::filesystem::path want = std::filesystem::weakly_canonical(base, ec);
  if (ec) return 0;
  auto *rec = static_cast<u8 *>(fm_zalloc(kSysdirLen));
  if (rec == nullptr) return 0;
  // The walk runs on the directory's own access path: the program ends
  // after the utility.
  arb *a = fm_dsysdir_arb;
  u8 *was = a->rec.get();
  a->rec = rec;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  u16 found = 0;
  for (u8 ok = fm_start(a); ok && found == 0;) {
    // A read can leave its own length in the block, so buffer and length are set again before each
    // one.
    a->rec = rec;
    a->rec_len = kSysdirLen;
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    const u16 type = dir_type(rec);
    // Native files and records without a database, such as those of scoped temporary files, are
    // passed over.
    if (type == kDrvNative || blank(reinterpret_cast<const char *>(rec), 3)) continue;
    log_path p = fm_fdb.path;
    std::memcpy(p.db, rec, 3);
    std::memcpy(p.app, rec + 3, 3);
    std::memcpy(p.ver, rec + 6, 2);
    std::memcpy(p.file, rec + 8, 8);
    p.kind = kPathData;
    const len_str *os = ss_bld_path(&p, nullptr, &com->inst_paths[1], rec, nullptr);
    if (os == nullptr || os->len == 0) continue;
    const std::filesystem::path there = std::filesystem::weakly_canonical(os->str.get(), ec);
    // A path that can't be resolved skips this record and does not end the walk.
    if (ec || there != want) continue;
    auto field = [](const u8 *f, size_t n) {
      std::string t(reinterpret_cast<const char *>(f), n);
      // Cuts the blank padding: in "AB " the last non-blank is at 1, so 2 characters stay. An
      // all-blank field gives npos + 1, which is 0, and so an empty string.
      return t.substr(0, t.find_last_not_of(' ') + 1);
    };
    *name = field(rec, 3) + "/" + field(rec + 3, 3) + "/" + field(rec + 8, 8);
    found = type;
  }
  a->rec = was;
  mm_free(rec);
  return found;
}

}  // namespace velt

using namespace velt;

// Compares exactly 3 bytes; neither side needs a terminator.
u8 is_ap(const char *app, const char *other) { return std::memcmp(app, other, 3) == 0 ? 1 : 0; }

void fm_stand_in(const log_path *aside, const log_path *replaced) {
  velt::g_stand_in.on = aside != nullptr && replaced != nullptr;
  if (!velt::g_stand_in.on) return;
  velt::g_stand_in.aside = *aside;
  velt::g_stand_in.replaced = *replaced;
}

u8 get_dsysdir(u8 *buffer, const char *app, const char *ver, const char *db, const char *file) {
  return read_dsysdir(buffer, app, ver, db, file, kAoEqual);
}

// The key takes a database or a version, not both: a given db wins and the version stays blank.
// The buffer must hold kSysdirLen bytes and is blanked before the read, so its old content is gone
// even when no record is found.
u8 velt::read_dsysdir(u8 *buffer, const char *app, const char *ver, const char *db, const char *file, u16 options) {
  if (fm_dsysdir_arb == nullptr) return 0;
  SET_BLANK(buffer, kSysdirLen);
  if (db != nullptr) {
    std::memcpy(buffer, db, 3);
  } else if (ver != nullptr) {
    std::memcpy(buffer + 6, ver, 2);
  }
  std::memcpy(buffer + 3, app, 3);
  std::memcpy(buffer + 8, file, 8);
  arb *a = fm_dsysdir_arb;
  a->rec = buffer;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = options;
  return fm_read(a);
}

u8 get_dsysdflt(u8 *buffer, u16 type, const char *group) {
  if (fm_dsysdflt_arb == nullptr) return 0;
  // The read goes through the work area and is copied out only on success, so a miss leaves the
  // caller's buffer as it was. The key is the 30-byte group followed by the 2-byte driver type.
  u8 *area = work(kSysdfltLen) + kApplLen + kDatabaseLen;
  std::memset(area, ' ', kSysdfltLen);
  std::memcpy(area, group, 30);
  std::memcpy(area + 30, &type, 2);
  if (!read_exact(fm_dsysdflt_arb, area)) return 0;
  std::memcpy(buffer, area, kSysdfltLen);
  return 1;
}

u8 slct_fms(LFB *lfb, u8 **sysdflt, u8 **sysdir) {
  PFB *pfb = lfb->pfb.get();
  const log_path &path = lfb->lfn->path;
  selection sel{lfb, pfb, path, sysdflt, sysdir};
  // Memory files come first, so neither the directory nor a data server affects them. The path
  // kind is tested before the application: a structure file of "0AD" goes to structure(), not to
  // design().
  if (pfb->fi_class == kClassMemory) {
    sel.no_dir();
    sel.no_dflt();
    return fms_slct(lfb, 0);
  }
  if (path.kind == kPathEm || path.kind == kPathDbg) return sel.module();
  if (path.kind == kPathStruct) return sel.structure();
  if (is_ap(path.app, "0AD") || is_ap(path.app, "0LA")) return sel.design();
  if (is_ap(path.app, "0SA")) return sel.sysadm();
  if (is_ap(path.app, "0SU") || is_ap(path.app, "0DB")) return sel.fail(kFsNoAppl);
  return sel.data();
}
