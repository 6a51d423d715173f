// Domains and work fields: the domain of a field (compiled first when it is
// not), the compile of a domain with the refresh of a reference from the
// domain it refers to, the work fields' elements, and the domain and
// work-field passes of a compile call.
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"

using namespace velt::dd;

namespace {

constexpr const char *kModule = "DD";

// The DOMAIN record.
constexpr u16 kDomClass = 0;
constexpr u16 kDomName = 1;
// Eight bytes, 72 to 79, read as two u32 words. A value of -1 marks the domain as not compiled.
constexpr u16 kDomStamp = 72;
constexpr u16 kDomType = 82;
// The type left once a reference is resolved: cmpl_dom puts the domain's own type here, or the
// base's type when the domain is a reference.
constexpr u16 kDomEffType = 83;
constexpr u16 kDomRefAp = 279;
// The 3-character application at 279 ends where this 22-character name starts, and the name ends
// at 303. The span {279, 303} in kOwn therefore covers both.
constexpr u16 kDomRefName = 282;
constexpr u8 kDomReference = 0;
constexpr u8 kDomToken = 4;
constexpr u16 kTokenLen = 60;

// The byte ranges (inclusive) a reference domain takes over.
struct span {
  u16 from, to;
};
// Both ends count, so {23, 52} is 52 - 23 + 1 = 30 bytes. The type at 82 is left out on purpose:
// the record must still read as a reference at its next compile. The stamp at 72 and the effective
// type at 83 are set separately in cmpl_dom.
constexpr span kTaken[] = {{23, 52},   {80, 81},   {85, 85},   {86, 145},  {146, 205}, {207, 236},
                           {237, 266}, {304, 304}, {305, 305}, {306, 335}, {336, 365}, {399, 458},
                           {459, 491}, {492, 492}, {494, 497}, {501, 503}, {505, 510}, {512, 519},
                           {520, 526}, {533, 562}, {576, 580}, {582, 583}};

// A domain's own fields when it is refreshed from its base.
// The type stays its own too, so that the domain stays a reference.
constexpr span kOwn[] = {{0, 22},    {56, 71},   {82, 82},   {279, 303}, {500, 500},
                         {527, 529}, {530, 532}, {563, 565}, {568, 575}, {581, 581}};

const char *dom_name(const u8 *dom) { return reinterpret_cast<const char *>(dom + kDomName); }
// The result points into the record buffer, so stamp_clear and stamp_now change the record in
// place; it reaches the file only with a later reput.
u32 *stamp(u8 *rec, u16 off) { return reinterpret_cast<u32 *>(rec + off); }

// A 22-character object name that begins with the 3-character id.
void ap_name(char out[22], const u8 *ap) {
  std::memset(out, ' ', 22);
  std::memcpy(out, ap, 3);
}

// The APPL record of the application with the compile's version: 1 found,
// 0 missing, -1 after a fatal report.
int read_appl(dd_blk *b, const u8 *ap) {
  struct {
    FDB fdb;
    KDB kdb[kCatKeys];
    SDB sdb[kCatSegs];
  } d{};
  INIT_DAP_FDB(&d.fdb, d.kdb, d.sdb);
  arb *a = open_dsgn_fi(&d.fdb, b->app);
  if (a == nullptr) {
    checkstat(d.fdb.status, "Open APPL file ", kModule, __LINE__);
    return -1;
  }
  u8 rec[kApplLen];
  SET_BLANK(rec, kApplLen);
  std::memcpy(rec + 4, ap, 3);
  // The lookup goes by application and version together, so an application present only under
  // another version counts as missing.
  std::memcpy(rec + 7, b->ver, 2);
  if (rd(a, rec, kApplLen, 0, kAoEqual)) return 1;
  if (a->status == kFsNotFound) return 0;
  checkstat(a->status, "Read Ap file ", kModule, __LINE__);
  return -1;
}

// The DOMAIN file of another application, null with the status.
arb *other_domains(dd_blk *b, const u8 *ap, u32 *status) {
  struct {
    FDB fdb;
    KDB kdb[kCatKeys];
    SDB sdb[kCatSegs];
  } d{};
  const char a[4] = {static_cast<char>(ap[0]), static_cast<char>(ap[1]), static_cast<char>(ap[2]), 0};
  const char v[3] = {b->ver[0], b->ver[1], 0};
  INIT_DDOM_FDB(&d.fdb, d.kdb, d.sdb, a, v);
  // Application and version side by side with no terminator: 0LA and 00 give the five characters
  // 0LA00.
  char key[5] = {a[0], a[1], a[2], v[0], v[1]};
  arb *r = open_dsgn_fi(&d.fdb, key);
  *status = d.fdb.status;
  return r;
}

// The domain by name (key 1): 1 found, 0 missing or held (message given),
// -1 after a fatal report.
int read_by_name(dd_blk *b, arb *a, const u8 *name, u8 *out, const char *text) {
  std::memset(out, ' ', kDomainLen);
  std::memcpy(out + kDomName, name, 22);
  if (rd(a, out, kDomainLen, 1, kAoEqual)) return 1;
  if (a->status == kFsNotFound || a->status == kFsHeldElsewhere) {
    // For a record held elsewhere the status itself serves as the message number; only a missing
    // one has a number of its own, 100740.
    dd_err(b, a->status == kFsNotFound ? 100740 : kFsHeldElsewhere, kDdDomain, reinterpret_cast<const char *>(name));
    return 0;
  }
  checkstat(a->status, text, kModule, __LINE__);
  return -1;
}

// The compiled application's TOKEN file, made when it has none.
arb *own_tokens(dd_blk *b) {
  // The file is opened once and kept in b->token, so later domains of the same compile reuse it.
  if (b->token != nullptr) return b->token;
  struct {
    FDB fdb;
    KDB kdb[kCatKeys];
    SDB sdb[kCatSegs];
  } d{};
  const char a[4] = {b->app[0], b->app[1], b->app[2], 0};
  const char v[3] = {b->ver[0], b->ver[1], 0};
  INIT_DTOKEN_FDB(&d.fdb, d.kdb, d.sdb, a, v);
  // An existing file is the normal case after the first token domain, so kFsExisted counts as
  // success and the open below follows either way.
  if (!FM_CREATE(&d.fdb, com->level, 0, 0, 0x0F, 0x0F) && d.fdb.status != kFsExisted) {
    checkstat(d.fdb.status, "Bad token attach ", kModule, __LINE__);
    return nullptr;
  }
  INIT_DTOKEN_FDB(&d.fdb, d.kdb, d.sdb, a, v);
  b->token = open_dsgn_fi(&d.fdb, b->app);
  if (b->token == nullptr) checkstat(d.fdb.status, "Bad token attach ", kModule, __LINE__);
  return b->token;
}

// The tokens of the referenced domain under this domain's name.
void copy_tokens(dd_blk *b, const u8 *dom, const u8 *ref) {
  struct {
    FDB fdb;
    KDB kdb[kCatKeys];
    SDB sdb[kCatSegs];
  } d{};
  const char a[4] = {static_cast<char>(dom[kDomRefAp]), static_cast<char>(dom[kDomRefAp + 1]),
                     static_cast<char>(dom[kDomRefAp + 2]), 0};
  const char v[3] = {b->ver[0], b->ver[1], 0};
  INIT_DTOKEN_FDB(&d.fdb, d.kdb, d.sdb, a, v);
  if (!FM_OPEN(&d.fdb, com->level, kFoNoDict, 0x0F, 0x0F)) {
    // A base application without a TOKEN file has nothing to copy, so this is no error. The
    // domain's present tokens are then left as they are.
    if (d.fdb.status != kFsNoFile) checkstat(d.fdb.status, "Bad TOKEN open ", kModule, __LINE__);
    return;
  }
  arb *from = d.fdb.fi_arb.get();
  arb *to = own_tokens(b);
  if (to == nullptr) return;
  u8 proto[kTokenLen];
  std::memset(proto, 0, sizeof proto);
  std::memcpy(proto + 1, dom + kDomName, 22);
  // The old tokens go first, by a 23-byte prefix of the zero byte and the 22-character name.
  // Without this, tokens dropped from the base would live on under this domain, and the copies
  // could meet records already there.
  if (!del_prefix(to, 0, proto, kTokenLen, 0, 23, "Bad token attach ")) return;
  u8 t[kTokenLen];
  std::memset(t, 0, sizeof t);
  std::memcpy(t + 1, ref + kDomName, 22);
  if (!at(from, t, kTokenLen, 0)) return;
  while (next(from, t, kTokenLen)) {
    // The walk runs on into the next domain's tokens, so a change in the first 23 bytes ends it.
    // The writes cannot feed the walk, because cmpl_dom refuses a reference into its own
    // application and the two files therefore differ.
    if (t[0] != 0 || std::memcmp(t + 1, ref + kDomName, 22) != 0) break;
    std::memcpy(t + 1, dom + kDomName, 22);
    if (!put(to, t, kTokenLen)) {
      checkstat(to->status, "Bad write ", kModule, __LINE__);
      return;
    }
    // The buffer gets the base's name back, so that the next read starts from the key of the
    // source record and not from that of the copy.
    std::memcpy(t + 1, ref + kDomName, 22);
  }
}

// Sets the compile date of every file and work field of the domain to -1.
void invalidate_users(dd_blk *b, const u8 *dom) {
  arb *s = attach(b->fld, "bad field constraint");
  if (s == nullptr) return;
  arb *fs = nullptr;
  u8 d[kFieldLen];
  SET_BLANK(d, kFieldLen);
  d[27] = kFcDomain;
  std::memcpy(d + 28, dom + kDomName, 22);
  // Key 4 is searched by the domain field code and the domain name. Finding no such field is
  // normal for an unused domain and is not reported.
  if (!at(s, d, kFieldLen, 4)) {
    if (s->status != kFsEof && s->status != kFsNotFound) checkstat(s->status, "Bad start ", kModule, __LINE__);
  } else {
    while (next(s, d, kFieldLen, kAoHold)) {
      if (d[27] != kFcDomain || std::memcmp(d + 28, dom + kDomName, 22) != 0) {
        fm_release(s);
        break;
      }
      // The search does not cover the domain class, so a field that uses a domain of the same name
      // in another class is passed over here.
      if (d[kFldDomClass] != dom[kDomClass]) continue;
      // A work field belongs to no file and carries its own compile date at 84, so the field
      // record itself is marked.
      if (d[4] == '1') {
        stamp_clear(stamp(d, 84));
        if (!reput(s, d, kFieldLen)) checkstat(s->status, "bad file open", kModule, __LINE__);
        continue;
      }
      fm_release(s);
      if (fs == nullptr && (fs = attach(b->fi, "bad file fm_attach")) == nullptr) break;
      u8 f[kFileRecLen];
      SET_BLANK(f, kFileRecLen);
      std::memcpy(f, d + 56, 8);
      // A file with no FILE record has no compile date to clear, so the field is skipped.
      if (!rd(fs, f, kFileRecLen, 0, kAoEqual | kAoHold)) continue;
      // Several fields of one file can use the domain. After the first has cleared the date, the
      // others find it unset and save a rewrite.
      if (stamp_unset(stamp(f, kFiCmplDate))) {
        fm_release(fs);
        continue;
      }
      stamp_clear(stamp(f, kFiCmplDate));
      if (!reput(fs, f, kFileRecLen)) checkstat(fs->status, "bad file open", kModule, __LINE__);
    }
  }
  if (fs != nullptr) fm_detach(fs);
  fm_detach(s);
}

// Whether a domain field uses the domain.
bool used_by_field(dd_blk *b, const u8 *dom) {
  arb *s = attach(b->fld, "bad field constraint");
  // When the fields cannot be searched the domain counts as used, which makes vfy_dom leave it
  // uncompiled.
  if (s == nullptr) return true;
  u8 d[kFieldLen];
  SET_BLANK(d, kFieldLen);
  d[27] = kFcDomain;
  std::memcpy(d + 28, dom + kDomName, 22);
  bool used = false;
  if (at(s, d, kFieldLen, 4) && next(s, d, kFieldLen))
    used = d[27] == kFcDomain && std::memcmp(d + 28, dom + kDomName, 22) == 0;
  fm_detach(s);
  return used;
}

// The domain a reference names, from the other application's DOMAIN file
// (0LA's without an APPL record); false when a message stopped it.
bool read_base(dd_blk *b, const u8 *m, u8 *base) {
  const int appl = read_appl(b, m + kDomRefAp);
  if (appl < 0) return false;
  // The missing APPL record is forgiven only for an application that IS_ZOZ_AP accepts; its DOMAIN
  // file is then tried directly.
  if (appl == 0 && !IS_ZOZ_AP(reinterpret_cast<const char *>(m + kDomRefAp))) {
    dd_err(b, 100730, kDdDomain, dom_name(m));
    return false;
  }
  u32 status = 0;
  arb *o = other_domains(b, m + kDomRefAp, &status);
  if (o == nullptr) {
    dd_err(b, status, kDdDomain, dom_name(m));
    return false;
  }
  return read_by_name(b, o, m + kDomRefName, base, "Read domain file ") > 0;
}

// Refreshes an uncompiled reference domain from its base (the domain pass);
// false when a message stopped it.
bool refresh(dd_blk *b, u8 *m) {
  char obj[22];
  if (std::memcmp(m + kDomRefAp, b->app, 3) == 0) {
    // Its base lies in this very DOMAIN file, whose walk a refresh would
    // move: the reference is reported and left as it is.
    std::memcpy(obj, m + kDomRefAp, 3);
    // Three characters of application leave room for 19 of the name in the 22-character object, so
    // the last three of a full-length name are cut.
    std::memcpy(obj + 3, m + kDomRefName, 19);
    dd_err(b, 100540, kDdDomain, obj);
    return false;
  }
  u8 base[kDomainLen];
  if (!read_base(b, m, base)) return false;
  bool ok = true;
  if (base[kDomType] == kDomReference) {
    dd_err(b, 100190, kDdDomain, dom_name(base));
    // The message makes the pass fail, but the record is still brought in line with its base
    // below.
    ok = false;
  }
  u8 n[kDomainLen];
  std::memcpy(n, base, sizeof n);
  // The refresh starts from the whole base and puts the domain's own bytes back, the reverse of
  // cmpl_dom, which lays the taken bytes over the domain. A byte in neither table thus follows the
  // base here.
  for (const span &s : kOwn) std::memcpy(n + s.from, m + s.from, s.to - s.from + 1u);
  // The base's date must not pass for this domain's: it stays uncompiled until a field asks for it
  // through get_ddom. Since m came in with an unset date, an unchanged domain also compares equal
  // below and is not rewritten.
  stamp_clear(stamp(n, kDomStamp));
  if (std::memcmp(n, m, sizeof n) != 0) {
    if (!reput(b->dom, n, kDomainLen)) checkstat(b->dom->status, "bad dom rewrite", kModule, __LINE__);
    std::memcpy(m, n, sizeof n);
  }
  return ok;
}

}  // namespace

bool get_ddom(dd_blk *b, const u8 *fld, u8 *dom) {
  std::memset(dom, ' ', kDomainLen);
  dom[kDomClass] = fld[kFldDomClass];
  std::memcpy(dom + kDomName, fld + 28, 22);
  // The record is read with a hold because cmpl_dom may rewrite it. A domain that is already
  // compiled needs no rewrite, so its hold is released before the return.
  if (!rd(b->dom, dom, kDomainLen, 0, kAoEqual | kAoHold)) {
    if (b->dom->status == kFsNotFound) {
      dd_err(b, 100230, kDdField, name_of(fld));
    } else if (b->dom->status == kFsHeldElsewhere) {
      dd_err(b, kFsHeldElsewhere, kDdDomain, reinterpret_cast<const char *>(fld + 28));
    } else {
      checkstat(b->dom->status, "Read domain file", kModule, __LINE__);
    }
    return false;
  }
  if (stamp_unset(stamp(dom, kDomStamp))) return cmpl_dom(b, dom);
  fm_release(b->dom);
  return true;
}

// The caller must have just read m from b->dom with a hold, as get_ddom and vfy_dom do, since the
// reput at the end rewrites that record.
bool cmpl_dom(dd_blk *b, u8 *m) {
  if (standalone) std::printf("\t\t\t%.22s (domain)\n", dom_name(m));
  // The users are marked before the domain gets its new date, so they are due for a compile even
  // if a message stops this one further down.
  invalidate_users(b, m);
  u8 ref[kDomainLen];
  const bool reference = m[kDomType] == kDomReference;
  if (!reference) {
    m[kDomEffType] = m[kDomType];
  } else {
    if (std::memcmp(m + kDomRefAp, b->app, 3) == 0) {
      char obj[22];
      ap_name(obj, m + kDomRefAp);
      dd_err(b, 100540, kDdDomain, obj);
      return false;
    }
    if (!read_base(b, m, ref)) return false;
    // Only one step of reference is followed: a base that is itself a reference is refused, so no
    // chain or circle can arise.
    if (ref[kDomType] == kDomReference) {
      dd_err(b, 100190, kDdDomain, dom_name(ref));
      return false;
    }
    for (const span &s : kTaken) std::memcpy(m + s.from, ref + s.from, s.to - s.from + 1u);
    if (m[kDomClass] != '0') m[500] = ref[500];
    m[kDomEffType] = ref[kDomType];
    if (ref[kDomType] == kDomToken) copy_tokens(b, m, ref);
  }
  if (reference)
    std::memcpy(m + kDomStamp, ref + kDomStamp, 8);
  else
    stamp_now(stamp(m, kDomStamp));
  if (!reput(b->dom, m, kDomainLen)) checkstat(b->dom->status, "bad dom rewrite", kModule, __LINE__);
  return true;
}

bool cmpl_wrk_fld(dd_blk *b, u8 *w) {
  // Bytes 0 to 3 hold the element number chosen by vfy_wrk_fld, 0 for a new element. It is saved
  // here because the reread overwrites the whole buffer.
  const u32 given = get_u32le(w);
  u8 name[22];
  std::memcpy(name, w + 5, 22);
  auto reread = [&]() {
    std::memset(w, ' ', kFieldLen);
    std::memcpy(w + 5, name, 22);
    if (!rd(b->fld, w, kFieldLen, 0, kAoEqual | kAoHold)) {
      checkstat(b->fld->status, "Bad fld read", kModule, __LINE__);
      return false;
    }
    return true;
  };
  if (!reread()) return false;
  if (standalone) std::printf("%.22s (work field)\n", name_of(w));
  u8 dom[kDomainLen];
  if (!get_ddom(b, w, dom)) return false;
  // Compiling the domain runs invalidate_users, which may have rewritten this very record with a
  // date of -1. A second read brings the buffer up to date and takes the hold again for the reput
  // below.
  if (w[27] == kFcDomain && !reread()) return false;
  // The element keeps the number it was given: its data area stays.
  put_u32le(w, given);
  // The date is set before bld_elem, so the element is built from a record that already has it.
  stamp_now(stamp(w, 84));
  dd_elem e;
  if (!bld_elem(b, dom, w, &e)) return false;
  DELEM &d = e.elem;
  std::memset(d.fi_name, ' ', sizeof d.fi_name);
  d.seq_no = 0;
  d.elem_no = given;
  if (!proc_ano(b, &d.elem_no, static_cast<i8>(w[187]), static_cast<i8>(w[186]), kAnoWork, d.elem_name)) return false;
  // The element goes to the interim file first; upd_wrk_fld moves it to ELEMENT once the whole
  // pass has succeeded.
  if (!put(melem_arb, &e, kMelemLen)) checkstat(melem_arb->status, "bad melem write", kModule, __LINE__);
  put_u32le(w, d.elem_no);
  if (!reput(b->fld, w, kFieldLen)) checkstat(b->fld->status, "Bad fld rewrite ", kModule, __LINE__);
  return true;
}

// Replaces the ELEMENT records of the work fields by those collected in melem_arb. An empty
// collection is a success.
bool upd_wrk_fld(dd_blk *b) {
  if (!first(melem_arb, 0)) {
    if (melem_arb->status == kFsEof || melem_arb->status == kFsNotFound) return true;
    checkstat(melem_arb->status, "Bad melem start ", kModule, __LINE__);
    return false;
  }
  dd_elem m;
  while (next(melem_arb, &m, kMelemLen)) {
    DELEM e;
    std::memcpy(&e, &m.elem, sizeof e);
    bool found = rd(b->elem, &e, sizeof e, 0, kAoEqual | kAoHold) != 0;
    if (!found && b->elem->status == kFsNotFound) {
      // The new element is copied again before the second search, so that key 4 is taken from its
      // values and not from what the failed read left in the buffer.
      std::memcpy(&e, &m.elem, sizeof e);
      found = rd(b->elem, &e, sizeof e, 4, kAoEqual | kAoHold) != 0;
    }
    if (found && !del(b->elem)) checkstat(b->elem->status, "bad element delete", kModule, __LINE__);
    if (!put(b->elem, &m.elem, sizeof(DELEM))) {
      checkstat(b->elem->status, "bad element write", kModule, __LINE__);
      return false;
    }
  }
  return true;
}

// Visits the uncompiled domains only. References are refreshed but not compiled, and other domains
// are compiled here only when no field uses them, as get_ddom compiles a used one with its field.
// A failure sets the flag and the walk goes on.
void vfy_dom(dd_blk *b) {
  arb *a = b->dom;
  if (!first(a, 0)) return;
  u8 m[kDomainLen];
  while (next(a, m, kDomainLen, kAoHold)) {
    if (!stamp_unset(stamp(m, kDomStamp))) {
      fm_release(a);
      continue;
    }
    if (m[kDomType] == kDomReference) {
      if (!refresh(b, m)) failed = true;
    } else if (!used_by_field(b, m)) {
      if (!cmpl_dom(b, m)) failed = true;
    }
    // Not every path through refresh and cmpl_dom ends in a rewrite, so the hold is given up here
    // before the next record.
    fm_release(a);
  }
}

void vfy_wrk_fld(dd_blk *b) {
  // The walk has an attachment of its own, because cmpl_wrk_fld reads and rewrites through b->fld
  // in the middle of it.
  arb *s = attach(b->fld, "bad field constraint");
  if (s == nullptr) return;
  u8 w[kFieldLen];
  SET_BLANK(w, kFieldLen);
  w[4] = '1';
  // Zero bytes sort before any printable name, so the search starts ahead of the first work field.
  std::memset(w + 5, 0, 22);
  bool bad = false;
  bool any = false;
  if (at(s, w, kFieldLen, 1)) {
    while (next(s, w, kFieldLen)) {
      if (w[4] != '1') break;
      DELEM e;
      SET_BLANK(&e, sizeof e);
      std::memcpy(e.elem_name, w + 5, 22);
      bool compile = false;
      if (!rd(b->elem, &e, sizeof e, 0, kAoEqual)) {
        if (b->elem->status != kFsNotFound) {
          checkstat(b->elem->status, "Bad element read", kModule, __LINE__);
          break;
        }
        put_u32le(w, 0);
        // A field is compiled when it has no element, when its date is unset, or when its date
        // differs from the element's. The last case also catches a field rewritten in a pass that
        // stopped before ELEMENT was updated.
        compile = true;
      } else if (stamp_unset(stamp(w, 84)) || std::memcmp(w + 84, e.cmpl_stamp, 8) != 0) {
        put_u32le(w, e.elem_no);
        compile = true;
      }
      // After the first failure no further field is compiled, and ELEMENT is left untouched below,
      // even for the fields that succeeded before it.
      if (!compile || bad) continue;
      any = true;
      if (!cmpl_wrk_fld(b, w)) bad = true;
    }
  }
  fm_detach(s);
  if (bad) failed = true;
  if (!bad && any && !upd_wrk_fld(b)) failed = true;
}
