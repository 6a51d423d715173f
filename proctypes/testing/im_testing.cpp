// The image routines' test kit (im_testing.h).
#include "proctypes/testing/im_testing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_fi.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/testing/pc_run.h"
#include "proctypes/fp.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"
#include "wm/wm_testing.h"

namespace im_testing {

using namespace velt;

// Brings the window manager up on a scripted terminal and gives tests of the image routines the
// state those routines work on. screen_run and sys_errs swap process-wide hooks for their own and
// put the saved ones back when destroyed, so objects of one type must be destroyed in the reverse
// order of their making. up() defines a process, starts it and shows its first image; the
// remaining helpers change the control blocks, characteristics and values of such a process, or
// read its messages and values back for comparison.
sys_errs *sys_errs::current = nullptr;

namespace {

// The keymaps of terminal type VT100 for every user: ENTER in both modes.
bool keymaps() {
  namespace k = keymap_rec;
  cat_file dfltmap(INIT_DDFLTMAP_FDB);
  arb *a = fm_testing::make(&dfltmap);
  if (a == nullptr) return false;
  for (const char *mode : {"DATA ENTRY", "MENU ENTRY"}) {
    u8 *r = fm_testing::buf(k::kLen);
    // Bytes that no line below sets stay 0xFF, so the record carries a single key entry.
    std::memset(r, 0xFF, k::kLen);
    ut_cpy_fill(r + k::kType, "VT100", 10);
    ut_cpy_fill(r + k::kUser, "", 3);
    ut_cpy_fill(r + k::kMode, mode, 10);
    r[23] = ' ';
    put_u16le(r + k::kSeq, 1);
    put_u16le(r + k::kCodes, kKeyEnter);
    put_u16le(r + k::kKeys, 13);
    if (!fm_testing::write_rec(a, r, k::kLen)) return false;
  }
  return true;
}

}  // namespace

// The hooks are saved in the initializer list, before the body replaces them. The terminal and the
// keymaps must be in place before wm_init.
screen_run::screen_run() : img_fn(fp_img_fn), create_fi(la_create_fi_point) {
  wm_testing::screen_settings();
  la_create_fi_point = la_create_fi;
  term.install();
  // Each test starts on a root of its own: its keymaps are written there.
  EXPECT_TRUE(keymaps());
  u32 status = 0;
  EXPECT_TRUE(wm_init(&status)) << status;
  fp_img_fn = exec_img;
}

// wm_s is null when wm_init did not succeed, and then there is nothing to finish.
screen_run::~screen_run() {
  if (wm_s != nullptr) wm_finish();
  wm_testing::screen_reset();
  fp_img_fn = img_fn;
  la_create_fi_point = create_fi;
}

void screen_run::keys(std::initializer_list<u16> ks) {
  for (u16 k : ks) term.script.push_back({1, 1, "", k});
}

// The hook is a captureless lambda, so it finds its object through the static current. With two
// objects nested, the inner one collects the errors until it ends.
sys_errs::sys_errs() : answer(sys_err_box_cancel_point), outer(current) {
  current = this;
  sys_err_box_cancel_point = [](const char *, u32) {
    current->seen.emplace_back(ut_dbg);
    return false;
  };
}

sys_errs::~sys_errs() {
  sys_err_box_cancel_point = answer;
  current = outer;
}

// A message record holds its text length as a u16 at offset 6 and the text from offset 8.
std::vector<std::string> texts(arb *list) {
  std::vector<std::string> out;
  for (const std::string &r : pc_run::records(list, 0)) {
    const u8 *m = reinterpret_cast<const u8 *>(r.data());
    out.emplace_back(r.data() + 8, get_u16le(m + 6));
  }
  return out;
}

std::string text_of(u32 n) {
  // The first call only measures the text; the second fills a buffer of that length.
  const u32 len = la_xlate(n, nullptr, nullptr);
  std::string s(len, ' ');
  auto *buf = static_cast<char *>(MM_ALLOC(mm_generic_pool(), len + 1));
  len_str t{static_cast<u16>(len), 0, buf};
  i32 cls = 0;
  la_xlate(n, &t, &cls);
  s.assign(buf, len);
  mm_free(buf);
  return s;
}

std::vector<std::string> texts_of(const std::vector<u32> &numbers) {
  std::vector<std::string> out;
  for (u32 n : numbers) out.push_back(text_of(n));
  return out;
}

namespace {
void run_fn(std::function<void()> *fn) { (*fn)(); }
}  // namespace

// Runs fn under a nested mark and returns what MARK gives, so a test can see how an unwinding fn
// ended.
u32 scoped(const std::function<void()> &fn) {
  return MARK(kMarkNested, run_fn, const_cast<std::function<void()> *>(&fn), ut_cleanup);
}

// Builds the primary file's description in memory only: no file is created or opened, and all but
// the class and organization is zero.
void fake_pcf(PCB *pcb, u8 fi_class, u8 org) {
  auto *fdb = static_cast<FDB *>(MM_ALLOC(mm_generic_pool(), cfi_rec::kLen));
  std::memset(static_cast<void *>(fdb), 0, cfi_rec::kLen);
  fdb->fi_class = fi_class;
  fdb->org = org;
  auto *fi = static_cast<fi_blk *>(MM_ALLOC(mm_generic_pool(), sizeof(fi_blk)));
  std::memset(static_cast<void *>(fi), 0, sizeof(fi_blk));
  fi->cfi = reinterpret_cast<u8 *>(fdb);
  pcb->pcf_blk = fi;
  pcb->module.get()->pcf_num = 1;
}

// The file stays open at the current level, as the module's pk.
void key_segs(PCB *pcb, const std::vector<std::pair<u16, u16>> &segs) {
  FDB fdb{};
  KDB kdb[kEmKeys]{};
  SDB sdb[kEmSegs]{};
  em_pk_fdb(&fdb, kdb, sdb);
  ASSERT_TRUE(FM_CREATE(&fdb, com->level, 0, kFoCreateOpen, 0x0F, 0x0F)) << fdb.status;
  arb *pk = fdb.fi_arb.get();
  for (const auto &[key, fld] : segs) {
    u8 *r = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), pk_rec::kLen));
    std::memset(r, 0, pk_rec::kLen);
    put_u16le(r + pk_rec::kKeyNum, key);
    put_u16le(r + pk_rec::kFldNum, fld);
    pk->rec = r;
    pk->rec_len = pk_rec::kLen;
    pk->options = 0;
    ASSERT_TRUE(fm_write(pk)) << pk->status;
  }
  pcb->module.get()->pk = pk;
}

void chr_bits(PCB *pcb, const u8 *citm, u32 bits, u32 cleared) {
  arb *cchr = pcb->module.get()->sub[kEmCchr].get();
  ASSERT_NE(cchr, nullptr);
  u8 key[12];
  std::memcpy(key, citm + citm_rec::kImgSeq, 12);
  arb *path = pc_attach_prefix(cchr, 1, key, sizeof key, com->level);
  ASSERT_NE(path, nullptr);
  path->key_num = 1;
  path->key_end = nullptr;
  path->options = kAoFirst;
  int n = 0;
  if (fm_start(path)) {
    while (u8 *r = fm_rdnxt_fast(path, 0)) {
      // Clearing comes before setting, so a bit in both masks ends up set: 0x06 with 0x02 cleared
      // and 0x01 set gives 0x05.
      put_u32le(r + offsetof(chr, attr), (get_u32le(r + offsetof(chr, attr)) & ~cleared) | bits);
      ++n;
    }
  }
  fm_detach(path);
  EXPECT_GT(n, 0) << "the item has no characteristic";
}

void show_lists(PCB *pcb) {
  for (int i = 2; i <= 4; ++i) {
    // A list that already exists is kept, along with its messages.
    if (!pcb->msg_lists[i]) pcb->msg_lists[i] = la_create_fi(kPcbMsgLen, com->level);
    ASSERT_TRUE(pcb->msg_lists[i]);
  }
}

img_ent *image_entry(u8 *cimg, reg *w) {
  auto *holder = static_cast<ref32<reg> *>(MM_ALLOC(mm_generic_pool(), sizeof(ref32<reg>)));
  *holder = w;
  auto *e = static_cast<img_ent *>(MM_ALLOC(mm_generic_pool(), sizeof(img_ent)));
  std::memset(static_cast<void *>(e), 0, sizeof(img_ent));
  e->img = cimg;
  e->holder = holder;
  return e;
}

void clear(arb *list) {
  if (list != nullptr) fm_del_all(list);
}

void up(std::unique_ptr<ii_testing::screen> *s, std::vector<sc_testing::stmt> stmts) {
  static int procs = 0;
  const std::string name = "IMAGES " + std::to_string(++procs);
  ASSERT_NO_FATAL_FAILURE(ii_testing::define_screens(name.c_str(), std::move(stmts)));
  // The old screen must be gone before the next one is built; assignment alone would destroy it
  // only afterwards.
  s->reset();
  *s = std::make_unique<ii_testing::screen>(name.c_str());
  std::string why;
  ASSERT_EQ((*s)->start(&why), 1) << why;
  ASSERT_TRUE((*s)->show_image(1));
  clear((*s)->p.pcb->msg_lists[0].get());
}

// Text shorter than int_len is blank padded and longer text is cut: with a length of 5, AB is
// stored with three blanks and ABCDEFG as ABCDE.
void set_value(u8 *citm, const std::string &text) {
  u8 *v = im_field_value(citm);
  const u16 n = reinterpret_cast<itm *>(citm)->cnv.int_len;
  std::memset(v, ' ', n);
  std::memcpy(v, text.data(), std::min<size_t>(n, text.size()));
}

// Returns the full internal length, padding included, so expected values need their trailing
// blanks.
std::string value(u8 *citm) {
  return std::string(reinterpret_cast<const char *>(im_field_value(citm)), reinterpret_cast<itm *>(citm)->cnv.int_len);
}

}  // namespace im_testing
