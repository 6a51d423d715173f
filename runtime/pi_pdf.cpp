// The predefined fields of a starting process and the scan control blocks
// of its primary file.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "interp/ii_ctx.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_shr.h"

using namespace velt;

namespace {

constexpr char kModule[] = "pi_pdf";
constexpr u32 kMsgOtherFile = 200750;

bool blank(const void *p, u32 n) { return ut_is_all(static_cast<const char *>(p), ' ', n); }

// ---- Dispositions ----

// How a block field says it is not set.
enum class unset : u8 { blank, ff, zero };
// One disposition field: its block (0 or 1), its offset and width there,
// and its place in PDF0.
struct disp_field {
  u8 block;
  u8 off;
  u8 width;
  unset none;
  u16 pdf0;
};
constexpr disp_field kDisp[] = {
    {0, 0, 1, unset::blank, pdf::kPdfPrintOnScreen},
    {0, 1, 1, unset::blank, pdf::kPdfPrintDispatch},
    {0, 2, 1, unset::blank, pdf::kPdfPrintBanner},
    {0, 3, 1, unset::blank, pdf::kPdfPrintNotify},
    {0, 4, 1, unset::ff, pdf::kPdfPrintMode},
    {0, 5, 1, unset::ff, pdf::kPdfPrintDisposition},
    {0, 6, 2, unset::zero, pdf::kPdfPrintCopies},
    {0, 8, 10, unset::blank, pdf::kPdfPrintPriority},
    {0, 18, 10, unset::blank, pdf::kPdfPrintPrinterId},
    {0, 28, 10, unset::blank, pdf::kPdfPrintFormId},
    {0, 38, 10, unset::blank, pdf::kPdfPrintFormat},
    // The second block's first two characters are not taken.
    {1, 2, 1, unset::blank, pdf::kPdfSubmitBanner},
    {1, 3, 1, unset::blank, pdf::kPdfSubmitNotify},
    {1, 4, 1, unset::ff, pdf::kPdfSubmitMode},
    {1, 5, 1, unset::ff, pdf::kPdfSubmitDisposition},
    {1, 6, 2, unset::zero, pdf::kPdfSubmitCopies},
    {1, 8, 10, unset::blank, pdf::kPdfSubmitPriority},
    {1, 18, 10, unset::blank, pdf::kPdfSubmitPrinterId},
    {1, 28, 10, unset::blank, pdf::kPdfSubmitFormId},
    {1, 38, 10, unset::blank, pdf::kPdfSubmitQueue},
};

bool is_set(const u8 *v, const disp_field &f) {
  switch (f.none) {
    case unset::blank:
      return !blank(v, f.width);
    case unset::ff:
      return v[0] != 0xFF;
    case unset::zero:
      return get_u16le(v) != 0;
  }
  return false;
}

// ---- Scan control blocks ----

template <class T>
T *sub_block(PCB *pcb) {
  auto *b = static_cast<T *>(MM_ALLOC(pcb->sub_pool.get(), sizeof(T)));
  std::memset(b, 0, sizeof(T));
  return b;
}

// The constraint value descriptors an invocation keeps: all of them, or in
// an automatic run those with the keep flag.
bool counted(const invoc &v, const u8 *desc) { return v.auto_mode == 0 || desc[kCnsDescKeep] != 0; }

// The constraint table of an input process, at the mark scope level.
arb *make_cdb(u32 scope) {
  FDB fdb{};
  KDB kdb{};
  SDB sdb{};
  INIT_CDB_FDB(&fdb, &kdb, &sdb);
  fdb.path.scope = scope;
  const u8 ok = FM_CREATE(&fdb, scope, 20, kFoScopedTmp | kFoCreateOpen | kFoNoDict, 0x0F, 0x0F);
  CHECK_FI(ok, &fdb, "bld_pcf_scb - fm__create failed");
  return ok ? fdb.fi_arb.get() : nullptr;
}

// The type 4 block: the values end to end and their field-map entries;
// null when no value counts.
pcf_scb_cns *cns_block(PCB *pcb) {
  const invoc &v = pcb->inv;
  const auto *desc = static_cast<const u8 *>(v.cns_desc.get());
  if (desc == nullptr) return nullptr;
  auto *b = sub_block<pcf_scb_cns>(pcb);
  char *text = static_cast<char *>(MM_ALLOC(pcb->sub_pool.get(), v.cns_len == 0 ? 1 : v.cns_len));
  u32 len = 0;
  u16 n = 0;
  for (u32 i = 0; i < v.cns_count; ++i) {
    const u8 *d = desc + i * kCnsDescLen;
    if (!counted(v, d)) continue;
    ++n;
    const u16 w = get_u16le(d + kCnsDescLength);
    if (len + w > v.cns_len) pi_damaged(pcb, "constraint values longer than their buffer", len + w);
    const u8 *datum = static_cast<const u8 *>(from_off(get_u32le(d + kCnsDescRef)));
    if (datum != nullptr && d[kCnsDescInd] != 0) datum = static_cast<const u8 *>(from_off(get_u32le(datum)));
    if (datum == nullptr) pi_damaged(pcb, "constraint value without its datum", i + 1);
    std::memcpy(text + len, datum + get_u16le(d + kCnsDescOff), w);
    len += w;
  }
  if (n == 0) {
    mm_free(text);
    mm_free(b);
    return nullptr;
  }
  b->h.type = kPcfScbCns;
  b->vals.len = static_cast<u16>(len);
  b->vals.str = text;
  b->count = n;
  return b;
}

// The field-map entries of the counted values, in order, also written to
// the constraint table when there is one.
void cns_map(PCB *pcb, pcf_scb_cns *b) {
  const invoc &v = pcb->inv;
  const auto *desc = static_cast<const u8 *>(v.cns_desc.get());
  const auto *map = static_cast<const u8 *>(v.cns_map.get());
  if (map == nullptr) pi_damaged(pcb, "constraint values without their field map", v.cns_count);
  u8 *out = static_cast<u8 *>(MM_ALLOC(pcb->sub_pool.get(), b->count * kCnsMapLen));
  b->map = out;
  arb *cdb = pcb->cns_arb.get();
  for (u32 i = 0; i < v.cns_count; ++i) {
    if (!counted(v, desc + i * kCnsDescLen)) continue;
    std::memcpy(out, map + i * kCnsMapLen, kCnsMapLen);
    if (cdb != nullptr) {
      cdb->rec = out;
      cdb->rec_len = kCnsMapLen;
      cdb->options = 0;
      if (!fm_write(cdb) && cdb->status != kFsDupKey) checkstat(cdb->status, "cdb write failed", kModule, __LINE__);
    }
    out += kCnsMapLen;
  }
}

// The pool scope of the holder of the runtime application's category-7
// areas.
u32 query_scope(PCB *pcb) {
  constexpr u8 kCat = 7;
  PCB *h = pcb->holders[kCat].get();
  if (h == nullptr) h = pcb;
  if (saa *r = pi_get_saa(pcb->module.get(), "0LA", h, kCat); r != nullptr && r->holder.get() != nullptr)
    h = r->holder.get();
  return h->pool.get() != nullptr ? h->pool.get()->scope : com->level;
}

pcf_scb_qry *qry_block(PCB *pcb) {
  const invoc &v = pcb->inv;
  auto *b = sub_block<pcf_scb_qry>(pcb);
  b->h.type = kPcfScbQuery;
  b->scope = query_scope(pcb);
  std::memcpy(b->ap, v.query_ap, sizeof b->ap);
  const u8 *pdf6 = pi_pdf(pcb, pdf::PDF6, pdf::kPdfProcessVersion + 2);
  if (pdf6 != nullptr)
    std::memcpy(b->ver, pdf6 + pdf::kPdfProcessVersion, sizeof b->ver);
  else
    std::memcpy(b->ver, v.ver, sizeof b->ver);
  std::memcpy(b->name, v.query_name, sizeof b->name);
  b->byte1 = v.query_byte1;
  b->out = v.type == 3 || v.type == 4 || v.type == 7 ? 1 : 0;
  b->byte2 = v.query_byte2;
  return b;
}

// ---- Predefined fields ----

// The dispositions of a new process of the design application: user,
// application record of the current application, system parameters.
void design_disp(u8 *pdf0, const u8 *user, const u8 *pdf5) {
  const u8 *appl = pi_get_dap(reinterpret_cast<const char *>(pdf5 + pdf::kPdfDesignApplication),
                              reinterpret_cast<const char *>(pdf5 + pdf::kPdfDesignVersion));
  const disp_src srcs[] = {
      {user, kUsrDisp1, kUsrDisp2}, {appl, kApplDisp1, kApplDisp2}, {pi_get_dsysparm(), kSysparmDisp1, kSysparmDisp2}};
  pi_set_disp(pdf0, srcs, 3);
}

// The database fields of PDF5 from PDF3's database.
void set_database(u8 *pdf3, u8 *pdf5) {
  const u8 *db = pdf3 + pdf::kPdfSelectedDatabase;
  u8 *own = pdf5 + pdf::kPdfProcessDatabase;
  if (std::memcmp(own, db, 3) == 0) return;
  constexpr u32 kTexts = pdf::kPdfDatabaseText1;
  constexpr u32 kTextsLen = pdf::kPdfDatabaseText4 + pdf::kPdfDatabaseText4Len - kTexts;
  if (blank(db, 3)) {
    SET_BLANK(own, 3);
    SET_BLANK(pdf5 + kTexts, kTextsLen);
    return;
  }
  std::memcpy(own, db, 3);
  const u8 *rec = pi_get_ddb(reinterpret_cast<const char *>(db));
  if (rec == nullptr) {
    sys_err(kModule, __LINE__, "init_pdf() - invalid database");
    return;
  }
  static constexpr u16 kTo[4] = {pdf::kPdfDatabaseText1, pdf::kPdfDatabaseText2, pdf::kPdfDatabaseText3,
                                 pdf::kPdfDatabaseText4};
  for (int i = 0; i < 4; ++i) std::memcpy(pdf5 + kTo[i], rec + kDdbText[i], pdf::kPdfDatabaseText1Len);
}

}  // namespace

void velt::pi_set_disp(u8 *pdf0, const disp_src *srcs, u32 n) {
  for (const disp_field &f : kDisp) {
    for (u32 i = 0; i < n; ++i) {
      if (srcs[i].rec == nullptr) continue;
      const u8 *v = srcs[i].rec + (f.block == 0 ? srcs[i].block1 : srcs[i].block2) + f.off;
      if (!is_set(v, f)) continue;
      std::memcpy(pdf0 + f.pdf0, v, f.width);
      break;
    }
  }
}

void INIT_CDB_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  INIT_FDB(fdb, kClassMemory, kCnsMapLen, 0, kdb, 1);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  init_sdb_func(sdb, 1, 0, 2, kStBinary, kAscending);
  INIT_UNIQUE_PATH(fdb, "PI", "CD", kPathData);
}

void init_pdf(PCB *pcb) {
  const invoc &v = pcb->inv;
  em *m = pcb->module.get();
  u8 *user_id = pi_slot(pcb, kSlotUserId, pdf::kPdfUserIdLen);
  if (user_id != nullptr && blank(user_id, 3)) std::memcpy(user_id, com->user_id, 3);
  u8 *pdf6 = pi_pdf(pcb, pdf::PDF6, pdf::kPdfInvocationCode + pdf::kPdfInvocationCodeLen);
  if (pdf6 != nullptr) {
    std::memcpy(pdf6 + pdf::kPdfProcessApplication, v.ap, 3);
    std::memcpy(pdf6 + pdf::kPdfProcessVersion, v.ver, 2);
    pdf6[pdf::kPdfProcessType] = v.type;
    std::memcpy(pdf6 + pdf::kPdfProcessName, v.name, 30);
    std::memcpy(pdf6 + pdf::kPdfInvocationCode, v.invoc_code, 4);
  }
  // The module's read defaults, for a process with a primary file.
  if (u8 *pdf7 = pi_pdf(pcb, pdf::PDF7, pdf::kPdfExactKeyRequired + 1); pdf7 != nullptr && !blank(m->pcf_ap, 3)) {
    if (m->dflt_mode[0] != ' ') pdf7[pdf::kPdfAutoReadnext] = static_cast<u8>(m->dflt_mode[0]);
    if (m->dflt_mode[1] != ' ') pdf7[pdf::kPdfExactKeyRequired] = static_cast<u8>(m->dflt_mode[1]);
  }
  if (u8 *pdf2 = pi_pdf(pcb, pdf::PDF2, pdf::kPdfCancelOk + 1)) pdf2[pdf::kPdfCancelOk] = static_cast<u8>(m->proc_opt);
  // A resumed session keeps what its file restored; a child what its
  // categories deliver.
  if (ss_session[0] != ' ' || v.kind == 0) return;
  u8 *pdf3 = pi_pdf(pcb, pdf::PDF3, pdf::rec_len(pdf::PDF3));
  u8 *pdf5 = pi_pdf(pcb, pdf::PDF5, pdf::rec_len(pdf::PDF5));
  if (pdf3 == nullptr || pdf5 == nullptr || pdf6 == nullptr) return;
  const u8 *user = user_id != nullptr ? pi_get_dusr(reinterpret_cast<const char *>(user_id)) : nullptr;
  const char *app = reinterpret_cast<const char *>(pdf6 + pdf::kPdfProcessApplication);
  const bool system = IS_ZOZ_AP(app) != 0;
  if (blank(pdf3 + pdf::kPdfSelectedDatabase, 3) && !system) {
    // The database the invocation was chosen in (dflt_proc): the one its
    // parent selected (RT_SLCT_DB), else the run's current one.
    const PCB *parent = v.parent.get();
    const u8 *chosen =
        parent != nullptr ? pi_pdf(const_cast<PCB *>(parent), pdf::PDF3, pdf::kPdfSelectedDatabase + 3) : nullptr;
    std::memcpy(pdf3 + pdf::kPdfSelectedDatabase,
                chosen != nullptr && !blank(chosen + pdf::kPdfSelectedDatabase, 3)
                    ? chosen + pdf::kPdfSelectedDatabase
                    : reinterpret_cast<const u8 *>(com->db_id),
                3);
  }
  set_database(pdf3, pdf5);
  u8 phase = 2;
  if (!system && !blank(pdf5 + pdf::kPdfProcessDatabase, 3)) {
    const u8 *x = pi_get_ddbxap(reinterpret_cast<const char *>(pdf5 + pdf::kPdfProcessDatabase), app);
    if (x != nullptr) phase = x[kDbxapPhase];
  }
  pdf5[pdf::kPdfOperationalPhase] = phase;
  std::memcpy(pdf5 + pdf::kPdfDesignApplication, pdf3 + pdf::kPdfSelectedApplication, 3);
  std::memcpy(pdf5 + pdf::kPdfDesignVersion, pdf3 + pdf::kPdfSelectedVersion, 2);
  // The generated process of a restructure or a verify (0DN) is a family
  // of its own that shares no predefined field with its caller: it looks
  // at the design files of the application its caller's current one names.
  PCB *parent = v.parent.get();
  if (v.kind == 2 && parent != nullptr && std::memcmp(app, "0DN", 3) == 0) {
    if (const u8 *from = pi_pdf(parent, pdf::PDF5, pdf::kPdfDesignVersion + 2)) {
      if (blank(pdf5 + pdf::kPdfDesignApplication, 3))
        std::memcpy(pdf5 + pdf::kPdfDesignApplication, from + pdf::kPdfDesignApplication, 3);
      if (blank(pdf5 + pdf::kPdfDesignVersion, 2))
        std::memcpy(pdf5 + pdf::kPdfDesignVersion, from + pdf::kPdfDesignVersion, 2);
    }
  }
  if (user != nullptr) {
    if (blank(pdf5 + pdf::kPdfDesignApplication, 3))
      std::memcpy(pdf5 + pdf::kPdfDesignApplication, user + kUsrCurAp, 3);
    if (blank(pdf5 + pdf::kPdfDesignVersion, 2)) std::memcpy(pdf5 + pdf::kPdfDesignVersion, user + kUsrCurVer, 2);
  }
  if (v.kind != 2) return;
  if (u8 *mode = pi_slot(pcb, kSlotDefaultMode, pdf::kPdfDefaultModeLen)) mode[0] = 0xFF;
  if (std::memcmp(app, "0AD", 3) == 0) {
    if (u8 *pdf0 = pi_pdf(pcb, pdf::PDF0, pdf::kPdfSubmitBanner + 1)) design_disp(pdf0, user, pdf5);
  } else {
    rt_dflt_disp(pcb, reinterpret_cast<const char *>(pdf5 + pdf::kPdfProcessDatabase));
  }
  std::memcpy(pdf5 + pdf::kPdfProcessLanguage, pcb->language, 3);
}

void bld_pcf_scb(PCB *pcb) {
  const invoc &v = pcb->inv;
  em *m = pcb->module.get();
  pcb->pcf_scb = nullptr;
  pcb->cns_arb = nullptr;
  pcf_scb *head = nullptr;
  if (v.cns_count != 0) {
    if (pcf_scb_cns *b = cns_block(pcb)) {
      if (v.type == 2 && v.auto_mode == 0) {
        const u32 mark = pcb->sub_pool.get() != nullptr ? pcb->sub_pool.get()->scope : com->level;
        pcb->cns_arb = make_cdb(mark);
      }
      cns_map(pcb, b);
      head = &b->h;
    }
  }
  if (!blank(v.query_ap, 3) && v.auto_mode == 0) {
    pcf_scb_qry *q = qry_block(pcb);
    q->h.next = head;
    head = &q->h;
  }
  pcb->pcf_scb = head;
  if (!v.cns_desc) return;
  if (v.cns_fi == m->pcf_num && std::memcmp(v.cns_ap, m->pcf_ap, 3) == 0) return;
  // A constraint list made for another primary file: the parent is told.
  PCB *to = v.parent.get() != nullptr ? v.parent.get() : pcb;
  la_add_msg(3, to->msg_lists[0].get(), kMsgOtherFile, 0);
  unwind_to_frame(2);
}
