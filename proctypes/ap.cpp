// The batch processes' run and their action log.
#include "proctypes/ap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_pcb_scr.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/op.h"
#include "proctypes/op_rng.h"
#include "proctypes/op_sum.h"
#include "query/pb.h"
#include "query/pb_drv.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_mlog.h"
#include "runtime/pi_open.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"
#include "runtime/start.h"
#include "wm/wm.h"

using namespace velt;

namespace {

// Runs the batch processes and keeps the log of the messages they give. ap_register hangs the
// entry points into the runtime's tables; ap_init must have made the memory files in ap_fi before
// a run can log. ap_exec is the run: log_start picks the log, the loop reads the primary file and
// runs the frames, log_add moves waiting messages into the log after each record, and log_end
// shows and clears it. The log id ties these steps together: ALOGFAM says which log a process
// writes to, STDALOG holds the lines under that id.
constexpr char kModule[] = "ap";
constexpr u32 kMsgProgress = 1300;

// A status process does not count here although it runs through ap_exec too: a child of one opens
// a log of its own and shows the default progress text.
bool is_batch_parent(const PCB *p) {
  return p != nullptr && (p->inv.type == kTypeAction || p->inv.type == kTypeUpdate || p->inv.type == kTypeJob);
}
// A module with alog1 set writes nothing to ALOGFAM or STDALOG; its messages stay in the list
// until log_end invokes the action log process.
bool standard_log(const PCB *pcb) { return pcb->module->alog1 == 0; }

// Work records in the engine region (the file manager keeps their
// addresses).
u8 *work(u32 n) { return static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), n)); }

// A blank-filled record buffer, freed at the end of its scope. Copying is deleted because two
// owners would free the same block twice.
struct rec_buf {
  u8 *p;
  explicit rec_buf(u32 n) : p(work(n)) { std::memset(p, ' ', n); }
  ~rec_buf() { mm_free(p); }
  rec_buf(const rec_buf &) = delete;
  rec_buf &operator=(const rec_buf &) = delete;
};

// Fills the ALOGFAM key in the segment order of INIT_ALOGFAM_FDB: application, type, name. The
// version is no part of it, so two versions of one process share a record.
void family_key(const PCB *pcb, u8 *rec) {
  std::memcpy(rec + alogfam_rec::kAp, pcb->inv.ap, 3);
  rec[alogfam_rec::kType] = pcb->inv.type;
  std::memcpy(rec + alogfam_rec::kName, pcb->inv.name, 30);
}

// The process's ALOGFAM record into rec: false when it has none.
bool read_family(const PCB *pcb, u8 *rec) {
  std::memset(rec, ' ', kAlogFamLen);
  family_key(pcb, rec);
  return ap_fi.fam != nullptr && pc_read_key(ap_fi.fam, 0, rec, kAlogFamLen);
}

// Scans the file from its first record: each record's address to the
// callback until it answers false.
template <typename F>
void scan(arb *a, F each) {
  // The callback must not delete through the same access block, since that would disturb the
  // position the scan goes on from. Callers gather what they need first and delete afterwards.
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return;
  while (const u8 *r = fm_rdnxt_fast(a, 0))
    if (!each(r)) return;
}

// The sequence numbers of the log's lines, ascending.
std::vector<u32> log_lines(u32 id) {
  std::vector<u32> seqs;
  if (ap_fi.log == nullptr) return seqs;
  scan(ap_fi.log, [&](const u8 *r) {
    const u32 at = get_u32le(r + stdalog_rec::kLogId);
    if (at == id) seqs.push_back(get_u32le(r + stdalog_rec::kSeq));
    // The key puts the log id before the sequence number, so the first greater id ends the scan.
    // With ids 3, 3, 5, 5, 8 and id 5 wanted, the 3s are passed over, both 5s are taken and the 8
    // stops it.
    return at <= id;
  });
  return seqs;
}

// Reads the record whose key rec holds and deletes it.
bool delete_rec(arb *a, u8 *rec, u16 len) { return pc_read_key(a, 0, rec, len, kAoHold) && fm_del(a) != 0; }

// Deletes the lines of one log by key. The key is put in again for every line because the read
// that takes the hold uses the same buffer for the record.
void delete_log(u32 id) {
  rec_buf r(kStdAlogLen);
  for (const u32 seq : log_lines(id)) {
    put_u32le(r.p + stdalog_rec::kLogId, id);
    put_u32le(r.p + stdalog_rec::kSeq, seq);
    if (!delete_rec(ap_fi.log, r.p, kStdAlogLen)) checkstat(ap_fi.log->status, "Bad delete all ", kModule, __LINE__);
  }
}

// Every process's ALOGFAM record of the log goes: a later run starts its
// family afresh.
void delete_families(u32 id) {
  // ALOGFAM is keyed by process and not by log id, so the whole file is scanned. The records are
  // copied because the deletes come only after the scan.
  std::vector<std::vector<u8>> keys;
  scan(ap_fi.fam, [&](const u8 *r) {
    if (get_u32le(r + alogfam_rec::kLogId) == id) keys.emplace_back(r, r + kAlogFamLen);
    return true;
  });
  rec_buf r(kAlogFamLen);
  for (const std::vector<u8> &k : keys) {
    std::memcpy(r.p, k.data(), kAlogFamLen);
    if (!delete_rec(ap_fi.fam, r.p, kAlogFamLen)) checkstat(ap_fi.fam->status, "Bad family del ", kModule, __LINE__);
  }
}

std::string msg_text(u32 number) {
  char buf[256];
  if (la_get_str(buf, sizeof buf, number) == nullptr) return {};
  return buf;
}

// The progress text of the module, empty for none.
std::string progress_text(const PCB *pcb) {
  const char *t = pcb->module->text973;
  // A text that begins with two quotes asks for no progress window at all, whereas a blank text
  // asks for the default.
  if (t[0] == '"' && t[1] == '"') return {};
  // A child of a batch process stays silent by default, so that it does not cover its parent's
  // progress text; any other process gets message 1300.
  if (ut_is_all(t, ' ', 60)) return is_batch_parent(pcb->inv.parent.get()) ? std::string() : msg_text(kMsgProgress);
  return std::string(t, ut_buflen(t, 60));
}

// The progress window: a surface of the invocation's scope level holding
// a window of one row, shown once; the window and its show block go into
// the PCB. Nothing without a screen.
void show_progress(PCB *pcb, std::string text) {
  text = text.substr(0, 60);
  if (text.empty() || !wm_started() || !com->base_srf || com->background != 0) return;
  const i32 len = static_cast<i32>(text.size());
  srf_desc d{nullptr, 0, 0};
  srf *made = WM__CREATE_SRF(&d, com->level);
  if (made == nullptr) return sys_err(kModule, __LINE__, "ap, progress surface failed");
  // The show block comes from the PCB's pool and is not freed here: the PCB keeps its address
  // after this function returns.
  auto *sb = static_cast<show_blk *>(MM_ALLOC(pcb->pool.get(), sizeof(show_blk)));
  std::memset(static_cast<void *>(sb), 0, sizeof(show_blk));
  sb->mode = 2;
  sb->curs_mode = 7;
  sb->base_pos = ut_point{-1, 1};
  sb->phy = static_cast<srf *>(pcb->inv.surface1.get());
  sb->log = made;
  // Without a surface from the invocation, the new surface serves as both the physical and the
  // logical one.
  if (sb->phy.get() == nullptr) sb->phy = made;
  wnd w{};
  // Centres the text across and sets it a little above the middle; both positions are kept at 1 or
  // more. On 24 rows by 80 columns a text of 20 characters goes to row (24 - 3) / 2 - 2 = 8 and
  // column (80 - 20) / 2 = 30.
  INIT_WND(&w, std::max(1, (wm_rows() - 3) / 2 - 2), std::max(1, (wm_cols() - len) / 2), 1, len, 0);
  reg *r = WM__ATTACH(&w, made, com->level);
  if (r == nullptr)
    return checkstat(w.status != 0 ? w.status : kWmNoRegion, "ap, progress window failed", kModule, __LINE__);
  wm_write_reg(r, text.c_str(), nullptr, nullptr);
  if (!wm_show(sb, nullptr)) sys_err(kModule, __LINE__, "ap, progress show failed");
  pcb->batch_wnd = r;
  pcb->batch_show = sb;
}

// The record identification of the current PCF record: its key fields'
// texts joined with "/", "Record ID n" for a file without keys (by number
// or sequential), else blank.
void record_id(PCB *pcb, u8 *out) {
  // Blanked first, so that each early return below leaves a blank identification.
  std::memset(out, ' ', stdalog_rec::kRecIdLen);
  const em *m = pcb->module.get();
  arb *a = pcb->pcf_arb.get();
  if (a == nullptr || a->rec.get() == nullptr) return;
  std::vector<std::string> parts;
  if (!pcf_key_parts(pcb, a->rec.get(), &parts)) return;
  std::string t;
  if (!parts.empty()) {
    // Each part brings its own slash and the last one is blanked afterwards: "12" and "AB" give
    // "12/AB/" and then "12/AB ".
    for (const std::string &p : parts) t += p + "/";
    t = t.substr(0, stdalog_rec::kRecIdLen);
    if (!t.empty() && t.back() == '/') t.back() = ' ';
  } else {
    u8 key[cfi_rec::kLen];
    std::memset(key, ' ', sizeof key);
    std::memcpy(key + cfi_rec::kAp, m->pcf_ap, 3);
    std::memcpy(key + cfi_rec::kFile, m->pcf_file, 8);
    const auto *fdb = reinterpret_cast<const FDB *>(pi_get_cfi(m, key));
    // The record number is used only for relative and sequential files; other organizations
    // without key parts keep the blank field.
    if (fdb == nullptr || (fdb->org != kOrgRelative && fdb->org != kOrgSequential)) return;
    char b[32];
    std::snprintf(b, sizeof b, "Record ID %u", a->rrn);
    t = b;
  }
  std::memcpy(out, t.data(), std::min<size_t>(t.size(), stdalog_rec::kRecIdLen));
}

// The invocation of a 0LA process of the name as a child of the process.
u32 invoke(PCB *pcb, const ap_proc_name &p, u8 kind, const char *code) {
  // Starts from a copy of the current invocation, so whatever is not set here carries over to the
  // child. The end status is cleared before the call because it is the answer.
  invoc v = pi_invoc;
  ut_cpy_fill(v.ap, p.ap, 3);
  std::memcpy(v.ver, "00", 2);
  v.type = p.type;
  ut_cpy_fill(v.name, p.name, sizeof v.name);
  v.kind = kind;
  // Exactly four bytes are taken, so a code must be padded as in "ACT ".
  if (code != nullptr) std::memcpy(v.invoc_code, code, 4);
  v.surface1 = pcb->inv.surface1;
  v.surface2 = pcb->inv.surface2;
  v.parent = pcb;
  v.end_status = 0;
  pi_exec(&v);
  return v.end_status;
}

void make(void (*init)(FDB *, KDB *, SDB *, u32), FDB *fdb, arb **out) {
  // Room for one key of three segments, which is what ALOGFAM needs. An init function that
  // describes more would write past these arrays.
  KDB kdb[1];
  SDB sdb[3];
  // Made at the base level but no scoped temporary: the path names no
  // level, so that the processes that show the log, opening these 0LA
  // memory files by their names, open the engine's.
  init(fdb, kdb, sdb, 0);
  if (!FM_CREATE(fdb, com->base_scope, 0, kFoSysdirOpt | kFoNoDict | kFoCreateOpen, 0x0F, 0x0F) ||
      fdb->fi_arb.get() == nullptr)
    return checkstat(fdb->status, "Can't create ALOG file ", kModule, __LINE__);
  *out = fdb->fi_arb.get();
}

// The range level the subtotals roll from.
void set_level(PCB *pcb, u16 level) { op_st(pcb)->rng_level = level; }

}  // namespace

// One record per process, giving its log id and the log's owner. log_start counts on a second
// write for the same process being answered with kFsDupKey.
void velt::INIT_ALOGFAM_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope) {
  INIT_FDB(fdb, kClassMemory, kAlogFamLen, 0, kdb, 1);
  fdb->org = kOrgKeyed;
  INIT_TMP_PATH(fdb, "0LA", "00", "ALOGFAM ", scope);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 3);
  init_sdb_func(&sdb[0], 1, alogfam_rec::kAp, 3, kStAlpha, kAscending);
  init_sdb_func(&sdb[1], 2, alogfam_rec::kType, 1, kStBinary, kAscending);
  init_sdb_func(&sdb[2], 3, alogfam_rec::kName, 30, kStAlpha, kAscending);
}
// Keyed by log id, then sequence number: log_lines depends on this order to stop early and to have
// the highest number last.
void velt::INIT_STDALOG_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope) {
  INIT_FDB(fdb, kClassMemory, kStdAlogLen, 0, kdb, 1);
  fdb->org = kOrgKeyed;
  INIT_TMP_PATH(fdb, "0LA", "00", "STDALOG ", scope);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 2);
  init_sdb_func(&sdb[0], 1, stdalog_rec::kLogId, 4, kStBinary, kAscending);
  init_sdb_func(&sdb[1], 2, stdalog_rec::kSeq, 4, kStBinary, kAscending);
}
// Unlike the other three, this file is not made by ap_init: log_end creates it for one show and
// removes it afterwards.
void velt::INIT_ACTLOG_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope) {
  INIT_FDB(fdb, kClassMemory, kActLogLen, 0, kdb, 1);
  fdb->org = kOrgKeyed;
  INIT_TMP_PATH(fdb, "0LA", "00", "ACTLOG  ", scope);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  init_sdb_func(&sdb[0], 1, 0, 2, kStBinary, kAscending);
}
// A file without keys whose single record holds the id of the log to show. ap_init writes the
// record and log_end rewrites it.
void velt::INIT_ALOGID_FDB(FDB *fdb, u32 scope) {
  INIT_FDB(fdb, kClassMemory, kAlogIdLen, 0, nullptr, 0);
  fdb->org = kOrgRelative;
  INIT_TMP_PATH(fdb, "0LA", "00", "ALOGID  ", scope);
}

void ap_init() {
  // The reset has to come first: make leaves its pointer untouched when a create fails, and the
  // log functions test these pointers before they use the files.
  ap_fi = ap_files{};
  FDB fam{}, log{}, id{};
  make(INIT_ALOGFAM_FDB, &fam, &ap_fi.fam);
  make(INIT_STDALOG_FDB, &log, &ap_fi.log);
  // ALOGID has no keys, so its init function takes no key arguments; the lambda fits it to the
  // signature make expects.
  make([](FDB *f, KDB *, SDB *, u32 scope) { INIT_ALOGID_FDB(f, scope); }, &id, &ap_fi.id);
  if (ap_fi.id == nullptr) return;
  rec_buf r(kAlogIdLen);
  // The record must exist from the start, because log_end reads and rewrites it but never adds
  // one.
  put_u32le(r.p, 0);
  if (!pc_write(ap_fi.id, r.p, kAlogIdLen)) checkstat(ap_fi.id->status, "Bad alog_id write", kModule, __LINE__);
}

// Chooses the log this run writes to and records it in ALOGFAM. The progress text is shown before
// the test for the standard log, so it appears for both kinds of log.
void log_start(PCB *pcb) {
  pi_upd_stat(pcb);
  PCB *parent = pcb->inv.parent.get();
  show_progress(pcb, progress_text(pcb));
  if (!standard_log(pcb) || ap_fi.fam == nullptr) return;
  rec_buf r(kAlogFamLen);
  u32 id = 0;
  u8 owner_type = pcb->inv.type;
  const char *owner_name = pcb->inv.name;
  // Declared outside the branch because owner_name may point into it until the copy below.
  rec_buf p(kAlogFamLen);
  // A child of kind 0 joins its parent's log and takes over the owner recorded there, not the
  // parent itself. If job J opened log 7, its child U is entered with log 7 and owner J, and so is
  // a child of U, which leaves the show to J.
  if (is_batch_parent(parent) && pcb->inv.kind == 0 && read_family(parent, p.p)) {
    id = get_u32le(p.p + alogfam_rec::kLogId);
    owner_type = p.p[alogfam_rec::kOwnerType];
    owner_name = reinterpret_cast<const char *>(p.p + alogfam_rec::kOwnerName);
  } else {
    id = ap_fi.next_log_id++;
  }
  // Written afresh each run: this run's log id and owner.
  family_key(pcb, r.p);
  put_u32le(r.p + alogfam_rec::kLogId, id);
  r.p[alogfam_rec::kOwnerType] = owner_type;
  std::memcpy(r.p + alogfam_rec::kOwnerName, owner_name, 30);
  if (pc_write(ap_fi.fam, r.p, kAlogFamLen)) return;
  if (ap_fi.fam->status == kFsDupKey) {
    rec_buf old(kAlogFamLen);
    // The read that takes the hold gets a buffer of its own, since reading into r would overwrite
    // the new log id and owner with the old ones. The access block is then pointed back at r for
    // the rewrite.
    std::memcpy(old.p, r.p, kAlogFamLen);
    if (pc_read_key(ap_fi.fam, 0, old.p, kAlogFamLen, kAoHold)) {
      ap_fi.fam->rec = r.p;
      ap_fi.fam->rec_len = kAlogFamLen;
      ap_fi.fam->options = 0;
      if (fm_rewrite(ap_fi.fam)) return;
    }
  }
  checkstat(ap_fi.fam->status, "Bad alog family write", kModule, __LINE__);
}

namespace {

// The lines of a message list that holds messages, apart from the check
// that most records end with: a record without messages pays for that
// alone.
[[gnu::noinline]] void add_lines(PCB *pcb, arb *list, u32 label) {
  std::vector<std::vector<u8>> msgs;
  scan(list, [&](const u8 *r) {
    // A list record has its text length in two bytes at offset 6 and the text from offset 8;
    // longer text is cut to the width of the log's text field.
    const u16 n = get_u16le(r + 6);
    msgs.emplace_back(r + 8, r + 8 + std::min<u16>(n, stdalog_rec::kTextLen));
    return true;
  });
  if (msgs.empty()) return;
  rec_buf fam(kAlogFamLen);
  if (!read_family(pcb, fam.p)) return checkstat(ap_fi.fam->status, "Bad alog read", kModule, __LINE__);
  const u32 id = get_u32le(fam.p + alogfam_rec::kLogId);
  const std::vector<u32> seqs = log_lines(id);
  u32 seq = seqs.empty() ? 0 : seqs.back();
  rec_buf r(kStdAlogLen);
  const std::string lbl = msg_text(label);
  bool first = true;
  for (const std::vector<u8> &text : msgs) {
    // Name, label, file and record identification are filled in once per batch of messages. The
    // buffer is reused, so the later lines carry them too and differ in number, text and the
    // first-line mark.
    if (first) {
      std::memset(r.p, ' ', kStdAlogLen);
      std::memcpy(r.p + stdalog_rec::kName, pcb->inv.name, 30);
      ut_cpy_fill(reinterpret_cast<char *>(r.p + stdalog_rec::kLabel), lbl.c_str(), stdalog_rec::kLabelLen);
      if (pcb->pcf_arb.get() != nullptr) {
        std::memcpy(r.p + stdalog_rec::kFile, pcb->module->pcf_file, 8);
        record_id(pcb, r.p + stdalog_rec::kRecId);
      }
    }
    put_u32le(r.p + stdalog_rec::kLogId, id);
    put_u32le(r.p + stdalog_rec::kSeq, ++seq);
    // Blanked for each line, or a short text would keep the tail of a longer one before it.
    std::memset(r.p + stdalog_rec::kText, ' ', stdalog_rec::kTextLen);
    std::memcpy(r.p + stdalog_rec::kText, text.data(), text.size());
    r.p[stdalog_rec::kFirst] = first ? '1' : '0';
    first = false;
    if (!pc_write(ap_fi.log, r.p, kStdAlogLen))
      return checkstat(ap_fi.log->status, "Bad alog write", kModule, __LINE__);
  }
  // The list is emptied only once all its lines are written; left full, the next log_add would log
  // the same messages again. End of file and not found just mean there was nothing to delete.
  if (!fm_del_all(list) && list->status != kFsEof && list->status != kFsNotFound)
    checkstat(list->status, "Del msg file ", kModule, __LINE__);
}

}  // namespace

// Moves the messages waiting in the PCB's first list into the log, under the text of message
// number label. It is called after every record, so the empty list is tested before any file work.
void log_add(PCB *pcb, u32 label) {
  arb *list = pcb->msg_lists[0].get();
  if (list == nullptr || ap_fi.log == nullptr || la_list_empty(list)) return;
  add_lines(pcb, list, label);
}

// Ends the log and answers a status for ap_exec: 2 when there is nothing to show here, 4 when a
// file or type fails, otherwise the end status of the process that showed the log. ap_exec stops
// at once on 4 and 37.
i32 log_end(PCB *pcb) {
  if (!standard_log(pcb)) {
    const char *code = nullptr;
    switch (pcb->inv.type) {
      case kTypeAction:
        code = "ACT ";
        break;
      case kTypeUpdate:
        code = "UPD ";
        break;
      case kTypeJob:
        code = "JOB ";
        break;
      case kTypeStatus:
        code = "STAT";
        break;
      default:
        sys_err(kModule, __LINE__, "ap, log_end, invalid switch");
        return 4;
    }
    // The file ACTION LOG moves the messages into, its own for this show.
    FDB fdb{};
    KDB kdb[1];
    SDB sdb[1];
    INIT_ACTLOG_FDB(&fdb, kdb, sdb, 0);
    // Created at the current level, not the base level, and closed with deletion as soon as the
    // invoked process returns, so the next show begins with an empty file.
    if (!FM_CREATE(&fdb, com->level, 0, kFoSysdirOpt | kFoNoDict | kFoCreateOpen, 0x0F, 0x0F) ||
        fdb.fi_arb.get() == nullptr) {
      checkstat(fdb.status, "Can't create ACTLOG file ", kModule, __LINE__);
      return 4;
    }
    const u32 st = invoke(pcb, ap_act_log_proc, 0, code);
    if (!FM_CLOSE(fdb.fi_arb.get(), kAoCloseDel | kAoKeepId))
      checkstat(fdb.fi_arb->status, "Can't remove ACTLOG file ", kModule, __LINE__);
    return static_cast<i32>(st);
  }
  rec_buf fam(kAlogFamLen);
  if (!read_family(pcb, fam.p)) return 2;
  const bool owner = fam.p[alogfam_rec::kOwnerType] == pcb->inv.type &&
                     std::memcmp(fam.p + alogfam_rec::kOwnerName, pcb->inv.name, 30) == 0;
  // Only the owner shows the log. A child returns here and leaves its lines and family record for
  // the owner, which deletes them for the whole family.
  if (!owner) return 2;
  const u32 id = get_u32le(fam.p + alogfam_rec::kLogId);
  // A run without messages shows nothing, but its family records must still go.
  if (log_lines(id).empty()) {
    delete_families(id);
    return 2;
  }
  arb *a = ap_fi.id;
  rec_buf r(kAlogIdLen);
  a->rec = r.p;
  a->max_len = kAlogIdLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  const bool started = fm_start(a);
  // fm_start only positions on the single record; this read takes the hold for the rewrite. The id
  // has to be in the file before the show process is invoked.
  a->options = kAoHold;
  if (!started || !fm_rdnxt(a)) {
    checkstat(a->status, "Bad alog_id read", kModule, __LINE__);
  } else {
    put_u32le(r.p, id);
    a->rec = r.p;
    a->rec_len = kAlogIdLen;
    a->options = 0;
    if (!fm_rewrite(a)) checkstat(a->status, "Bad alog id write", kModule, __LINE__);
  }
  const u32 st = invoke(pcb, ap_show_proc, 2, nullptr);
  // Lines and family records go only after the show process has returned, as they are what the log
  // consists of.
  delete_log(id);
  delete_families(id);
  return static_cast<i32>(st);
}

// Runs a batch process from start to end. It finishes through unwind_to_frame with the end status
// rather than by an ordinary return.
void ap_exec(PCB *pcb) {
  log_start(pcb);
  op_bld_sum(pcb);
  const u32 detail = load_frm_no(pcb, kFcDetail);
  arb *a = pcb->pcf_arb.get();
  const bool pcf = a != nullptr;
  const bool ranged = pcf && pcb->rng_cnt != 0 && pcb->rng.get() != nullptr;
  const bool std_log = standard_log(pcb);
  // At least 1, so that hdg[0] and ftg[0] exist for a run without ranges and levels - 1 cannot
  // wrap around.
  const u32 levels = ranged ? pcb->rng_cnt : 1;
  std::vector<u32> hdg(levels), ftg(levels);
  if (pcf) {
    if (ranged) {
      u8 info[8];
      if (pb_get_info_point != nullptr && pb_get_info_point(a, info) &&
          !ut_is_all(reinterpret_cast<const char *>(info + 4), ' ', 4))
        if (u8 *code = pi_slot(pcb, kSlotProcessCode, 4)) std::memcpy(code, info + 4, 4);
    }
    for (u32 l = 0; l < levels; ++l) {
      hdg[l] = load_rng_frm_designed(pcb, static_cast<u16>(l), kFcRngHdg);
      ftg[l] = load_rng_frm_designed(pcb, static_cast<u16>(l), kFcRngFtg);
    }
    // Without ranges the heading runs once, before the first read. With ranges the headings wait
    // for the group start marks in the loop, and their messages are logged with the record that
    // follows.
    if (!ranged) {
      if (hdg[0] != 0) fp_exec(pcb, hdg[0]);
      if (std_log) log_add(pcb, kAlogStart);
    }
  }
  const auto *tbl = static_cast<const rng_ent *>(pcb->rng.get());
  const u8 *cancel_ok = fp::field(pcb, pdf::PDF2, pdf::kPdfCancelOk, 1);
  u32 count = 0;
  bool failed = false;
  for (;;) {
    ss_yield();
    // A cancel is looked at only from the second pass on, so the first record is always tried; it
    // ends the run with 4.
    if (count > 0 && pi_loop_break(cancel_ok) && pcb->inv.can_cancel != 0) unwind_to_frame(4);
    if (pcf) {
      u8 ok = 0;
      // Takes in group marks until a record, the end or an error comes. Marks are passed over when
      // the run has no ranges or the level lies outside the table.
      for (;;) {
        ok = pi_rdnxt(pcb, 0);
        if (a->status != kPbGroupStart && a->status != kPbGroupEnd) break;
        if (!ranged) continue;
        const u32 l = pb_level(a);
        if (l >= levels) continue;
        const bool start = a->status == kPbGroupStart;
        const u32 f = start ? (tbl[l].flags[1] != 0 ? hdg[l] : 0) : (tbl[l].flags[2] != 0 ? ftg[l] : 0);
        set_level(pcb, static_cast<u16>(l));
        if (f != 0) fp_exec(pcb, f);
        // The footing frame runs before its level is rolled up, then the level returns to the
        // innermost one for the next records. With three levels, the end of group 1 runs footing
        // 1, rolls from level 1 and sets level 2.
        if (!start) {
          op_sum_roll(pcb);
          set_level(pcb, static_cast<u16>(levels - 1));
        }
      }
      // With ranges the status tells a record from a mark; without them the result of the read is
      // enough.
      const bool record = ranged ? a->status == kPbRecord : ok != 0;
      if (!record) {
        // A read that fails is no end of the work: its status goes into
        // the log and the run ends with 4.
        if (a->status != kFsEof) {
          failed = true;
          if (arb *l = pcb->msg_lists[0].get()) la_add_msg(0, l, a->status, 0);
        }
        break;
      }
    }
    ++count;
    if (detail != 0) fp_exec(pcb, detail);
    // The record a rewriting run read with a hold is let go after its
    // frame, rewritten or not.
    if (pcf && pcb->module->pcf_upd != 0) fm_release(a);
    if (std_log) log_add(pcb, kAlogRecord);
    // A process without a primary file runs its detail frame exactly once.
    if (!pcf) break;
  }
  // The footing of a run without ranges, left out after a failed read. With ranges the footings
  // have already come with the group end marks.
  if (pcf && !ranged && !failed) {
    set_level(pcb, 0);
    if (ftg[0] != 0) fp_exec(pcb, ftg[0]);
    op_sum_roll(pcb);
  }
  // The messages of the last footing frames are the run's too.
  if (pcf && std_log) log_add(pcb, kAlogEnd);
  const i32 st = log_end(pcb);
  if (st == 4 || st == 37) unwind_to_frame(static_cast<u32>(st));
  u32 end = pcb->inv.end_status;
  // An end status of 5 is kept and any other becomes 2. A nonzero error count turns it into 4 when
  // the module has alog2 set, and a failed read does so in every case, even over a 5.
  if (end != 5) end = 2;
  const u8 *errors = fp::field(pcb, pdf::PDF4, pdf::kPdfErrors, 4);
  if (pcb->module->alog2 != 0 && errors != nullptr && get_u32le(errors) != 0) end = 4;
  if (failed) end = 4;
  unwind_to_frame(end == 0 ? 1 : end);
}

void ap_post_invoc(PCB *pcb, u8 *) {
  arb *a = pcb->pcf_arb.get();
  if (a == nullptr || pcb->rid.get() == nullptr) return;
  // Points the primary file's record identification back at the buffer kept in the PCB, so the
  // read below finds the record that was current before the child ran.
  a->rec_id.str = reinterpret_cast<char *>(pcb->rid.get());
  a->rec_id.len = pcb->rid_cap;
  const em *m = pcb->module.get();
  if (m == nullptr) return;
  u8 key[cfi_rec::kLen];
  std::memset(key, ' ', sizeof key);
  std::memcpy(key + cfi_rec::kAp, m->pcf_ap, 3);
  std::memcpy(key + cfi_rec::kFile, m->pcf_file, 8);
  const auto *fdb = reinterpret_cast<const FDB *>(pi_get_cfi(m, key));
  // Files whose access has neither of these bits are not read again and take no hold.
  if (fdb == nullptr || (fdb->access & 0x0C) == 0) return;
  a->options = 0xC1;
  // Held again: the statements after the child change the record through
  // the primary stream.
  if (fm_read(a))
    if (auto *b = static_cast<fi_blk *>(pcb->pcf_blk.get())) b->held = a;
}

void velt::ap_register() {
  // The four types share one run; they part only where the invocation's type is looked at, as in
  // the codes of log_end.
  for (u8 t : {kTypeAction, kTypeUpdate, kTypeJob, kTypeStatus}) pi_types[t].exec = ap_exec;
  ap_post_invoc_point = ap_post_invoc;
  start_init_points[kInitBatch] = ap_init;
}
