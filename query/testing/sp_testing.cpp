// The scans' test kit.
#include "query/testing/sp_testing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/mark.h"
#include "core/ref32.h"
#include "dict/testing/dd_testing.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_call.h"
#include "interp/testing/ii_testing_call.h"
#include "process/pc_rec.h"
#include "query/testing/pb_testing.h"

namespace sp_testing {

using namespace velt;

void start() {
  ASSERT_NO_FATAL_FAILURE(pb_testing::start());
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("TST", "00", {},
                                                   {{.name = "SP STATE", .ano = 4001001, .len = 20, .wrk = '1'},
                                                    {.name = "SP BLK", .ano = 4001002, .len = 500, .wrk = '1'},
                                                    {.name = "SP ROW", .ano = 4001003, .len = 70, .wrk = '1'}}));
}

u8 *chain::state() const { return dialog->field("TST", "SP STATE"); }
u8 *chain::blk() const { return dialog->field("TST", "SP BLK"); }
u8 *chain::row() const { return dialog->field("TST", "SP ROW"); }
u32 chain::call() const {
  EXPECT_EQ(dialog->run(1), kEndNormal);
  return get_u32le(pcb_call_result(dialog->pcb));
}

namespace {
void link(ii_testing::process &child, ii_testing::process &parent) {
  child.pcb->inv.parent = parent.pcb;
  child.pcb->owner = 0;
}
}  // namespace

chain make_chain(const char *prefix, std::vector<sc_testing::stmt> dialog) {
  chain c;
  c.scanned = ii_testing::load_calling("SPSC", {});
  c.scan = ii_testing::load_calling("SPSN", {});
  c.dialog = ii_testing::load_calling(prefix, std::move(dialog));
  c.scanned->pcb->owner = 1;
  c.scanned->pcb->inv.parent = nullptr;
  link(*c.scan, *c.scanned);
  link(*c.dialog, *c.scan);
  return c;
}

std::unique_ptr<ii_testing::process> other_dialog(const chain &c, const char *prefix,
                                                  std::vector<sc_testing::stmt> dialog) {
  auto d = ii_testing::load_calling(prefix, std::move(dialog));
  link(*d, *c.scan);
  return d;
}

std::string pad(const char *text, size_t n) {
  std::string s(text);
  s.resize(n, ' ');
  return s;
}

void set_current_item(PCB *pcb, u16 n) {
  if (n == 0) {
    pcb->frm_word = 0;
    return;
  }
  u8 *it = fm_testing::buf(citm_rec::kLen);
  put_u16le(it + citm_rec::kNum, n);
  pcb->frm_word = to_off(it);
}

}  // namespace sp_testing
