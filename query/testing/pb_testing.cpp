// The query builder's test kit.
#include "query/testing/pb_testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_pcf_files.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_fi.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "query/pb_bind.h"
#include "query/pb_fqry.h"
#include "query/pb_parse.h"
#include "query/pb_qfi.h"
#include "query/pb_slct.h"
#include "query/pb_sort.h"
#include "types/delem.h"
#include "types/pd.h"

namespace pb_testing {

using namespace velt;

// Builds what a query builder test runs on: shared dictionary files, a query's specification
// records, and a loaded query process whose selection can be run on a record. start() comes first,
// as it makes PCFS through sort_file(). The query constructor then writes the specification with
// write_spec(), builds and loads the process, and opens the same specification files for the
// compiler. compile() must succeed before select() runs the code. Specification files are tied to
// a scope level and to the application and padded name, so writer and reader must agree on all
// three.
void start() {
  // The tests of one process share the start: a second start would find
  // the files of the first (the data root, the memory files) and make them
  // again. Each test writes the specifications of queries of its own.
  static bool started = false;
  if (started) {
    pb_register();
    return;
  }
  // Set before the steps run, so a start that fails part way is not repeated over files it already
  // made.
  started = true;
  ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start());
  ASSERT_NO_FATAL_FAILURE(dd_testing::pcf_files());
  ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
  ASSERT_NO_FATAL_FAILURE(sort_file());
  pb_register();
}

std::string name30(const char *name) {
  std::string s(name);
  s.resize(30, ' ');
  return s;
}

// The shift is on the unsigned value, so a negative v gives its two's complement bytes: -2 in 2
// bytes is FE FF, and 258 is 02 01. Keep n at 8 or less, since a shift by 64 bits or more is
// undefined.
std::string le_bytes(long long v, u32 n) {
  std::string s(n, '\0');
  for (u32 i = 0; i < n; ++i) s[i] = static_cast<char>((static_cast<unsigned long long>(v) >> (8 * i)) & 0xFF);
  return s;
}

// The range test stands before pd_cvp because the cast to i32 would silently cut a larger value. A
// failure is recorded but does not stop the test, and the caller still gets n bytes.
std::string packed(long long v, u32 n) {
  std::string s(n, '\0');
  EXPECT_TRUE(v >= INT32_MIN && v <= INT32_MAX && pd_cvp(s.data(), n, static_cast<i32>(v))) << v;
  return s;
}

namespace {

// Pads with blanks and cuts at len, with no closing zero byte: "RED" in 5 bytes becomes "RED" and
// two blanks.
void fill(u8 *at, const char *text, u32 len) {
  std::memset(at, ' ', len);
  std::memcpy(at, text, std::min<std::size_t>(std::strlen(text), len));
}

// Writes the 33 bytes that begin each specification record: 3 of application, then 30 of name.
// q.ap must have at least three characters, as the copy does not look for its end.
void head(u8 *rec, const spec &q) {
  std::memcpy(rec, q.ap, 3);
  std::memcpy(rec + 3, name30(q.name).data(), 30);
}

void put_rec(arb *a, u8 *rec, u16 len) { ASSERT_TRUE(fm_testing::write_rec(a, rec, len)) << a->status; }

}  // namespace

// Returns null when the path does not open, so callers test it before use. The buffer's size comes
// from the opened file itself, which is why it is made only after the open.
arb *spec_file(const char *file, const spec &q, u32 level) {
  arb *a = open_qfi(level, level, file, q.ap, name30(q.name).c_str());
  if (a != nullptr) {
    a->rec = fm_testing::buf(fm_cur_strm(a)->lfb->pfb->rec_len);
    a->key_num = 0;
    a->key_end = nullptr;
  }
  return a;
}

void write_spec(const spec &q, u32 level) {
  {
    // The query process makes QPARM; the fixture makes it when missing.
    cat_file f(INIT_QPARM_FDB, level);
    if (!f.open(level, kFoScopedTmp, 1, 0x0F)) {
      ASSERT_TRUE(f.create(level, 10, kFoScopedTmp, 1, 0x0F)) << f.status();
    }
  }
  arb *parm = spec_file("QPARM   ", q, level);
  ASSERT_NE(parm, nullptr);
  u8 *p = fm_testing::buf(qparm_rec::kLen);
  head(p, q);
  put_u32le(p + qparm_rec::kLimit, q.sort_limit);
  // Binary zero, not the character '0', when there is neither a frame-8 expression nor a
  // statement. A specification with only expr9 therefore gets zero, while a lone frame-9 statement
  // is enough for '1'.
  p[qparm_rec::kOpt] = q.expr8[0] != 0 || !q.slcts.empty() ? '1' : 0;
  fill(p + qparm_rec::kExpr8, q.expr8, qparm_rec::kExprLen);
  fill(p + qparm_rec::kExpr9, q.expr9, qparm_rec::kExprLen);
  std::memcpy(p + qparm_rec::kVer, "00", 2);
  ASSERT_NO_FATAL_FAILURE(put_rec(parm, p, qparm_rec::kLen));

  arb *sl = spec_file("QSLCT   ", q, level);
  ASSERT_NE(sl, nullptr);
  for (const slct &s : q.slcts) {
    u8 *r = fm_testing::buf(qslct_rec::kLen);
    std::memset(r, ' ', qslct_rec::kLen);
    head(r, q);
    r[qslct_rec::kType] = s.frame;
    put_u32le(r + qslct_rec::kSeq, s.num);
    put_u16le(r + qslct_rec::kOcc1, 0);
    std::memcpy(r + qslct_rec::kAp1, "FST", 3);
    fill(r + qslct_rec::kName1, s.field, 22);
    put_u16le(r + qslct_rec::kOcc2, 0);
    std::memcpy(r + qslct_rec::kAp2, s.cmp_ap, 3);
    fill(r + qslct_rec::kName2, s.comparand, 30);
    r[qslct_rec::kRel] = s.rel;
    // Tests the comparand in the record, already blank padded, because three bytes of a shorter
    // s.comparand would run past its end. Only the first three characters count: "" is idle, "5"
    // is not, and a comparand that begins with three blanks is idle whatever follows.
    const bool idle =
        s.rel == 255 || (std::memcmp(s.cmp_ap, "   ", 3) == 0 && std::memcmp(r + qslct_rec::kName2, "   ", 3) == 0);
    // Frame 9 gets '1' whatever its relation and comparand; for frame 8 the idle test decides.
    r[qslct_rec::kHas2] = s.frame == 9 || !idle ? '1' : '0';
    r[qslct_rec::kZero] = '0';
    ASSERT_NO_FATAL_FAILURE(put_rec(sl, r, qslct_rec::kLen));
  }

  arb *so = spec_file("QSORT   ", q, level);
  ASSERT_NE(so, nullptr);
  for (const sort &s : q.sorts) {
    u8 *r = fm_testing::buf(qsort_rec::kLen);
    std::memset(r, ' ', qsort_rec::kLen);
    head(r, q);
    put_u32le(r + qsort_rec::kSeq, s.num);
    std::memcpy(r + qsort_rec::kFldAp, "FST", 3);
    fill(r + qsort_rec::kFld, s.field, 22);
    // The byte after the 22 characters of the name must be zero, so this follows the blanking of
    // the whole record.
    r[qsort_rec::kFld + 22] = 0;
    put_u16le(r + qsort_rec::kOcc, 0);
    r[qsort_rec::kOpt] = static_cast<u8>(s.order);
    std::memset(r + qsort_rec::kLogs1, '0', 5);
    // A sort statement without a field name sets the second of the five flags just filled with
    // '0'; the order of the two lines matters.
    if (s.field[0] == 0) r[qsort_rec::kLogs1 + 1] = '1';
    std::memcpy(r + qsort_rec::kZeros1, "000", 3);
    std::memset(r + qsort_rec::kLogs2, '0', 6);
    std::memcpy(r + qsort_rec::kZeros2, "000", 3);
    r[qsort_rec::kInLimit] = s.in_force ? '1' : '0';
    r[qsort_rec::kZero] = '0';
    std::memset(r + qsort_rec::kZero + 1, 0, 3);
    ASSERT_NO_FATAL_FAILURE(put_rec(so, r, qsort_rec::kLen));
  }
}

void change_spec(const spec &q, const char *file, char op) {
  arb *a = spec_file(file, q, com->level);
  ASSERT_NE(a, nullptr);
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a)) << a->status;
  // The record is read with hold because it is then rewritten or deleted in place. The options are
  // cleared afterwards so that they do not carry over into the change.
  a->options = kAoHold;
  ASSERT_TRUE(fm_rdnxt(a)) << a->status;
  u8 *r = a->rec.get();
  a->options = 0;
  if (op == 'c') {
    // The offset is that of QSLCT, so 'c' fits that file only. Four characters change and the rest
    // stay: "ABCDEF" becomes "ZZZZEF".
    std::memcpy(r + qslct_rec::kName2, "ZZZZ", 4);
    ASSERT_TRUE(fm_rewrite(a)) << a->status;
  } else if (op == '+') {
    // The copy takes number 9, so the query's own statements should use other numbers. A file
    // other than QSLCT is taken to have QSORT's layout.
    put_u32le(r + (std::strncmp(file, "QSLCT", 5) == 0 ? qslct_rec::kSeq : qsort_rec::kSeq), 9);
    a->rec_len = fm_cur_strm(a)->lfb->pfb->rec_len;
    ASSERT_TRUE(fm_write(a)) << a->status;
  } else {
    ASSERT_TRUE(fm_del(a)) << a->status;
  }
}

// Replaces the path's record buffer with one of its own and leaves the path with none, so a caller
// must supply a buffer before using the path again. A failed start gives an empty list, and a
// failed read of whatever cause ends the list.
std::vector<std::string> records(arb *a) {
  std::vector<std::string> out;
  const PFB *pfb = fm_cur_strm(a)->lfb->pfb.get();
  u8 *own = fm_testing::buf(pfb->rec_len);
  a->rec = own;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a)) {
    for (;;) {
      // Buffer, room and options are set anew for each read, so that each record arrives in own
      // with the full length available.
      a->rec = own;
      a->max_len = pfb->rec_len;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      // A file of variable length gives the length just read; otherwise each string has the file's
      // fixed length.
      out.emplace_back(reinterpret_cast<const char *>(own), pfb->var_len ? a->rec_len : pfb->rec_len);
    }
  }
  // Cleared before the free, so that the path does not keep a pointer to released memory.
  a->rec = nullptr;
  mm_free(own);
  return out;
}

// Recurses left, then right, with kind deciding which node type the pointer is cast to. Statement
// 1 joined by and to an or of 2 and 3 gives "AND(1, OR(2, 3))"; a missing child shows as "-" and
// an unknown operator as "?(".
std::string tree_text(const pb_node *n) {
  if (n == nullptr) return "-";
  if (n->kind == kPbLeaf)
    return std::to_string(get_u32le(reinterpret_cast<const pb_leaf *>(n)->rec.get() + qslct_rec::kSeq));
  const auto *o = reinterpret_cast<const pb_op_node *>(n);
  return std::string(o->op == kPbAnd  ? "AND("
                     : o->op == kPbOr ? "OR("
                                      : "?(") +
         tree_text(o->left.get()) + ", " + tree_text(o->right.get()) + ")";
}

void sort_file() {
  using namespace pcfs;
  const dd_testing::file_def f{
      .name = "PCFS", .org = kOrgKeyed, .rec_len = kPcfsLen, .rec_ano = 2000309, .ctl_ano = 2000310, .keys = {{1, 3}}};
  struct num {
    const char *name;
    u8 type;
    u16 off, len;
    u8 hi, lo;
    char sign;
  };
  std::vector<DELEM> elems;
  u32 seq = 0;
  // Numbers the elements in the order of the calls, so moving a call renumbers those after it.
  // Digits and sign are stored for numeric and date types only; for others the arguments have no
  // effect.
  auto add = [&](dd_testing::elem_def d, u8 hi = 0, u8 lo = 0, char sign = '0', const char *mask = nullptr) {
    d.file = "PCFS";
    d.ano = 2000309;
    d.seq = ++seq;
    d.fld_no = static_cast<u16>(seq);
    DELEM e = dd_testing::elem_rec(d);
    // Only the first element, the group PS KEY, carries key 0; its members get 0xFF like the other
    // fields.
    e.key_type = e.key_no = d.seq == 1 ? 0 : 0xFF;
    if (IS_ELEM_NUM(d.type) || IS_ELEM_DATE(d.type)) {
      e.hi_digits = hi;
      e.lo_digits = lo;
      e.signed_flag = sign;
    }
    if (mask != nullptr) ut_cpy_fill(e.elem_msk, mask, kMaskLen);
    e.cmpl_stamp[0] = e.cmpl_stamp[1] = 0;
    elems.push_back(e);
  };
  // The group's length is the sum of its members, 4 + 2 + 1 = 7, and PS END closes it at offset 7
  // with no length of its own.
  add({.name = "PS KEY", .cls = kFcGroup, .base = "PS END", .len = 7, .key_no = 0, .key_type = 0});
  add({.name = "PS CODE", .off = kCode, .len = 4});
  add({.name = "PS LINE", .type = ET_BIN, .off = kLine, .len = 2, .digits = 4}, 4);
  add({.name = "PS FLAG", .type = ET_LOG, .off = kFlag, .len = 1});
  add({.name = "PS END", .cls = kFcGroupEnd, .off = 7, .len = 0});
  add({.name = "PS NAME", .off = kName, .len = 10});
  const num nums[] = {
      {"PS B1S", ET_BIN, kB1s, 1, 2, 0, '1'},    {"PS B1U", ET_BIN, kB1u, 1, 2, 0, '0'},
      {"PS B2S", ET_BIN, kB2s, 2, 4, 0, '1'},    {"PS B2U", ET_BIN, kB2u, 2, 4, 0, '0'},
      {"PS B4S", ET_BIN, kB4s, 4, 9, 0, '1'},    {"PS B4U", ET_BIN, kB4u, 4, 9, 0, '0'},
      {"PS PEVEN", ET_PD, kPeven, 3, 4, 0, '1'}, {"PS PODD", ET_PD, kPodd, 3, 3, 2, '1'},
  };
  for (const num &n : nums)
    add({.name = n.name, .type = static_cast<cnv_type>(n.type), .off = n.off, .len = n.len, .digits = n.hi}, n.hi, n.lo,
        n.sign);
  add({.name = "PS DALP", .type = ET_DATE_ALP, .off = kDalp, .len = 8}, 8, 5, '0', "08070605");
  add({.name = "PS DBIN", .type = ET_DATE_BIN, .off = kDbin, .len = 8}, 8, 1, '0', "0807-06-05 04:03:02.01");
  add({.name = "PS TOKEN", .base = "PS HUE", .type = ET_BIN, .off = kToken, .len = 2, .token_len = 10, .digits = 4}, 4);
  add({.name = "PS INIT", .type = ET_BIN, .off = kInit, .len = 2, .init = "5", .null = "5", .digits = 4}, 4, 0, '1');
  // Ends at 57 + 3 = 60, exactly kPcfsLen; a further field needs a longer record.
  add({.name = "PS SHORT", .off = kShort, .len = 3});
  // Written with no elements: the list built above goes into the DELEM file by hand below, which
  // needs the design to exist.
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("FST", "00", {f}, {}));
  {
    cat_file el(INIT_DELEM_FDB, "FST", "00");
    ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
    // Made without add(), which would give this work variable PCFS's file name, record area and
    // next sequence number.
    DELEM var = dd_testing::elem_rec({.name = "PS VAR",
                                      .ano = 4000950,
                                      .type = ET_PD_VAR,
                                      .len = 9,
                                      .wrk = '1',
                                      .init = "7",
                                      .null = "7",
                                      .digits = 15});
    var.hi_digits = 15;
    var.lo_digits = 2;
    elems.push_back(var);
    for (const DELEM &d : elems) {
      auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
      *e = d;
      ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
    }
  }
  fm_testing::add_sysdir("   ", "FST", "PCFS");
  // FST's TOKEN design file; no DOMAIN file, whose handle the token cache
  // would keep open past the test.
  ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir("FST", "00", "TOKEN"));
  {
    cat_file tok(INIT_DTOKEN_FDB, "FST", "00");
    if (!tok.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) {
      ASSERT_TRUE(tok.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << tok.status();
    }
  }
  ASSERT_NO_FATAL_FAILURE(dd_testing::add_tokens("FST", "PS HUE", {"RED", "GREEN", "BLUE"}));
}

query::query(const spec &sp) : s(sp) {
  // Overrides the caller's application before anything is written, so that the records and the
  // paths opened below carry the same one.
  s.ap = "TST";
  EXPECT_NO_FATAL_FAILURE(write_spec(s, com->level));
  {
    // The record images of the module's files, as the INITIAL files give them.
    pc_run::built b = pc_run::build(pl_testing::process(5, s.name, 9200, pc_procs::pcf("FST", "PCFS")));
    if (!b.ok) {
      ADD_FAILURE() << "the query process does not compile: " << b.errs;
      return;
    }
    EXPECT_NO_FATAL_FAILURE(pl_testing::seed_images(b.m));
  }
  // From here p is set, but q stays null if the load fails; compile() and select() test q for that
  // reason.
  p = new ii_testing::process(s.name);
  p->pcb->inv.type = 5;
  if (!p->load()) {
    ADD_FAILURE() << "the query process does not load: " << p->pcb->inv.end_status;
    return;
  }
  pool = mm_create_pool(nullptr, com->level);
  q = static_cast<FQRY *>(MM_ALLOC(pool, sizeof(FQRY)));
  std::memset(static_cast<void *>(q), 0, sizeof *q);
  q->pool = pool;
  // A copy of the bytes: pointers inside it still lead to what p's block refers to, so p must live
  // as long as q is used.
  std::memcpy(static_cast<void *>(&q->qry), p->pcb, sizeof(PCB));
  q->level = com->level;
  auto *b = static_cast<pb_bld *>(MM_ALLOC(pool, sizeof(pb_bld)));
  std::memset(static_cast<void *>(b), 0, sizeof *b);
  const std::string name = name30(s.name);
  b->files.qparm = open_qfi(com->level, com->level, "QPARM   ", s.ap, name.c_str());
  b->files.qsort = open_qfi(com->level, com->level, "QSORT   ", s.ap, name.c_str());
  b->files.qslct = open_qfi(com->level, com->level, "QSLCT   ", s.ap, name.c_str());
  b->files.qtag = open_qfi(com->level, com->level, "QTAG    ", s.ap, name.c_str());
  b->files.pool = pool;
  q->bld = b;
}

query::~query() {
  delete p;
  // The token cache keeps FST's TOKEN design file open past the test.
  cv_close_token();
}

// Selection and sort are compiled before the shared module is finished, and relocation comes last.
// The first failure returns at once, leaving the later steps undone.
bool query::compile() {
  if (q == nullptr) return false;
  if (!cmpl_slct(q) || !cmpl_sort(q)) return false;
  pc_cmpl_finish(&static_cast<pb_bld *>(q->bld.get())->pc);
  // The selection runs with q->slct as its process, so it needs the message lists that the copied
  // process block holds.
  q->slct.msg_lists[0] = q->qry.msg_lists[0];
  q->slct.msg_lists[1] = q->qry.msg_lists[1];
  return rloc_qry(q);
}

u8 *query::record() {
  // The area of the record's data location: its first field's address.
  return p->field("FST", "PS CODE");
}

namespace {

struct run_sel {
  FQRY *q;
  ii_call c;
  bool ran;
};
void run_selection(run_sel *r) {
  // The entry packs two halves: 0x00020010 gives 0x0010 first and 0x0002 second. select() compares
  // the low half with kPbNoSelection before coming here.
  const inst_addr e{static_cast<u16>(r->q->slct_entry), static_cast<u16>(r->q->slct_entry >> 16)};
  r->ran = II_EXEC_MISC(&r->q->slct, 7, &r->c, e);
}

}  // namespace

// At most 60 bytes are copied, and a shorter record leaves the rest of the area as it was, so pass
// full records. The code runs under MARK, so an abnormal end comes back as '!'.
char query::select(const std::string &rec) {
  if (q == nullptr) return '!';
  if (static_cast<u16>(q->slct_entry) == kPbNoSelection) return '-';
  u8 *area = record();
  if (area == nullptr) return '!';
  std::memcpy(area, rec.data(), std::min<std::size_t>(rec.size(), kPcfsLen));
  run_sel r{q, ii_call{}, false};
  if (MARK(kMarkNested, run_selection, &r, clean_stub) != kEndNormal || !r.ran) return '!';
  // The answer is in bits 8 and 9 of tf: 0x0100 gives 1, selected, and 0x0200 gives 2, rejected.
  // The values 0 and 3 are reported as '?'.
  const u32 level = (r.c.tf >> 8) & 3;
  return level == 1 ? 'T' : level == 2 ? 'F' : '?';
}

}  // namespace pb_testing
