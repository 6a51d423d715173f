// A module as text, one item a line: the header's fields by name, then the
// CAP, CFI, CFLD, CFRM and PK records. For velt_scdump --build and the
// tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fms/fm.h"
#include "process/em.h"
#include "process/pc_err.h"
#include "process/pc_rec.h"
#include "process/testing/pc_testing.h"

namespace pc_dump {

using namespace velt;

// Turns a module into text that can be compared line by line. module prints the header fields as
// name=value lines, then walks several subfiles with each and adds one line per record; chars, num
// and date_blk format the single values. errors is separate: it reads the compile error file for
// one process instead of a module. The walks set the key, options and position of the arbs they
// read, so a dump must not run in the middle of another walk over the same subfile.
inline std::string chars(const void *p, size_t n) {
  std::string s(static_cast<const char *>(p), n);
  // Bytes outside printable ASCII become dots, which keeps each item on its line; a zero byte is
  // therefore shown as a dot and is not trimmed like a blank.
  for (char &c : s)
    if (static_cast<u8>(c) < 0x20 || static_cast<u8>(c) > 0x7E) c = '.';
  // For text that is all blanks, find_last_not_of gives npos, and npos + 1 wraps to 0, so
  // everything is erased and the result is a pair of quotes.
  s.erase(s.find_last_not_of(' ') + 1);
  return "\"" + s + "\"";
}
// Taking an i64 makes u8 fields print as digits, not as characters.
inline std::string num(i64 v) { return std::to_string(v); }

// Each record of a subfile in key 0 order.
template <class F>
void each(arb *a, F f) {
  // A subfile the module does not have adds no lines, and neither does one whose start fails.
  if (a == nullptr) return;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return;
  while (const u8 *r = fm_rdnxt_fast(a, 0)) f(r);
}

inline std::string date_blk(const u8 *b) {
  using namespace date_stamp;
  // The offset is read as signed, so a negative one prints with its minus sign. The mask is cut at
  // 60 characters whatever length the block states, which bounds the read.
  return "off=" + num(static_cast<i32>(get_u32le(b + kOff))) + " type=" + num(b[kType]) +
         " len=" + num(get_u16le(b + kLen)) +
         " mask=" + chars(b + kMsk, get_u16le(b + kMskLen) <= 60 ? get_u16le(b + kMskLen) : 60) + " hi=" + num(b[kHi]) +
         " lo=" + num(b[kLo]) + " flags=" + num(b[kFlag1]) + "," + num(b[kFlag2]);
}

inline std::string module(const em *m) {
  std::string s;
  // Each call appends one line, so the order of the calls below is the order of the text; moving
  // one changes every stored dump it is compared with.
  auto line = [&](const char *name, const std::string &v) { s += std::string(name) + "=" + v + "\n"; };
  // One-byte codes go through chars with length 1, so they appear quoted, and a blank code shows
  // as empty quotes.
  line("format", chars(&m->format, 1));
  line("status", num(m->status));
  line("ap", chars(m->ap, 3));
  line("ver", chars(m->ver, 2));
  line("type", num(m->type));
  line("name", chars(m->name, 30));
  line("lang", chars(m->lang, 3));
  line("shr_data", num(m->shr_data));
  line("residency", num(m->residency));
  line("file_stamp", num(m->file_stamp[0]) + "," + num(m->file_stamp[1]));
  line("mod_stamp", num(m->mod_stamp[0]) + "," + num(m->mod_stamp[1]));
  line("proc_opt", chars(&m->proc_opt, 1));
  line("exec_secr", num(m->exec_secr));
  line("add_secr", num(m->add_secr));
  line("del_secr", num(m->del_secr));
  line("chg_secr", num(m->chg_secr));
  line("add_ok", num(m->add_ok));
  line("del_ok", num(m->del_ok));
  line("chg_ok", num(m->chg_ok));
  line("opt91", chars(&m->opt91, 1));
  line("pcf_num", num(m->pcf_num));
  line("pcf", chars(m->pcf_ap, 3) + " " + chars(m->pcf_file, 8));
  line("user_add_off", num(m->user_add_off));
  line("user_chg_off", num(m->user_chg_off));
  line("date_add", date_blk(m->date_add));
  line("date_chg", date_blk(m->date_chg));
  line("spec_off1", num(m->spec_off1));
  line("spec_off2", num(m->spec_off2));
  // The block is read by offset: a signed 32-bit number at 0, a type byte at 4 and a 16-bit length
  // at 6. spec4 below has the same layout.
  line("spec3", num(static_cast<i32>(get_u32le(m->spec3))) + " type=" + num(m->spec3[4]) +
                    " len=" + num(get_u16le(m->spec3 + 6)));
  line("spec4", num(static_cast<i32>(get_u32le(m->spec4))) + " type=" + num(m->spec4[4]) +
                    " len=" + num(get_u16le(m->spec4 + 6)));
  line("pcf_upd", num(m->pcf_upd));
  line("dflt_mode", chars(m->dflt_mode, 2));
  line("next", chars(&m->next_opt, 1) + " " + chars(m->next_ap, 3) + " " + chars(m->next_name, 30));
  line("rpt", chars(m->rpt_ap, 3) + " " + chars(m->rpt_name, 30));
  line("text973", chars(m->text973, 60));
  line("u1034", num(m->u1034));
  line("heading", chars(m->heading, 60));
  line("text1096", chars(m->text1096, 8));
  line("alog", num(m->alog1) + "," + num(m->alog2));
  line("u1106", num(m->u1106));
  line("std_hdg", num(m->std_page_hdg) + "," + num(m->std_col_hdg) + " " + chars(&m->hdg_opt, 1));
  line("acc_secr", num(m->acc_secr));
  line("qry_opt", chars(&m->qry_opt, 1));
  line("counts", "cnst=" + num(m->cnst_cnt) + " chld=" + num(m->chld_cnt) + " fi=" + num(m->fi_cnt) +
                     " itm=" + num(m->itm_cnt) + " frm=" + num(m->frm_cnt) + " img=" + num(m->img_seq) +
                     " kdb=" + num(m->kdb_cnt) + " sdb=" + num(m->sdb_cnt) + " dlf=" + num(m->dlf_cnt));
  std::string ep;
  for (const inst_addr &e : m->ep)
    ep += (ep.empty() ? "" : " ") + (e.page == kNoPage ? std::string("-") : num(e.page) + ":" + num(e.off));
  line("ep", ep);
  // Before pl_rloc these two are IRA indexes, afterwards addresses. The same holds for the @
  // values of the CFI lines and the text number of CFRM, so dumps compare well only when taken
  // before relocation.
  line("pcf_rec", num(m->pcf_rec));
  line("pcf_save", num(m->pcf_save));
  line("pcf_key", num(m->pcf_key));
  line("save", num(m->save));
  each(m->sub[kEmCap].get(), [&](const u8 *r) {
    s += "CAP " + chars(r + cap_rec::kAp, 3) + " " + chars(r + cap_rec::kVer, 2) +
         " stamps=" + num(static_cast<i32>(get_u32le(r + cap_rec::kStamp1))) + "," +
         num(static_cast<i32>(get_u32le(r + cap_rec::kStamp2))) + "\n";
  });
  each(m->sub[kEmCfi].get(), [&](const u8 *r) {
    // A CFI record begins with the file's FDB, so its first bytes can be read as one.
    const auto *f = reinterpret_cast<const FDB *>(r);
    // For the record and control areas, the number before the @ is the area number and the one
    // after it the IRA reference.
    s += "CFI " + chars(r + cfi_rec::kAp, 3) + " " + chars(r + cfi_rec::kFile, 8) +
         " num=" + num(get_u16le(r + cfi_rec::kNum)) + " org=" + num(f->org) + " keys=" + num(f->key_cnt) +
         " access=" + num(f->access) + " share=" + num(f->share) + " rec=" + num(get_u32le(r + cfi_rec::kRecAno)) +
         "@" + num(get_u32le(r + cfi_rec::kRecIra)) + " ctl=" + num(get_u32le(r + cfi_rec::kCtlAno)) + "@" +
         num(get_u32le(r + cfi_rec::kCtlIra)) + "\n";
  });
  each(m->sub[kEmCfld].get(), [&](const u8 *r) {
    s += "CFLD " + chars(r + cfld_rec::kAp, 3) + " " + chars(r + cfld_rec::kName, 22) +
         " occurs=" + num(get_u16le(r + cfld_rec::kOccurs)) + " ano=" + num(get_u32le(r + cfld_rec::kAno)) +
         " init=" + num(get_u16le(r + cfld_rec::kInit)) + " null=" + num(get_u16le(r + cfld_rec::kNull)) +
         " opt2=" + num(r[cfld_rec::kOpt2]) + "\n";
  });
  each(m->sub[kEmCfrm].get(), [&](const u8 *r) {
    using namespace cfrm_rec;
    std::string e;
    for (u32 i = 0; i < 5; ++i) {
      // Five entry points of 4 bytes each, a 16-bit page and then a 16-bit offset: for i = 2 the
      // page is at kEp + 8 and the offset at kEp + 10.
      const u16 page = get_u16le(r + kEp + 4 * i);
      e +=
          (i ? " " : "") + (page == kNoPage ? std::string("-") : num(page) + ":" + num(get_u16le(r + kEp + 4 * i + 2)));
    }
    // The frame number is cast to signed before it is widened; without the cast, -1 would print as
    // 4294967295.
    s += "CFRM seq=" + num(get_u32le(r + kSeq)) + " type=" + num(r[kType]) +
         " num=" + num(static_cast<i32>(get_u32le(r + kNum))) + " next=" + num(get_u32le(r + kNext)) +
         " img=" + num(r[kImgMode]) + " stack=" + num(r[kStack]) + " break=" + chars(r + kBrkAp, 3) + " " +
         chars(r + kBrkName, 22) + "/" + num(get_u16le(r + kBrkOcc)) + " text=" + num(get_u32le(r + kText)) + "/" +
         num(get_u16le(r + kTextLen)) + " ep=" + e + "\n";
  });
  // The key parts have an arb of their own in the module, outside the sub array.
  each(m->pk.get(), [&](const u8 *r) {
    s += "PK key=" + num(get_u16le(r + pk_rec::kKeyNum)) + " field=" + num(get_u16le(r + pk_rec::kFldNum)) +
         " off=" + num(get_u16le(r + pk_rec::kOffset)) + " len=" + num(get_u16le(r + pk_rec::kLength)) + "\n";
  });
  return s;
}

// The compile errors of the process, "ERR number kind text" each.
inline std::string errors(const char *ap, const char *ver, u8 type, const char *name) {
  arb *a = cmpl_err_arb;
  if (a == nullptr) return "";
  CMPL_ERR &e = *pc_testing::zalloc<CMPL_ERR>();
  std::memcpy(e.ap, ap, 3);
  std::memcpy(e.ver, ver, 2);
  e.proc_type = type;
  // The name is padded with blanks to 30 characters, as the key holds it, and a longer name is cut
  // there.
  std::memset(e.proc_name, ' ', 30);
  std::memcpy(e.proc_name, name, std::min<size_t>(std::strlen(name), 30));
  char key[36];
  // The wanted key is 3 bytes of application, 2 of version, 1 of type and 30 of name, 36 in all.
  // It is copied because each read overwrites e.
  std::memcpy(key, &e, 36);
  a->rec = reinterpret_cast<u8 *>(&e);
  a->max_len = sizeof e;
  a->key_num = 0;
  // Ends the start key at the last byte of the name, so the start looks for the process and not
  // for a particular message.
  a->key_end = reinterpret_cast<u8 *>(e.proc_name) + 29;
  // Without kAoFirst the start goes by the key in e and not to the first record of the file.
  a->options = 0;
  std::string s;
  if (!fm_start(a)) return s;
  for (;;) {
    a->options = 0;
    // The records of one process lie together in key order, so the first one with another key ends
    // the list, as does a failed read.
    if (!fm_rdnxt(a) || std::memcmp(&e, key, 36) != 0) break;
    s += "ERR " + num(e.msg) + " kind=" + num(e.kind) + " " + chars(e.text, 22) + "\n";
  }
  return s;
}

}  // namespace pc_dump
