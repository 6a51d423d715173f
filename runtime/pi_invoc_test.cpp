// The template invocation, the PCB layout and table, and the runtime's
// start-up of its tables.
#include "runtime/pi_invoc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "dict/bs.h"
#include "fms/fms_int.h"
#include "fms/testing/fm_testing.h"
#include "native/testing/native_testing.h"
#include "process/pl.h"
#include "runtime/pi_prop.h"
#include "runtime/testing/rt_root.h"
#include "runtime/testing/rt_testing.h"

namespace {
namespace pi_invoc_test {

// The runtime's start-up on a root the kit installed.
class PiInit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root()); }
  rt_testing::sa_files sa;
};

TEST(PiInvoc, TemplateBytes) {
  pi_fill_invoc();
  u8 want[velt::kInvocSize] = {};
  std::memset(want, ' ', 3);
  std::memcpy(want + 3, "00", 2);
  want[5] = 1;
  std::memset(want + 6, ' ', 30);
  want[36] = 2;
  want[38] = 1;
  want[39] = 1;
  std::memset(want + 42, ' ', 4);
  want[64] = 0xFF;
  want[65] = 0xFF;
  std::memset(want + 66, ' ', 33);
  std::memset(want + 125, ' ', 3);
  EXPECT_EQ(std::memcmp(&pi_invoc, want, sizeof want), 0);

  // A caller that sets only ap, type and name asks for a new, unchained,
  // cancellable run of version "00" on the default key, without ranges or
  // constraints.
  invoc v = pi_invoc;
  std::memcpy(v.ap, "ABC", 3);
  v.type = 2;
  ut_cpy_fill(v.name, "ORDERS", 30);
  EXPECT_EQ(v.kind, 2);
  EXPECT_EQ(v.chain, 1);
  EXPECT_NE(v.can_cancel, 0);
  EXPECT_EQ(std::memcmp(v.ver, "00", 2), 0);
  EXPECT_EQ(v.key_no, 0xFF);
  EXPECT_EQ(std::memcmp(v.query_name, com->blanks, 30), 0);
  EXPECT_EQ(v.cns_count, 0u);
  EXPECT_EQ(v.parent.get(), nullptr);
}

TEST(PiInvoc, PcbOffsets) {
  struct row {
    const char *field;
    size_t at, want;
  };
  const row rows[] = {
      {"family", offsetof(PCB, family), 0},
      {"invocation", offsetof(PCB, inv), 4},
      {"instance", offsetof(PCB, instance), 148},
      {"toggle", offsetof(PCB, toggle), 150},
      {"owner", offsetof(PCB, owner), 151},
      {"mlog_owner", offsetof(PCB, mlog_owner), 152},
      {"mlog_arb", offsetof(PCB, mlog_arb), 156},
      {"elem_arb", offsetof(PCB, elem_arb), 160},
      {"rt_timeout", offsetof(PCB, rt_timeout), 164},
      {"out_rsv", offsetof(PCB, out_rsv), 168},
      {"reentry", offsetof(PCB, reentry), 220},
      {"module", offsetof(PCB, module), 224},
      {"pool", offsetof(PCB, pool), 228},
      {"holders", offsetof(PCB, holders), 232},
      {"sources", offsetof(PCB, sources), 284},
      {"ira", offsetof(PCB, ira), 336},
      {"next_pcb", offsetof(PCB, next_pcb), 348},
      {"pcf_arb", offsetof(PCB, pcf_arb), 372},
      {"rid", offsetof(PCB, rid), 388},
      {"run_state", offsetof(PCB, run_state), 400},
      {"msg_lists", offsetof(PCB, msg_lists), 520},
      {"arrays", offsetof(PCB, arrays), 544},
      {"rng_cnt", offsetof(PCB, rng_cnt), 584},
      {"out_tot", offsetof(PCB, out_tot), 585},
      {"batch_wnd", offsetof(PCB, batch_wnd), 604},
      {"dbg", offsetof(PCB, dbg), 628},
      {"prof", offsetof(PCB, prof), 632},
      {"language", offsetof(PCB, language), 636},
  };
  for (const row &r : rows) EXPECT_EQ(r.at, r.want) << r.field;
  EXPECT_EQ(sizeof(PCB), 640u);
  EXPECT_EQ(sizeof(PCB::run_state), 120u);
  EXPECT_EQ(sizeof(PCB::mlog_owner) + sizeof(PCB::mlog_arb) + sizeof(PCB::elem_arb) + sizeof(PCB::rt_timeout) +
                sizeof(PCB::out_rsv),
            68u);
}

// A PCB of the pool for family f, process name, instance and toggle.
PCB *new_pcb(u32 f, const char *name, u16 instance, u8 toggle) {
  auto *p = static_cast<PCB *>(MM_ALLOC(pi_pool, sizeof(PCB)));
  std::memset(p, 0, sizeof(PCB));
  p->family = f;
  p->inv = pi_invoc;
  std::memcpy(p->inv.ap, "TST", 3);
  ut_cpy_fill(p->inv.name, name, 30);
  p->instance = instance;
  p->toggle = toggle;
  return p;
}

void put_pcb(PCB *p) {
  pi_pcb_arb->rec = reinterpret_cast<u8 *>(p);
  pi_pcb_arb->rec_len = sizeof(PCB);
  pi_pcb_arb->options = kAoFast;
  ASSERT_TRUE(fm_write(pi_pcb_arb)) << pi_pcb_arb->status;
}

TEST_F(PiInit, PcbTableKeepsBlocksByReference) {
  pi_init();
  ASSERT_NE(pi_pcb_arb, nullptr);
  PCB *a = new_pcb(1, "ORDERS", 0, 0);
  PCB *b = new_pcb(1, "ORDERS", 0, 1);  // differs only in toggle
  PCB *c = new_pcb(1, "ORDERS", 1, 0);
  PCB *d = new_pcb(2, "ORDERS", 0, 0);
  PCB *e = new_pcb(1, "LINES", 0, 0);
  for (PCB *p : {a, b, c, d, e}) put_pcb(p);

  struct row {
    u32 f;
    const char *name;
    u16 instance;
    u8 toggle;
    PCB *want;
  };
  const row rows[] = {{1, "ORDERS", 0, 0, a}, {1, "ORDERS", 0, 1, b}, {1, "ORDERS", 1, 0, c},
                      {2, "ORDERS", 0, 0, d}, {1, "LINES", 0, 0, e},  {1, "ORDERS", 2, 0, nullptr}};
  for (const row &r : rows) {
    PCB key{};
    key.family = r.f;
    key.inv = pi_invoc;
    std::memcpy(key.inv.ap, "TST", 3);
    ut_cpy_fill(key.inv.name, r.name, 30);
    key.instance = r.instance;
    key.toggle = r.toggle;
    PROTO_FULL(pi_pcb_arb, 0, reinterpret_cast<u8 *>(&key));
    EXPECT_EQ(reinterpret_cast<PCB *>(fm_read_fast(pi_pcb_arb, kAoEqual)), r.want)
        << r.name << " " << r.instance << "/" << int{r.toggle};
  }

  // A stream over the family number meets exactly that family's PCBs.
  SCB scb{};
  scb.type = kScbRange;
  scb.range.key_num = 0;
  u32 fam = 1;
  scb.range.lo = len_str{4, 0, reinterpret_cast<char *>(&fam)};
  scb.range.hi = scb.range.lo;
  fm_att_req req{};
  req.scb = &scb;
  arb *s = FM_ATTACH(pi_pcb_arb, &req, com->base_scope);
  ASSERT_NE(s, nullptr);
  s->key_num = 0;
  s->key_end = nullptr;
  s->options = kAoFirst;
  ASSERT_TRUE(fm_start(s));
  std::set<PCB *> met;
  while (PCB *p = reinterpret_cast<PCB *>(fm_rdnxt_fast(s, 0))) met.insert(p);
  EXPECT_EQ(met, (std::set<PCB *>{a, b, c, e}));
  FM_CLOSE(s, 0);
}

TEST_F(PiInit, TablesOnDistinctPaths) {
  // No HOOK file: the hook table is empty and nothing is reported.
  for (const char *ext : {".dat", ".key"})
    ASSERT_TRUE(std::filesystem::remove(rt_testing::root_file((std::string("0SA/Data/HOOK") + ext).c_str())));
  velt_test::sys_errors reported;
  pi_init();
  EXPECT_EQ(reported.texts, std::vector<std::string>{});
  std::set<std::string> paths;
  for (int i = 0; i < velt::kShareCats; ++i) {
    ASSERT_NE(pi_saa_arb[i], nullptr);
    ASSERT_NE(pi_saa_sarb[i], nullptr);
    EXPECT_NE(pi_saa_sarb[i], pi_saa_arb[i]);
    const LFB *l = velt::fm_cur_strm(pi_saa_arb[i])->lfb.get();
    const log_path &p = l->lfn->path;
    paths.insert(std::string(reinterpret_cast<const char *>(&p), sizeof p));
    // The second stream reads what the first writes.
    u8 rec[velt::kSaaLen] = {};
    velt::put_u32le(rec, 7);
    std::memcpy(rec + 8, "TST00", 5);
    ASSERT_TRUE(fm_testing::write_rec(pi_saa_arb[i], rec, sizeof rec));
    u8 key[velt::kSaaLen] = {};
    std::memcpy(key, rec, sizeof rec);
    PROTO_FULL(pi_saa_sarb[i], 0, key);
    EXPECT_NE(fm_read_fast(pi_saa_sarb[i], kAoEqual), nullptr) << i;
  }
  EXPECT_EQ(paths.size(), static_cast<size_t>(velt::kShareCats));
  EXPECT_NE(pi_pcb_arb, nullptr);
  EXPECT_NE(pi_prop_cache, nullptr);
  EXPECT_NE(pi_pool, nullptr);
  ASSERT_NE(mhook_arb, nullptr);
  EXPECT_EQ(fm_testing::records(mhook_arb), "");
}

TEST_F(PiInit, SwitchesOnWithEmptyValues) {
  ::setenv("VELT_184_IPC", "", 1);
  ::setenv("VELT_ACCESS_ALL_FILES", "", 1);
  pi_init();
  EXPECT_EQ(use_subproc_for_related, 1);
  EXPECT_EQ(access_all_files, 1);
}

TEST_F(PiInit, SwitchesOffWhenUnset) {
  ::unsetenv("VELT_184_IPC");
  ::unsetenv("VELT_ACCESS_ALL_FILES");
  pi_init();
  EXPECT_EQ(use_subproc_for_related, 0);
  EXPECT_EQ(access_all_files, 0);
}

TEST_F(PiInit, HookTableTakesActiveRecordsOfThisUser) {
  std::memcpy(com->user_id, "JOE", 3);
  // Two records for one process, one for any user and one for this user,
  // both reach the table; another user's does not, nor an inactive one.
  using hook = rt_testing::sa_files::hook_rec;
  for (const hook &h :
       {hook{"TST", "ORDERS", 2, "", "", "ANY", '1'}, hook{"TST", "ORDERS", 2, "", "JOE", "MINE", '1'},
        hook{"TST", "ORDERS", 2, "", "ANN", "HERS", '1'}, hook{"TST", "ORDERS", 2, "", "BOB", "DOWN", '0'},
        hook{"TST", "ORDERS", 2, "DB2", "JOE", "IDLE", ' '}})
    ASSERT_TRUE(sa.add_hook(h)) << h.target;
  pi_init();
  const std::string got = fm_testing::records(mhook_arb);
  EXPECT_NE(got.find("ANY"), std::string::npos);
  EXPECT_NE(got.find("MINE"), std::string::npos);
  EXPECT_EQ(got.find("HERS"), std::string::npos);
  EXPECT_EQ(got.find("DOWN"), std::string::npos);
  EXPECT_EQ(got.find("IDLE"), std::string::npos);
  // Two records reach the table, each the hooked process's key as the HOOK
  // record has it; byte 81 is not copied.
  const std::string key("TST00\x02ORDERS", 12);
  size_t n = 0;
  for (size_t at = got.find(key); at != std::string::npos; at = got.find(key, at + 1)) {
    ++n;
    EXPECT_EQ(got[at + velt::kHookActive], '\0');
  }
  EXPECT_EQ(n, 2u);
}

// A descriptor as text: class, record length, variable flag, organisation,
// and each key by number with its direction, the flags the file manager
// acts on (duplicates, no null; the dictionary's SUMMARY also marks the
// primary key with 4) and its segments (field/offset/length/type/order).
std::string desc_text(const FDB &f) {
  std::string out = std::to_string(f.fi_class) + " " + std::to_string(f.rec_len) + " var " + std::to_string(f.var_len) +
                    " org " + std::to_string(f.org);
  for (u8 k = 0; k < f.key_cnt; ++k) {
    const KDB &b = f.kdb.get()[k];
    out += "; key " + std::to_string(b.key_num) + static_cast<char>(b.dir) + " flags " +
           std::to_string(b.flags & (kKeyDups | kKeyNoNull));
    for (u8 i = 0; i < b.seg_cnt; ++i) {
      const SDB &x = b.sdb.get()[i];
      out += " " + std::to_string(x.fld_num) + "/" + std::to_string(x.offset) + "/" + std::to_string(x.length) + "/" +
             std::to_string(x.type) + "/" + static_cast<char>(x.order);
    }
  }
  return out;
}

// The HOOK and ATRIBUTE files as the installed system administration
// SUMMARY describes them, which the bootstrap made them by, are the
// runtime's own descriptions.
TEST_F(PiInit, InstalledSummaryDescribesTheRuntimesFiles) {
  std::string text;
  ASSERT_TRUE(velt::bs_read_text(rt_testing::root_file("00/0SA/Data/SUMMARY").c_str(), &text));
  struct want_fdb {
    FDB fdb;
    KDB kdb[kCatKeys];
    SDB sdb[kCatSegs];
  };
  const struct {
    const char *file;
    void (*init)(FDB *, KDB *, SDB *);
  } rows[] = {{"HOOK    ", INIT_DHOOK_FDB}, {"ATRIBUTE", INIT_DPROP_FDB}};
  for (const auto &r : rows) {
    velt::bs_summary sum(text.data(), text.size());
    ASSERT_TRUE(sum.header()) << sum.err();
    velt::bs_file f;
    int got = velt::kBsFile;
    while ((got = sum.next(&f)) == velt::kBsFile && std::memcmp(f.name, r.file, 8) != 0) {
    }
    ASSERT_EQ(got, velt::kBsFile) << r.file << " " << sum.err();
    velt::bs_desc d{};
    velt::bs_describe(f, &d);
    want_fdb w{};
    r.init(&w.fdb, w.kdb, w.sdb);
    EXPECT_EQ(desc_text(d.fdb), desc_text(w.fdb)) << r.file;
  }
}

// The run's start-up on the installed root: a system application's
// process, asked for from the template, loads on a PCB of the pool.
TEST(PiRun, ASystemProcessLoadsAfterTheStartUp) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::start_run_on_installed_root());
  PCB *p = static_cast<PCB *>(MM_ALLOC(pi_pool, sizeof(PCB)));
  std::memset(p, 0, sizeof(PCB));
  p->family = pi_nxt_family;
  p->inv = pi_invoc;
  std::memcpy(p->inv.ap, "0LA", 3);
  p->inv.type = 6;
  ut_cpy_fill(p->inv.name, "LOGOUT", 30);
  std::memcpy(p->language, "00 ", 3);
  ASSERT_EQ(pl_get(p, 0), 1) << p->inv.end_status;
  EXPECT_NE(p->module.get(), nullptr);
}

}  // namespace pi_invoc_test
}  // namespace
