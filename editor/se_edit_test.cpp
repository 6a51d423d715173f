// SE_EDIT key by key on the headless terminal: the first display, paging,
// the context line, END and CANCEL, inquire mode, failed starts and the
// editor's children.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "editor/testing/se_kit.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "process/pc.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {

using se_kit::key;
using se_kit::row;

class SeEdit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(se_kit::start()); }
  const std::vector<std::vector<std::string>> &shots() { return se_kit::screen().shots; }
};

// The first display: the start line's place and the cursor on it.
TEST_F(SeEdit, TheFirstDisplayCentresTheStartLine) {
  struct {
    u32 lines, start;
    const char *top;  // row 2
    i32 cursor;
    i32 end_row;  // the "[END]" row, 0 none shown
  } const cases[] = {
      {0, 0, "[END]", 2, 2},
      {9, 500, "      *        LINE 1", 6, 11},
      {40, 2000, "      *        LINE 11", 11, 0},
      {40, 0, "      *        LINE 1", 2, 0},
  };
  u8 ep = 1;
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.lines) + " lines from " + std::to_string(k.start));
    ++ep;
    if (k.lines != 0) {
      ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(k.lines, ep)));
    }
    se_kit::call c(ep, k.start);
    ASSERT_TRUE(c.edit({key(kKeyCancel)}));
    ASSERT_FALSE(shots().empty());
    const std::vector<std::string> &s = shots()[0];
    EXPECT_EQ(row(s, 2), k.top);
    EXPECT_EQ(se_kit::screen().cursors[0].row, k.cursor);
    EXPECT_EQ(se_kit::screen().cursors[0].col, 1);
    if (k.end_row != 0) {
      EXPECT_EQ(row(s, k.end_row), "[END]");
    }
    EXPECT_EQ(clean_slate, k.lines == 0 ? 1 : 0);
    EXPECT_EQ(c.req->changed, 0);
  }
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

// The data root's file of an application, as text.
std::string root_file(const char *app, const char *name) {
  return std::string(com->inst_paths[1].str.get(), com->inst_paths[1].len) + "/00/" + app + "/Data/" + name;
}

// While it lives, a file of the root is away (renamed) or damaged (its
// first bytes overwritten), and then as it was.
class spoilt_file {
 public:
  spoilt_file(const std::string &path, bool away) : path_(path), away_(away) {
    if (away_) {
      std::rename(path_.c_str(), (path_ + ".away").c_str());
      return;
    }
    std::ifstream in(path_, std::ios::binary);
    kept_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ofstream(path_, std::ios::binary | std::ios::in) << std::string(64, '\x5a');
  }
  ~spoilt_file() {
    if (away_)
      std::rename((path_ + ".away").c_str(), path_.c_str());
    else
      std::ofstream(path_, std::ios::binary | std::ios::trunc) << kept_;
  }

 private:
  std::string path_;
  bool away_;
  std::string kept_;
};

// Every live block of the window manager, of SEPOOL and of the memory
// files as its pool's name and the place that asked for it (caches that
// other pools keep grow and stay, and the window manager's surfaces leave
// two blocks of the file manager each).
std::multiset<std::string> blocks_now() {
  std::multiset<std::string> out;
  for (int i = 0; i < 256; ++i)
    for (auto *p = static_cast<mm_pool_rec *>(mm_pool[i].first.get()); p != nullptr;
         p = static_cast<mm_pool_rec *>(p->bucket_link.next.get()))
      if (const std::string name(p->name, 11); name == " WM        " || name == " SEPOOL    " || name[0] == 0)
        for (auto *b = static_cast<mm_block *>(p->block_list.first.get()); b != nullptr;
             b = static_cast<mm_block *>(b->pool_link.next.get()))
          out.insert(std::string(p->name, 11) + " " + b->file + ":" + std::to_string(b->line));
  return out;
}

// The blocks live now and not in before, one a line.
std::string added(const std::multiset<std::string> &before) {
  std::multiset<std::string> now = blocks_now();
  for (const std::string &b : before)
    if (auto at = now.find(b); at != now.end()) now.erase(at);
  std::string out;
  for (const std::string &b : now) out += b.c_str() + std::string("\n");
  return out;
}

u32 windows() {
  u32 n = 0;
  for (auto *r = static_cast<reg *>(wm_x.wnds.first.get()); r != nullptr; r = static_cast<reg *>(r->glink.next.get()))
    ++n;
  return n;
}

// A start that fails ends the call false with its reason, and leaves no
// window, file or block of the run behind.
TEST_F(SeEdit, AFailedStartLeavesNothing) {
  {
    // A first run loads what outlives runs.
    se_kit::call warm(40);
    ASSERT_TRUE(warm.edit({key(kKeyCancel)}));
  }
  struct {
    const char *what;
    const char *app, *file;
    bool away;
    u8 error;
  } const cases[] = {
      {"no 0LA ELEMENT file", "0LA", "ELEMENT.dat", true, 7},
      {"ABC's TOKEN file damaged", "ABC", "TOKEN.dat", false, 8},
      {"0LA's TOKEN file damaged", "0LA", "TOKEN.dat", false, 9},
  };
  const auto expect_nothing_left = [](se_kit::call &c, u8 error, const std::function<void()> &spoil) {
    const u32 wnds = windows();
    const std::multiset<std::string> blocks = blocks_now();
    spoil();
    EXPECT_EQ(c.req->error, error);
    EXPECT_EQ(windows(), wnds);
    EXPECT_EQ(added(blocks), "");
    EXPECT_EQ(se_context, nullptr);
  };
  {
    SCOPED_TRACE("a surface refused");
    se_kit::call c(41);
    expect_nothing_left(c, 1, [&] {
      // The memory driver refuses the surface's first file.
      static const fms_fn *real = fms_driver(kClassMemory);
      static fms_fn refusing = *real;
      refusing.create = [](arb *a, STRM *) -> u8 {
        a->status = 22;
        return 0;
      };
      fms_bind(kClassMemory, &refusing);
      const bool ok = c.edit({});
      fms_bind(kClassMemory, real);
      EXPECT_FALSE(ok);
    });
  }
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    se_kit::call c(41);
    const u32 wnds = windows();
    const std::multiset<std::string> blocks = blocks_now();
    {
      spoilt_file f(root_file(k.app, k.file), k.away);
      EXPECT_FALSE(c.edit({}));
    }
    EXPECT_EQ(c.req->error, k.error);
    EXPECT_EQ(windows(), wnds);
    EXPECT_EQ(added(blocks), "");
    EXPECT_EQ(se_context, nullptr);
  }
}

}  // namespace
