// The debugger's tables: one TOC record per compiled group and one trap
// record per statement, appended to the module's TOC and TRAP subfiles;
// and SC_STMT_LIST, the statements of one group as text lines.
//
// TOC record (12 bytes): 0 event point, or 'Q' for statements included
// from a subroutine process; 1 the compile's group number (u8); 2 u16
// owner number, or for 'Q' the CLIB sequence number; 4 u32 index of the
// group's first trap record; 8 u32 index of its last.
// Trap record (12 bytes): 0 inst_addr of the statement's first
// instruction (0 when it has none); 4 u32 sequence number; 8 u16 the TOC's
// byte 0; 10 u8 its group number; 11 padding.
#include <algorithm>
#include <cstring>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"

using velt::get_u32le;
using velt::kTrapLen;
using velt::put_u16le;
using velt::put_u32le;

namespace {

constexpr const char *kModule = "SC";
constexpr u8 kTocIncluded = 'Q';
constexpr u8 kOwnerSubr = 6;

void append(arb *a, u8 *rec, const char *text, u32 line) {
  a->rec = rec;
  a->rec_len = kTrapLen;
  a->options = 0;
  if (!fm_write(a)) velt::sys_err(kModule, line, "%s", text);
}

// The CLIB sequence number of the innermost COPY being compiled, or -1.
i64 included_seq(em *m) {
  arb *rc = m->sub[kEmRecurse].get();
  arb *lib = m->sub[kEmClib].get();
  if (rc == nullptr || lib == nullptr) return -1;
  u8 rec[40];
  u8 last[40];
  bool any = false;
  rc->rec = rec;
  rc->max_len = sizeof rec;
  rc->key_num = 0;
  rc->key_end = nullptr;
  rc->options = kAoFirst;
  if (!fm_start(rc)) return -1;
  rc->options = 0;
  while (fm_rdnxt(rc)) {
    std::memcpy(last, rec, sizeof last);
    any = true;
  }
  if (!any) return -1;
  u8 key[48] = {};
  std::memcpy(key, last, 33);
  const u8 *c = velt::pc_read_at(lib, 1, key);
  return c != nullptr ? get_u32le(c + 36) : -1;
}

}  // namespace

void sc_toc_start(sc_blk *sc, u8 ep, u8 owner_type) {
  em *m = sc->pcb->module.get();
  std::memset(sc->toc, 0, sizeof sc->toc);
  sc->toc[0] = ep;
  if (ep == kEpRangeChecks) {
    // No TOC record: the trap records of 'C' statements name the event
    // point and the group number the next group will take.
    sc->toc[1] = sc->grp_seq;
    return;
  }
  sc->toc[1] = sc->grp_seq++;
  put_u16le(sc->toc + 2, sc->owner);
  put_u32le(sc->toc + 4, m->trap_cnt);
  ++m->toc_cnt;
  if (owner_type == kOwnerSubr) {
    const i64 seq = included_seq(m);
    if (seq >= 0) {
      sc->toc[0] = kTocIncluded;
      put_u16le(sc->toc + 2, static_cast<u16>(seq));
    }
  }
}

void sc_toc_end(sc_blk *sc) {
  if (sc->toc[0] == kEpRangeChecks) return;
  em *m = sc->pcb->module.get();
  put_u32le(sc->toc + 8, m->trap_cnt - 1);
  append(m->toc.get(), sc->toc, "TOC write failed", __LINE__);
}

void sc_trap_rec(sc_blk *sc, inst_addr at, u32 seq) {
  em *m = sc->pcb->module.get();
  const u8 *t = sc->toc;  // the group's TOC bytes 0 and 1
  u8 rec[kTrapLen] = {};
  put_u16le(rec, at.page);
  put_u16le(rec + 2, at.off);
  put_u32le(rec + 4, seq);
  put_u16le(rec + 8, t[0]);
  rec[10] = t[1];
  append(m->trap.get(), rec, "Trap write failed", __LINE__);
  ++m->trap_cnt;
}

// ---- SC_STMT_LIST ----

namespace {

// The parameter record.
namespace parm {
constexpr u32 kAp = 0;
constexpr u32 kVer = 3;
constexpr u32 kName = 5;
constexpr u32 kType = 35;
constexpr u32 kKey31 = 36;
constexpr u32 kCtx32 = 40;
constexpr u32 kCtx36 = 44;
constexpr u32 kCtx37 = 45;
constexpr u32 kCtx40 = 48;
constexpr u32 kEp = 52;
constexpr u32 kResult = 55;
}  // namespace parm

constexpr u32 kGroupKey = 48;
constexpr u16 kLineLen = 80;
constexpr u32 kEditorCtx = 1296;

bool token_verb(u16 v) { return v == 38 || v == 3 || v == 52 || v == 69; }

}  // namespace

bool sc_stmt_list(PCB *, u8 *p, arb *out) {
  using namespace dstmt;
  p[parm::kResult] = 0;
  const char ap[4] = {static_cast<char>(p[parm::kAp]), static_cast<char>(p[parm::kAp + 1]),
                      static_cast<char>(p[parm::kAp + 2]), 0};
  const char ver[3] = {static_cast<char>(p[parm::kVer]), static_cast<char>(p[parm::kVer + 1]), 0};
  if (velt::se_gen_stmt_point == nullptr) return false;
  velt::cat_file f(INIT_DSTMT_FDB, ap, ver);
  if (!f.open(com->level, kFoSysdirOpt, 1, 0x0F)) return false;
  arb *a = f.file();
  mm_pool_rec *pool = mm_create_pool(nullptr, com->level);
  u8 *rec = static_cast<u8 *>(MM_ALLOC(pool, kLen));
  u8 *key = static_cast<u8 *>(MM_ALLOC(pool, kLen));
  std::memset(key, 0, kLen);
  key[kOwnerType] = p[parm::kType];
  std::memcpy(key + kOwnerName, p + parm::kName, 30);
  key[kCtx31] = p[parm::kKey31];
  std::memcpy(key + kCtx32, p + parm::kCtx32, 4);
  key[kCtx36] = p[parm::kCtx36];
  key[kCtx37] = p[parm::kCtx37];
  std::memcpy(key + kCtx40, p + parm::kCtx40, 4);
  key[kEp] = p[parm::kEp];
  SET_BLANK(key + kKey38, 2);
  SET_BLANK(key + kKey45, 3);
  std::memcpy(rec, key, kLen);
  // The first record at or after the key with sequence 0: the editor
  // writes no header, so the group's first statement when there is none.
  a->rec = rec;
  a->max_len = kLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  bool got = fm_read(a) != 0;
  if (got && std::memcmp(rec, key, kGroupKey) == 0 && velt::get_u16le(rec + kVerb) == kVerbHeader) {
    a->options = 0;
    got = fm_rdnxt(a) != 0;
  }
  // The caller's file keeps its own buffer; each line is blank-filled to
  // the file's record length.
  const u16 width = out->max_len != 0 ? out->max_len : kLineLen;
  u8 *const saved_buf = out->rec.get();
  const u16 saved_len = out->rec_len;
  u8 *line = static_cast<u8 *>(MM_ALLOC(pool, std::max<u16>(width, kLineLen)));
  void *ctx = MM_ALLOC(pool, kEditorCtx);
  while (got && std::memcmp(rec, key, kGroupKey) == 0) {
    if (token_verb(velt::get_u16le(rec + kVerb)) && velt::cnv_token_point != nullptr)
      velt::cnv_token_point(rec, ver, 1, 0);
    SET_BLANK(line, std::max<u16>(width, kLineLen));
    std::memset(ctx, 0, kEditorCtx);
    len_str text{kLineLen, 0, reinterpret_cast<char *>(line)};
    velt::se_gen_stmt_point(ctx, &text, rec, 0, 0);
    out->rec = line;
    out->rec_len = width;
    out->options = 0;
    if (!fm_write(out)) {
      checkstat(out->status, "stmt list write failed", kModule, __LINE__);
      break;
    }
    a->options = 0;
    got = fm_rdnxt(a) != 0;
  }
  out->rec = saved_buf;
  out->rec_len = saved_len;
  p[parm::kResult] = 1;
  f.close();
  mm_destroy_pool(pool);
  return true;
}
