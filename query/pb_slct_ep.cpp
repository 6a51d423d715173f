// The selection's code: the selection module with its process compile and
// INST file, one comparison and conditional instruction per statement, the
// END, and the patching that ends the test as soon as its outcome is known.
#include <cstdio>
#include <cstring>

#include "compile/sc.h"
#include "compile/sc_ctl.h"
#include "compile/sc_set.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "query/pb_fqry.h"
#include "query/pb_qfi.h"
#include "query/pb_slct.h"
#include "types/delem.h"

namespace {

using namespace velt;

constexpr const char *kModule = "PB_SLCT";
constexpr u16 kVerbIf = 38;
// The TOKEN design record: kind, the token element's name, the number, the
// text; key 1 is (kind, name, text).
constexpr u32 kTokLen = 60, kTokName = 1, kTokNumber = 24, kTokText = 28;

pb_bld *bld_of(FQRY *q) { return static_cast<pb_bld *>(q->bld.get()); }
sc_blk *sc_of(FQRY *q) { return &bld_of(q)->pc.sc; }
u32 addr_of(inst_addr a) { return static_cast<u32>(a.page) | static_cast<u32>(a.off) << 16; }

// A 30-byte field reference of the occurrence, application and name.
void field_ref(u8 *ref, u16 occ, const u8 *ap, const u8 *name) {
  std::memset(ref, ' ', fref::kLen);
  put_u16le(ref + fref::kOcc, occ);
  put_u16le(ref + fref::kOccKind, 0);
  std::memcpy(ref + fref::kAp, ap, 3);
  std::memcpy(ref + fref::kName, name, 22);
}

// The number of the token whose text is the comparand, as a literal ("-1"
// when the text is blank, the TOKEN file does not open or no token has it).
// As a screen takes a token, the first letters of one name it: without a
// token of that very text, the first token of the element after it is
// taken when its text begins with them.
void token_text(FQRY *q, const DELEM *e, const u8 *ap, const char *cmp22, char *out, u16 size) {
  std::snprintf(out, size, "-1");
  if (ut_is_all(cmp22, ' ', 22)) return;
  const em *qm = q->qry.module.get();
  const char a[4] = {static_cast<char>(ap[0]), static_cast<char>(ap[1]), static_cast<char>(ap[2]), 0};
  const char v[3] = {qm->ver[0], qm->ver[1], 0};
  cat_file f(INIT_DTOKEN_FDB, a, v);
  if (f.open(com->proc_scope, kFoSysdirOpt, 1, 0x0F) != 1) return;
  u8 rec[kTokLen];
  auto proto = [&] {
    std::memset(rec, ' ', sizeof rec);
    rec[0] = 0;
    std::memcpy(rec + kTokName, e->base_name, 22);
    std::memcpy(rec + kTokText, cmp22, 22);
  };
  proto();
  bool found = pc_read_key(f.file(), 1, rec, sizeof rec);
  if (!found) {
    proto();
    arb *a = f.file();
    a->rec = rec;
    a->max_len = sizeof rec;
    a->key_num = 1;
    a->key_end = nullptr;
    a->options = 0;
    const u32 typed = ut_buflen(cmp22, 22);
    found = fm_read(a) != 0 && rec[0] == 0 && std::memcmp(rec + kTokName, e->base_name, 22) == 0 &&
            std::memcmp(rec + kTokText, cmp22, typed) == 0;
  }
  if (found) std::snprintf(out, size, "%u ", static_cast<unsigned>(get_u32le(rec + kTokNumber)));
  if (!f.close()) checkstat(f.status(), "can't close token", kModule, __LINE__);
}

// A literal of the text into register 2, in the form of c2.
bool literal(sc_blk *sc, const char *text, u16 len, u8 *c2) {
  if (!sc_cmpl_cnst(sc, text, len, c2, 0)) return false;
  u32 cnst = get_u32le(c2 + celem_rec::kIra);
  return bld_cnst(sc, &cnst, 2);
}

}  // namespace

void prep_slct_em(FQRY *q) {
  pb_bld *b = bld_of(q);
  pc_blk *pc = &b->pc;
  const em *qm = q->qry.module.get();
  auto *m = static_cast<em *>(MM_ALLOC(q->pool.get(), kEmSize));
  std::memset(static_cast<void *>(m), 0, kEmSize);
  std::memset(static_cast<void *>(pc), 0, sizeof *pc);
  std::memset(static_cast<void *>(&q->slct), 0, sizeof q->slct);
  m->pool = mm_create_pool(nullptr, com->base_scope);
  m->pool_level = com->base_scope;
  m->use_cnt = 1;
  // The pseudo process: a query process over the query module's primary file.
  u8 *d = b->dproc;
  std::memset(d, ' ', dproc::kLen);
  d[dproc::kType] = 5;
  std::memcpy(d + dproc::kName, q->qry.inv.name, 30);
  d[dproc::kShrData] = 0;
  d[dproc::kResidency] = 0;
  std::memset(d + dproc::kFileStamp, 0, 16);
  std::memset(d + dproc::kU306, 0, 2);
  std::memset(d + dproc::kU378, 0, 2);
  std::memcpy(d + dproc::kPcfAp, qm->pcf_ap, 3);
  std::memcpy(d + dproc::kPcfFile, qm->pcf_file, 8);
  // The selection context runs the selection module.
  std::memcpy(q->slct.inv.ap, q->qry.inv.ap, 3);
  std::memcpy(q->slct.inv.ver, q->qry.inv.ver, 2);
  q->slct.inv.type = 5;
  std::memcpy(q->slct.inv.name, q->qry.inv.name, 30);
  std::memcpy(q->slct.language, q->qry.language, 3);
  q->slct.module = m;
  std::memcpy(m->ap, q->qry.inv.ap, 3);
  std::memcpy(m->ver, q->qry.inv.ver, 2);
  std::memcpy(m->name, q->qry.inv.name, 30);
  m->type = 5;
  pc->dproc = d;
  pc->m = m;
  pc->pcb = &q->slct;
  pc->sc.pcb = &q->slct;
  pc->sc.pc = pc;
  std::memcpy(pc->ap, q->qry.inv.ap, 3);
  std::memcpy(pc->ver, q->qry.inv.ver, 2);
  std::memcpy(pc->lang, q->qry.language, 3);
  if (!pc_prep(pc)) sys_err(kModule, __LINE__, "pc_prep() failed");
  if (!sc_inst_create(&pc->sc)) return;
  u8 *cap = pc_ap(qm->pcf_ap, m);
  u8 *cfi = nullptr;
  if (cap == nullptr || !pc_fi(cap, qm->pcf_file, &cfi, pc))
    sys_err(kModule, __LINE__, "prep_slct_em() - can't compile %.3s %.8s", qm->pcf_ap, qm->pcf_file);
}

void cmpl_cns(FQRY *q, pb_leaf *leaf) {
  sc_blk *sc = sc_of(q);
  const u8 *rec = leaf->rec.get();
  using namespace qslct_rec;
  sc_tf_no(sc, "     ");
  u8 ref[fref::kLen];
  u8 c1[celem_rec::kLen], c2[celem_rec::kLen];
  u8 kind = 0;
  sc_alpha_start(c1);
  field_ref(ref, get_u16le(rec + kOcc1), rec + kAp1, rec + kName1);
  if (!sc_cmpl_ref(sc, ref, c1, 1, &kind, 0)) {
    sys_err(kModule, __LINE__, "cmpl_cns() - can't compile field %.3s %.22s (%u)", rec + kAp1, rec + kName1, sc->msg);
    return;
  }
  std::memcpy(c2, c1, sizeof c2);
  const auto *e = reinterpret_cast<const DELEM *>(c1);
  const bool constant = ut_is_all(rec + kAp2, ' ', 3);
  char text[30];
  pb_qslct_comparand(rec, text);
  bool ok;
  if (constant && e->elem_type == ET_BIN && e->token_len != 0) {
    // A token text compares by the token's number, in a signed binary of
    // the field's length, so that -1 matches no value.
    char num[16];
    token_text(q, e, rec + kAp1, text, num, sizeof num);
    auto *n = reinterpret_cast<DELEM *>(c2);
    INIT_NUM_DELEM(n, e->elem_len, e->elem_len == 1 ? 3 : e->elem_len == 2 ? 5 : 10);
    ok = literal(sc, num, static_cast<u16>(std::strlen(num)), c2);
  } else if (constant) {
    ok = literal(sc, text, sizeof text, c2);
  } else {
    field_ref(ref, get_u16le(rec + kOcc2), rec + kAp2, rec + kName2);
    ok = sc_cmpl_ref(sc, ref, c2, 2, &kind, 0);
  }
  if (!ok) {
    sys_err(kModule, __LINE__, "cmpl_cns() - can't compile comparand %.30s of %.22s (%u)", rec + kName2, rec + kName1,
            sc->msg);
    return;
  }
  // Under every relation the rest of the longer alpha operand compares
  // with blanks: the common part alone would find MM not greater than M.
  const u8 rel = rec[kRel];
  if (!bld_if_and_or(sc, c1, c2, rel, kVerbIf, 1))
    sys_err(kModule, __LINE__, "cmpl_cns() - can't compare %.22s with %.30s (%u)", rec + kName1, rec + kName2, sc->msg);
}

u32 cmpl_node(FQRY *q, pb_node *tree) {
  sc_blk *sc = sc_of(q);
  return pb_lay_code(tree, [&](pb_leaf *l) {
    const u32 at = addr_of(sc->cur);
    cmpl_cns(q, l);
    u8 *inst = nullptr;
    if (!bld_br_cond(sc, &inst)) sys_err(kModule, __LINE__, "cmpl_node() - no room for the branch");
    l->inst = inst;
    return at;
  });
}

bool bld_slct_ep(FQRY *q, pb_node *tree) {
  // The selection compiles through the build block, which goes with the
  // query: the current compile is restored however the compile ends.
  struct restore {
    pc_blk *outer = pc_current;
    ~restore() { pc_current = outer; }
  } keep;
  prep_slct_em(q);
  if (tree == nullptr) {
    q->slct_entry = kPbNoSelection;
    return true;
  }
  sc_blk *sc = sc_of(q);
  q->slct_entry = addr_of(sc->cur);
  cmpl_node(q, tree);
  bld_end(sc, 0);
  short_circuit(tree);
  return true;
}

bool cmpl_slct(FQRY *q) {
  pb_bld *b = bld_of(q);
  arb *parm = b->files.qparm;
  parm->key_num = 0;
  parm->key_end = nullptr;
  parm->options = kAoFirst;
  if (!fm_start(parm)) {
    checkstat(parm->status, "can't start qparm file", kModule, __LINE__);
    return false;
  }
  const u8 *rec = fm_rdnxt_fast(parm, 0);
  if (rec == nullptr) {
    checkstat(parm->status, "can't read qparm", kModule, __LINE__);
    return false;
  }
  u8 key[33];
  std::memcpy(key, q->qry.inv.ap, 3);
  std::memcpy(key + 3, q->qry.inv.name, 30);
  pb_node *root = nullptr;
  if (const u32 st = pb_slct_tree(&b->files, rec, key, &root); st != 0) {
    q->ep_status = st;
    return false;
  }
  if (!bld_slct_ep(q, root)) sys_err(kModule, __LINE__, "bld_slct_ep() failed");
  return true;
}
