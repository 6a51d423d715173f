// The layout of one file: its FIELD records in sequence order become the
// elements of MELEM, laid out one after another, numbered for the file
// manager, with the keys, the initial and null record images and the file's
// element numbers; groups of fields add up their members.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"

using namespace velt::dd;

namespace {

// Lays out one file from its FIELD records, read in sequence order, and derives its keys, record
// images and file numbers. cmpl_fi builds an element by field class, adds it to the open groups,
// gives it a key slot if it is a key, and writes it to MELEM. Once the scan is complete,
// number_keys and number_file finish the job from MELEM and the working FILE record. Open groups
// form a stack in group_arb with group_lvl as its top, and key_tbl marks the key numbers taken.
// Bases must come before their synonyms and substrings, and inner groups must close before outer
// ones.
constexpr const char *kModule = "DD";

// The GROUP record.
constexpr u16 kGrLevel = 0;
constexpr u16 kGrName = 2;
// Name of the field that closes the group; upd_group compares it with each element it adds.
constexpr u16 kGrLast = 24;
constexpr u16 kGrSize = 46;
// Offset of the first member that has a field number; it becomes the group's own offset.
constexpr u16 kGrFirstOff = 48;
// Sequence number of the first element added, which is the group header itself.
constexpr u16 kGrFirstSeq = 50;
constexpr u16 kGrCount = 52;
// This and the next value add up to the field number expected of the following member.
constexpr u16 kGrLastFld = 54;
constexpr u16 kGrLastCnt = 56;
constexpr u16 kGrContig = 58;
constexpr u16 kGrSegs = 59;  // u16: the key segments of the members
// Index into the key tables of the FILE record, kept here by proc_key until proc_group knows the
// length.
constexpr u16 kGrSlot = 61;

DELEM &el(dd_elem *e) { return e->elem; }
u16 occurs(const DELEM &d) { return d.occurs == 0 ? 1 : d.occurs; }

// The key segments one element gives as a key member.
u16 segs_of(const DELEM &d) {
  // dd_key_segs takes an array of element pointers, so the address of this one pointer serves as
  // an array of one. With no output buffer it merely counts.
  const DELEM *m = &d;
  return velt::dd_key_segs(&m, 1, kAscending, nullptr, 0);
}

// The variable counts as set whatever its value, even when it is empty.
bool allow_misaligns() { return std::getenv("VELT_ALLOW_MISALIGNS") != nullptr; }

// The padding messages by the bytes of padding needed.
u32 pad_msg(u32 pad) {
  // The index is the number of missing bytes: a record of 10 bytes lacks 2 and gives 100055, or
  // 100050 when misalignment is allowed.
  static constexpr u32 kStrict[] = {0, 100045, 100055, 100065};
  static constexpr u32 kAllowed[] = {0, 100040, 100050, 100060};
  return allow_misaligns() ? kAllowed[pad & 3] : kStrict[pad & 3];
}

// The group record of a level, read with a hold; false when there is none.
bool read_group(u8 *g, u16 level, u16 options) {
  // The hold depends on options. A caller that goes on to reput or delete the record must pass
  // kAoHold.
  std::memset(g, 0, kGroupLen);
  put_u16le(g + kGrLevel, level);
  return rd(group_arb, g, kGroupLen, 0, static_cast<u16>(kAoEqual | options)) != 0;
}

// The name must be a full 22 bytes, padded as in the record and not ended by a zero. After a
// failed read the caller cannot use the block as an element.
bool read_melem(dd_elem *e, const char *name, u16 options) {
  std::memset(e, 0, sizeof *e);
  std::memcpy(e->elem.elem_name, name, 22);
  return rd(melem_arb, e, kMelemLen, 0, static_cast<u16>(kAoEqual | options)) != 0;
}

bool read_field(arb *a, u8 *f, const char *name, u16 options) {
  std::memset(f, ' ', kFieldLen);
  std::memcpy(f + 5, name, 22);
  return rd(a, f, kFieldLen, 0, static_cast<u16>(kAoEqual | options)) != 0;
}

// The images' copies of the first occurrence over the others.
void copy_occurs(u8 *img, const DELEM &d) {
  // With offset 10, length 4 and 3 occurrences, bytes 10 to 13 are copied to 14 and to 18. The
  // first occurrence must be filled in beforehand.
  for (u16 i = 1; i < occurs(d); ++i) std::memcpy(img + d.elem_off + i * d.elem_len, img + d.elem_off, d.elem_len);
}

// Key numbers and the images, over MELEM in name order (step 10).
bool number_keys(dd_blk *b, u8 *w, bool *primary) {
  u16 high = 0;
  for (u16 k = 1; k <= 16; ++k)
    if (key_tbl[k] != 0) high = k;
  // Numbers with gaps are given out afresh. In a keyed file with a count of 3, highest number 2
  // gives 3 and stays, while highest number 5 gives 6 and renumbers. The new numbers then follow
  // name order.
  const bool renumber = high + 1u > w[kFiKeyCnt];
  if (renumber)
    for (u16 k = 1; k <= 16; ++k) key_tbl[k] = 0;
  if (!first(melem_arb, 0)) {
    checkstat(melem_arb->status, "Bad melem start ", kModule, __LINE__);
    return false;
  }
  bool ok = true;
  dd_elem m;
  while (next(melem_arb, &m, kMelemLen, kAoHold)) {
    DELEM &d = m.elem;
    // Key type 0 is the primary key and has number 0; cmpl_fi refuses a keyed file in which none
    // was found here.
    if (d.key_type == 0) {
      d.key_no = 0;
      *primary = true;
    } else if (d.key_type == 0xFF) {
      d.key_no = 0xFF;
    } else if (d.key_no == 0 || d.key_no == 0xFF || renumber) {
      // Takes the lowest free number from 1 to 16; when all are taken the key gets 0xFF, no
      // number.
      u16 k = 1;
      while (k <= 16 && key_tbl[k] != 0) ++k;
      if (k <= 16) {
        key_tbl[k] = 1;
        d.key_no = static_cast<u8>(k);
      } else {
        d.key_no = 0xFF;
      }
      if (!reput(melem_arb, &m, kMelemLen)) checkstat(melem_arb->status, "Bad melem rewrite", kModule, __LINE__);
    }
    u8 f[kFieldLen];
    if (!read_field(b->fld, f, d.elem_name, kAoHold)) {
      checkstat(b->fld->status, "Bad FIELD read ", kModule, __LINE__);
      return false;
    }
    // The number goes back to the FIELD record, from which cmpl_fi hands it to proc_key on the
    // next compile, so a key can keep its number.
    f[kFldKeyNo] = d.key_no;
    if (!reput(b->fld, f, kFieldLen)) {
      checkstat(b->fld->status, "Bad FIELD write ", kModule, __LINE__);
      return false;
    }
    // Groups, synonyms and substrings lie over bytes that domain fields fill, so they put nothing
    // into the images.
    if (d.fld_class != kFcDomain) continue;
    // A bad null or initial value fails the file, but the loop goes on so that the remaining
    // elements are numbered and checked too.
    if (!null_etoi(b, &m)) {
      ok = false;
      continue;
    }
    copy_occurs(b->null_img, d);
    if (!init_etoi(b, &m)) {
      ok = false;
      continue;
    }
    copy_occurs(b->init_img, d);
  }
  return ok;
}

// The file's two element numbers (step 12).
bool number_file(dd_blk *b, u8 *w) {
  u32 n1 = get_u32le(w + kFiElemNo1);
  const u32 old1 = n1;
  if (!proc_ano(b, &n1, static_cast<i8>(w[kFiShr + 2]), static_cast<i8>(w[kFiShr + 1]), kAnoFile1, nullptr))
    return false;
  put_u32le(w + kFiElemNo1, n1);
  if (n1 != old1) stamp_now(reinterpret_cast<u32 *>(w + kFiElemNoDate));
  u32 n2 = get_u32le(w + kFiElemNo2);
  // The two numbers of a file must differ, so an equal second one is cleared before proc_ano is
  // asked.
  if (n2 == n1) n2 = 0;
  // The old value comes from the record and not from n2, which may just have been cleared. If the
  // record held 7 and proc_ano gives 9, the change from 7 is stamped.
  const u32 old2 = get_u32le(w + kFiElemNo2);
  // The bytes are compared as signed values, so 0xFF counts as -1 and is less than 0.
  auto lesser = [](u8 x, u8 y) {
    return static_cast<i8>(x) < static_cast<i8>(y) ? static_cast<i8>(x) : static_cast<i8>(y);
  };
  bool ok;
  if (w[kFiOption] == '1')
    ok = proc_ano(b, &n2, lesser(w[kFiShr2], w[kFiShr + 2]), lesser(w[kFiShr2 + 1], w[kFiShr + 1]), 2, nullptr);
  else
    ok = proc_ano(b, &n2, static_cast<i8>(w[kFiShr + 2]), static_cast<i8>(w[kFiShr + 1]), kAnoFile2, nullptr);
  if (!ok) return false;
  put_u32le(w + kFiElemNo2, n2);
  if (n2 != old2) stamp_now(reinterpret_cast<u32 *>(w + kFiElemNoDate));
  return true;
}

// Takes a failed group header's group back, so that its members are laid
// out as plain fields and nothing closes a group without its element.
void drop_group() {
  u8 g[kGroupLen];
  // The level goes down whether or not a record is found, because cmpl_fi raised it before the
  // header was compiled.
  if (read_group(g, group_lvl, kAoHold)) del(group_arb);
  --group_lvl;
}

}  // namespace

namespace velt::dd {

// The second access path has a position of its own, so a scan on it is not disturbed by reads by
// name on the first. The caller must detach it; null comes back after the message has been given.
arb *attach(arb *a, const char *text) {
  fm_att_req req{};
  arb *s = FM_ATTACH(a, &req, com->level);
  if (s == nullptr) checkstat(a->status, text, kModule, __LINE__);
  return s;
}

// Deletes the records whose len bytes at off equal those of proto, starting from the position
// proto gives in the key. Finding none is a success.
bool del_prefix(arb *a, u8 key, const u8 *proto, u16 rec_len, u16 off, u16 len, const char *text) {
  // Records of the file manager lie in the region: a stack buffer.
  u8 buf[1024];
  u8 *rec = rec_len <= sizeof buf ? buf : static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), rec_len));
  for (;;) {
    // The read overwrites the buffer, so the start key is restored before each search; after a
    // delete the search begins again at the prefix.
    std::memcpy(rec, proto, rec_len);
    if (!at(a, rec, rec_len, key)) break;
    if (!next(a, rec, rec_len, kAoHold)) break;
    // The record read is already held, and as it lies outside the prefix its hold must be let go.
    if (std::memcmp(rec + off, proto + off, len) != 0) {
      fm_release(a);
      break;
    }
    if (!del(a)) {
      checkstat(a->status, text, kModule, __LINE__);
      return false;
    }
  }
  // End of file, not found and 0 are the normal ends of the loop; another status means that the
  // deletion may be incomplete.
  if (a->status != kFsEof && a->status != kFsNotFound && a->status != 0) {
    checkstat(a->status, text, kModule, __LINE__);
    return false;
  }
  return true;
}

}  // namespace velt::dd

// Works on a copy of the FILE record. An early return leaves fi as it was, but once the images are
// built the copy goes back even when the answer is false, so the caller must go by the answer.
bool cmpl_fi(dd_blk *b, u8 *fi) {
  if (standalone) std::printf("%.8s (file)\n", reinterpret_cast<const char *>(fi));
  u8 w[kFileRecLen];
  std::memcpy(w, fi, sizeof w);
  stamp_now(reinterpret_cast<u32 *>(w + kFiCmplDate));
  // Stays '1' as long as every domain field has usage type 1; cmpl_dom_fld sets it to '0' at the
  // first other one.
  w[kFiUsageFlag] = '1';
  group_lvl = 0;
  std::memset(w + kFiUsageSlots, 0, 40);
  // A keyed file reserves slot 0 for the primary key, so its other keys start at slot 1 wherever
  // the primary comes in the sequence.
  w[kFiKeyCnt] = w[kFiOrg] == kOrgKeyed ? 1 : 0;
  // Clears three adjacent tables of 17 slots: one byte of segment count, two bytes of length and
  // four bytes of sequence number per slot.
  std::memset(w + kFiKeySegs, 0, 17 + 34 + 68);
  std::memset(key_tbl, 0, sizeof key_tbl);

  arb *s = attach(b->fld, "bad fld constraint");
  if (s == nullptr) return false;
  u8 d[kFieldLen];
  SET_BLANK(d, kFieldLen);
  // The search key is the file name at 56 and the sequence number at 64; sequence 0 starts at the
  // file's first field.
  std::memcpy(d + 56, w, 8);
  put_u32le(d + 64, 0);
  bool ok = true;
  bool any = false;
  // Kept in 32 bits so that a record too long for the 16-bit length field can be noticed after the
  // scan.
  u32 len = 0;
  u32 fld_no = 1;
  u32 st = kFsEof;
  if (at(s, d, kFieldLen, 3)) {
    for (;;) {
      if (!next(s, d, kFieldLen, kAoHold)) {
        st = s->status;
        break;
      }
      // The next file's first field ends the scan. Its hold is let go, and st keeps its
      // end-of-file value, so this counts as a normal end.
      if (std::memcmp(d + 56, w, 8) != 0) {
        fm_release(s);
        break;
      }
      any = true;
      dd_elem e{};
      bool r = true;
      switch (d[27]) {
        case kFcDomain:
          r = cmpl_dom_fld(b, d, &e, w, len);
          if (r) {
            // Only domain fields take up room. Length 4 with 3 occurrences adds 12 bytes, and a
            // part count of 2 would take 6 field numbers.
            len += static_cast<u32>(e.elem.elem_len) * occurs(e.elem);
            e.elem.fld_no = static_cast<u16>(fld_no);
            fld_no += static_cast<u32>(e.part_cnt) * occurs(e.elem);
          }
          break;
        case kFcGroup:
          // The level must be raised first, because cmpl_group_hdr stores the group record under
          // group_lvl.
          ++group_lvl;
          r = cmpl_group_hdr(b, d, &e);
          if (!r) drop_group();
          break;
        case kFcGroupEnd:
          cpy_elem(d, &e);
          break;
        case kFcSubstr:
        case kFcSynonym:
          r = cmpl_syn_substr(b, d, &e);
          break;
        default:
          dd_err(b, 102660, kDdField, name_of(d));
          r = false;
          break;
      }
      if (!r) {
        // The failed field stays out of MELEM while the scan goes on, so that one compile reports
        // the faults of later fields as well.
        ok = false;
        continue;
      }
      if (group_lvl != 0) {
        if (d[27] == kFcSubstr) {
          dd_err(b, 100570, kDdField, name_of(d));
          ok = false;
        }
        // Runs from the innermost group outwards. One field may close several groups, and
        // proc_group accepts just the current innermost one, lowering group_lvl before the next
        // turn.
        for (u16 v = group_lvl; v >= 1; --v)
          if (!upd_group(b, v, &e, w)) ok = false;
      }
      DELEM &x = e.elem;
      x.elem_no = d[27] == kFcGroupEnd ? 0 : get_u32le(w + kFiElemNo1);
      x.shr_opt1 = static_cast<i8>(w[kFiShr]);
      x.shr_opt2 = static_cast<i8>(w[kFiShr + 1]);
      x.shr_opt3 = static_cast<i8>(w[kFiShr + 2]);
      char *codes[] = {x.code1, x.code2, x.code3};
      // A blank code is taken over from the code of the same position in the FILE record.
      for (int i = 0; i < 3; ++i)
        if (ut_buflen(codes[i], 4) == 0) std::memcpy(codes[i], w + kFiCodes + 4 * i, 4);
      // Must come before the put, since it sets the key number in the element. For a group header
      // it also needs the group record still open.
      if (x.key_type != 0xFF && !proc_key(b, &e, w, d[kFldKeyNo])) {
        ok = false;
        continue;
      }
      if (!put(melem_arb, &e, kMelemLen)) checkstat(melem_arb->status, "bad melem write", kModule, __LINE__);
      // The record is as it was read: its hold is let go (the domain's
      // compile may have taken it over on a path of its own meanwhile).
      fm_release(s);
    }
  } else {
    st = s->status;
  }
  fm_detach(s);
  if (!any) {
    // Also reached when the first record found belongs to another file, as st is then still end of
    // file.
    if (st == kFsEof || st == kFsNotFound) {
      dd_err(b, 100260, kDdFile, reinterpret_cast<const char *>(w));
    } else {
      checkstat(st, "Bad Read Next ", kModule, __LINE__);
    }
    return false;
  }
  if (st != kFsEof && st != kFsNotFound) return false;
  // A level left over means that a group's last field never closed it; the innermost such group is
  // named in the message.
  if (group_lvl != 0) {
    u8 g[kGroupLen];
    if (!read_group(g, group_lvl, 0)) {
      checkstat(group_arb->status, "Bad group read ", kModule, __LINE__);
      return false;
    }
    dd_err(b, 100630, kDdField, reinterpret_cast<const char *>(g + kGrName));
    return false;
  }
  // The record length is 16 bits: a longer record would wrap it.
  if (len > kMaxRecLen) {
    dd_err(b, kDdRecTooLong, kDdFile, reinterpret_cast<const char *>(w));
    return false;
  }
  put_u16le(w + kFiRecLen, static_cast<u16>(len));
  if (len == 0) {
    dd_err(b, 100700, kDdFile, reinterpret_cast<const char *>(w));
    return false;
  }
  // Merely a message: the record length is not rounded up. A length of 10 lacks 4 - 2 = 2 bytes.
  if (standalone && len % 4 != 0) dd_err(b, pad_msg(4 - len % 4), kDdFile, reinterpret_cast<const char *>(w));

  b->init_img = static_cast<u8 *>(MM_ALLOC(b->pool, len));
  b->null_img = static_cast<u8 *>(MM_ALLOC(b->pool, len));
  // Both images start blank, so bytes for which no value is set stay blank.
  SET_BLANK(b->init_img, len);
  SET_BLANK(b->null_img, len);
  bool primary = false;
  if (!number_keys(b, w, &primary)) ok = false;
  if (w[kFiOrg] == kOrgKeyed && !primary) {
    dd_err(b, 100670, kDdFile, reinterpret_cast<const char *>(w));
    ok = false;
  }
  // File numbers are asked for just when the layout has succeeded so far.
  if (ok && !number_file(b, w)) ok = false;
  std::memcpy(fi, w, sizeof w);
  return ok;
}

// Sets the element's offset from len but does not advance it; cmpl_fi adds the length and gives
// the field number after success.
bool cmpl_dom_fld(dd_blk *b, u8 *fld, dd_elem *e, u8 *fi, u32 len) {
  if (standalone) std::printf("\t\t%.22s (domain field)\n", name_of(fld));
  u8 dom[kDomainLen];
  if (!get_ddom(b, fld, dom)) return false;
  if (!bld_elem(b, dom, fld, e)) return false;
  DELEM &d = el(e);
  e->part_cnt = velt::dd_part_count(&d);
  if (d.elem_type == ET_BIN || d.elem_type == ET_DATE_BIN_JUL || d.elem_type == ET_DATE_BIN) {
    // Eight-byte binaries need 4-byte alignment, shorter ones alignment to their own length. A
    // 4-byte field at offset 6 lacks (4 - 2) % 4 = 2 bytes. The field is reported but not moved.
    const u32 align = d.elem_len == 8 ? 4 : d.elem_len;
    if (align != 0 && len % align != 0) {
      const u32 pad = (d.elem_len - len % d.elem_len) % 4;
      if (pad != 0) dd_err(b, pad_msg(pad), kDdField, d.elem_name);
    }
  }
  // The limit applies to where the field starts; the end of the record is checked in cmpl_fi.
  if (len > 32767) {
    dd_err(b, 100690, kDdFile, d.elem_name);
    return false;
  }
  d.elem_off = static_cast<u16>(len);
  if (d.usage_type != 1) fi[kFiUsageFlag] = '0';
  return fi_usage_type(b, fi, e, dom[83]);
}

// The base must already be in MELEM, so it has to come earlier in the sequence and have compiled.
// Its element is read into e first and then overlaid from the FIELD record.
bool cmpl_syn_substr(dd_blk *b, u8 *fld, dd_elem *e) {
  if (standalone) std::printf("\t\t%.22s (syn. or substring)\n", name_of(fld));
  const auto *f = reinterpret_cast<const DELEM *>(fld);
  if (!read_melem(e, f->base_name, 0)) {
    if (melem_arb->status != kFsNotFound) {
      checkstat(melem_arb->status, "Bad element read ", kModule, __LINE__);
      return false;
    }
    arb *s = attach(b->fld, "Bad fld read");
    if (s == nullptr) return false;
    u8 base[kFieldLen];
    if (read_field(s, base, f->base_name, 0)) {
      // The base exists but has no element: 100180 if it comes later in the sequence, otherwise
      // 100170, as for an earlier base that failed.
      dd_err(b, get_u32le(base + 64) > f->seq_no ? 100180 : 100170, kDdField, f->elem_name);
    } else if (s->status == kFsNotFound) {
      dd_err(b, 100710, kDdField, f->elem_name);
    } else {
      checkstat(s->status, "Bad fld read", kModule, __LINE__);
    }
    if (!fm_detach(s)) checkstat(s->status, "Bad fld detach", kModule, __LINE__);
    return false;
  }
  const DELEM &base = e->elem;
  bool ok = true;
  if (f->fld_class == kFcSubstr) {
    // Positions count from 1, and 0 is taken as 1. In a base of 10 bytes, start 8 with length 3
    // ends at 10 and fits; length 4 gives 11 and is refused.
    const u32 start = f->elem_off != 0 ? f->elem_off : 1;
    // A substring past its base's end would cover the next field or run
    // past the record.
    if (static_cast<u32>(base.elem_len) < start - 1 + f->elem_len) {
      dd_err(b, 100580, kDdField, f->elem_name);
      ok = false;
    }
    if (base.occurs > 1) {
      dd_err(b, 100590, kDdField, base.elem_name);
      ok = false;
    }
  } else {
    // A synonym must name a domain field, not a group, a substring or another synonym.
    if (base.fld_class >= kFcGroup && base.fld_class <= kFcSynonym) {
      dd_err(b, 100600, kDdField, f->elem_name);
      return false;
    }
    // A synonym may show fewer occurrences than its base but not more, which would reach beyond
    // the base's bytes.
    if (occurs(base) < occurs(*f)) {
      dd_err(b, 100610, kDdField, f->elem_name);
      return false;
    }
  }
  if (!ok) return false;
  // The base's field numbers per occurrence stay the element's.
  const u16 fld_no = base.fld_no;
  const u16 parts = e->part_cnt;
  const bool r = cpy_elem(fld, e);
  e->elem.fld_no = fld_no;
  e->part_cnt = parts;
  return r;
}

// Claims the key's number and its slot in the FILE record. It is called for key fields alone,
// those whose key type is not 0xFF.
bool proc_key(dd_blk *b, dd_elem *e, u8 *fi, u8 k) {
  DELEM &d = el(e);
  // Key numbers above 16 have no entry in the table: taken as none.
  if (k > 16 && k != 0xFF) k = 0xFF;
  if (k != 0xFF) {
    // A number can be claimed once per file, number 0 included; a second claim is an error and not
    // a reason to pick another number.
    if (key_tbl[k] != 0) {
      dd_err(b, 100240, kDdField, d.elem_name);
      return false;
    }
    key_tbl[k] = 1;
  }
  d.key_no = k;
  u8 slot = 0;
  // The primary key goes to slot 0, others to the next free one. With 17 slots, a count of 17
  // means the tables are full.
  if (d.key_type != 0) {
    slot = fi[kFiKeyCnt];
    if (slot >= 17) {
      dd_err(b, 100800, kDdFile, d.elem_name);
      return false;
    }
    fi[kFiKeyCnt] = static_cast<u8>(slot + 1);
  }
  put_u32le(fi + kFiKeySeq + 4 * slot, d.seq_no);
  // A group's length is not known at its header, so the slot is stored in the group record and
  // proc_group fills in the length and segments at the last member.
  if (d.fld_class == kFcGroup) {
    u8 g[kGroupLen];
    if (!read_group(g, group_lvl, kAoHold)) {
      checkstat(group_arb->status, "Bad group read", kModule, __LINE__);
      return false;
    }
    g[kGrSlot] = slot;
    if (!reput(group_arb, g, kGroupLen)) checkstat(group_arb->status, "group file rewrite", kModule, __LINE__);
    return true;
  }
  const u32 klen = static_cast<u32>(d.elem_len) * occurs(d);
  fi[kFiKeySegs + slot] = static_cast<u8>(segs_of(d));
  put_u16le(fi + kFiKeyLen + 2 * slot, static_cast<u16>(klen));
  if (klen > 255) {
    dd_err(b, 100660, kDdField, d.elem_name);
    return false;
  }
  // The primary key may come before or after the others, so the sum of lengths is checked from
  // both sides: here against the keys already seen, below against a primary already seen.
  if (slot == 0) {
    for (u8 i = 1; i < fi[kFiKeyCnt]; ++i)
      if (klen + get_u16le(fi + kFiKeyLen + 2 * i) > 65535) {
        dd_err(b, 100810, kDdFile, d.elem_name);
        return false;
      }
  } else if (klen + get_u16le(fi + kFiKeyLen) > 65535) {
    dd_err(b, 100810, kDdFile, d.elem_name);
    return false;
  }
  return true;
}

bool cmpl_group_hdr(dd_blk *b, u8 *fld, dd_elem *e) {
  if (standalone) std::printf("\t\t%.22s (group header)\n", name_of(fld));
  u8 g[kGroupLen] = {};
  put_u16le(g + kGrLevel, group_lvl);
  std::memcpy(g + kGrName, fld + 5, 22);
  std::memcpy(g + kGrLast, fld + 28, 22);
  g[kGrContig] = 1;
  // The record is written before the checks below, so a failure leaves it behind for cmpl_fi to
  // remove through drop_group.
  if (!put(group_arb, g, kGroupLen)) checkstat(group_arb->status, "Bad group write", kModule, __LINE__);
  u8 last[kFieldLen];
  // The last field must exist and belong to the same file, which bytes 56 to 63 name.
  if (!read_field(b->fld, last, reinterpret_cast<const char *>(fld + 28), 0) ||
      std::memcmp(last + 56, fld + 56, 8) != 0) {
    dd_err(b, 100290, kDdField, name_of(fld));
    return false;
  }
  if (!first(group_arb, 0)) {
    checkstat(group_arb->status, "bad group start", kModule, __LINE__);
    return false;
  }
  u8 o[kGroupLen];
  while (next(group_arb, o, kGroupLen)) {
    // A group header may not be the last field of an open group. The scan includes the group just
    // written, so one naming itself as its end is refused too.
    if (std::memcmp(o + kGrLast, fld + 5, 22) == 0) {
      dd_err(b, 100370, kDdField, name_of(fld));
      return false;
    }
  }
  return cpy_elem(fld, e);
}

// Adds one element to the group of the given level and closes the group when the element is its
// last field. Called for every open level, so an outer group also sums the members of inner ones.
bool upd_group(dd_blk *b, u16 level, dd_elem *e, u8 *fi) {
  u8 g[kGroupLen];
  if (!read_group(g, level, kAoHold)) return false;
  DELEM &d = el(e);
  if (d.fld_class == kFcSynonym) {
    dd_elem base;
    // A base at or after the group's first sequence number lies in the group itself, and its bytes
    // would be counted twice.
    if (read_melem(&base, d.base_name, 0) && static_cast<u16>(base.elem.seq_no) >= get_u16le(g + kGrFirstSeq)) {
      fm_release(group_arb);
      dd_err(b, 100210, kDdField, d.elem_name);
      return false;
    }
  }
  // A header adds no bytes, because its members are added one by one; a 5-byte member with 3
  // occurrences adds 15.
  if (d.fld_class != kFcGroup)
    put_u16le(g + kGrSize, static_cast<u16>(get_u16le(g + kGrSize) + d.elem_len * occurs(d)));
  if (get_u16le(g + kGrFirstSeq) == 0) put_u16le(g + kGrFirstSeq, static_cast<u16>(d.seq_no));
  if (d.fld_class != kFcGroup && d.fld_class != kFcGroupEnd) {
    const u16 count = get_u16le(g + kGrCount);
    // The first numbered member fixes the offset. After that, a last field number of 4 with 3
    // columns requires 7 next; a synonym that brings back its base's lower number makes the group
    // not contiguous.
    if (count == 0 && d.fld_no != 0)
      put_u16le(g + kGrFirstOff, d.elem_off);
    else if (get_u16le(g + kGrLastFld) + get_u16le(g + kGrLastCnt) != d.fld_no)
      g[kGrContig] = 0;
    const u16 n = static_cast<u16>(e->part_cnt * occurs(d));
    put_u16le(g + kGrLastFld, d.fld_no);
    put_u16le(g + kGrLastCnt, n);
    put_u16le(g + kGrCount, static_cast<u16>(count + n));
    put_u16le(g + kGrSegs, static_cast<u16>(get_u16le(g + kGrSegs) + segs_of(d)));
  }
  if (!reput(group_arb, g, kGroupLen)) checkstat(group_arb->status, "bad group rewrite ", kModule, __LINE__);
  // Compared after the rewrite, so that the sums proc_group receives include this last member.
  if (std::memcmp(d.elem_name, g + kGrLast, 22) == 0) return proc_group(b, g, e, fi);
  return true;
}

bool proc_group(dd_blk *b, u8 *g, dd_elem *e, u8 *fi) {
  // Only the innermost group may close. If the level differs, a group opened later is still open
  // and the two overlap.
  if (get_u16le(g + kGrLevel) != group_lvl) {
    dd_err(b, 100280, kDdField, e->elem.elem_name);
    return false;
  }
  dd_elem h;
  // The header's element went to MELEM when the header was read; it is held because its length,
  // type and offset are known only now.
  if (!read_melem(&h, reinterpret_cast<const char *>(g + kGrName), kAoHold)) {
    checkstat(melem_arb->status, "read melem fi", kModule, __LINE__);
    return false;
  }
  DELEM &d = h.elem;
  const u16 size = get_u16le(g + kGrSize);
  d.elem_len = size;
  d.elem_type = g[kGrContig] != 0 ? ET_ALP : ET_ALP_ITEM;
  d.elem_off = get_u16le(g + kGrFirstOff);
  // For a group the field number holds the count of its members' columns, not a position.
  d.fld_no = get_u16le(g + kGrCount);
  if (d.key_type != 0xFF) {
    // The slot is valid only for a key group, for which proc_key stored it.
    const u8 s = g[kGrSlot];
    fi[kFiKeySegs + s] = static_cast<u8>(get_u16le(g + kGrSegs));
    if (size > 255) {
      fm_release(melem_arb);
      dd_err(b, 100270, kDdField, d.elem_name);
      return false;
    }
    put_u16le(fi + kFiKeyLen + 2 * s, size);
    bool over = false;
    if (d.key_type == 0) {
      // A primary group is checked against the lengths of the other slots, with the bound of 17
      // keeping the index inside the tables.
      for (u8 i = 1; i <= fi[kFiKeyCnt] && i < 17; ++i)
        if (size + get_u16le(fi + kFiKeyLen + 2 * i) > 65535) over = true;
    } else if (size + get_u16le(fi + kFiKeyLen) > 65535) {
      over = true;
    }
    if (over) {
      fm_release(melem_arb);
      dd_err(b, 100270, kDdField, d.elem_name);
      return false;
    }
  }
  if (!reput(melem_arb, &h, kMelemLen)) checkstat(melem_arb->status, "Bad melem rewrite", kModule, __LINE__);
  u8 o[kGroupLen];
  // Reads the group again with a hold, since the rewrite in upd_group came after the earlier read
  // and the delete needs a held record.
  if (!read_group(o, group_lvl, kAoHold)) {
    checkstat(group_arb->status, "Bad group read", kModule, __LINE__);
    return false;
  }
  if (!del(group_arb)) checkstat(group_arb->status, "Bad group delete", kModule, __LINE__);
  // The enclosing group becomes the innermost, so the same field can close it on the next turn of
  // the loop in cmpl_fi.
  --group_lvl;
  return true;
}
