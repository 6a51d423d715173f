// The image key services: the keys an image hands back to the runtime
// (SET ATTRIBS, SELECT KEY, HELP ON ITEM, HELP ON OPT, SCAN, DIRECT PROC1,
// DIRECT PROC2), each served by one of the runtime application's dialogs
// through the ENTRY, HELP and HELPOPT work files, by the dynakey list, or by
// a process the system or application parameters name.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/im.h"
#include "proctypes/lu.h"
#include "runtime/pi_dyna.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_types.h"
#include "types/delem.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"

using namespace velt;

// The module header's access paths and direct process 2 as this file reads
// them.
static_assert(offsetof(em, scan_flds) == 324 && sizeof(em::scan_flds) == entry_rec::kMaxKeys * entry_rec::kKeyNameLen);
static_assert(offsetof(em, path_flags) == 834 && sizeof(em::path_flags) == entry_rec::kMaxKeys);
static_assert(offsetof(em, next_opt) == 906 && offsetof(em, next_ap) == 907 && offsetof(em, next_name) == 910);
// The key-number table lies over the eighteenth row of names.
static_assert(entry_rec::kKeyNums == entry_rec::kKeyNames + entry_rec::kMaxKeys * entry_rec::kKeyNameLen);
static_assert(entry_rec::kKeyNames + entry_rec::kKeyNamesLen <= kEntryLen);

namespace {

constexpr char kModule[] = "fp_svc";
constexpr u8 kPhaseKey = 6;
constexpr u8 kModeAdd = 1;
constexpr u8 kNoKey = 0xFF;
constexpr u16 kOptScanRead = 22;
constexpr u32 kMsgScanPicked = 601300;
constexpr u32 kMsgNoItemHelp = 309000;  // no field here: HELP ON OPT lists the keys
// The help's words of what a field takes: its tokens, a whole number, a
// number with decimals, the file a look-up reads.
constexpr u32 kMsgHelpTokens = 309110, kMsgHelpWhole = 309120, kMsgHelpDecimals = 309130, kMsgHelpLookup = 309140;
constexpr i32 kFrScanKey = 36;
// SYSPARM: the direct process 1.
constexpr u32 kSpDb = 0x43, kSpAp = 0x46, kSpType = 0x49, kSpName = 0x4a;
// PARAM: the direct process 2.
constexpr u32 kPmAp = 0x88, kPmName = 0x8b, kPmType = 0xc2;

bool blank(const void *p, u32 n) { return ut_is_all(p, ' ', n); }

// The item under the cursor (the show's last), or null.
u8 *cur_item(PCB *pcb) { return pcb->frm_word != 0 ? static_cast<u8 *>(from_off(pcb->frm_word)) : nullptr; }

itm_state *state_of(PCB *pcb, const u8 *it) { return im_state(pcb, get_u16le(it + citm_rec::kNum)); }

// Record 1 of a record-number work file into buf: true when it was there.
bool read_rec1(arb *a, u8 *buf, u16 len, u16 options) {
  a->rec = buf;
  a->max_len = a->rec_len = len;
  a->rrn = 1;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = options;
  return fm_read(a) != 0;
}

// Record 1 rewritten when it was there, else written.
void put_rec1(arb *a, u8 *buf, u16 len, bool there, const char *upd, const char *add) {
  a->rec = buf;
  a->rec_len = a->max_len = len;
  a->rrn = 1;
  a->options = 0;
  if (there ? !fm_rewrite(a) : !fm_write(a)) checkstat(a->status, there ? upd : add, kModule, __LINE__);
}

// A buffer of the generic pool for one call.
struct buffer {
  u8 *p;
  explicit buffer(u32 len) : p(static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), len))) { std::memset(p, ' ', len); }
  buffer(const buffer &) = delete;
  buffer &operator=(const buffer &) = delete;
  ~buffer() { mm_free(p); }
};

// Runs a process between deactivating and activating the image's window.
void run_under(PCB *pcb, invoc *inv) {
  inv->surface1 = pcb->inv.surface1;
  inv->surface2 = pcb->inv.surface2;
  inv->parent = pcb;
  inv->end_status = 0;
  reg *w = im_window(pcb);
  if (w != nullptr) wm_deactv(w);
  pi_exec(inv);
  if (w != nullptr) wm_actv(w);
}

// One of the runtime's dialogs: true when it ended neither cancelled nor
// corrupt. The cursor goes back where the show left it unless kept.
bool dialog(PCB *pcb, invoc *inv, bool keep_cursor = false) {
  const ut_point saved = pcb_show(pcb)->curs.tpos;
  run_under(pcb, inv);
  if (!keep_cursor) set_curs_pos(kCursSaved, saved, pcb);
  if (was_chld_corrupt(inv, pcb)) return false;
  return inv->end_status != kEndAbort;
}

u8 *pdf7(PCB *pcb, u16 off) { return fp::field(pcb, pdf::PDF7, off, 1); }

// A. The entry settings.
i32 set_attribs(PCB *pcb) {
  arb *a = fp_entry_arb;
  if (a == nullptr || fp_inv == nullptr) return 0;
  buffer b(kEntryLen);
  u8 *rec = b.p;
  const bool there = read_rec1(a, rec, kEntryLen, kAoHold);
  if (!there) std::memset(rec, ' ', kEntryLen);
  u8 *readnext = pdf7(pcb, pdf::kPdfAutoReadnext), *exact = pdf7(pcb, pdf::kPdfExactKeyRequired);
  rec[entry_rec::kAutoReadnext] = readnext != nullptr ? *readnext : ' ';
  rec[entry_rec::kExactKey] = exact != nullptr ? *exact : ' ';
  u8 *it = cur_item(pcb);
  itm_state *s = it != nullptr ? state_of(pcb, it) : nullptr;
  rec[entry_rec::kDup] = s == nullptr ? ' ' : s->dup != 0 ? '1' : '0';
  put_rec1(a, rec, kEntryLen, there, "can't upd ENTRY", "can't add ENTRY");
  if (!dialog(pcb, &fp_inv->entry)) return 0;
  if (!read_rec1(a, rec, kEntryLen, 0)) {
    checkstat(a->status, "can't read ENTRY", kModule, __LINE__);
    return 0;
  }
  if (rec[entry_rec::kAutoReadnext] != ' ' && readnext != nullptr) *readnext = rec[entry_rec::kAutoReadnext];
  if (rec[entry_rec::kExactKey] != ' ' && exact != nullptr) *exact = rec[entry_rec::kExactKey];
  if (s != nullptr && rec[entry_rec::kDup] != ' ') s->dup = rec[entry_rec::kDup] == '1' ? 1 : 0;
  return 0;
}

std::string trimmed(const u8 *p, u32 n) {
  std::string s(reinterpret_cast<const char *>(p), n);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// B. The field under the cursor joins the dynakey list.
i32 add_dynakey(PCB *pcb) {
  u8 *it = cur_item(pcb);
  if (fp_no_dynakeys || it == nullptr) return 0;
  dyna_fld f;
  std::memset(static_cast<void *>(&f), 0, sizeof f);
  f.data = im_field_value(it);
  f.type = it[citm_rec::kElemType];
  f.len = reinterpret_cast<itm *>(it)->cnv.int_len;
  f.order = kAscending;
  const std::string label = trimmed(it + citm_rec::kText1, 30) + " " + trimmed(it + citm_rec::kText2, 30);
  std::snprintf(f.name, sizeof f.name, "%s", label.c_str());
  pi_dyna_add(pcb, &f);
  return 0;
}

// The frame result of a new access path by MODE; 0 (with the system
// error) in another mode.
i32 new_path(PCB *pcb, u8 key) {
  pcb->pcf_arb.get()->key_num = key;
  const u8 mode = fp::byte_of(pcb, pdf::PDF6, pdf::kPdfMode);
  if (mode >= 2 && mode <= 4) return 26 + mode;
  sys_err(kModule, __LINE__, "shouldn't be here");
  return 0;
}

// C. Another access path for key entry.
i32 select_path(PCB *pcb) {
  arb *pcf = pcb->pcf_arb.get();
  const em *m = pcb->module.get();
  if (pcf == nullptr || m == nullptr) return 0;
  if (pcb->dynakey.get() != nullptr) {
    pcf->key_num = kNoKey;
    pi_dyna_add(pcb, nullptr);
  }
  const FDB *fdb = im_pcf_fdb(pcb);
  if (fdb == nullptr || fdb->key_cnt == 0 || fp_entry_arb == nullptr || fp_inv == nullptr) return 0;
  arb *a = fp_entry_arb;
  buffer b(kEntryLen);
  u8 *rec = b.p;
  const bool there = read_rec1(a, rec, kEntryLen, kAoHold);
  if (!there) std::memset(rec, ' ', kEntryLen);
  std::memset(rec + entry_rec::kKeyNames, ' ', entry_rec::kKeyNamesLen);
  u8 offered[entry_rec::kMaxKeys];
  u32 rows = 0;
  for (u8 k = 0; k < entry_rec::kMaxKeys && !blank(m->scan_flds[k], entry_rec::kKeyNameLen); ++k) {
    if (m->path_flags[k] != 1) continue;
    std::memcpy(rec + entry_rec::kKeyNames + rows * entry_rec::kKeyNameLen, m->scan_flds[k], entry_rec::kKeyNameLen);
    rec[entry_rec::kKeyNums + rows] = k;
    offered[rows++] = k;
  }
  if (rows == 1) {
    const i32 r = pcf->key_num == offered[0] ? -1 : new_path(pcb, offered[0]);
    if (r != 0) {
      if (there) fm_release(a);
      return r < 0 ? 0 : r;
    }
  }
  // With every row taken the query row would lie over the key numbers:
  // they win, and no query is offered.
  const bool query = !blank(pcb->inv.query_name, 30) && rows < entry_rec::kMaxKeys;
  if (query) ut_cpy_fill(rec + entry_rec::kKeyNames + rows * entry_rec::kKeyNameLen, "Query", entry_rec::kKeyNameLen);
  put_rec1(a, rec, kEntryLen, there, "can't upd ENTRY", "can't add ENTRY");
  if (!dialog(pcb, &fp_inv->select, true)) return 0;
  if (!read_rec1(a, rec, kEntryLen, 0)) {
    checkstat(a->status, "can't read ENTRY", kModule, __LINE__);
    return 0;
  }
  // Only a row the dialog was offered, and a key number of an offered
  // path, change the key.
  const u32 row = rec[entry_rec::kLine];
  if (row < 1 || row > rows + (query ? 1 : 0)) return 0;
  const u8 key = rec[entry_rec::kKeyNums + row - 1];
  if (std::memchr(offered, key, rows) == nullptr || key == pcf->key_num) return 0;
  return new_path(pcb, key);
}

// D. Help on the item under the cursor.
i32 help_item(PCB *pcb) {
  u8 *it = cur_item(pcb);
  arb *a = fp_help_arb;
  // No field under the cursor (a menu): the message line says where the
  // screen's keys are listed.
  if (it == nullptr) im_add_keys_msg(pcb, kMsgNoItemHelp, kKeyHelpOpt);
  if (it == nullptr || a == nullptr || fp_inv == nullptr) return 0;
  buffer b(kHelpLen);
  const bool there = read_rec1(a, b.p, kHelpLen, kAoHold);
  bld_help_itm(pcb, b.p, it);
  put_rec1(a, b.p, kHelpLen, there, "can't upd HELP", "can't add HELP");
  dialog(pcb, &fp_inv->help);
  return 0;
}

// The HELPOPT records of the image's options, from the module's children
// of the image: each option's number and its process.
u32 write_options(arb *h, arb *cchld, const u8 *img) {
  const u32 seq = get_u32le(img + cimg_rec::kSeq);
  u8 *const was = cchld->rec.get();
  cchld->key_num = 2;
  cchld->key_end = nullptr;
  cchld->options = kAoFirst;
  u32 written = 0;
  if (!fm_start(cchld)) {
    if (cchld->status != kFsEof && cchld->status != kFsNotFound)
      checkstat(cchld->status, "can't start cchld", kModule, __LINE__);
  } else {
    u8 out[kHelpOptLen];
    while (const u8 *c = fm_rdnxt_fast(cchld, 0)) {
      const u32 at = get_u32le(c + cchld_rec::kImgSeq);
      if (at < seq) continue;
      if (at > seq) break;
      out[helpopt_rec::kOpt] = c[cchld_rec::kImgChld];
      std::memcpy(out + helpopt_rec::kAp, c + cchld_rec::kAp, 3);
      out[helpopt_rec::kType] = c[cchld_rec::kPtype];
      std::memcpy(out + helpopt_rec::kName, c + cchld_rec::kPname, 30);
      if (pc_write(h, out, kHelpOptLen))
        ++written;
      else
        checkstat(h->status, "write help", kModule, __LINE__);
    }
  }
  cchld->rec = was;
  return written;
}

// The logical keys a screen of the process accepts, for the list of keys
// HELP OPTION shows after the image's options: a menu's keys, and an input
// process's of entering, its modes as the process allows them, reading,
// looking up and editing a field.
std::vector<u16> screen_keys(PCB *pcb, const em *m) {
  if (m->type == kTypeMenu) return {kKeyEnd, kKeyPrevImage, kKeyHelpOpt};
  std::vector<u16> keys{kKeyEnter, kKeyEnd, ::kKeyCancel, kKeyPrevImage};
  if (m->type == kTypeInput && pcb->pcf_arb.get() != nullptr) {
    if (m->add_ok != 0) keys.push_back(kKeyAddMode);
    if (m->del_ok != 0) keys.insert(keys.end(), {kKeyDeleteMode, kKeyAckDel});
    keys.push_back(kKeyInquireMode);
    if (m->chg_ok != 0) keys.push_back(kKeyChangeMode);
    keys.insert(keys.end(), {kKeyNextRecord, kKeySelect, kKeySetAttribs});
  }
  keys.insert(keys.end(), {kKeyScan, kKeyHelpItem, kKeyHelpOpt, kKeyDelEndItem});
  return keys;
}

// The HELPOPT records of the screen's keys, numbered from 100 past every
// option's number: the key's name and the keys the keymap in use binds to
// it ("ACK DEL      F1 Alt-2"); a key the keymap leaves unbound is left out.
u32 write_keys(PCB *pcb, arb *h, const em *m) {
  constexpr u8 kFirstKey = 100;
  constexpr size_t kNameWidth = 13;
  u32 written = 0;
  for (const u16 key : screen_keys(pcb, m)) {
    const std::string keys = im_keys_text(key);
    if (keys.empty()) continue;
    std::string text;
    for (const wm_key_name &n : wm_key_names)
      if (n.code == key) {
        text = n.name;
        break;
      }
    text.resize(kNameWidth, ' ');
    text += keys;
    u8 out[kHelpOptLen];
    std::memset(out, ' ', sizeof out);
    out[helpopt_rec::kOpt] = static_cast<u8>(kFirstKey + written);
    out[helpopt_rec::kType] = 0;
    std::memcpy(out + helpopt_rec::kName, text.data(), std::min<size_t>(text.size(), 30));
    if (!pc_write(h, out, kHelpOptLen)) {
      checkstat(h->status, "write help", kModule, __LINE__);
      break;
    }
    ++written;
  }
  return written;
}

// E. Help on the options of the current image, and on the keys the screen
// accepts, shown even when the image has no options.
i32 help_options(PCB *pcb) {
  arb *h = fp_helpopt_arb;
  const u8 *img = static_cast<const u8 *>(pcb->cur_image.get());
  const em *m = pcb->module.get();
  if (h == nullptr || fp_inv == nullptr || img == nullptr || m == nullptr) return 0;
  if (!fm_del_all(h) && h->status != kFsEof && h->status != kFsNotFound) {
    checkstat(h->status, "empty helpopt", kModule, __LINE__);
    return 0;
  }
  u32 written = 0;
  if (arb *cchld = m->sub[kEmCchld].get(); cchld != nullptr) written = write_options(h, cchld, img);
  written += write_keys(pcb, h, m);
  if (written != 0) dialog(pcb, &fp_inv->helpopt);
  return 0;
}

// F. A scan for the field under the cursor.
i32 scan(PCB *pcb) {
  const u8 phase = fp::phase(pcb);
  if (cur_item(pcb) == nullptr && fp::byte_of(pcb, pdf::PDF6, pdf::kPdfMode) != kModeAdd && phase != kPhaseKey) {
    im_add_msg(pcb, kMsgModeRefused);
    return 0;
  }
  if (fp_inv == nullptr) return 0;
  dialog(pcb, &fp_inv->scan);
  if (im_option(pcb) != kOptScanRead) return 0;
  fp::trace(0, 0, kMsgScanPicked, pcb);
  if (u8 *nci = fp::next_child_id(pcb)) std::memcpy(nci, "+   ", 4);
  if (reg *w = im_window(pcb); w != nullptr && !wm_deactv(w))
    sys_err(kModule, __LINE__, "exec_img() - wm_deactv failed");
  return phase == kPhaseKey ? kFrScanKey : kFrNext;
}

// G. The system's direct process. A record that leaves the type 0 (no
// process has it) or its name blank names none.
i32 direct1(PCB *pcb) {
  const u8 *parm = pi_get_dsysparm();
  if (parm == nullptr || parm[kSpType] == 0xFF || parm[kSpType] == 0 || blank(parm + kSpName, 30)) return 0;
  invoc v = pi_invoc;
  v.kind = 2;
  std::memcpy(v.ap, parm + kSpAp, 3);
  std::memset(v.ver, ' ', 2);
  v.type = parm[kSpType];
  std::memcpy(v.name, parm + kSpName, 30);
  u8 *db = fp::field(pcb, pdf::PDF5, pdf::kPdfProcessDatabase, 3);
  char saved[3] = {' ', ' ', ' '};
  if (db != nullptr) {
    std::memcpy(saved, db, 3);
    std::memcpy(db, parm + kSpDb, 3);
  }
  run_under(pcb, &v);
  if (db != nullptr) std::memcpy(db, saved, 3);
  was_chld_corrupt(&v, pcb);
  return 0;
}

// H. The application's direct process.
i32 direct2(PCB *pcb) {
  const em *m = pcb->module.get();
  if (m == nullptr) return 0;
  invoc v = pi_invoc;
  bool from_param = false;
  if (!blank(m->next_ap, 3)) {
    std::memcpy(v.ap, m->next_ap, 3);
    v.type = static_cast<u8>(m->next_opt);
    std::memcpy(v.name, m->next_name, 30);
  } else {
    // A design process's application is the one it designs: the parameters
    // are that application's, as every design file it opens is.
    const char *ap = pcb->inv.ap, *ver = pcb->inv.ver;
    const u8 *design =
        std::memcmp(pcb->inv.ap, "0AD", 3) == 0 ? fp::field(pcb, pdf::PDF5, pdf::kPdfDesignApplication, 5) : nullptr;
    if (design != nullptr && !blank(design, 3)) {
      ap = reinterpret_cast<const char *>(design);
      ver = reinterpret_cast<const char *>(design + 3);
    }
    const u8 *parm = pi_get_dparm(ap, ver);
    if (parm == nullptr || blank(parm + kPmAp, 3)) return 0;
    std::memcpy(v.ap, parm + kPmAp, 3);
    v.type = parm[kPmType];
    std::memcpy(v.name, parm + kPmName, 30);
    from_param = true;
  }
  std::memcpy(v.ver, IS_ZOZ_AP(v.ap) ? "00" : pcb->inv.ver, 2);
  const bool test = from_param && std::memcmp(pcb->inv.ap, "0AD", 3) == 0;
  v.kind = test ? 0 : 2;
  u8 *next_ver = test ? fp::field(pcb, pdf::PDF4, pdf::kPdfNextVersion, 2) : nullptr;
  char saved[2] = {' ', ' '};
  if (test) std::memcpy(v.invoc_code, "TEST", 4);
  if (next_ver != nullptr) std::memcpy(saved, next_ver, 2);
  run_under(pcb, &v);
  if (next_ver != nullptr) std::memcpy(next_ver, saved, 2);
  was_chld_corrupt(&v, pcb);
  return 0;
}

i32 key_svc(PCB *pcb, u16 key) {
  switch (key) {
    case kKeySetAttribs:
      return set_attribs(pcb);
    case kKeySelect:
      return fp::phase(pcb) == kPhaseKey ? select_path(pcb) : add_dynakey(pcb);
    case kKeyHelpItem:
      return help_item(pcb);
    case kKeyHelpOpt:
      return help_options(pcb);
    case kKeyScan:
      return scan(pcb);
    case kKeyDirect1:
      return direct1(pcb);
    case kKeyDirect2:
      return direct2(pcb);
    default:
      return 0;
  }
}

// The dynakey list holds the field of an item of the primary file's field.
bool dyna_has_fld(PCB *pcb, u16 fld) {
  const auto *b = static_cast<const dyna_blk *>(pcb->dynakey.get());
  const em *m = pcb->module.get();
  if (b == nullptr || m == nullptr || fld == 0) return false;
  for (u32 n = 1; n <= m->itm_cnt; ++n) {
    itm_state *s = im_state(pcb, n);
    u8 *it = s != nullptr ? s->itm.get() : nullptr;
    if (it == nullptr || get_u16le(it + citm_rec::kPcfFld) != fld) continue;
    const u8 *v = im_field_value(it);
    for (const dyna_fld *f = b->first.get(); f != nullptr; f = f->next.get())
      if (f->data.get() == v) return true;
  }
  return false;
}

char flag(bool on) { return on ? '1' : '0'; }

// A message's text with its parameters, cut to the room. The parameters
// are handed over in the engine's memory, as the message layer keeps them.
std::string message_text(u32 number, const std::vector<std::string> &parms, size_t room) {
  char text[512];
  if (la_get_str(text, sizeof text, number) == nullptr) return "";
  size_t total = 0;
  for (const std::string &p : parms) total += p.size();
  auto *held = static_cast<char *>(MM_ALLOC(mm_generic_pool(), total > 0 ? total : 1));
  std::vector<len_str> ls(parms.size());
  std::vector<const len_str *> ps(parms.size());
  size_t at = 0;
  for (size_t i = 0; i < parms.size(); ++i) {
    std::memcpy(held + at, parms[i].data(), parms[i].size());
    ls[i] = len_str{static_cast<u16>(parms[i].size()), 0, held + at};
    ps[i] = &ls[i];
    at += parms[i].size();
  }
  std::string out(room, ' ');
  const u32 n = sub_parm(out.data(), static_cast<u32>(room), text, static_cast<u32>(std::strlen(text)), ps.data(),
                         static_cast<u32>(ps.size()));
  mm_free(held);
  out.resize(n);
  return out;
}

// What the field takes, in words, for the help of an item: a token field's
// tokens, a number's digits and decimals, and where a look-up looks; each
// line a message of the system's own.
std::vector<std::string> help_words(const u8 *it, const u8 *cfi) {
  constexpr size_t kRoom = help_rec::kWordsLen;
  std::vector<std::string> lines;
  const auto &cnv = reinterpret_cast<const itm *>(it)->cnv;
  const u8 type = it[citm_rec::kElemType];
  if (IS_ELEM_ALP(type) && cnv.sec.alp.token_grp != 0) {
    const u16 grp = static_cast<u16>(cnv.sec.alp.token_grp);
    std::vector<cv_token_rec> tokens(cv_get_token_list(grp, 0, 0, nullptr));
    tokens.resize(cv_get_token_list(grp, 0, static_cast<u32>(tokens.size()), tokens.data()));
    std::string list;
    for (const cv_token_rec &t : tokens) {
      if (t.number < 0) continue;
      std::string name(t.text, ut_buflen(t.text, sizeof t.text));
      list += (list.empty() ? "" : ", ") + name;
    }
    if (!list.empty()) lines.push_back(message_text(kMsgHelpTokens, {list}, kRoom));
  } else if (IS_ELEM_NUM(type)) {
    const cv_num_sec &n = *reinterpret_cast<const cv_num_sec *>(cnv.sec.num);
    if (n.dec_digits == 0)
      lines.push_back(message_text(kMsgHelpWhole, {std::to_string(n.int_digits)}, kRoom));
    else
      lines.push_back(
          message_text(kMsgHelpDecimals, {std::to_string(n.int_digits), std::to_string(n.dec_digits)}, kRoom));
  }
  if (cfi != nullptr) {
    const std::string file = std::string(reinterpret_cast<const char *>(cfi + cfi_rec::kAp), 3) + " " +
                             std::string(reinterpret_cast<const char *>(cfi + cfi_rec::kFile),
                                         ut_buflen(reinterpret_cast<const char *>(cfi + cfi_rec::kFile), 8));
    std::string scan = im_keys_text(kKeyScan);
    if (scan.empty()) scan = "no key of the keymap";
    lines.push_back(message_text(kMsgHelpLookup, {file, scan}, kRoom));
  }
  if (lines.size() > help_rec::kWords) lines.resize(help_rec::kWords);
  return lines;
}

}  // namespace

void bld_help_itm(PCB *pcb, u8 *rec, const u8 *it) {
  using namespace help_rec;
  const em *m = pcb->module.get();
  rec[kFour] = 4;
  std::memcpy(rec + kAp, it + citm_rec::kAp, 3);
  rec[kFF] = 0xFF;
  std::memset(rec + kField, ' ', 30);
  std::memcpy(rec + kField, it + citm_rec::kName, 22);
  std::memset(rec + kBlanks, ' ', kEntryLevel - kBlanks);
  rec[kEntryLevel] = it[im_itm::kSeq];
  rec[kOpt1300] = flag(it[im_itm::kOptional] != 0);
  itm_state *s = im_state(pcb, get_u16le(it + citm_rec::kNum));
  rec[kDup] = flag(s != nullptr ? s->dup != 0 : it[im_itm::kDup] != 0);
  rec[kKind] = it[citm_rec::kKind];
  rec[kDsplAfter] = flag(it[citm_rec::kDsplRead] != 0);
  rec[kAttr4] = flag(((get_u32le(it + citm_rec::kAttr) | get_u32le(it + citm_rec::kDflt)) & kAttrRunCursor) != 0);
  // The character rule: its code, and whether it has one.
  put_u16le(rec + kOpt1306, it[im_itm::kChrRule]);
  rec[kOpt1308] = flag(it[im_itm::kExempt] != 0);
  rec[kOpt1309] = flag(it[im_itm::kChrRule] != 0);
  const u8 *cap = nullptr;
  if (m != nullptr && m->sub[kEmCap].get() != nullptr) {
    u8 proto[cap_rec::kLen] = {};
    std::memcpy(proto + cap_rec::kAp, it + citm_rec::kAp, 3);
    cap = pc_read_at(m->sub[kEmCap].get(), 0, proto, kAoFast | kAoEqual);
  }
  std::memcpy(rec + kVer, cap != nullptr ? cap + cap_rec::kVer : reinterpret_cast<const u8 *>("  "), 2);
  const u8 type = it[citm_rec::kElemType];
  const auto &cnv = reinterpret_cast<const itm *>(it)->cnv;
  if (IS_ELEM_NUM(type)) {
    put_u32le(rec + kNumSet, m != nullptr ? m->u1034 : 0);
    rec[kMaskOpt] = flag(cnv.sec.num[offsetof(cv_num_sec, blank_zero)] != 0);
  }
  if (IS_ELEM_DATE(type)) rec[kDateOpt] = cnv.sec.dat.input;
  std::memset(rec + kMask, ' ', 60);
  if (IS_ELEM_DATE(type))
    std::memcpy(rec + kMask, cnv.sec.dat.dspl_msk, 60);
  else if (IS_ELEM_NUM(type))
    std::memcpy(rec + kMask, cnv.sec.num + offsetof(cv_num_sec, msk), 60);
  else
    std::memcpy(rec + kMask, cnv.sec.alp.msk, 60);
  const u16 lkp = get_u16le(it + citm_rec::kKeyLkp);
  const u8 *l = lkp != 0 ? get_cdlu(pcb, lkp) : nullptr;
  const fi_blk *fi = nullptr;
  if (l != nullptr) {
    const u32 i = get_u32le(l + cdlu_rec::kRecArea);
    const u32 *ira = pcb->ira.get();
    if (ira != nullptr && i != 0 && m != nullptr && i <= m->dlf_cnt) fi = static_cast<const fi_blk *>(from_off(ira[i]));
  }
  const u8 *cfi = fi != nullptr ? fi->cfi.get() : nullptr;
  if (l == nullptr) {
    rec[kLkp] = 0;
    std::memset(rec + kLkpAp, ' ', kLkpExact - kLkpAp);
    rec[kLkpExact] = '0';
    rec[kLkpFail] = 0;
  } else {
    rec[kLkp] = 1;
    std::memset(rec + kLkpAp, ' ', kLkpExact - kLkpAp);
    if (cfi != nullptr) {
      std::memcpy(rec + kLkpAp, cfi + cfi_rec::kAp, 3);
      std::memcpy(rec + kLkpFile, cfi + cfi_rec::kFile, 8);
    }
    rec[kLkpExact] = flag(l[cdlu_rec::kExact] != 0);
    rec[kLkpFail] = l[cdlu_rec::kFail];
  }
  put_u32le(rec + kRows, get_u32le(it + citm_rec::kRows));
  put_u32le(rec + kCols, get_u32le(it + citm_rec::kCols));
  const std::vector<std::string> words = help_words(it, l != nullptr ? cfi : nullptr);
  for (size_t i = 0; i < words.size(); ++i)
    std::memcpy(rec + kWords1 + i * kWordsLen, words[i].data(), words[i].size());
}

void velt::fp_svc_register() {
  fp_key_svc_point = key_svc;
  pi_dyna_has_fld_point = dyna_has_fld;
}
