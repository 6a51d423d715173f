// RT_SCAN_SETUP: the engine-driven scan's choices (the scan file, the
// access path, the key values, each through a dialog of the runtime
// application over ENTRY record 1), its 80-column layout and its start.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/base.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_int.h"
#include "fms/la.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/ii_ld.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "query/rt_scan.h"
#include "query/rt_scan_int.h"
#include "query/sp.h"
#include "query/sp_int.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"
#include "types/cnv.h"
#include "types/delem.h"

using namespace velt;

// The ENTRY record's slots are the start-value record's.
static_assert(entry_rec::kKeyVals == kStartVals && entry_rec::kKeyValLen == kStartSlotLen &&
              entry_rec::kKeyValCnt == kStartSlots && entry_rec::kKeyVals + 10 * 32 == entry_rec::kChosenFile);
static_assert(entry_rec::kScanTypes + entry_rec::kMaxKeys <= entry_rec::kVersion &&
              entry_rec::kVersion + 2 <= kEntryLen);
static_assert(entry_rec::kKeyNums + entry_rec::kMaxKeys == entry_rec::kKeyElemAp);

namespace {

constexpr char kModule[] = "RT_SCAN";
constexpr char kRoutine[] = "RT_SCAN_SETUP";
// The choices of a field without a current item.
u8 no_item_track[scan_info_rec::kLen] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kRtAsk, kRtAsk, 0, 0};
constexpr u8 kRtChoices[3] = {kRtAsk, kRtAsk, 0};

const u8 *cur_item(PCB *pcb) { return static_cast<const u8 *>(from_off(pcb->frm_word)); }

// Record 1 of the ENTRY file through a buffer of its own: the DRL code's
// record buffer is left as it was.
class entry_io {
 public:
  explicit entry_io(arb *a) : a_(a), buf_(a, kEntryLen, ' ', false) {}
  entry_io(const entry_io &) = delete;
  entry_io &operator=(const entry_io &) = delete;
  ~entry_io() { release(); }
  u8 *rec() { return buf_.get(); }
  bool read(bool hold) {
    aim();
    a_->options = hold ? kAoHold : 0;
    const bool ok = fm_read(a_) != 0;
    held_ = ok && hold;
    buf_.restore();
    if (!ok) checkstat(a_->status, hold ? "Bad entry read " : "can't read ENTRY", kModule, __LINE__);
    return ok;
  }
  bool write() {
    aim();
    a_->rec_len = kEntryLen;
    a_->options = 0;
    const bool ok = fm_rewrite(a_) != 0;
    held_ = false;
    buf_.restore();
    if (!ok) checkstat(a_->status, "Bad entry write ", kModule, __LINE__);
    return ok;
  }
  void release() {
    if (held_) fm_release(a_);
    held_ = false;
  }

 private:
  void aim() {
    buf_.aim();
    a_->rrn = 1;
    a_->key_num = 0;
    a_->key_end = nullptr;
  }
  arb *a_;
  rt_own_buf buf_;
  bool held_ = false;
};

// What a dialog's end means to the set-up: 37 unwinds the current scope,
// 4 ends the set-up.
bool dialog_ok(PCB *scanned, const char *name, bool backup) {
  const u32 st = rt_scan_dialog_point(scanned, name, backup);
  if (st == kEndFatal) unwind_to_frame(kEndFatal);
  return st != kEndAbort;
}

void refused(const char *what, u32 index, u32 offered) {
  char line[120];
  std::snprintf(line, sizeof line, "%s: %s %u of %u offered: no scan", kRoutine, what, index, offered);
  sp_log(line);
}

// ---- Choosing the file ----

struct fi_choice {
  u8 type;
  u8 pos;  // a process file's place in the scan-statement list
  char label[30];
};

struct fi_chosen {
  u8 type = 0;  // 0: no scan
  u8 pos = 0;
  const char *label = nullptr;
};

// A choice's label: its file's description; a file described by none
// (the system applications' own, most of them) is named by its
// application and name, so that the list it gives has a title.
void label_of(fi_choice *c, const u8 *cfi) {
  std::memcpy(c->label, cfi != nullptr ? cfi + cfi_rec::kText : reinterpret_cast<const u8 *>(com->blanks), 30);
  if (cfi == nullptr || std::memcmp(c->label, com->blanks, sizeof c->label) != 0) return;
  const log_path &p = reinterpret_cast<const FDB *>(cfi + cfi_rec::kFdb)->path;
  std::memcpy(c->label, p.app, sizeof p.app);
  std::memcpy(c->label + sizeof p.app + 1, p.file, sizeof p.file);
}

// A file offered twice (the primary file that a SCAN statement names too,
// a look-up file a statement names) would read the same on two rows: a
// row whose label an earlier row has says which kind of choice it is, the
// description cut to leave it room.
void tell_apart(std::vector<fi_choice> *choices) {
  for (size_t i = 1; i < choices->size(); ++i) {
    fi_choice &c = (*choices)[i];
    const char *kind = c.type == kScanLookup ? " (look-up)" : c.type == kScanStmt ? " (SCAN statement)" : nullptr;
    if (kind == nullptr) continue;
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j) seen = std::memcmp((*choices)[j].label, c.label, sizeof c.label) == 0;
    if (!seen) continue;
    size_t len = sizeof c.label;
    while (len > 0 && c.label[len - 1] == ' ') --len;
    const size_t room = sizeof c.label - std::strlen(kind);
    std::string text(c.label, std::min(len, room));
    text += kind;
    ut_cpy_fill(c.label, text.c_str(), sizeof c.label);
  }
}

// The files a scan of the field may read, in the order offered.
std::vector<fi_choice> fi_choices(PCB *scanned, u8 *rec) {
  std::vector<fi_choice> out;
  const em *m = scanned->module.get();
  const u8 *citm = cur_item(scanned);
  const u8 phase = sp_phase(scanned);
  auto add = [&](u8 type, u8 pos, const u8 *cfi) {
    if (out.size() >= entry_rec::kMaxKeys) return;
    fi_choice c{type, pos, {}};
    label_of(&c, cfi);
    out.push_back(c);
  };
  const u8 *pcf = sp_pcf_cfi(m);
  if (citm == nullptr) {
    if (pcf != nullptr && (phase == kPhaseAdd || phase == kPhaseKeyEntry)) add(kScanPrimary, 0, pcf);
    return out;
  }
  if (pcf != nullptr && sp_key_segment(scanned, get_u16le(citm + citm_rec::kPcfFld), phase)) add(kScanPrimary, 0, pcf);
  // The title is the last look-up or process file's.
  if (const u8 *cfi = sp_lookup_cfi(m, citm)) {
    add(kScanLookup, 0, cfi);
    std::memcpy(rec + rt_scan_rec::kTitle, cfi + cfi_rec::kText, 30);
  }
  if (auto *stmts = static_cast<arb *>(scanned->cur_scan.get()); stmts != nullptr && sp_rewind(stmts)) {
    std::vector<u16> nums;
    while (const u8 *r = fm_rdnxt_fast(stmts, 0)) nums.push_back(get_u16le(r + scan_stmt::kFile));
    u8 pos = 0;
    for (u16 num : nums) {
      const u8 *cfi = sp_cfi_by_num(m, num);
      add(kScanStmt, pos++, cfi);
      if (cfi != nullptr) std::memcpy(rec + rt_scan_rec::kTitle, cfi + cfi_rec::kText, 30);
    }
  }
  if (IS_ELEM_ALP(static_cast<cnv_type>(citm[citm_rec::kElemType])) && get_u32le(citm + citm_rec::kToken) != 0) {
    fi_choice c{kScanToken, 0, {}};
    ut_cpy_fill(c.label, "Token Values", sizeof c.label);
    if (out.size() < entry_rec::kMaxKeys) out.push_back(c);
  }
  tell_apart(&out);
  return out;
}

// The scan file of the field: the query process's primary file, the
// editor's request, the only choice, or the one SCAN SELECT FILE gives
// (remembered for the field). An index the dialog gives that names no
// choice offered is no scan; one the field remembers is asked again.
fi_chosen slct_scan_fi(PCB *scanned, arb *entry, u8 *rec, u8 *track, std::vector<fi_choice> *choices) {
  fi_chosen r;
  if (scanned->inv.type == kTypeQuery) {
    r.type = kScanQuery;
    return r;
  }
  if (se_scan.active != 0) {
    r.type = kScanEditor;
    return r;
  }
  entry_io e(entry);
  if (!e.read(true)) return r;
  u8 *er = e.rec();
  std::memcpy(er + entry_rec::kVersion, scanned->inv.ver, 2);
  std::memset(er + entry_rec::kKeyNames, ' ', entry_rec::kKeyNamesLen);
  std::memset(er + entry_rec::kScanTypes, 0, 4);
  *choices = fi_choices(scanned, rec);
  const u32 n = static_cast<u32>(choices->size());
  if (n == 0) return r;
  u32 index = 1;
  if (n > 1) {
    index = track[scan_info_rec::kChoice];
    // The list changed with the phase since, or the state record was made
    // with no choice (0).
    if (index == 0 || index > n) index = kRtAsk;
    if (index == kRtAsk) {
      for (u32 i = 0; i < n; ++i) {
        const fi_choice &c = (*choices)[i];
        std::memcpy(er + entry_rec::kKeyNames + i * entry_rec::kKeyNameLen, c.label, entry_rec::kKeyNameLen);
        er[entry_rec::kKeyNums + i] = c.pos;
        er[entry_rec::kScanTypes + i] = c.type;
      }
      er[entry_rec::kChosenFile] = 0;
      if (!e.write()) return r;
      if (!dialog_ok(scanned, "SCAN SELECT FILE", true)) return r;
      if (!e.read(false)) return r;
      index = e.rec()[entry_rec::kChosenFile];
      if (index == 0) return r;
      if (index > n) {
        refused("file", index, n);
        return r;
      }
      track[scan_info_rec::kChoice] = static_cast<u8>(index);
      track[scan_info_rec::kChoice + 1] = kRtAsk;
    }
  }
  const fi_choice &c = (*choices)[index - 1];
  r.type = c.type;
  r.pos = c.pos;
  r.label = c.label;
  return r;
}

// ---- The scan file ----

// The file a scan reads: its compiled record, access block, key.
struct scan_file {
  const u8 *cfi = nullptr;
  arb *file = nullptr;
  bool own = false;
  u8 key = 0;      // the access path
  u8 lkp_key = 0;  // a look-up's own key: the value taken back
  bool keyed = false;
  u8 type = 0;
};

bool keyed_org(const u8 *cfi) {
  const u8 org = reinterpret_cast<const FDB *>(cfi + cfi_rec::kFdb)->org;
  return org != kOrgRelative && org != kOrgSequential;
}

// The primary file through the process's own stream, on its current key.
bool primary_file(PCB *scanned, scan_file *f) {
  f->cfi = sp_pcf_cfi(scanned->module.get());
  f->file = scanned->pcf_arb.get();
  if (f->cfi == nullptr || f->file == nullptr) return false;
  f->key = f->file->key_num;
  return true;
}

bool open_scan_file(PCB *scanned, const fi_chosen &c, scan_file *f) {
  const em *m = scanned->module.get();
  const u8 *citm = cur_item(scanned);
  const u8 phase = sp_phase(scanned);
  f->type = c.type;
  switch (c.type) {
    case kScanPrimary:
      return (phase == kPhaseAdd || phase == kPhaseKeyEntry) && primary_file(scanned, f);
    case kScanQuery:
      return primary_file(scanned, f);
    case kScanLookup: {
      if (citm == nullptr) return false;
      if ((get_u32le(citm + citm_rec::kAttr) & 1) == 0 && phase != kPhaseKeyEntry && phase != kPhaseAdd) return false;
      f->cfi = sp_lookup_cfi(m, citm);
      const fi_blk *fi = f->cfi != nullptr ? sp_fi_of(f->cfi) : nullptr;
      u8 proto[cdlu_rec::kLen] = {};
      put_u16le(proto + cdlu_rec::kNum, get_u16le(citm + citm_rec::kLkp));
      arb *cdlu = m->sub[kEmCdlu].get();
      const u8 *d = cdlu != nullptr ? pc_read_at(cdlu, 0, proto, kAoFast | kAoEqual) : nullptr;
      if (fi == nullptr || !fi->fi_arb || d == nullptr) return false;
      f->file = fi->fi_arb.get();
      f->key = static_cast<u8>(get_u16le(d + cdlu_rec::kKeyNo));
      f->lkp_key = f->key;
      return true;
    }
    case kScanStmt:
      f->own = sp_stmt_file(scanned, c.pos, &f->cfi, &f->file);
      return f->own;
    case kScanEditor: {
      if (se_scan.kind == 5) {
        f->type = kScanToken;
        return true;
      }
      if (se_scan.kind < 1 || se_scan.kind > 4) return false;
      f->type = static_cast<u8>(kScanAppl + se_scan.kind - 1);
      log_path path;
      if (!sp_design_file(f->type, &f->file, &path)) return false;
      f->own = true;
      f->cfi = sp_cfi_named(m, path.app, path.file);
      return f->cfi != nullptr;
    }
    case kScanToken:
      return true;
    default:
      return false;
  }
}

void close_own(scan_file *f) {
  if (f->own && f->file != nullptr) FM_CLOSE(f->file, 0);
  f->own = false;
  f->file = nullptr;
}

// A file opened for the scan closes on every way out of the set-up, an
// unwind's included, until its run-time block takes it.
struct own_guard {
  scan_file *f;
  ~own_guard() {
    if (f != nullptr) close_own(f);
  }
};

// ---- Choosing the access path ----

// The key number of the scan, or kRtAsk for no scan: the remembered path,
// the file's one key, or the one SELECT ACCESS PATH gives (remembered).
// Whether "Query" is offered: the scanned invocation names a query and
// the scan file is the process's primary file (its application and name).
bool query_offered(const PCB *scanned, const scan_file *f) {
  const char *q = scanned->inv.query_name;
  if (!std::any_of(q, q + sizeof scanned->inv.query_name, [](char ch) { return ch != ' ' && ch != 0; })) return false;
  const u8 *pcf = sp_pcf_cfi(scanned->module.get());
  if (pcf == nullptr || f->cfi == nullptr) return false;
  const auto *a = reinterpret_cast<const log_path *>(pcf + cfi_rec::kFdb + offsetof(FDB, path));
  const auto *b = reinterpret_cast<const log_path *>(f->cfi + cfi_rec::kFdb + offsetof(FDB, path));
  return std::memcmp(a->app, b->app, sizeof a->app) == 0 && std::memcmp(a->file, b->file, sizeof a->file) == 0;
}

u8 slct_access_path(PCB *scanned, arb *entry, scan_file *f, u8 *track) {
  const auto *fdb = reinterpret_cast<const FDB *>(f->cfi + cfi_rec::kFdb);
  // A path remembered that the file (its first key and scannable ones) or
  // the invocation no longer offers is asked again.
  const u8 remembered = track[scan_info_rec::kChoice + 1];
  if (remembered == kRtPathQuery && query_offered(scanned, f)) return remembered;
  if (fdb->key_cnt <= 1) return f->key;
  std::vector<sp_path> paths;
  if (!sp_key_paths(f->cfi, &paths, true) || paths.empty()) return f->key;
  if (std::any_of(paths.begin(), paths.end(), [&](const sp_path &p) { return p.key_no == remembered; }))
    return remembered;
  if (f->type == kScanFields && paths.size() == 2) std::swap(paths[0], paths[1]);
  if (paths.size() == 1) {
    track[scan_info_rec::kChoice + 1] = paths[0].key_no;
    return paths[0].key_no;
  }
  entry_io e(entry);
  if (!e.read(true)) return kRtAsk;
  u8 *er = e.rec();
  std::memset(er + entry_rec::kKeyNames, ' ', entry_rec::kKeyNamesLen);
  const u32 n = static_cast<u32>(paths.size());
  for (u32 i = 0; i < n; ++i) {
    std::memcpy(er + entry_rec::kKeyNames + i * entry_rec::kKeyNameLen, paths[i].label, entry_rec::kKeyNameLen);
    er[entry_rec::kKeyNums + i] = paths[i].key_no;
  }
  // With every row taken the query row would lie over the key numbers:
  // they win, and no query is offered.
  const bool query = query_offered(scanned, f) && n < entry_rec::kMaxKeys;
  if (query) ut_cpy_fill(er + entry_rec::kKeyNames + n * entry_rec::kKeyNameLen, "Query", entry_rec::kKeyNameLen);
  std::memcpy(er + entry_rec::kVersion, f->cfi + cfi_rec::kFdb + offsetof(FDB, path) + offsetof(log_path, ver), 2);
  er[entry_rec::kLine] = 0;
  if (!e.write()) return kRtAsk;
  if (!dialog_ok(scanned, "SELECT ACCESS PATH", false)) return kRtAsk;
  if (!e.read(false)) return kRtAsk;
  const u32 index = e.rec()[entry_rec::kLine];
  const u32 offered = n + (query ? 1 : 0);
  if (index == 0 || index > offered) {
    refused("access path", index, offered);
    return kRtAsk;
  }
  const u8 key = index > n ? kRtPathQuery : paths[index - 1].key_no;
  track[scan_info_rec::kChoice + 1] = key;
  return key;
}

// ---- The layout ----

// Lays out the fields of the scan file into the control file and the
// heading lines, 80 columns.
struct layout {
  rt_scan *s;
  u8 *rec;  // the scan record
  arb *ctl;
  arb *el;
  PCB *scanned;
  char ap[3] = {}, ver[2] = {};
  FDB fdb{};
  u32 col = 0;
  bool key = false;  // placing the access path's key element
  bool full = false;
  int depth = 0;

  bool has_ctl(u16 off) {
    u8 *r = ctl->rec.get();
    put_u16le(r + scan_ctl_rec::kOff, off);
    ctl->key_num = 0;
    ctl->key_end = nullptr;
    ctl->options = kAoEqual;
    return fm_read(ctl) != 0 && get_u16le(r + scan_ctl_rec::kOff) == off;
  }

  // An elementary field at the column: false when it would pass column 80.
  bool field(const DELEM &e) {
    cnv_blk b;
    if (!sp_elem_cnv(&e, ap, ver, &b, kRtCols)) return true;
    const u32 head = sp_head_width(&e);
    const u32 width = std::max<u32>(b.dspl_len, head);
    if (col + width > kRtCols) return false;
    auto copy_head = [&](u32 at, const char *text) {
      sp_put_head(rec + at + col, text, std::min<u32>({head, 30, kRtCols - col}));
    };
    copy_head(rt_scan_rec::kHead1, e.head1);
    copy_head(rt_scan_rec::kHead2, e.head2);
    u8 *proto = fm_cache(&fdb, kImgInitial);
    b.cnst_addr = proto != nullptr && e.elem_off + b.int_len <= fdb.rec_len ? proto + e.elem_off : nullptr;
    if (proto != nullptr && !b.cnst_addr) fm_uncache(proto);
    u8 *r = ctl->rec.get();
    std::memset(r, 0, scan_ctl_rec::kRecLen);
    put_u16le(r + scan_ctl_rec::kOff, e.elem_off);
    put_u16le(r + scan_ctl_rec::kCol, static_cast<u16>(col));
    put_u16le(r + scan_ctl_rec::kLen, e.elem_len);
    std::memcpy(r + scan_ctl_rec::kBlk, &b, sizeof b);
    ctl->rec_len = scan_ctl_rec::kRecLen;
    ctl->options = 0;
    if (!fm_write(ctl)) {
      if (b.cnst_addr) fm_uncache(proto);
      checkstat(ctl->status, "Bad scan ctl write ", kModule, __LINE__);
      return true;
    }
    if (key) {
      s->b.key_len = static_cast<u16>(s->b.key_len + e.elem_len);
      if (s->key_cnt < kRtKeyFlds) s->key_off[s->key_cnt++] = e.elem_off;
    }
    col += width + 1;
    return true;
  }

  // An element by the rules: class 3 never, one the scanned process's
  // profile does not grant or already laid out left out, a group member
  // by member. False when the layout ends.
  bool place(const DELEM &e, bool in_group) {
    if (e.fld_class == kElemHidden) return true;
    char code[5] = {};
    std::memcpy(code, e.code2, 4);
    if (!pi_chk_secr(ut_xlate_secr(code), scanned)) return true;
    if (e.fld_class == kElemGroup) {
      if (depth > 16) return true;
      ++depth;
      const DELEM group = e;
      DELEM m;
      for (u32 seq = group.seq_no; sp_elem_after(el, group.fi_name, seq, &m); seq = m.seq_no) {
        const DELEM member = m;
        // A member that does not fit ends its group.
        if (!place(member, true)) break;
        if (std::memcmp(member.elem_name, group.base_name, sizeof member.elem_name) == 0) break;
        m = member;
      }
      --depth;
    } else {
      if (has_ctl(e.elem_off)) return true;
      if (!field(e)) return false;
    }
    // One gap in line 3 after each elementary field or whole group.
    if (!in_group && col > 0 && col - 1 < kRtCols) rec[rt_scan_rec::kHead3 + col - 1] = ' ';
    return true;
  }
};

// ---- The run-time block ----

// The run-time block until its token names it: freed on every way out of
// the set-up, an unwind's included.
class scan_guard {
 public:
  explicit scan_guard(rt_scan *s) : s_(s) {}
  scan_guard(const scan_guard &) = delete;
  scan_guard &operator=(const scan_guard &) = delete;
  ~scan_guard() { free(); }
  void free() {
    if (s_ != nullptr) rt_scan_free(s_);
    s_ = nullptr;
  }
  void release() { s_ = nullptr; }

 private:
  rt_scan *s_;
};

rt_scan *new_scan(PCB *scanned, const scan_file &f) {
  void *p = MM_ALLOC(mm_generic_pool(), sizeof(rt_scan));
  std::memset(p, 0, sizeof(rt_scan));
  auto *s = new (p) rt_scan{};
  s->scanned = scanned;
  s->cfi = f.cfi;
  s->type = f.type;
  s->own_file = f.own;
  s->b.file = f.file;
  const i32 cls = f.cfi != nullptr ? ii_fi_secr(f.cfi) : -1;
  s->b.cls_off = cls >= 0 && cls < 0xFFFF ? static_cast<u16>(cls) : 0xFFFF;
  return s;
}

// A copy of the record of the block, of the file's record length.
u8 *rec_copy(const arb *a, u16 len) {
  auto *k = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), len));
  std::memset(k, 0, len);
  if (a->rec.get() != nullptr) std::memcpy(k, a->rec.get(), std::min<u16>(len, a->max_len));
  return k;
}

// The key fields' blocks read back from the control file.
std::vector<sp_key_fld> key_fields(const rt_scan *s) {
  std::vector<sp_key_fld> out;
  arb *ctl = s->b.ctl.get();
  for (u32 i = 0; i < s->key_cnt; ++i) {
    u8 *r = ctl->rec.get();
    put_u16le(r + scan_ctl_rec::kOff, s->key_off[i]);
    ctl->key_num = 0;
    ctl->key_end = nullptr;
    ctl->options = kAoEqual;
    if (!fm_read(ctl) || get_u16le(r + scan_ctl_rec::kOff) != s->key_off[i]) {
      sys_err(kModule, __LINE__, "Insufficient SCAN_CTL_BLKs for KEYs");
      continue;
    }
    sp_key_fld k{i, s->key_off[i], {}};
    std::memcpy(&k.blk, r + scan_ctl_rec::kBlk, sizeof k.blk);
    out.push_back(k);
  }
  return out;
}

// Positions the scan's attached block at the key the buffer holds.
void start_at(arb *att, u8 key_no, u8 *key) {
  ref32<u8> own = att->rec;
  att->rec = key;
  att->key_num = key_no;
  att->key_end = nullptr;
  att->options = 0;
  fm_start(att);
  att->options = 0;
  att->rec = own;
}

void set_status(u8 *rec, u8 st) { rec[rt_scan_rec::kStatus] = st; }

// The token scan's set-up: the element's headings, the token group of the
// TOKEN file, one control record of the element's offset and length.
u32 token_setup(rt_scan *s, u8 *rec) {
  PCB *scanned = s->scanned;
  const u8 *citm = cur_item(scanned);
  char ap[3], ver[2], elem[22];
  if (se_scan.active != 0) {
    std::memcpy(ap, se_scan.ap, 3);
    std::memcpy(ver, se_scan.ver, 2);
    std::memcpy(elem, se_scan.elem, 22);
  } else if (citm != nullptr) {
    std::memcpy(ap, citm + citm_rec::kAp, 3);
    std::memcpy(ver, scanned->inv.ver, 2);
    std::memcpy(elem, citm + citm_rec::kName, 22);
  } else {
    return 0;
  }
  std::memcpy(rec + rt_scan_rec::kAp, ap, 3);
  std::memcpy(rec + rt_scan_rec::kVer, ver, 2);
  std::memcpy(rec + rt_scan_rec::kFiNam, "TOKEN   ", 8);
  DELEM e;
  {
    char a[4] = {}, v[3] = {};
    std::memcpy(a, ap, 3);
    std::memcpy(v, IS_ZOZ_AP(a) ? "00" : ver, 2);
    sp_design elems(true);
    arb *el = elems.open(a, v);
    if (el == nullptr || !sp_elem_by_name(el, elem, &e)) {
      sp_log("RT_SCAN_SETUP: Can't open delem file ");
      return 0;
    }
  }
  sp_put_head(rec + rt_scan_rec::kHead1, e.head1, 30);
  sp_put_head(rec + rt_scan_rec::kHead2, e.head2, 30);
  arb *file = nullptr, *att = nullptr;
  if (!sp_token_file(ap, ver, elem, kRoutine, &file, &att, nullptr)) return 0;
  s->b.file = file;
  s->own_file = true;
  s->b.att = att;
  s->token_txt = e.token_len == 0;
  s->b.val_off = static_cast<u16>(s->token_txt ? kTokenText : kTokenId);
  s->b.val_len = e.elem_len;
  s->b.key_len = e.elem_len;
  u8 *r = s->b.ctl->rec.get();
  std::memset(r, 0, scan_ctl_rec::kRecLen);
  put_u16le(r + scan_ctl_rec::kOff, e.elem_off);
  put_u16le(r + scan_ctl_rec::kLen, e.elem_len);
  s->b.ctl->rec_len = scan_ctl_rec::kRecLen;
  s->b.ctl->options = 0;
  if (!fm_write(s->b.ctl.get())) checkstat(s->b.ctl->status, "Bad scan ctl write ", kModule, __LINE__);
  return att != nullptr ? 1 : 0;
}

// The key element's name and the scan file into ENTRY record 1, the slots
// blank.
void entry_key_elem(arb *entry, const DELEM &e, const char *ap, const char *ver) {
  entry_io io(entry);
  if (!io.read(true)) return;
  u8 *er = io.rec();
  std::memcpy(er + entry_rec::kKeyElemAp, ap, 3);
  std::memcpy(er + entry_rec::kVersion, ver, 2);
  std::memcpy(er + entry_rec::kKeyElemName, e.elem_name, 22);
  std::memset(er + entry_rec::kKeyVals, ' ', entry_rec::kKeyValCnt * entry_rec::kKeyValLen);
  io.write();
}

u32 rt_scan_setup(const ii_args &a) {
  u8 *rec = rt_scan_record(a, 0);
  arb *entry = a.file(1, kEntryLen);
  PCB *scanned = sp_scanned(a.pcb);
  if (rec == nullptr) return 0;
  set_status(rec, kRtNoScan);
  if (entry == nullptr || scanned == nullptr) return 1;
  // A run-time block of an earlier set-up not cleaned up goes first; a
  // word that names none is only overwritten.
  if (const u32 old = get_u32le(rec + rt_scan_rec::kRtb); sp_handle_kind(scanned, old) == sp_kind::rt) {
    rt_scan_free(rt_scan_of(scanned, rec, kRoutine));
    sp_handle_drop(old);
  }
  put_u32le(rec + rt_scan_rec::kRtb, 0);
  u8 *track = rt_scan_track(scanned);
  track[scan_info_rec::kChoice + 2] = rec[rt_scan_rec::kNoKeys] == '1' ? 1 : 0;
  if (rec[rt_scan_rec::kType] == ' ') track[scan_info_rec::kChoice] = kRtAsk;
  if (rec[rt_scan_rec::kType] == ' ' || rec[rt_scan_rec::kType] == '!') track[scan_info_rec::kChoice + 1] = kRtAsk;

  std::vector<fi_choice> choices;
  const fi_chosen c = slct_scan_fi(scanned, entry, rec, track, &choices);
  if (c.type == 0) return 1;
  rec[rt_scan_rec::kType] = c.type;
  if (c.label != nullptr) std::memcpy(rec + rt_scan_rec::kLabel, c.label, 30);
  if (c.type == kScanStmt) put_u16le(rec + rt_scan_rec::kLines, c.pos);
  scan_file f;
  own_guard own{&f};
  if (!open_scan_file(scanned, c, &f)) return 1;
  rec[rt_scan_rec::kType] = f.type;
  if (c.label == nullptr && f.cfi != nullptr) std::memcpy(rec + rt_scan_rec::kLabel, f.cfi + cfi_rec::kText, 30);
  bool query_stream = f.type == kScanPrimary || f.type == kScanQuery;
  if (f.type == kScanLookup || f.type == kScanStmt || (f.type >= kScanAppl && f.type <= kScanProcs)) {
    const u8 key = slct_access_path(scanned, entry, &f, track);
    if (key == kRtAsk) return 1;
    if (key == kRtPathQuery) {
      // The process's own query-restricted stream over its primary file,
      // on its current key; the pick goes back by the scan's own type.
      close_own(&f);
      const u8 type = f.type;
      if (!primary_file(scanned, &f)) return 1;
      f.type = type;
      query_stream = true;
    } else {
      f.key = key;
    }
  }

  rt_scan *s = new_scan(scanned, f);
  scan_guard held(s);
  own.f = nullptr;
  s->key_no = f.key;
  SET_BLANK(rec + rt_scan_rec::kHead1, kRtCols);
  SET_BLANK(rec + rt_scan_rec::kHead2, kRtCols);
  std::memset(rec + rt_scan_rec::kHead3, '=', kRtCols);
  arb *ctl = sp_ctl_create(com->base_scope);
  if (ctl == nullptr) {
    sp_log("RT_SCAN_SETUP: can't create the scan control file");
    return 1;
  }
  s->b.ctl = ctl;
  if (f.type == kScanToken) {
    if (token_setup(s, rec) == 0) return 0;
  } else {
    const u8 *cfi = f.cfi;
    const auto *path = reinterpret_cast<const log_path *>(cfi + cfi_rec::kFdb);
    std::memcpy(rec + rt_scan_rec::kAp, path->app, 3);
    std::memcpy(rec + rt_scan_rec::kVer, path->ver, 2);
    std::memcpy(rec + rt_scan_rec::kFiNam, path->file, 8);
    layout l{s, rec, ctl, nullptr, scanned};
    sp_design_of(cfi, l.ap, l.ver);
    std::memcpy(&l.fdb, cfi + cfi_rec::kFdb, sizeof l.fdb);
    sp_design elems(true);
    l.el = elems.open(l.ap, l.ver);
    if (l.el == nullptr) {
      sp_log("RT_SCAN_SETUP: Can't open delem file ");
      return 0;
    }
    const char *file = reinterpret_cast<const char *>(cfi + cfi_rec::kFile);
    const std::vector<std::vector<u8>> recs = sp_scan_recs(scanned->module.get(), get_u16le(cfi + cfi_rec::kNum));
    DELEM e;
    if (keyed_org(cfi)) {
      for (const std::vector<u8> &r : recs) {
        if (r[scan_rec::kKeyNo] != f.key) continue;
        if (!pc_read_elem_seq(l.el, file, get_u32le(r.data() + scan_rec::kSeq), &e)) {
          sp_log("RT_SCAN_SETUP: Bad element read ");
          break;
        }
        const DELEM k = e;
        entry_key_elem(entry, k, l.ap, l.ver);
        l.key = true;
        l.full = !l.place(k, false);
        l.key = false;
        break;
      }
      // A look-up takes back its own key, whatever the path scanned.
      if (f.type == kScanLookup) {
        for (const std::vector<u8> &r : recs) {
          if (r[scan_rec::kKeyNo] != f.lkp_key) continue;
          if (pc_read_elem_seq(l.el, file, get_u32le(r.data() + scan_rec::kSeq), &e)) {
            s->b.val_off = e.elem_off;
            s->b.val_len = e.elem_len;
          }
          break;
        }
      }
    }
    for (const std::vector<u8> &r : recs) {
      if (l.full) break;
      if (r[scan_rec::kOpt2] != 1) continue;
      if (!pc_read_elem_seq(l.el, file, get_u32le(r.data() + scan_rec::kSeq), &e)) continue;
      const DELEM shown = e;
      if (!l.place(shown, false)) break;
    }
    // The scan's own block over the file.
    arb *file_arb = s->b.file.get();
    SCB *scb = query_stream ? static_cast<SCB *>(scanned->pcf_scb.get()) : nullptr;
    arb *att = file_arb != nullptr ? sp_attach(file_arb, f.key, scb) : nullptr;
    if (att == nullptr) return 1;
    s->b.att = att;
    const u16 len = att->max_len != 0 ? att->max_len : 1;
    std::unique_ptr<u8, void (*)(void *)> key_buf(rec_copy(file_arb, len), mm_free);
    u8 *key = key_buf.get();
    const bool ask = (f.type == kScanLookup || f.type == kScanStmt || f.type == kScanQuery ||
                      (f.type >= kScanAppl && f.type <= kScanProcs)) &&
                     keyed_org(cfi) && s->key_cnt != 0 && track[scan_info_rec::kChoice + 2] == 0;
    if (ask) {
      const std::vector<sp_key_fld> keys = key_fields(s);
      entry_io io(entry);
      bool asked = io.read(true);
      if (asked) {
        sp_current_values(keys, key, len, reinterpret_cast<char *>(io.rec() + entry_rec::kKeyVals), false);
        asked = io.write();
      }
      if (asked) {
        if (!dialog_ok(scanned, "SCAN KEY VALUE", true)) {
          held.free();
          rt_close_stmts(scanned, false);
          set_status(rec, kRtKeysOff);
          return 1;
        }
        if (io.read(false)) {
          std::memset(key, 0, len);
          sp_start_values(keys, reinterpret_cast<const char *>(io.rec() + entry_rec::kKeyVals), key, len, false);
        }
      }
    }
    start_at(att, f.key, key);
  }
  arb *tag = sp_memory_file("SC", kRtTagLen, 2, com->base_scope);
  if (tag == nullptr) {
    sp_log("RT_SCAN_SETUP: can't create the tag file");
    return 1;
  }
  s->b.tag = tag;
  const u32 token = sp_handle_new(scanned, nullptr, sp_kind::rt, s);
  if (token == 0) {
    sp_log("RT_SCAN_SETUP: no token left for the scan");
    return 1;
  }
  held.release();
  put_u32le(rec + rt_scan_rec::kRtb, token);
  put_u16le(rec + rt_scan_rec::kLines, 0);
  put_u16le(rec + rt_scan_rec::kChosen, 0);
  set_status(rec, kRtReady);
  return 1;
}

}  // namespace

u8 *velt::rt_scan_track(PCB *scanned) {
  if (se_scan.active != 0) {
    if (u8 *r = sp_se_info(se_scan.kind, true, kRtChoices)) return r;
    return no_item_track;
  }
  const u16 item = sp_item_no(scanned);
  u8 *r = item != 0 ? sp_info(scanned, item, true, kRtChoices) : nullptr;
  return r != nullptr ? r : no_item_track;
}

u8 *velt::rt_scan_record(const ii_args &a, u32 i) {
  u32 room = 0;
  u8 *r = a.out(i, &room);
  return r != nullptr && room >= rt_scan_rec::kLen ? r : nullptr;
}

rt_scan *velt::rt_scan_of(PCB *scanned, const u8 *rec, const char *routine) {
  return static_cast<rt_scan *>(sp_handle(scanned, nullptr, get_u32le(rec + rt_scan_rec::kRtb), sp_kind::rt, routine));
}

void velt::rt_scan_free(rt_scan *s, bool process_gone) {
  // Each block the scan made or opened has a record buffer of the
  // routines' own, which the close leaves.
  auto close = [](arb *a, u16 opts) {
    u8 *r = a->rec.get();
    FM_CLOSE(a, opts);
    if (r != nullptr) mm_free(r);
  };
  if (arb *ctl = s->b.ctl.get()) {
    // Every control record holds a reference of the record prototype.
    if (sp_rewind(ctl)) {
      while (fm_rdnxt(ctl)) {
        cnv_blk b;
        std::memcpy(static_cast<void *>(&b), ctl->rec.get() + scan_ctl_rec::kBlk, sizeof b);
        if (b.cnst_addr)
          fm_uncache(static_cast<u8 *>(b.cnst_addr.get()) - get_u16le(ctl->rec.get() + scan_ctl_rec::kOff));
      }
    }
    close(ctl, kAoCloseDel);
  }
  if (arb *tag = s->b.tag.get()) close(tag, kAoCloseDel);
  // A block attached to one of the process's own files goes with that
  // file when the process has gone.
  if (arb *att = s->b.att.get(); att != nullptr && (s->own_file || !process_gone)) {
    u8 *r = att->rec.get();
    fm_detach(att);
    if (r != nullptr) mm_free(r);
  }
  if (s->own_file && s->b.file) close(s->b.file.get(), 0);
  if (u8 *first = s->b.first.get()) mm_free(first);
  s->~rt_scan();
  mm_free(s);
}

void velt::rt_close_stmts(PCB *scanned, bool log_only) {
  auto *stmts = static_cast<arb *>(scanned->cur_scan.get());
  if (stmts == nullptr) return;
  if (!FM_CLOSE(stmts, kAoCloseDel)) {
    if (log_only) {
      sp_log("RT_SCAN_CLEANUP: Bad scan close ");
    } else {
      checkstat(stmts->status, "Bad scan close ", kModule, __LINE__);
    }
  }
  scanned->cur_scan = nullptr;
}

void velt::rt_scan_drop(void *scan) { rt_scan_free(static_cast<rt_scan *>(scan), true); }

u32 velt::rt_scan_dialog(PCB *scanned, const char *name, bool backup) {
  invoc v = pi_invoc;
  std::memcpy(v.ap, "0LA", 3);
  std::memcpy(v.ver, "00", 2);
  v.type = kTypeInput;
  ut_cpy_fill(v.name, name, sizeof v.name);
  v.kind = 0;
  v.parent = scanned;
  v.surface1 = scanned->inv.surface1;
  v.surface2 = scanned->inv.surface2;
  v.query_opt = backup ? 1 : 0;
  v.end_status = 0;
  pi_exec(&v);
  return v.end_status;
}

void velt::rt_scan_register() {
  ii_ifn_point(IFN_RT_SCAN_SETUP) = rt_scan_setup;
  rt_scan_page_register();
  rt_scan_take_register();
}
