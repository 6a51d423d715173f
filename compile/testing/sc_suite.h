// A test suite over the fixture application: each compile gives its
// statements an owner of their own (a process of that name), compiles
// them and decodes the pages.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "process/pc.h"

namespace sc_testing {

class compiled : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(fixture_app());
    pc_init();
  }
  // The decoded pages of the statements, compiled in a process of the
  // type given; ok tells what the compile answered.
  std::string pages(std::vector<stmt> s, u8 proc_type = 2) {
    const std::string owner = "P" + std::to_string(++owners);
    for (stmt &x : s) x.owner(2, owner.c_str());
    write_stmts(s);
    h = std::make_unique<harness>(proc_type, owner.c_str());
    ok = h->compile(2, owner.c_str());
    std::string err;
    code = decode(h->m, h->sc->cur, &err);
    EXPECT_EQ(err, "");
    return render(code);
  }
  // The instructions up to END without their addresses and without those
  // named in skip, "; " between them.
  std::string brief(const std::vector<std::string> &skip = {}) const {
    std::string out;
    for (const inst &i : code) {
      if (i.name == "END") break;
      bool skipped = false;
      for (const std::string &n : skip) skipped = skipped || i.name == n;
      if (skipped) continue;
      const std::string r = render(i);
      out += (out.empty() ? "" : "; ") + r.substr(r.find(' ') + 1);
    }
    return out;
  }
  // The first instruction of the name, or null.
  const inst *find(const char *name) const {
    for (const inst &i : code)
      if (i.name == name) return &i;
    return nullptr;
  }
  std::unique_ptr<harness> h;
  std::vector<inst> code;
  bool ok = false;
  int owners = 0;
};

}  // namespace sc_testing
