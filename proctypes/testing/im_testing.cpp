// The image routines' test kit (im_testing.h).
#include "proctypes/testing/im_testing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/mark.h"
#include "fms/la.h"
#include "process/testing/pc_run.h"

namespace im_testing {

using namespace velt;

sys_errs *sys_errs::current = nullptr;

sys_errs::sys_errs() {
  current = this;
  sys_err_box_cancel_point = [](const char *, u32) {
    current->seen.emplace_back(ut_dbg);
    return false;
  };
}

sys_errs::~sys_errs() {
  sys_err_box_cancel_point = nullptr;
  current = nullptr;
}

std::vector<std::string> texts(arb *list) {
  std::vector<std::string> out;
  for (const std::string &r : pc_run::records(list, 0)) {
    const u8 *m = reinterpret_cast<const u8 *>(r.data());
    out.emplace_back(r.data() + 8, get_u16le(m + 6));
  }
  return out;
}

std::string text_of(u32 n) {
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

u32 scoped(const std::function<void()> &fn) {
  return MARK(kMarkNested, run_fn, const_cast<std::function<void()> *>(&fn), ut_cleanup);
}

void clear(arb *list) {
  if (list != nullptr) fm_del_all(list);
}

void up(std::unique_ptr<ii_testing::screen> *s, std::vector<sc_testing::stmt> stmts) {
  static int procs = 0;
  const std::string name = "IMAGES " + std::to_string(++procs);
  ASSERT_NO_FATAL_FAILURE(ii_testing::define_screens(name.c_str(), std::move(stmts)));
  s->reset();
  *s = std::make_unique<ii_testing::screen>(name.c_str());
  std::string why;
  ASSERT_EQ((*s)->start(&why), 1) << why;
  ASSERT_TRUE((*s)->show_image(1));
  clear((*s)->p.pcb->msg_lists[0].get());
}

void set_value(u8 *citm, const std::string &text) {
  u8 *v = im_field_value(citm);
  const u16 n = reinterpret_cast<itm *>(citm)->cnv.int_len;
  std::memset(v, ' ', n);
  std::memcpy(v, text.data(), std::min<size_t>(n, text.size()));
}

std::string value(u8 *citm) {
  return std::string(reinterpret_cast<const char *>(im_field_value(citm)), reinterpret_cast<itm *>(citm)->cnv.int_len);
}

}  // namespace im_testing
