// The bootstrap run and its three readers of a SUMMARY: the INITIAL and
// NULL images into the application's INITIAL file, the raw records into
// new native files, and the files without records.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ss_path.h"
#include "dict/bs_int.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "fms/fms_int.h"
#include "types/cnv.h"

using velt::bs_file;
using velt::bs_fld;

namespace {

constexpr const char *kModule = "BOOT";
constexpr u32 kCreateRaw = 0x1882;
constexpr u32 kCreateStruct = 0x800;
constexpr u32 kChunk = 1000;
constexpr u32 kInitHead = 13;

// A failure that stops the step: a system error (which unwinds the step
// inside its scope frame).
void stop(const char *text) {
  velt::bs_failed = true;
  velt::sys_err(kModule, __LINE__, "%s", text);
}

void stop_status(u32 status, const char *text) {
  velt::bs_failed = true;
  checkstat(status, text, kModule, __LINE__);
}

std::string os_path(const log_path &lp);

// For the tests of a run stopped part way: with VELT_BOOT_KILL_AT=N the
// run kills itself at its N-th record write.
void written() {
  static const long at = [] {
    const char *v = std::getenv("VELT_BOOT_KILL_AT");
    return v != nullptr ? std::atol(v) : 0L;
  }();
  static long count = 0;
  if (at > 0 && ++count == at) std::raise(SIGKILL);
}

// The same, naming the file it failed on (its path in the data root).
void stop_status(u32 status, const char *text, const log_path &file) {
  const std::string path = os_path(file);
  const std::string named = path.empty() ? std::string(text) : std::string(text) + " of " + path;
  stop_status(status, named.c_str());
}

bool is(const char *field, const char *text, size_t n) { return std::memcmp(field, text, n) == 0; }

// The operating-system path of a log path; empty when it has none.
std::string os_path(const log_path &lp) {
  log_path p = lp;
  const len_str *s = ss_bld_path(&p, nullptr, &com->inst_paths[1], nullptr, nullptr);
  if (s == nullptr || s->len == 0) return {};
  return std::string(s->str.get());
}

// Reads the SUMMARY and hands each file to fn; true when it was read to its
// end.
template <class F>
bool each_file(const log_path *summary, F fn) {
  std::string text;
  const std::string path = os_path(*summary);
  if (path.empty() || !velt::bs_read_text(path.c_str(), &text)) {
    stop("bs_import() - missing summary file");
    return false;
  }
  velt::bs_summary sum(text.data(), text.size());
  if (!sum.header()) {
    stop(sum.err());
    return false;
  }
  bs_file f;
  for (;;) {
    const int r = sum.next(&f);
    if (r == velt::kBsEnd) return true;
    if (r == velt::kBsBad) {
      stop(sum.err());
      return false;
    }
    fn(f);
  }
}

bool selected(const bs_file &f, const log_path *target) {
  if (f.cls != kClassDisk || f.flag != 0) return false;
  return is(target->file, "        ", 8) || is(target->file, f.name, 8);
}

log_path with_name(const log_path *target, const char *name, u8 kind) {
  log_path p = *target;
  std::memcpy(p.file, name, 8);
  p.kind = kind;
  p.scope = 0;
  return p;
}

// The native image of a SUMMARY image: only the sign nibbles change.
std::vector<u8> image(const bs_file &f, const std::vector<u8> &img) {
  std::vector<u8> out = img;
  velt::bs::convert(out.data(), static_cast<u32>(out.size()), f.flds.data(), static_cast<u16>(f.flds.size()),
                    velt::bs::dir::signs);
  return out;
}

bool is_stmt(const FDB *fdb) { return is(fdb->path.app, "0AD", 3) && is(fdb->path.file, "STMT    ", 8); }

// Set while veltutil -b installs the design files of the system
// applications: each one it ships replaces the installed one.
bool replace_shipped = false;

// Set while it installs the data of 0LA and 0SA: over an installation the
// system content the kit ships replaces the installed one, and a site's
// own records stay.
bool over_site = false;

// The look before the run: every file the run would scratch, create or
// write is opened as the run takes it (alone) and closed again, and
// nothing is changed; the first one another session holds is kept in
// busy_path, and the run stops before it changes anything.
bool probing = false;
std::string busy_path;

void probe(const FDB *fdb) {
  if (!busy_path.empty()) return;
  FDB f = *fdb;
  if (FM_OPEN(&f, com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0))
    FM_CLOSE(f.fi_arb.get(), 0x400);
  else if (f.status == kFsBusy)
    busy_path = os_path(f.path);
}

// The data files the kit ships whole: over an installation the installed
// one goes first, as a design file does.
bool shipped_whole(const FDB *fdb) { return is(fdb->path.app, "0LA", 3) && is(fdb->path.file, "MESSAGE ", 8); }

// The records of a data file that are the kit's beside a site's own: the
// all-user keymaps of DFLTMAP (user 10/3 blank).
bool system_record(const FDB *fdb, const u8 *rec, u32 len) {
  return is(fdb->path.app, "0SA", 3) && is(fdb->path.file, "DFLTMAP ", 8) && len >= 13 &&
         is(reinterpret_cast<const char *>(rec) + 10, "   ", 3);
}

// Keeps the records of a raw file, converted, for the removal below.
class keeping_sink : public velt::bs::sink {
 public:
  bool write(u8 *rec, u32 len, u32) override {
    recs.emplace_back(reinterpret_cast<const char *>(rec), len);
    return true;
  }
  bool fail(const char *text) override {
    stop(text);
    return false;
  }
  // The copy reports it.
  void warn(const char *) override {}
  std::vector<std::string> recs;
};

// Over an installation, the system content of a data file the kit ships
// records of goes before the copy, and the site's records stay: the
// bootstrap alone would skip each shipped record as already on file and
// keep the old one. A record with the key of a shipped one goes unless it
// is that record already (the copy skips it, and the file keeps its
// bytes), and so does every system record the kit no longer ships. With
// changed given, nothing goes: it says whether the file would change, by
// a removal or by a shipped record with no record of its key on file.
bool remove_shipped(std::FILE *raw, FDB *fdb, const bs_fld *tbl, u16 cnt, const u8 *null_img, bool *changed = nullptr) {
  arb *a = fdb->fi_arb.get();
  u8 rec[velt::kBsMaxRec + 1];
  keeping_sink kit;
  const velt::bs::copy_args args{fdb->org, fdb->rec_len, fdb->var_len != 0, tbl, cnt, false, null_img};
  const bool read = velt::bs::copy(raw, args, rec, &kit) && !velt::bs_failed;
  std::rewind(raw);
  if (!read) return false;
  std::sort(kit.recs.begin(), kit.recs.end());
  const auto shipped = [&](const u8 *r, u32 len) {
    return std::binary_search(kit.recs.begin(), kit.recs.end(), std::string(reinterpret_cast<const char *>(r), len));
  };
  const auto gone = [&] {
    if (changed != nullptr) {
      *changed = true;
      fm_release(a);
      return true;
    }
    if (velt::dd::del(a)) return true;
    stop_status(a->status, "raw_to_native() - bad shipped record removal");
    return false;
  };
  if (velt::dd::first(a, 0)) {
    while (velt::dd::next(a, rec, static_cast<u16>(sizeof rec), kAoHold)) {
      if (system_record(fdb, rec, a->rec_len) && !shipped(rec, a->rec_len)) {
        if (!gone()) return false;
      } else {
        fm_release(a);
      }
    }
  }
  for (const std::string &r : kit.recs) {
    std::memcpy(rec, r.data(), r.size());
    if (!velt::dd::rd(a, rec, static_cast<u16>(sizeof rec), 0, kAoEqual | kAoHold)) {
      if (a->status == kFsNotFound || a->status == kFsEof) {
        if (changed != nullptr) *changed = true;
        continue;
      }
      stop_status(a->status, "raw_to_native() - bad shipped record removal");
      return false;
    }
    if (shipped(rec, a->rec_len)) {
      fm_release(a);
    } else if (!gone()) {
      return false;
    }
  }
  return true;
}

// Whether the file of the access block refuses a record whose first key is
// on file and keeps nothing of it: a table of the ODBC build, whose first
// key is its unique index (a duplicate is refused with 200170).
bool refuses_whole(const arb *a) {
  const STRM *s = velt::fm_cur_strm(a);
  const PFB *pfb = s != nullptr && s->lfb ? s->lfb->pfb.get() : nullptr;
  if (pfb == nullptr || !pfb->fn || pfb->fn->type != kDrvOdbc) return false;
  return pfb->key_cnt != 0 && pfb->kdb && (pfb->kdb.get()[0].flags & kKeyDups) == 0;
}

// Asks the driver of the file of the access block for a code of its
// control slot: 0 where it has none.
u8 ctl(arb *a, u32 code) {
  STRM *s = velt::fm_cur_strm(a);
  return s != nullptr && s->fn && s->fn->ctl_arb != nullptr ? s->fn->ctl_arb(a, s, code) : 0;
}

class native_sink : public velt::bs::sink {
 public:
  // A file that refuses a record on file whole takes the records as one
  // load where its driver has one: they go to the file together, and a
  // record refused is named after its write.
  native_sink(const char *raw_name, arb *a)
      : raw_name_(raw_name), a_(a), whole_(refuses_whole(a)), load_(whole_ && ctl(a, kCtlLoad) != 0) {}
  bool write(u8 *rec, u32 len, u32 count) override {
    // Over an installation a record kept is looked up first: a write
    // refused as a duplicate would still leave its bytes in the file. A
    // table's unique index refuses it whole: the write alone tells.
    if (over_site && !whole_) {
      u8 old[velt::kBsMaxRec + 1];
      std::memcpy(old, rec, len);
      if (velt::dd::rd(a_, old, static_cast<u16>(sizeof old), 0, kAoEqual)) {
        std::printf("Already on file at record %u in %s\n", count, raw_name_);
        return true;
      }
    }
    if (load_) counts_.push_back(count);
    const bool ok = velt::dd::put(a_, rec, static_cast<u16>(len));
    if (ok) written();
    if (load_) {
      // The names of the refused ones leave the write's own status.
      const u32 status = a_->status;
      const u32 in = a_->rrn;
      refused();
      a_->status = status;
      a_->rrn = in;
    }
    if (ok) return true;
    if (a_->status == kFsDupKey) {
      std::printf("Already on file at record %u in %s\n", count, raw_name_);
      return true;
    }
    return stopped("copy_recs() - bad native write");
  }
  // The load's records that still wait go to the file.
  bool finish() {
    if (!load_) return true;
    const bool ok = ctl(a_, kCtlLoadEnd) != 0;
    const u32 status = a_->status;
    const u32 in = a_->rrn;
    refused();
    a_->status = status;
    a_->rrn = in;
    const bool done = ok || stopped("copy_recs() - bad native write");
    load_ = false;
    return done;
  }
  bool fail(const char *text) override {
    stop(text);
    return false;
  }
  // Reported as a system error is, and the record is still copied.
  void warn(const char *text) override {
    velt::bs_failed = true;
    std::fflush(stdout);
    std::fprintf(stderr, "%s - %s\n", kModule, text);
    std::fflush(stderr);
  }

 private:
  // The records the load's file refused as on file since the last call.
  void refused() {
    while (ctl(a_, kCtlLoadRefused) != 0)
      if (a_->rrn >= 1 && a_->rrn <= counts_.size())
        std::printf("Already on file at record %u in %s\n", counts_[a_->rrn - 1], raw_name_);
  }
  bool stopped(const char *text) {
    if (load_)
      std::printf("%u of the %zu records of %s written are in the file\n", static_cast<unsigned>(a_->rrn),
                  counts_.size(), raw_name_);
    stop_status(a_->status, text);
    return false;
  }

  const char *raw_name_;
  arb *a_;
  bool whole_;
  bool load_;
  std::vector<u32> counts_;  // the raw record of each write of the load
};

// The SUMMARY path of a system application.
log_path summary_of(const char *app) {
  FDB f = fm_fdb;
  INIT_SRC_PATH(&f, app, "00", "SUMMARY", kPathData);
  return f.path;
}

log_path design_target(const char *app, const char *ver, const char *file = "") {
  FDB f = fm_fdb;
  INIT_SRC_PATH(&f, app, ver, file, kPathData);
  return f.path;
}

// One step in a scope frame of its own: a failure unwinds it, and the next
// step runs.
struct step {
  bool (*fn)(const log_path *, const log_path *);
  const log_path *summary;
  const log_path *target;
  bool ok;
};

// The frame has nothing of its own to release.
void no_cleanup(u32) {}

void run_step(step *s) { s->ok = s->fn(s->summary, s->target); }

bool framed(bool (*fn)(const log_path *, const log_path *), const log_path *summary, const log_path *target) {
  step s{fn, summary, target, false};
  const u32 end = MARK(kMarkNested, run_step, &s, no_cleanup);
  // A step stopped inside a whole build leaves its stand-in behind.
  fm_image_stand_in(nullptr, nullptr);
  if (end != kEndNormal || !s.ok) velt::bs_failed = true;
  return end == kEndNormal && s.ok;
}

bool load_init2(const log_path *summary, const log_path *) { return bs_load_init(summary); }

// bs_load_init, then bs_import and bs_bld_struct on the target.
void load_import_build(const log_path *summary, const log_path *target, bool need_init) {
  const bool init = framed(load_init2, summary, nullptr);
  if (need_init && !init) return;
  framed(bs_import, summary, target);
  framed(bs_bld_struct, summary, target);
}

}  // namespace

namespace {

bool put_rec(arb *a, const u8 *rec, u32 len) {
  if (!velt::dd::put(a, rec, static_cast<u16>(len))) return false;
  written();
  return true;
}

bool on_disk(const FDB *fdb) {
  FDB f = *fdb;
  f.fi_arb = nullptr;
  f.options = kFoNoDict | kFoSysdirOpt;
  return fm_locate(&f) != 0;
}

// Whether the native driver serves the file (a file with no SYSDIR record
// is native).
bool served_native(const FDB *fdb) {
  FDB f = *fdb;
  f.fi_arb = nullptr;
  f.options = kFoNoDict | kFoSysdirOpt;
  LFB *l = alloc_lfb(&f, f.path.scope);
  if (l == nullptr) return false;
  const bool n = l->pfb && l->pfb->fn && l->pfb->fn->type == kDrvNative;
  free_lfb(l, 0);
  return n;
}

// Every record of the old file into the file open in a; false with the
// status in a.
bool copy_installed(const FDB *old, arb *a) {
  FDB o = *old;
  o.fi_arb = nullptr;
  if (!FM_OPEN(&o, com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0)) {
    a->status = o.status;
    return false;
  }
  arb *from = o.fi_arb.get();
  u8 rec[velt::kBsMaxRec + 1];
  bool ok = true;
  if (velt::dd::first(from, 0))
    while (ok && velt::dd::next(from, rec, static_cast<u16>(sizeof rec))) ok = put_rec(a, rec, from->rec_len);
  FM_CLOSE(from, 0x400);
  return ok;
}

// A file the run replaces is built whole beside the old one and then takes
// its name (fm_build_whole), so that a run stopped part way leaves the old
// file or the new one, whole. A fill that fails stops the step.
// A data file with its dictionary there keeps the NULL image its keys
// leave out (images: the build file takes the file's own).
void build_whole(FDB *fdb, bool (*fill)(arb *, void *), void *ctx, const char *text, bool images = false) {
  FDB f = *fdb;
  f.fi_arb = nullptr;
  log_path built = fdb->path;
  built.file[0] = '~';
  std::memcpy(built.file + 1, fdb->path.file, 7);
  if (images) fm_image_stand_in(&built, &fdb->path);
  const u8 ok = velt::fm_build_whole(&f, 0, kCreateRaw, fill, ctx);
  fm_image_stand_in(nullptr, nullptr);
  if (!ok) stop_status(f.status, text, fdb->path);
}

// Whether the INITIAL file holds the image already, chunk for chunk: a
// second install leaves it as it is.
bool same_image(arb *a, const char *file, u8 kind, const u8 *img, u32 len) {
  const u32 chunks = len == 0 ? 1 : (len + kChunk - 1) / kChunk;
  u8 rec[kInitHead + kChunk];
  for (u32 i = 1; i <= chunks + 1; ++i) {
    std::memset(rec, 0, sizeof rec);
    std::memcpy(rec, file, 8);
    rec[8] = kind;
    velt::put_u32le(rec + 9, i);
    const bool there = velt::dd::rd(a, rec, static_cast<u16>(sizeof rec), 0, kAoEqual) != 0;
    if (i > chunks) return !there;
    const u32 from = kChunk * (i - 1);
    const u32 n = len - from < kChunk ? len - from : kChunk;
    if (!there || a->rec_len != kInitHead + n || (n != 0 && std::memcmp(rec + kInitHead, img + from, n) != 0))
      return false;
  }
  return false;
}

}  // namespace

namespace {

// An image for the INITIAL file: the file it is of, its kind, its bytes.
struct init_image {
  char file[8];
  u8 kind;
  std::vector<u8> img;
};

struct init_fill {
  const FDB *old;  // null when there is no INITIAL file yet
  const std::vector<init_image> *imgs;
};

// The old file's records but those of the images, then the images, a
// chunk a record.
bool fill_initial(arb *a, void *p) {
  const auto *c = static_cast<const init_fill *>(p);
  const auto replaced = [&](const u8 *rec) {
    return std::any_of(c->imgs->begin(), c->imgs->end(), [&](const init_image &i) {
      return is(reinterpret_cast<const char *>(rec), i.file, 8) && rec[8] == i.kind;
    });
  };
  if (c->old != nullptr) {
    FDB o = *c->old;
    o.fi_arb = nullptr;
    if (!FM_OPEN(&o, com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0)) {
      a->status = o.status;
      return false;
    }
    arb *from = o.fi_arb.get();
    u8 rec[kInitHead + kChunk];
    bool ok = true;
    if (velt::dd::first(from, 0))
      while (ok && velt::dd::next(from, rec, static_cast<u16>(sizeof rec)))
        if (from->rec_len < 9 || !replaced(rec)) ok = put_rec(a, rec, from->rec_len);
    FM_CLOSE(from, 0x400);
    if (!ok) return false;
  }
  u8 rec[kInitHead + kChunk] = {};
  for (const init_image &i : *c->imgs) {
    const u32 len = static_cast<u32>(i.img.size());
    const u32 chunks = len == 0 ? 1 : (len + kChunk - 1) / kChunk;
    for (u32 k = 1; k <= chunks; ++k) {
      const u32 from = kChunk * (k - 1);
      const u32 n = len - from < kChunk ? len - from : kChunk;
      std::memcpy(rec, i.file, 8);
      rec[8] = i.kind;
      velt::put_u32le(rec + 9, k);
      if (n != 0) std::memcpy(rec + kInitHead, i.img.data() + from, n);
      if (!put_rec(a, rec, kInitHead + n)) return false;
    }
  }
  return true;
}

// The images into the application's INITIAL file: a file that holds them
// all already is left as it is; else it is built again whole with them.
void upd_inits(const char *app, const char *ver, const std::vector<init_image> &imgs) {
  struct {
    FDB fdb;
    KDB kdb[kCatKeys];
    SDB sdb[kCatSegs];
  } d{};
  INIT_DINIT_FDB(&d.fdb, d.kdb, d.sdb, app, ver);
  if (probing) {
    probe(&d.fdb);
    return;
  }
  const bool had = on_disk(&d.fdb);
  if (had) {
    FDB o = d.fdb;
    if (!FM_OPEN(&o, com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0)) {
      stop_status(o.status, "upd_init() - can't open INITIAL file");
      return;
    }
    arb *a = o.fi_arb.get();
    const bool same = std::all_of(imgs.begin(), imgs.end(), [&](const init_image &i) {
      return same_image(a, i.file, i.kind, i.img.data(), static_cast<u32>(i.img.size()));
    });
    FM_CLOSE(a, 0x400);
    if (same) return;
  }
  init_fill c{had ? &d.fdb : nullptr, &imgs};
  build_whole(&d.fdb, fill_initial, &c, "upd_init() - can't build INITIAL file");
}

}  // namespace

void upd_init(const char *app, const char *ver, const char *file, const u8 *img, u32 len, u8 kind) {
  std::vector<init_image> one(1);
  std::memcpy(one[0].file, file, 8);
  one[0].kind = kind;
  one[0].img.assign(img, img + len);
  upd_inits(app, ver, one);
}

bool bs_load_init(const log_path *summary) {
  char app[4] = {summary->src_app[0], summary->src_app[1], summary->src_app[2], 0};
  char ver[3] = {summary->src_ver[0], summary->src_ver[1], 0};
  std::vector<init_image> imgs;
  const bool read = each_file(summary, [&](const bs_file &f) {
    for (const u8 kind : {kImgInitial, kImgNull}) {
      init_image i{};
      std::memcpy(i.file, f.name, 8);
      i.kind = kind;
      i.img = image(f, kind == kImgInitial ? f.init : f.null);
      imgs.push_back(std::move(i));
    }
  });
  if (read && !imgs.empty()) upd_inits(app, ver, imgs);
  return read;
}

void copy_recs(const char *raw_name, std::FILE *raw, FDB *fdb, u8 *rec, const bs_fld *tbl, u16 cnt,
               const u8 *null_img) {
  native_sink out(raw_name, fdb->fi_arb.get());
  const velt::bs::copy_args a{fdb->org, fdb->rec_len, fdb->var_len != 0, tbl, cnt, is_stmt(fdb), null_img};
  if (velt::bs::copy(raw, a, rec, &out)) out.finish();
}

namespace {

struct native_fill {
  const char *raw_path;
  std::FILE *raw;
  const FDB *fdb;
  const FDB *old;  // the installed file whose records stay, or null
  const bs_fld *tbl;
  u16 cnt;
  const u8 *null_img;
};

// The installed file's records, less the system content the kit ships
// again, then the raw records.
bool fill_native(arb *a, void *p) {
  const auto *c = static_cast<const native_fill *>(p);
  if (c->old != nullptr && !copy_installed(c->old, a)) return false;
  FDB n = *c->fdb;
  n.fi_arb = a;
  if (c->old != nullptr && !remove_shipped(c->raw, &n, c->tbl, c->cnt, c->null_img)) return false;
  u8 rec[velt::kBsMaxRec + 1];
  copy_recs(c->raw_path, c->raw, &n, rec, c->tbl, c->cnt, c->null_img);
  return true;
}

}  // namespace

void raw_to_native(const char *raw_path, FDB *fdb, const bs_fld *tbl, u16 cnt, const u8 *null_img) {
  velt::bs::file_ptr raw(std::fopen(raw_path, "rb"));
  if (raw == nullptr) return;
  if (probing) {
    probe(fdb);
    return;
  }
  native_fill fill{raw_path, raw.get(), fdb, nullptr, tbl, cnt, null_img};
  // Over an installation the shipped file replaces the installed one: the
  // records of the copy below would otherwise be skipped as already on
  // file, and the installation would keep the old content. It is built
  // whole beside it, and so is a file not there yet.
  const bool whole = replace_shipped || (over_site && shipped_whole(fdb));
  if (whole || (!on_disk(fdb) && served_native(fdb))) {
    std::printf("%s", raw_path);
    std::fflush(stdout);
    build_whole(fdb, fill_native, &fill, "raw_to_native() - bad file build", true);
    std::printf("\n");
    std::fflush(stdout);
    return;
  }
  // With its dictionary already there, the file is made with its
  // structure, so that keys that leave out null values know the NULL image
  // from the first record on; without one (the design files of a new
  // installation), as it is.
  if (!FM_CREATE(fdb, com->base_scope, 0, kCreateRaw & ~kFoNoDict, 0x0F, 0) &&
      !FM_CREATE(fdb, com->base_scope, 0, kCreateRaw, 0x0F, 0)) {
    stop_status(fdb->status, "raw_to_native() - bad file create", fdb->path);
    return;
  }
  // A data file of an installation opens with the site's records. A
  // native one that the kit changes is built again whole beside it, with
  // the site's records and the kit's; one the kit leaves as it is keeps
  // its bytes.
  if (over_site && served_native(fdb)) {
    bool changed = false;
    const bool looked = remove_shipped(raw.get(), fdb, tbl, cnt, null_img, &changed);
    FM_CLOSE(fdb->fi_arb.get(), 0x400);
    if (!looked) return;
    std::printf("%s", raw_path);
    std::fflush(stdout);
    if (changed) {
      fill.old = fdb;
      build_whole(fdb, fill_native, &fill, "raw_to_native() - bad file build", true);
    }
    std::printf("\n");
    std::fflush(stdout);
    return;
  }
  if (over_site && !remove_shipped(raw.get(), fdb, tbl, cnt, null_img)) {
    FM_CLOSE(fdb->fi_arb.get(), 0x400);
    return;
  }
  std::printf("%s", raw_path);
  std::fflush(stdout);
  // Records of the file manager lie in the region: a stack buffer.
  u8 rec[velt::kBsMaxRec + 1];
  copy_recs(raw_path, raw.get(), fdb, rec, tbl, cnt, null_img);
  std::printf("\n");
  std::fflush(stdout);
  FM_CLOSE(fdb->fi_arb.get(), 0x400);
}

bool bs_import(const log_path *summary, const log_path *target) {
  const bool own_design = is(target->app, "0AD", 3) && is(target->src_app, "0AD", 3);
  return each_file(summary, [&](const bs_file &f) {
    if (!selected(f, target)) return;
    if (own_design && is(f.name, "INITIAL ", 8)) return;
    const std::string raw = os_path(with_name(target, f.name, kPathPortdata));
    if (raw.empty()) return;
    velt::bs_desc d{};
    velt::bs_describe(f, &d);
    d.fdb.path = with_name(target, f.name, kPathData);
    const std::vector<u8> null = image(f, f.null);
    raw_to_native(raw.c_str(), &d.fdb, f.flds.data(), static_cast<u16>(f.flds.size()), null.data());
  });
}

bool bs_bld_struct(const log_path *summary, const log_path *target) {
  return each_file(summary, [&](const bs_file &f) {
    if (!selected(f, target)) return;
    velt::bs_desc d{};
    velt::bs_describe(f, &d);
    d.fdb.path = with_name(target, f.name, kPathData);
    if (probing) {
      probe(&d.fdb);
      return;
    }
    if (!FM_CREATE(&d.fdb, com->base_scope, 0, kCreateStruct, 0x0F, 0) && d.fdb.status != kFsExisted)
      stop_status(d.fdb.status, "bs_bld_struct() - bad file create", d.fdb.path);
  });
}

namespace {

// The data of the applications beside the system ones, in the order of
// their ids, each in every database folder the kit gives records for
// (described by its own SUMMARY).
void added_data(const velt::bs_added &a) {
  const log_path sum = design_target(a.app.c_str(), a.ver.c_str(), "SUMMARY");
  over_site = true;
  for (const std::string &db : a.dbs) {
    FDB d = fm_fdb;
    INIT_DB_PATH(&d, db.c_str(), a.app.c_str(), a.ver.c_str(), "", kPathData);
    load_import_build(&sum, &d.path, true);
  }
  over_site = false;
}

// Every step of the run, in order.
void run_steps() {
  const log_path sum_0ad = summary_of("0AD");
  if (std::getenv("VELT_BOOT_SITE_DATA") != nullptr) {
    // After a site's own records of system administration: only the data
    // of the applications beside the system ones again, under the site's
    // directory records, so that the records the kit ships for a file
    // those records send to another driver (a table of a database) go
    // there; a file that stays native has them already. The system
    // applications' data are not installed again: the kit's directory
    // records would take the site's place.
    const velt::bs_appl_standin standin;
    for (const velt::bs_added &a : velt::bs_added_apps(velt::data_root(), "Portdata")) {
      velt::bs_appl_standin::add(a.app, a.ver);
      added_data(a);
    }
    return;
  }
  if (const char *ap = std::getenv("VELT_BOOT_AP"); ap != nullptr) {
    const char *v = std::getenv("VELT_BOOT_VER");
    char app[4] = {' ', ' ', ' ', 0};
    for (int i = 0; i < 3 && ap[i] != 0; ++i) app[i] = ap[i];
    char ver[3] = {'0', '0', 0};
    if (v != nullptr && v[0] != 0) {
      ver[0] = v[0];
      ver[1] = v[1] != 0 ? v[1] : ' ';
    }
    const log_path target = design_target(app, ver);
    load_import_build(&sum_0ad, &target, false);
    return;
  }
  // The design files of the four applications, from 0AD's SUMMARY: system
  // content, replaced wholly by what the kit ships.
  replace_shipped = true;
  static const char *const kApps[] = {"0AD", "0LA", "0DB", "0SA"};
  static const char *const kSkip[] = {"NO_0AD", "NO_0LA", "NO_0DB", "NO_0SA"};
  for (int i = 0; i < 4; ++i) {
    if (std::getenv(kSkip[i]) != nullptr) continue;
    const log_path target = design_target(kApps[i], "00");
    if (i == 0) framed(load_init2, &sum_0ad, nullptr);
    framed(bs_import, &sum_0ad, &target);
    framed(bs_bld_struct, &sum_0ad, &target);
  }
  // Then the data of 0LA, 0DB and 0SA from their own SUMMARY texts: the
  // system content the kit ships replaces the installed one, a site's own
  // records are kept.
  replace_shipped = false;
  over_site = true;
  FDB la = fm_fdb;
  INIT_LA_PATH(&la, "00", "", kPathData);
  const log_path sum_0la = summary_of("0LA");
  load_import_build(&sum_0la, &la.path, true);
  const log_path sum_0db = summary_of("0DB");
  framed(load_init2, &sum_0db, nullptr);
  FDB sa = fm_fdb;
  INIT_SA_PATH(&sa, "", kPathData);
  const log_path sum_0sa = summary_of("0SA");
  load_import_build(&sum_0sa, &sa.path, true);
  // Then every other application whose SUMMARY the kit holds, in the order
  // of their ids: its design files from 0AD's SUMMARY, replaced wholly as
  // the system applications' are, then its data files in each database
  // folder the kit gives records for, described by its own SUMMARY.
  over_site = false;
  const velt::bs_appl_standin standin;
  for (const velt::bs_added &a : velt::bs_added_apps(velt::data_root(), "Portdata")) {
    // APPL holds no record of it until the first start's installation
    // run: meanwhile its files are selected as of an application of its
    // id and version.
    velt::bs_appl_standin::add(a.app, a.ver);
    replace_shipped = true;
    const log_path target = design_target(a.app.c_str(), a.ver.c_str());
    framed(bs_import, &sum_0ad, &target);
    framed(bs_bld_struct, &sum_0ad, &target);
    replace_shipped = false;
    added_data(a);
  }
}

}  // namespace

bool bs_bootstrap() {
  velt::bs_failed = false;
  velt::bs_in_use = false;
  if (std::getenv("VELT_BOOTSTRAP") == nullptr) {
    std::snprintf(ut_dbg, sizeof ut_dbg, "Invalid command switch");
    os_sys_err(kModule, __LINE__);
    return false;
  }
  // A session running on the root keeps files open that the run replaces:
  // the run stops before its first change, with one line naming the file.
  probing = true;
  busy_path.clear();
  run_steps();
  probing = false;
  velt::bs_failed = false;
  if (!busy_path.empty()) {
    velt::bs_in_use = true;
    std::fprintf(stderr,
                 "install: %s is in use by a running session; nothing was changed (install again once every "
                 "session of the root has ended)\n",
                 busy_path.c_str());
    return true;
  }
  if (std::getenv("VELT_BOOT_PROBE") == nullptr) run_steps();
  return true;
}

// ---- Applications beside the system ones ------------------------------------------

namespace {

// Never destroyed: a stand-in that lives to the program's end clears it.
std::vector<std::pair<std::string, std::string>> &standins() {
  static auto *v = new std::vector<std::pair<std::string, std::string>>;
  return *v;
}
const u8 *(*standin_before)(const char *, const char *) = nullptr;

const u8 *standin_dap(const char *ap, const char *v) {
  // Record buffers of the file manager lie in the engine's region.
  static u8 *buf = static_cast<u8 *>(velt::region_static_alloc(kApplLen));
  SET_BLANK(buf, kApplLen);
  std::memcpy(buf + 4, ap, 3);
  std::memcpy(buf + 7, v, 2);
  for (const auto &[app, ver] : standins())
    if (std::string(ap, 3) == app && std::string(v, 2) == ver) return buf;
  if (standin_before != nullptr) return standin_before(ap, v);
  arb *a = fm_dap_arb;
  if (a == nullptr) return nullptr;
  a->rec = buf;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual;
  return fm_read(a) ? buf : nullptr;
}

}  // namespace

std::vector<velt::bs_added> velt::bs_added_apps(const char *root, const char *sub) {
  namespace fs = std::filesystem;
  std::vector<bs_added> out;
  if (root == nullptr) return out;
  static const char *const kSystem[] = {"0AD", "0LA", "0DB", "0SA"};
  std::error_code ec;
  for (const auto &v : fs::directory_iterator(root, ec)) {
    const std::string ver = v.path().filename().string();
    if (!v.is_directory() || ver.size() != 2) continue;
    for (const auto &a : fs::directory_iterator(v.path(), ec)) {
      const std::string app = a.path().filename().string();
      if (app.size() != 3 || std::find(std::begin(kSystem), std::end(kSystem), app) != std::end(kSystem) ||
          !fs::exists(a.path() / "Data" / "SUMMARY"))
        continue;
      bs_added x{app, ver, {}};
      for (const auto &d : fs::directory_iterator(root, ec)) {
        const std::string db = d.path().filename().string();
        if (d.is_directory() && db.size() == 3 && fs::is_directory(d.path() / app / sub)) x.dbs.push_back(db);
      }
      std::sort(x.dbs.begin(), x.dbs.end());
      out.push_back(std::move(x));
    }
  }
  std::sort(out.begin(), out.end(), [](const bs_added &x, const bs_added &y) { return x.app < y.app; });
  return out;
}

velt::bs_appl_standin::bs_appl_standin() : before_(pi_get_dap_point) {
  if (pi_get_dap_point != standin_dap) {
    standin_before = pi_get_dap_point;
    pi_get_dap_point = standin_dap;
  }
}

velt::bs_appl_standin::~bs_appl_standin() {
  pi_get_dap_point = before_;
  standins().clear();
}

void velt::bs_appl_standin::add(const std::string &app, const std::string &ver) { standins().emplace_back(app, ver); }
