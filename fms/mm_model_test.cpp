// Random writes, rewrites and deletes on a memory file with three keys,
// against a model of ordered maps; four streams read on after every change,
// so where a read-next lands after deletes and moves is checked each time.
//
// The model's view of a stream: before the first record, before a record,
// after a record, after or at a saved key, or nowhere. When the record a
// stream stands on leaves a key's order, the stream keeps its place: on a
// key with duplicates before the next equal record, after the previous
// equal one, or else after the key; on a unique key after the key.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/mm.h"
#include "fms/mm_file.h"
#include "fms/testing/mm_harness.h"

extern char **environ;

namespace {
namespace mm_model_test {

using namespace mm_harness;
using velt::mmf::first_mib;
using velt::mmf::key_of;
using velt::mmf::mib_used;
using velt::mmf::next_mib;
using velt::mmf::slots;

constexpr u16 kLen = 16;  // key 0 in bytes 0-3 (unique), key 1 in 4-5, key 2 in 6 and 7 (7 descending)
constexpr int kKeys = 3;
constexpr int kStreams = 4;

// A key's order as a byte string.
std::string order(int k, const std::string &rec) {
  if (k == 0) return rec.substr(0, 4);
  if (k == 1) return rec.substr(4, 2);
  return std::string{rec[6], static_cast<char>(255 - static_cast<u8>(rec[7]))};
}

using Map = std::multimap<std::string, int>;  // key order -> record

enum Kind { kNowhere, kFirst, kBefore, kAfter, kAfterKey, kAtKey };
struct View {
  Kind kind = kFirst;
  int key = 0;
  int rec = -1;      // kBefore, kAfter
  std::string skey;  // kAfterKey, kAtKey
  int held = -1;
};

class Model {
 public:
  std::map<int, std::string> recs;
  Map keys[kKeys];
  View views[kStreams];

  Map::iterator at(int k, int rec) {
    auto r = keys[k].equal_range(order(k, recs.at(rec)));
    for (auto it = r.first; it != r.second; ++it)
      if (it->second == rec) return it;
    return keys[k].end();
  }

  bool has_key0(const std::string &rec) { return keys[0].count(order(0, rec)) != 0; }

  void add(int rec, const std::string &bytes) {
    recs[rec] = bytes;
    for (int k = 0; k < kKeys; ++k) keys[k].emplace(order(k, bytes), rec);
  }

  // The record leaves key k's order; the streams standing on it keep their place.
  void leave(int k, int rec) {
    auto it = at(k, rec);
    const std::string key = it->first;
    for (View &v : views) {
      if (v.key != k || (v.kind != kBefore && v.kind != kAfter) || v.rec != rec) continue;
      auto next = std::next(it);
      if (k != 0 && next != keys[k].end() && next->first == key) {
        v.kind = kBefore;
        v.rec = next->second;
      } else if (k != 0 && it != keys[k].begin() && std::prev(it)->first == key) {
        v.kind = kAfter;
        v.rec = std::prev(it)->second;
      } else {
        v.kind = kAfterKey;
        v.skey = key;
      }
    }
    keys[k].erase(it);
  }

  // Where the next read-next of a stream lands: a record, or -1 at the end.
  int next(View &v) {
    Map &m = keys[v.key];
    Map::iterator it;
    switch (v.kind) {
      case kFirst:
        it = m.begin();
        break;
      case kBefore:
        it = at(v.key, v.rec);
        break;
      case kAfter:
        it = std::next(at(v.key, v.rec));
        break;
      case kAfterKey:
        it = m.upper_bound(v.skey);
        break;
      case kAtKey:
        it = m.lower_bound(v.skey);
        break;
      default:
        return -1;
    }
    if (it == m.end()) return -1;
    return it->second;
  }
};

struct Run {
  file f;
  stream st[kStreams];
  Model m;
  std::mt19937 rng;
  int next_id = 0;
  int serial = 0;
  int step = 0;

  explicit Run(u32 seed) : rng(seed) {
    static int files = 0;
    char name[24];
    std::snprintf(name, sizeof name, "MODEL%03d", ++files);
    // Small blocks, so that changes cross block boundaries all the time.
    f = create(describe("TST", name, kLen, false, 7,
                        {{0, 0, {{0, 4}}}, {1, kKeyDups, {{4, 2}}}, {2, kKeyDups, {{6, 1}, {7, 1, kStAlpha, '-'}}}}));
    st[0] = f.master;
    for (int i = 1; i < kStreams; ++i) st[i] = attach(f);
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  std::string random_rec() {
    char b[40];
    std::snprintf(b, sizeof b, "%04d%c%c%c%c%08d", pick(300), 'A' + pick(5), 'A' + pick(3), '0' + pick(4),
                  '0' + pick(3), ++serial % 100000000);
    return std::string(b, kLen);
  }

  std::string stored(const stream &s) const { return got(f, s); }

  // Checks every key's index against the model, entry by entry.
  bool check_indexes() {
    mfb *mf = f.mf();
    if (mf->rec_cnt != m.recs.size()) {
      ADD_FAILURE() << "step " << step << ": " << mf->rec_cnt << " records, model " << m.recs.size();
      return false;
    }
    for (int k = 0; k < kKeys; ++k) {
      mm_key *key = key_of(mf, static_cast<u8>(k));
      // The index's entries and the model's records in its order, side by
      // side (no copies: this runs after every step).
      const Map &want = m.keys[k];
      auto e = want.begin();
      bool same = true;
      for (mib *b = first_mib(key); same && b != nullptr; b = next_mib(b))
        for (u32 s = 0, n = mib_used(mf, key, b); same && s < n; ++s) {
          const char *img = reinterpret_cast<const char *>(slots(b)[s]->img.get());
          same = e != want.end() && m.recs.at(e->second).compare(0, std::string::npos, img, kLen) == 0;
          if (same) ++e;
        }
      if (!same || e != want.end() || key->cnt != want.size()) {
        ADD_FAILURE() << "step " << step << ": index of key " << k << " differs from the model";
        return false;
      }
    }
    return true;
  }

  // Where stream i's next read-next would land, read from its position
  // block without moving it: a record, "" at the end, "-" without position.
  std::string landing(int i) {
    mfb *mf = f.mf();
    const mpb *p = velt::mmf::mpb_of(st[i].s);
    mm_key *key = key_of(mf, p->key_num);
    mm_pos at = velt::mmf::pos_of(p);
    u32 status;
    switch (p->state) {
      case kMpNone:
        return "-";
      case kMpFirst:
        at = mm_pos{first_mib(key), 0};
        break;
      case kMpOn:
        NDX_NXT(mf, &at);
        break;
      case kMpAfterKey:
      case kMpAtKey:
        if (!velt::mmf::find(mf, key, velt::mmf::sval{p->skey.get(), 1, p->skey_len},
                             p->state == kMpAfterKey ? kAoAfter : 0, &at, &status))
          return "";
        break;
      default:
        break;
    }
    if (at.blk == nullptr || velt::mmf::entry_at(at) == nullptr) return "";
    return std::string(reinterpret_cast<const char *>(velt::mmf::entry_at(at)->img.get()), kLen);
  }

  // Every stream's next read-next lands where the model says.
  bool check_landings() {
    for (int i = 0; i < kStreams; ++i) {
      View v = m.views[i];
      const int want = m.next(v);
      const std::string expect = v.kind == kNowhere ? "-" : want < 0 ? "" : m.recs.at(want);
      if (landing(i) != expect) {
        ADD_FAILURE() << "step " << step << ": stream " << i << " would read '" << landing(i) << "', model '" << expect
                      << "'";
        return false;
      }
    }
    return true;
  }

  // Reads on with stream i and checks where it lands.
  bool read_next(int i) {
    View &v = m.views[i];
    const bool nowhere = v.kind == kNowhere;
    const int want = m.next(v);
    st[i].a->rec = st[i].rec;
    const u8 ok = call(f, st[i], &fms_fn::rdnxt);
    if (want < 0) {
      const u32 status = nowhere ? kFsNoPosition : kFsEof;
      if (ok || st[i].a->status != status) {
        ADD_FAILURE() << "step " << step << ": stream " << i << " read " << (ok ? stored(st[i]) : "nothing")
                      << " status " << st[i].a->status << ", expected status " << status;
        return false;
      }
      v.kind = kNowhere;
      v.held = -1;
      return true;
    }
    if (!ok || stored(st[i]) != m.recs.at(want)) {
      ADD_FAILURE() << "step " << step << ": stream " << i << " read " << (ok ? stored(st[i]) : "nothing")
                    << ", expected " << m.recs.at(want);
      return false;
    }
    v.kind = kAfter;
    v.rec = want;
    return true;
  }

  // An exact read with a hold on a key of a record (one that exists, mostly).
  bool read_held(int i, int k) {
    std::string probe = random_rec();
    if (!m.recs.empty() && pick(4) != 0) {
      auto it = m.recs.begin();
      std::advance(it, pick(static_cast<int>(m.recs.size())));
      probe = it->second;
    }
    View &v = m.views[i];
    auto it = m.keys[k].lower_bound(order(k, probe));
    const bool found = it != m.keys[k].end() && it->first == order(k, probe);
    const u8 ok = get(f, st[i], probe, static_cast<u8>(k), kAoHold);
    v.key = k;
    if (!found) {
      v.kind = kNowhere;
      v.held = -1;
      if (ok || st[i].a->status != kFsNotFound) {
        ADD_FAILURE() << "step " << step << ": exact read of an absent key gave " << int(ok);
        return false;
      }
      return true;
    }
    if (!ok || stored(st[i]) != m.recs.at(it->second)) {
      ADD_FAILURE() << "step " << step << ": exact read on key " << k << " gave " << (ok ? stored(st[i]) : "nothing")
                    << ", expected " << m.recs.at(it->second);
      return false;
    }
    for (View &o : m.views)
      if (o.held == it->second) o.held = -1;  // a plain hold is taken over
    v.kind = kAfter;
    v.rec = it->second;
    v.held = it->second;
    return true;
  }

  bool start(int i) {
    const int k = pick(kKeys);
    const std::string probe = random_rec();
    View &v = m.views[i];
    const u16 options = pick(3) == 0 ? kAoFirst : pick(2) == 0 ? kAoAfter : 0;
    set(f, st[i], probe);
    st[i].a->key_num = static_cast<u8>(k);
    st[i].a->key_end = nullptr;
    if (!call(f, st[i], &fms_fn::start, options)) {
      ADD_FAILURE() << "step " << step << ": start failed";
      return false;
    }
    v.key = k;
    if (options == kAoFirst) {
      v.kind = kFirst;
      return true;
    }
    auto it = options == kAoAfter ? m.keys[k].upper_bound(order(k, probe)) : m.keys[k].lower_bound(order(k, probe));
    if (it != m.keys[k].end()) {
      v.kind = kBefore;
      v.rec = it->second;
    } else {
      v.kind = options == kAoAfter ? kAfterKey : kAtKey;
      v.skey = order(k, probe);
    }
    return true;
  }

  bool write(int i) {
    const std::string rec = random_rec();
    const bool dup = m.has_key0(rec);
    const u8 ok = put(f, st[i], rec);
    m.views[i].held = -1;
    if (ok == dup || (dup && st[i].a->status != kFsDupKey)) {
      ADD_FAILURE() << "step " << step << ": write of " << rec << " gave " << int(ok);
      return false;
    }
    if (!dup) m.add(next_id++, rec);
    return true;
  }

  // A new image for a held record: each key kept or changed at random.
  std::string changed(const std::string &old) {
    std::string r = random_rec();
    if (pick(3) != 0) r.replace(0, 4, old, 0, 4);
    if (pick(2) != 0) r.replace(4, 2, old, 4, 2);
    if (pick(2) != 0) r.replace(6, 2, old, 6, 2);
    if (pick(8) == 0) r = old;
    return r;
  }

  bool rewrite(int i) {
    View &v = m.views[i];
    const int rec = v.held;
    const std::string now = rec >= 0 ? changed(m.recs.at(rec)) : random_rec();
    set(f, st[i], now);
    const u8 ok = call(f, st[i], &fms_fn::rewrite);
    v.held = -1;
    bool want = rec >= 0;
    u32 status = kFsNoHold;
    if (want && order(0, now) != order(0, m.recs.at(rec)) && m.has_key0(now)) {
      want = false;
      status = kFsDupKey;
    }
    if (ok != want || (!ok && st[i].a->status != status)) {
      ADD_FAILURE() << "step " << step << ": rewrite gave " << int(ok) << " status " << st[i].a->status;
      return false;
    }
    if (!ok) return true;
    const std::string old = m.recs.at(rec);
    for (int k = 0; k < kKeys; ++k) {
      if (order(k, now) == order(k, old)) continue;
      m.leave(k, rec);
      m.keys[k].emplace(order(k, now), rec);
    }
    m.recs[rec] = now;
    // Re-inserted entries were looked up through the old image above.
    return true;
  }

  bool del(int i) {
    View &v = m.views[i];
    const int rec = v.held;
    const u8 ok = call(f, st[i], &fms_fn::del);
    if (ok != (rec >= 0) || (!ok && st[i].a->status != kFsNoHold)) {
      ADD_FAILURE() << "step " << step << ": delete gave " << int(ok);
      return false;
    }
    if (!ok) return true;
    for (View &o : m.views)
      if (o.held == rec) o.held = -1;
    for (int k = 0; k < kKeys; ++k) m.leave(k, rec);
    m.recs.erase(rec);
    return true;
  }

  bool one_step() {
    const int i = pick(kStreams);
    const int what = pick(20);
    bool changes = true;
    bool ok;
    if (what < 6) {
      ok = write(i);
    } else if (what < 10) {
      ok = (pick(6) == 0 || read_held(i, pick(kKeys))) && rewrite(i);
    } else if (what < 13) {
      ok = (pick(6) == 0 || read_held(i, pick(kKeys))) && del(i);
    } else if (what < 17) {
      ok = start(i);
      changes = false;
    } else if (what < 18) {
      ok = read_held(i, pick(kKeys));
      changes = false;
    } else {
      ok = read_next(i);
      changes = false;
    }
    if (!ok || !check_indexes() || !check_landings()) return false;
    // Some streams read on now; the others keep their re-stated positions
    // into the next changes.
    if (changes)
      for (int s = 0; s < kStreams; ++s)
        if (pick(3) == 0 && !read_next(s)) return false;
    return true;
  }
};

void run_model(int steps) {
  u32 seed = 20260117;
  if (const char *s = std::getenv("VELT_MODEL_SEED")) seed = static_cast<u32>(std::strtoul(s, nullptr, 10));
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  testing::internal::CaptureStderr();
  Run r(seed);
  for (r.step = 1; r.step <= steps; ++r.step)
    if (!r.one_step()) break;
  close(r.f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no internal error may be reported";
}

TEST(MemModel, RandomChangesAgainstOrderedMaps) { run_model(20000); }

// The same run in a copy of the test program started with VELT_CHECK_MEM
// set, so that every index change first checks the indexes and positions.
TEST(MemModel, RandomChangesWithIndexChecks) {
  if (local_dbg_ctl.check) {
    run_model(20000);
    return;
  }
  std::string filter = "--gtest_filter=MemModel.RandomChangesWithIndexChecks";
  char self[] = "/proc/self/exe";
  char *argv[] = {self, filter.data(), nullptr};
  std::vector<char *> env;
  std::string flag = "VELT_CHECK_MEM=1";
  env.push_back(flag.data());
  for (char **e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace mm_model_test
}  // namespace
