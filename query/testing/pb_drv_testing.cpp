// The query file driver's test kit.
#include "query/testing/pb_drv_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/testing/test_paths.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "fms/testing/fm_testing.h"
#include "native/testing/native_testing.h"
#include "process/testing/pc_testing.h"
#include "query/pb_drv.h"
#include "query/testing/pb_testing.h"

namespace pb_testing {

using namespace velt;

namespace {

// Sets up by hand the state a query stream reads, so that a test needs no query build. The
// constructor writes PCFA records, collects their record ids, fills in an FQRY, writes pointer
// rows that carry those ids and enters the query in the table. A stream then attaches to the same
// PCFA block by the query's name and level, and its reports come back as one line of text. A
// failed setup step returns early, before the query is entered, so a test checks for failures
// before it asks for a stream. The remaining functions count or look up what the engine holds
// open.
arb *open_pcfa(u32 level, FDB *fdb) {
  auto *kdb = static_cast<KDB *>(fm_zalloc(sizeof(KDB)));
  // The dictionary's primary key: PA CODE and PA NUMBER, as the
  // compiled file describes it.
  auto *sdb = static_cast<SDB *>(fm_zalloc(2 * sizeof(SDB)));
  // The two segments cover bytes 0-5 and 6-10 of the record, an 11-byte key. The constructor
  // leaves the number blank, so its records differ in the code alone.
  init_sdb_func(&sdb[0], 1, 0, 6, kStAlpha, '+');
  init_sdb_func(&sdb[1], 2, 6, 5, kStAlpha, '+');
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 2);
  INIT_FDB(fdb, kClassDisk, dd_testing::kPcfaLen, 0, kdb, 1);
  INIT_DB_PATH(fdb, "", "FST", "00", "PCFA", kPathData);
  fdb->struct_date[0] = fdb->struct_date[1] = 0;
  if (!FM_CREATE(fdb, level, 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) {
    ADD_FAILURE() << "PCFA " << fdb->status;
    return nullptr;
  }
  arb *a = fdb->fi_arb.get();
  a->rec = fm_testing::buf(dd_testing::kPcfaLen);
  a->max_len = dd_testing::kPcfaLen;
  // What an earlier query of the test left goes.
  a->key_num = 0;
  a->key_end = nullptr;
  // End of file or not found means that the file was already empty, which is no failure here.
  if (!fm_del_all(a) && a->status != kFsEof && a->status != kFsNotFound) ADD_FAILURE() << "PCFA clear " << a->status;
  return a;
}

}  // namespace

built::built(const std::vector<std::string> &codes, const std::vector<ptr_row> &rows, u8 groups, const char *nm,
             bool tag)
    : name(name30(nm)), level(com->level) {
  fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  pcf = open_pcfa(level, fdb);
  if (pcf == nullptr) return;
  // The records and their record ids.
  std::vector<std::string> ids;
  u8 *rec = pcf->rec.get();
  for (const std::string &c : codes) {
    std::memset(rec, ' ', dd_testing::kPcfaLen);
    std::memcpy(rec, c.data(), c.size());
    pcf->rec_len = dd_testing::kPcfaLen;
    pcf->options = 0;
    if (!fm_write(pcf)) {
      ADD_FAILURE() << "PCFA write " << pcf->status;
      return;
    }
    // The record id is taken from a read, so each write is followed by an equal read on the
    // primary key; the record buffer still holds the key just written.
    pcf->key_num = 0;
    pcf->key_end = nullptr;
    pcf->options = kAoEqual;
    if (!fm_read(pcf)) {
      ADD_FAILURE() << "PCFA read " << pcf->status;
      return;
    }
    ids.emplace_back(pcf->rec_id.str.get(), pcf->rec_id.len);
  }
  // The first id's length serves for all of them. Without codes, 4 stands in, so that the pointer
  // record still has a length.
  const u16 id_len = ids.empty() ? 4 : static_cast<u16>(ids[0].size());
  mm_pool_rec *pool = mm_create_pool(nullptr, level);
  q = static_cast<FQRY *>(MM_ALLOC(pool, sizeof(FQRY)));
  std::memset(static_cast<void *>(q), 0, sizeof *q);
  q->pool = pool;
  std::memcpy(q->qry.inv.ap, "TST", 3);
  std::memcpy(q->qry.inv.ver, "00", 2);
  q->qry.inv.type = 5;
  std::memcpy(q->qry.inv.name, name.data(), 30);
  q->level = level;
  q->qry_id = pb_qry_id;
  // Instance numbers also name files: the pointer file takes the number itself and a query's work
  // files the numbers just above it. A step of 20 keeps neighbours apart: after 0x100, with work
  // files from 0x101, the next query gets 0x114.
  pb_qry_id += 20;
  // The identifier file's path of the query, as the build attaches it.
  q->id_arb = FM_ATTACH(pcf, fm_fad, level);
  if (!q->id_arb) {
    ADD_FAILURE() << "PCFA attach " << pcf->status;
    return;
  }
  // The identifier file is the primary file.
  q->qry.pcf_arb = q->id_arb;
  q->rec_addr = 1;
  q->id_len = id_len;
  q->n_groups = groups;
  q->tag_mode = tag ? 1 : 0;
  q->built = 1;
  // The pointer file.
  auto *pf = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  const u16 len = static_cast<u16>(id_len + kPtrExtra);
  INIT_FDB(pf, kClassMemory, len, 0, nullptr, 0);
  INIT_TMP_PATH(pf, "TST", "00", ptr_file(q).c_str(), level);
  pf->options = kFoScopedTmp;
  if (!FM_CREATE(pf, level, 0, kFoCreateOpen | kFoScopedTmp, 0x0F, 0x0F)) {
    ADD_FAILURE() << "pointer file " << pf->status;
    return;
  }
  arb *p = pf->fi_arb.get();
  u8 *pr = fm_testing::buf(len);
  // In tag mode both levels are kPtrTagLevel, whatever the row says. A row's rec counts from 0 in
  // the order of codes; one out of range makes at() throw.
  for (const ptr_row &r : rows) {
    std::memset(pr, 0, len);
    put_u16le(pr + kPtrPrev, tag ? kPtrTagLevel : r.prev);
    put_u16le(pr + kPtrNext, tag ? kPtrTagLevel : r.next);
    std::memcpy(pr + kPtrId, ids.at(static_cast<size_t>(r.rec)).data(), id_len);
    if (!fm_testing::write_rec(p, pr, len)) {
      ADD_FAILURE() << "pointer write " << p->status;
      return;
    }
  }
  q->ptr_arb = p;
  // Entered last, once ptr_arb is set, so that a query found in the table is complete.
  pb_add_fqry(q);
}

// The application, version, name and level given here repeat those the constructor put in the
// FQRY. When the attach fails there is no new block, so the status comes from pcf. The stream gets
// its own record buffer, which keeps its reads out of pcf's.
arb *built::stream(u8 breaks, u8 reuse, u32 *status) const {
  auto *scb = static_cast<SCB *>(fm_zalloc(sizeof(SCB)));
  scb->type = kScbQuery;
  scb->query.word = level;
  std::memcpy(scb->query.app, "TST", 3);
  std::memcpy(scb->query.ver, "00", 2);
  std::memcpy(scb->query.proc, name.data(), 30);
  scb->query.opts[1] = breaks;
  scb->query.opts[2] = reuse;
  auto *req = static_cast<fm_att_req *>(fm_zalloc(sizeof(fm_att_req)));
  req->scb = scb;
  arb *s = FM_ATTACH(pcf, req, level);
  if (status != nullptr) *status = s == nullptr ? pcf->status : 0;
  if (s != nullptr) {
    s->rec = fm_testing::buf(dd_testing::kPcfaLen);
    s->max_len = dd_testing::kPcfaLen;
  }
  return s;
}

// The record is read with hold before the delete. This goes through pcf and so overwrites its
// buffer and key settings; the pointer file is left alone, so a row there can still carry the
// deleted record's id.
void built::remove(const std::string &code) const {
  u8 *rec = pcf->rec.get();
  std::memset(rec, ' ', dd_testing::kPcfaLen);
  std::memcpy(rec, code.data(), code.size());
  pcf->key_num = 0;
  pcf->key_end = nullptr;
  pcf->options = kAoEqual | kAoHold;
  ASSERT_TRUE(fm_read(pcf)) << pcf->status;
  pcf->options = 0;
  ASSERT_TRUE(fm_del(pcf)) << pcf->status;
}

// Pointers mean nothing in another process, so the key descriptors and their segments travel as
// hex beside the file descriptor, each key as "KDB:SDBs,". The call waits for the child's first
// line. The caller owns the holder, and deleting it ends the child.
built::holder *built::hold_elsewhere(const std::string &code) const {
  std::string keys;
  const KDB *kdb = fdb->kdb.get();
  for (u8 i = 0; i < fdb->key_cnt; ++i)
    keys += pc_testing::hex(&kdb[i], sizeof(KDB)) + ":" +
            pc_testing::hex(kdb[i].sdb.get(), kdb[i].seg_cnt * sizeof(SDB)) + ",";
  const len_str &root = com->inst_paths[1];
  auto *h = new holder;
  auto *c = new velt_test::child(
      {VELT_II_FI_HOLDER, std::string(root.str.get(), root.len), pc_testing::hex(fdb, sizeof(FDB)), keys, code});
  h->child = c;
  h->line = c->read_line();
  return h;
}

built::holder::~holder() {
  auto *c = static_cast<velt_test::child *>(child);
  if (c == nullptr) return;
  c->send_line("");
  c->send_line("");
  c->wait();
  delete c;
}

// A record with code "A1" padded to six bytes gives "RA1". Text without a closing "#" means that
// max reports came before the end; a successful read with an unknown status also closes with "#".
std::string reads(arb *s, bool first, int max) {
  std::string out;
  for (int i = 0; i < max; ++i) {
    s->options = first && i == 0 ? kAoFirst : 0;
    const u8 r = fm_rdnxt(s);
    if (!out.empty()) out += ' ';
    const u32 st = s->status;
    if (r && st == kPbGroupStart) {
      out += "S" + std::to_string(s->sub_status);
    } else if (r && st == kPbGroupEnd) {
      out += "E" + std::to_string(s->sub_status);
    } else if (r && st == kPbRecord) {
      std::string code(reinterpret_cast<const char *>(s->rec.get()), 6);
      while (!code.empty() && code.back() == ' ') code.pop_back();
      out += "R" + code;
    } else {
      out += "#" + std::to_string(st);
      break;
    }
  }
  return out;
}

u32 in_scope(void (*f)(void *), void *arg) { return MARK(kMarkNested, f, arg, clean_stub); }

// Take one count before a scope and one after, and compare them with ==; a file left open makes
// the second files count one higher.
left leftovers() {
  left l;
  for (const PFB *p = lst_first<PFB>(fm_pfb); p != nullptr; p = lst_next(p, &PFB::all_link)) ++l.files;
  // The registry's buckets 0-127 hold the pools at or below the base level.
  for (int i = 0; i < 128; ++i)
    for (auto *p = static_cast<const mm_pool_rec *>(mm_pool[i].first.get()); p != nullptr;
         p = static_cast<const mm_pool_rec *>(p->bucket_link.next.get()))
      ++l.base_pools;
  return l;
}

// Works on the engine's own block for the table, so it moves that block's position. The options
// are set again before each read, which drops kAoFirst after the start.
int built_queries() {
  arb *t = pb_fqry_arb;
  if (t == nullptr) return 0;
  t->key_num = 0;
  t->key_end = nullptr;
  t->options = kAoFirst | kAoFast;
  if (!fm_start(t)) return 0;
  int n = 0;
  for (t->options = kAoFast; fm_rdnxt(t); t->options = kAoFast) ++n;
  return n;
}

// The compare takes 3 bytes of app and 8 of file, so both must be at least that long.
bool is_open(const char *app, const std::string &file) {
  for (const PFB *p = lst_first<PFB>(fm_pfb); p != nullptr; p = lst_next(p, &PFB::all_link))
    for (const LFB *l = lst_first<LFB>(p->lfbs); l != nullptr; l = lst_next(l, &LFB::pfb_link))
      if (l->lfn && std::memcmp(l->lfn->path.app, app, 3) == 0 && std::memcmp(l->lfn->path.file, file.data(), 8) == 0)
        return true;
  return false;
}

// Eight hex digits and the terminator fill the 9 bytes: 0x1A4 gives "000001A4".
std::string ptr_file(const FQRY *q) {
  char name[9];
  std::snprintf(name, sizeof name, "%08X", q->qry_id);
  return name;
}

void PrintTo(const left &l, std::ostream *out) { *out << l.files << " files, " << l.base_pools << " base pools"; }

}  // namespace pb_testing
