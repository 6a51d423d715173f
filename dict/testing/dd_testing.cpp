// The dictionary compile's test fixture (see dd_testing.h).
#include "dict/testing/dd_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/testing/root_copy.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/mu.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "fms/testing/la_testing.h"
#include "native/u_drv.h"
#include "types/num.h"

namespace dd_testing {

u32 fixed_struct_date(const char *file) {
  char name[8];
  ut_cpy_fill(name, file, 8);
  return velt::dd_fixed_struct_date(name);
}

namespace {
std::string g_named_root;
// The root whose path the data root holds now (bind_named_root).
std::string g_bound_root;
// The test suite that named the root (null: the program did, for its run),
// and the scratch root's binding and path it took the place of.
const ::testing::TestSuite *g_naming_suite = nullptr;
void (*g_scratch_bind)() = nullptr;
len_str g_scratch_path{};

// A root a test suite named is that suite's: the scratch root is bound
// again for the tests after it.
void give_back_named_root() {
  if (g_named_root.empty() || g_naming_suite == nullptr) return;
  if (::testing::UnitTest::GetInstance()->current_test_suite() == g_naming_suite) return;
  g_named_root.clear();
  g_bound_root.clear();
  g_naming_suite = nullptr;
  fm_testing::bind_disk_driver = g_scratch_bind;
  com->inst_paths[1] = g_scratch_path;
}

std::vector<void (*)()> &forgets() {
  static std::vector<void (*)()> f;
  return f;
}
}  // namespace

bool forget_at_fresh_root(void (*forget)()) {
  forgets().push_back(forget);
  return true;
}

namespace {
[[maybe_unused]] const bool g_forget_transfer = forget_at_fresh_root(velt::mu_forget_start);
}  // namespace

void fresh_root() {
  for (void (*forget)() : forgets()) forget();
  if (fm_pfb_arb != nullptr) {
    // Every file of the earlier start closed, so that no open of it reads
    // the old file on; the working tables go with the memory files, and
    // the closes leave them alone.
    fm_pfb_arb = fm_pfb_seq_arb = fm_lfn_arb = fm_lfn_seq_arb = fm_cache_arb = nullptr;
    // Level by level from the deepest, as the ends of the scopes would;
    // level 0 holds the files opened to outlive every process.
    for (u32 level = fm_clean_deepest;; --level) {
      fm_clr_scope(level);
      if (level == 0) break;
    }
  }
  // The files are removed, not written over: a block of an earlier test
  // that still holds one of them open (the file manager's start forgets
  // the blocks, not the native driver's handles) keeps the old file, and
  // nothing of it reaches the new one. A root named on a program's command
  // line is not the test's scratch root and keeps its files.
  if (g_named_root.empty())
    fm_testing::drop_files();
  else
    fm_testing::drop_memory_files();
}

void native_root() {
  // The native driver is bound by native/testing/fms_on_native.cpp, which
  // every program linking this fixture compiles.
  give_back_named_root();
  ASSERT_NE(fm_testing::bind_disk_driver, nullptr);
  if (fresh_starts) fresh_root();
  ASSERT_NO_FATAL_FAILURE(la_testing::built_root(true));
}

void empty_native_root() {
  ASSERT_NO_FATAL_FAILURE(empty_scratch_root());
  ASSERT_NO_FATAL_FAILURE(native_root());
}

void empty_scratch_root() {
  ASSERT_NE(fm_testing::bind_disk_driver, nullptr);
  velt::u_forget_files();
  fm_testing::bind_disk();
  const std::string root(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  std::error_code ec;
  const std::string tmp = std::filesystem::temp_directory_path(ec).string() + "/";
  ASSERT_EQ(root.compare(0, tmp.size(), tmp), 0) << root << " is no scratch root";
  for (const auto &e : std::filesystem::directory_iterator(root, ec)) std::filesystem::remove_all(e.path(), ec);
  ASSERT_FALSE(ec) << root << ": " << ec.message();
}

void copied_root(const char *rel, bool *copied, std::string *rest) {
  *copied = false;
  give_back_named_root();
  if (fm_testing::bind_disk_driver == nullptr) return;
  const std::string from = velt_test_bin(rel);
  std::ifstream done(from + ".done");
  std::string word;
  u32 stamps = 0;
  if (!(done >> word >> stamps) || word != "stamps") return;
  if (rest != nullptr) {
    done.ignore(1);
    std::getline(done, *rest, '\0');
  }
  fm_testing::bind_disk();
  if (fresh_starts) fresh_root();
  const std::string to(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  // An earlier test of the process may have copied the root there already,
  // and left files of it open.
  velt::u_forget_files();
  // The languages' access blocks were of those files: the start below
  // selects the language again.
  la_top = nullptr;
  std::error_code ec;
  velt_test::copy_root(from, to, ec);
  ASSERT_FALSE(ec) << from << " to " << to << ": " << ec.message();
  ASSERT_EQ(fm_init(), 1);
  velt::la_register();
  cv_init();
  char lang[3] = {'0', '0', ' '};
  ASSERT_TRUE(la_slct(lang, com->base_scope));
  elem_stamps() = stamps;
  *copied = true;
}

bool copied_root_done(const std::string &root, const std::string &rest) {
  std::ofstream done(root + ".done");
  done << "stamps " << elem_stamps() << "\n" << rest;
  return static_cast<bool>(done.flush());
}

namespace {
void bind_named_root() {
  // The root named last: a later test of the process may name another.
  if (g_bound_root != g_named_root) {
    g_bound_root = g_named_root;
    auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), static_cast<u32>(g_named_root.size() + 1)));
    std::memcpy(text, g_named_root.c_str(), g_named_root.size() + 1);
    com->inst_paths[1].len = static_cast<u16>(g_named_root.size());
    com->inst_paths[1].str = text;
  }
  velt::u_bind();
  unix_fm_init();
}
}  // namespace

void name_root(const char *root) {
  if (fm_testing::bind_disk_driver != bind_named_root) {
    g_scratch_bind = fm_testing::bind_disk_driver;
    g_scratch_path = com->inst_paths[1];
  }
  g_named_root = root;
  g_naming_suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  fm_testing::bind_disk_driver = bind_named_root;
}

const char *named_root() { return g_named_root.c_str(); }

bool start_on_root(bool numbers) {
  fm_testing::bind_disk();
  if (fm_init() != 1) return false;
  velt::la_register();
  cv_init();
  if (numbers) cv_num_register();
  char lang[3] = {'0', '0', ' '};
  return la_slct(lang, com->base_scope);
}

void dictionary_0ad() {
  {
    velt::cat_file in(INIT_DINIT_FDB, "0AD", "00");
    ASSERT_NE(fm_testing::make(&in), nullptr) << in.status();
  }
  ASSERT_NO_FATAL_FAILURE(
      describe_0ad({"ELEMENT", "DOMAIN", "FIELD", "FILE", "RECORD", "BITMAP", "TOKEN", "INITIAL"}, 901));
}

void describe_0ad(const std::vector<const char *> &files, u32 first) {
  velt::cat_file fi(INIT_DFI_FDB, "0AD", "00");
  velt::cat_file el(INIT_DELEM_FDB, "0AD", "00");
  ASSERT_NE(fm_testing::make(&fi), nullptr) << fi.status();
  ASSERT_NE(fm_testing::make(&el), nullptr) << el.status();
  u32 n = first - 901;
  for (const char *f : files) {
    ++n;
    const u32 date[2] = {0, fixed_struct_date(f)};
    u8 *r = fm_testing::buf(kFileRecLen);
    SET_BLANK(r, kFileRecLen);
    ut_cpy_fill(r, f, 8);
    r[12] = kClassDisk;
    velt::put_u32le(r + kFiElemNo1, 900 + n);
    velt::put_u32le(r + kFiElemNo2, 900 + n);
    std::memcpy(r + kFiCmplDate, date, 8);
    std::memcpy(r + kFiStructDate, date, 8);
    // The data build writes some of these records already: they take the
    // fixed date and keep their numbers.
    arb *a = fi.file();
    u8 *old = fm_testing::buf(kFileRecLen);
    std::memcpy(old, r, 8);
    a->rec = old;
    a->max_len = kFileRecLen;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual | kAoHold;
    if (fm_read(a)) {
      std::memcpy(old + kFiCmplDate, date, 8);
      std::memcpy(old + kFiStructDate, date, 8);
      a->rec = old;
      a->rec_len = kFileRecLen;
      a->options = 0;
      ASSERT_TRUE(fm_rewrite(a)) << a->status;
    } else {
      ASSERT_TRUE(fm_testing::write_rec(a, r, kFileRecLen)) << a->status;
    }
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    SET_BLANK(e, sizeof *e);
    e->elem_no = 900 + n;
    e->wrk_flag = '0';
    std::string name = std::string(f) + "_KEY";
    ut_cpy_fill(e->elem_name, name.c_str(), sizeof e->elem_name);
    ut_cpy_fill(e->fi_name, f, sizeof e->fi_name);
    e->seq_no = 1;
    e->add_stamp[0] = 900 + n;
    e->add_stamp[1] = 0x0AD;
    std::memcpy(e->cmpl_stamp, date, 8);
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
  }
}

void application(const char *app, const char *ver) {
  ASSERT_TRUE(fm_testing::add_appl(app, ver)) << fm_dap_arb->status;
  {
    velt::cat_file d(INIT_DSYSDIR_FDB);
    ASSERT_NE(fm_testing::make(&d), nullptr) << d.status();
  }
  for (const char *f : kDesignFiles) ASSERT_NO_FATAL_FAILURE(sysdir(app, ver, f));
}

void sysdir(const char *app, const char *ver, const char *file) {
  u8 *r = fm_testing::buf(kSysdirLen);
  SET_BLANK(r, kSysdirLen);
  std::memcpy(r + 3, app, 3);
  std::memcpy(r + 6, ver, 2);
  ut_cpy_fill(r + 8, file, 8);
  std::memset(r + 16, 0, 4);
  velt::put_u16le(r + 20, kDrvNative);
  std::memset(r + 568, 0xFF, 8);
  if (!fm_testing::write_rec(fm_dsysdir_arb, r, kSysdirLen)) {
    ASSERT_EQ(fm_dsysdir_arb->status, kFsDupKey) << file;
  }
}

void design_file(const char *app, const char *ver, const char *file) {
  struct row {
    const char *file;
    void (*init)(FDB *, KDB *, SDB *, const char *, const char *);
  };
  static const row kRows[] = {{"ELEMENT", INIT_DELEM_FDB}, {"DOMAIN", INIT_DDOM_FDB},  {"FIELD", INIT_DFLD_FDB},
                              {"FILE", INIT_DFI_FDB},      {"RECORD", INIT_DREC_FDB},  {"BITMAP", INIT_DBITMAP_FDB},
                              {"TOKEN", INIT_DTOKEN_FDB},  {"INITIAL", INIT_DINIT_FDB}};
  for (const row &r : kRows) {
    if (std::strcmp(r.file, file) != 0) continue;
    velt::cat_file f(r.init, app, ver);
    ASSERT_NE(fm_testing::make(&f), nullptr) << file << " " << f.status();
    return;
  }
  FAIL() << "no design file " << file;
}

std::vector<u8> domain_rec(const domain &d) {
  std::vector<u8> r(584, ' ');
  r[0] = 0;
  ut_cpy_fill(r.data() + 1, d.name, 22);
  std::memset(r.data() + 72, 0xFF, 8);
  velt::put_u16le(r.data() + 80, d.len);
  r[82] = d.cls;
  r[83] = d.cls;
  r[84] = d.range_lock;
  r[85] = d.form;
  ut_cpy_fill(r.data() + 86, d.mask, 60);
  r[304] = d.op1;
  r[305] = d.op2;
  ut_cpy_fill(r.data() + 306, d.val1, 30);
  ut_cpy_fill(r.data() + 336, d.val2, 30);
  ut_cpy_fill(r.data() + 459, d.null, 33);
  r[492] = 2;
  r[493] = d.sub_type;
  r[494] = 0;
  r[495] = '1';
  r[496] = ' ';
  r[497] = '0';
  return r;
}

void add_domain(arb *dom, const domain &d) {
  std::vector<u8> r = domain_rec(d);
  u8 *rec = fm_testing::buf(584);
  std::memcpy(rec, r.data(), 584);
  ASSERT_TRUE(fm_testing::write_rec(dom, rec, 584)) << dom->status;
}

void add_token(arb *token, const char *domain, u32 number, const char *text) {
  u8 *r = fm_testing::buf(60);
  SET_BLANK(r, 60);
  r[0] = 0;
  ut_cpy_fill(r + 1, domain, 22);
  velt::put_u32le(r + 24, number);
  ut_cpy_fill(r + 28, text, 30);
  ASSERT_TRUE(fm_testing::write_rec(token, r, 60)) << token->status;
}

void message_files(const char *app, const char *ver, messages *out) {
  for (int i = 0; i < 2; ++i) {
    auto *d = static_cast<dd_fdb *>(velt::fm_zalloc(sizeof(dd_fdb)));
    (i == 0 ? INIT_MSG1_FDB : INIT_MSG2_FDB)(&d->fdb, d->kdb, d->sdb, app, ver);
    ASSERT_TRUE(FM_CREATE(&d->fdb, com->base_scope, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) << d->fdb.status;
    (i == 0 ? out->m1 : out->m2) = d->fdb.fi_arb.get();
  }
}

msg1_view read_msg1(arb *m1, const char *name_key) {
  auto *r = reinterpret_cast<dd_msg1 *>(fm_testing::buf(sizeof(dd_msg1)));
  std::memcpy(r->app, name_key, kDdKeyLen);
  m1->rec = reinterpret_cast<u8 *>(r);
  m1->key_num = 0;
  m1->key_end = nullptr;
  m1->options = kAoEqual;
  if (!fm_read(m1)) return {false, 0, 0};
  return {true, r->count, r->max_class};
}

std::vector<msg2_view> read_msg2(arb *m2) {
  std::vector<msg2_view> out;
  auto *r = reinterpret_cast<dd_msg2 *>(fm_testing::buf(sizeof(dd_msg2)));
  m2->key_num = 0;
  m2->key_end = nullptr;
  m2->options = kAoFirst;
  if (!fm_start(m2)) return out;
  for (;;) {
    m2->rec = reinterpret_cast<u8 *>(r);
    m2->options = 0;
    if (!fm_rdnxt(m2)) break;
    out.push_back({r->seq, r->kind, std::string(r->obj, 22), r->number, r->cls, std::string(r->text, r->text_len)});
  }
  return out;
}

std::string new_msgs(arb *m2, size_t *seen) {
  auto m = read_msg2(m2);
  std::string s;
  for (size_t i = *seen; i < m.size(); ++i) s += std::to_string(m[i].number) + " ";
  *seen = m.size();
  return s;
}

void app_fixture::build(dd_blk *b, const char *name) {
  ASSERT_NO_FATAL_FAILURE(native_root());
  ASSERT_NO_FATAL_FAILURE(dictionary_0ad());
  ASSERT_NO_FATAL_FAILURE(application("TST", "00"));
  for (const char *f : kDesignFiles) ASSERT_NO_FATAL_FAILURE(design_file("TST", "00", f));
  ASSERT_NO_FATAL_FAILURE(message_files("TST", "00", &msg));
  char key[kDdKeyLen];
  std::memcpy(key, "TST00", 5);
  ut_cpy_fill(key + 5, name, 8);
  begun = velt::dd_begin(b, nullptr, key, msg.m1, msg.m2);
  ASSERT_TRUE(begun);
}

}  // namespace dd_testing
