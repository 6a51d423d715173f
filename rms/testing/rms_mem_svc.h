// Tests only: an in-memory record service behind the fifteen operations,
// and the fixture that binds the record-service driver's vector in place of
// the native one (tests only; the program never binds it).
//
// The service keeps files by name. Indexed files order each key by its
// key block (string, 16- and 32-bit integers in the machine's order,
// packed; 0x20 descending); a record's id is its primary key, of a
// relative or sequential file its 4-byte number. A stream holds at most one
// record lock, released by its next get, release, update, delete or
// disconnect. A lock asked for on a record locked elsewhere is refused
// (kRmsLocked) or, with kRopReadLocked, the record comes unlocked
// (kRmsNoLock). Locks of "another process" are set by lock_foreign; a
// waiting get takes such a lock when it was set to yield.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/region.h"
#include "core/testing/test_files.h"
#include "fms/fm.h"
#include "fms/mm_file.h"
#include "fms/testing/mm_harness.h"
#include "rms/rms.h"

namespace rms_mem {

using bytes = std::vector<u8>;

// One key of a file. A key with a single segment takes its type from dtype, one with several takes
// each segment's from stype. The first seg_cnt entries of the arrays are in use.
struct key_def {
  u8 num;
  u8 dtype;
  u8 seg_cnt;
  u16 pos[kXabSegs];
  u8 size[kXabSegs];
  u8 stype[kXabSegs];
  bool dups;
  u16 len() const {
    u16 n = 0;
    for (u8 i = 0; i < seg_cnt; ++i) n = static_cast<u16>(n + size[i]);
    return n;
  }
};

// A lock is held either by a stream, through owner, or by the pretended other process, through
// foreign. The yields flag matters only while foreign is set.
struct record {
  bytes data;
  u32 rrn;
  const RAB *owner = nullptr;  // the stream holding the lock
  bool foreign = false;        // locked by another process
  bool yields = false;         // that process lets a waiting get have it
};

// Sequence numbers only grow and are not reused after a delete, so they give duplicates a fixed
// order. While opens is above zero the file can't be erased.
struct file {
  u8 org;
  u8 rfm;
  u16 mrs;
  std::vector<key_def> keys;
  std::map<u64, record> recs;  // by insertion sequence
  u64 next_seq = 1;
  u32 next_rrn = 1;
  int opens = 0;
};

// A stream's position. It keeps a copy of the current record's data, so that reading on works from
// the old key value even after that record was updated or deleted. With next_is_cur set, the next
// sequential get returns the current record itself; with at_end set, it finds nothing.
struct stream {
  std::string name;
  u8 krf = 0;
  bool has_cur = false;
  u64 cur = 0;
  bytes cur_data;
  bool next_is_cur = false;
  bool at_end = false;
};

// Copies the bytes out because a key may start at any offset, aligned or not. A size of 2 reads
// two bytes, every other size reads four. The bytes of 0xFFFE give -2 when signed and 65534 when
// not.
inline i32 int_le(const u8 *p, u8 n, bool is_signed) {
  if (n == 2) {
    u16 v;
    std::memcpy(&v, p, 2);
    return is_signed ? static_cast<i16>(v) : v;
  }
  u32 v;
  std::memcpy(&v, p, 4);
  return is_signed ? static_cast<i32>(v) : static_cast<i32>(v >> 1);
}

// Compares a stored-form key (n bytes, possibly partial) with a record's key.
inline int cmp_key(const key_def &k, const u8 *key, u16 n, const u8 *rec) {
  // Counts the bytes of the key value used so far. The value is packed segment after segment,
  // while the record has its segments at their own positions. The loop ends at n, so a partial
  // value equals every record that begins with it: "BB" matches "BBBB".
  u16 at = 0;
  for (u8 i = 0; i < k.seg_cnt && at < n; ++i) {
    const u8 t = k.seg_cnt > 1 ? k.stype[i] : k.dtype;
    // Drops the descending bit, so the branches below see only the base type.
    const u8 base = t & 0x1F;
    const u8 size = k.size[i];
    const u8 *a = key + at;
    const u8 *b = rec + k.pos[i];
    int c;
    // The value ends inside this segment, so only its leading bytes are compared, as plain memory
    // whatever the type. With segments of 2 and 2 bytes and n of 3, the second compares one byte.
    if (at + size > n) {
      c = std::memcmp(a, b, n - at);
    } else if (base == kDtString) {
      c = std::memcmp(a, b, size);
    } else if (base == kDtPacked) {
      // Asks for ascending order even for a descending segment, since the sign is turned once,
      // below, for all types.
      c = seg_cmp(kCmpPacked, a, b, size, kAscending);
    } else if (base == kDtUint32) {
      // Needs its own branch: as signed numbers, values from 0x80000000 up would sort before zero.
      u32 x, y;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      c = x < y ? -1 : x > y;
    } else {
      const i32 x = int_le(a, size, base == kDtInt16 || base == kDtInt32),
                y = int_le(b, size, base == kDtInt16 || base == kDtInt32);
      c = x < y ? -1 : x > y;
    }
    // A negative result means that the key value comes before the record in this key's order. For
    // a descending segment, B against A compares as greater and so returns -1.
    if (c != 0) return (t & kDtDescending) ? (c < 0 ? 1 : -1) : (c < 0 ? -1 : 1);
    at = static_cast<u16>(at + size);
  }
  return 0;
}

// Joins the segments into the packed form that cmp_key takes as its value. The record must reach
// to the end of each segment.
inline bytes key_of(const key_def &k, const u8 *rec) {
  bytes out;
  for (u8 i = 0; i < k.seg_cnt; ++i) out.insert(out.end(), rec + k.pos[i], rec + k.pos[i] + k.size[i]);
  return out;
}

// State of the pretended service. Files are found by name and outlive their opens; streams are
// found by the address of their record block, so a block must stay in place while connected. The
// usual path is create or open, then connect, then gets and changes; a stream refers to its file
// by name on each call.
struct service {
  std::map<std::string, file> files;
  std::map<const RAB *, stream> streams;
  u16 next_id = 1;
  int fail_puts = 0;  // the next puts fail with "no space"
  std::vector<std::string> calls;

  // The name is counted, so its length comes from fns and not from a terminator.
  static std::string name_of(const FAB *f) { return std::string(f->fna, f->fns); }

  file *open_file(const FAB *f) {
    auto it = files.find(name_of(f));
    return it != files.end() && f->ifi != 0 ? &it->second : nullptr;
  }

  const key_def *key(const file &f, u8 num) const {
    for (const key_def &k : f.keys)
      if (k.num == num) return &k;
    return nullptr;
  }

  // The records in the order of key krf (insertion order without keys).
  std::vector<u64> order(const file &f, u8 krf) const {
    std::vector<u64> out;
    // The map yields ascending sequence numbers and the sort is stable, so duplicates stay in
    // insertion order. BBBB, AAAA, CCCC with numbers 1, 2, 3 come out as 2, 1, 3 by key 0.
    for (const auto &[seq, r] : f.recs) out.push_back(seq);
    const key_def *k = f.org == kRmsOrgIdx ? key(f, krf) : nullptr;
    if (k != nullptr)
      std::stable_sort(out.begin(), out.end(), [&](u64 a, u64 b) {
        const bytes ka = key_of(*k, f.recs.at(a).data.data());
        return cmp_key(*k, ka.data(), static_cast<u16>(ka.size()), f.recs.at(b).data.data()) < 0;
      });
    return out;
  }

  void rid_of(const file &f, const record &r, RAB *rab) const {
    // Clears the whole field first, so a key shorter than the field leaves no bytes of an earlier
    // id behind.
    std::memset(rab->rfa, 0, sizeof rab->rfa);
    if (f.org == kRmsOrgIdx) {
      const bytes k = key_of(*key(f, 0), r.data.data());
      std::memcpy(rab->rfa, k.data(), k.size());
    } else {
      std::memcpy(rab->rfa, &r.rrn, 4);
    }
  }

  record *by_rid(file &f, const u8 *rfa, u64 *seq) {
    for (auto &[s, r] : f.recs) {
      bool hit;
      if (f.org == kRmsOrgIdx) {
        // The inverse of rid_of: the id is compared as a full primary key, so it must hold at
        // least k.len() bytes.
        const key_def &k = *key(f, 0);
        hit = cmp_key(k, rfa, k.len(), r.data.data()) == 0;
      } else {
        u32 n;
        std::memcpy(&n, rfa, 4);
        hit = r.rrn == n;
      }
      if (hit) {
        *seq = s;
        return &r;
      }
    }
    return nullptr;
  }

  // The first record by the record block's key and match options.
  bool by_key(file &f, const RAB *rab, u8 krf, u64 *seq) {
    // Without keys the value is a record number, matched exactly; the match options play no part.
    if (f.org != kRmsOrgIdx) {
      u32 n;
      std::memcpy(&n, rab->kbf, 4);
      for (auto &[s, r] : f.recs)
        if (r.rrn == n) return *seq = s, true;
      return false;
    }
    const key_def *k = key(f, krf);
    if (k == nullptr) return false;
    for (u64 s : order(f, krf)) {
      const int c = cmp_key(*k, rab->kbf, rab->ksz, f.recs.at(s).data.data());
      // The sign is that of value against record. Looking for BBBA at or after, AAAA gives 1 and
      // is passed, BBBB gives -1 and is taken. If both option bits are set, "greater" wins.
      const bool hit = (rab->rop & kRopKeyGt) ? c < 0 : (rab->rop & kRopKeyGe) ? c <= 0 : c == 0;
      if (hit) return *seq = s, true;
      // Records come in key order, so once one lies beyond the value, no later one can equal it.
      if (!(rab->rop & (kRopKeyGt | kRopKeyGe)) && c < 0) break;
    }
    return false;
  }

  // The record after the stream's current one, in its key's order.
  bool next(file &f, stream &st, u64 *seq) {
    if (st.at_end) return false;
    // After a find, the found record is still to be delivered. If it was deleted meanwhile, the
    // search below continues from its saved key.
    if (st.next_is_cur && f.recs.count(st.cur)) return *seq = st.cur, true;
    const std::vector<u64> ord = order(f, st.krf);
    if (!st.has_cur) {
      if (ord.empty()) return false;
      return *seq = ord.front(), true;
    }
    const key_def *k = f.org == kRmsOrgIdx ? key(f, st.krf) : nullptr;
    for (u64 s : ord) {
      const record &r = f.recs.at(s);
      bool after;
      if (k != nullptr) {
        const bytes ck = key_of(*k, st.cur_data.data());
        const int c = cmp_key(*k, ck.data(), static_cast<u16>(ck.size()), r.data.data());
        // Equal keys are told apart by sequence number. On key 1, from BBBB (xxxx, number 1) the
        // next is CCCC (xxxx, number 3), then AAAA (yyyy, number 2).
        after = c < 0 || (c == 0 && s > st.cur);
      } else {
        after = s > st.cur;
      }
      if (after) return *seq = s, true;
    }
    return false;
  }

  void unlock_of(const RAB *rab) {
    for (auto &[n, f] : files)
      for (auto &[s, r] : f.recs)
        if (r.owner == rab) r.owner = nullptr;
  }

  // Makes a record current and writes its id to the record block. It also clears both position
  // flags, so a find must set next_is_cur after this call.
  void set_cur(stream &st, file &f, u64 seq, RAB *rab) {
    st.has_cur = true;
    st.cur = seq;
    st.cur_data = f.recs.at(seq).data;
    st.next_is_cur = false;
    st.at_end = false;
    rid_of(f, f.recs.at(seq), rab);
  }

  // Serves both get and find. A find delivers no data and takes no lock; it only positions the
  // stream so that the next sequential get returns the found record.
  u32 get(RAB *rab, bool find) {
    auto it = streams.find(rab);
    if (it == streams.end()) return 0x184B4;
    stream &st = it->second;
    file &f = files.at(st.name);
    u64 seq = 0;
    bool found;
    if (rab->rac == kRacSeq) {
      found = next(f, st, &seq);
      if (!found) return kRmsEof;
    } else if (rab->rac == kRacRid) {
      found = by_rid(f, rab->rfa, &seq) != nullptr;
    } else {
      found = by_key(f, rab, rab->krf, &seq);
      // Later sequential gets follow this key, and the switch happens even if the lookup failed.
      if (f.org == kRmsOrgIdx) st.krf = rab->krf;
    }
    if (!found) {
      if (find && rab->rac == kRacKey) {
        // A find that misses still positions the stream at the next higher key: after BBBA the
        // next sequential get returns BBBB, after ZZZZ it reports the end. The search works on a
        // copy so that the caller's options stay as they were.
        RAB ge = *rab;
        ge.rop |= kRopKeyGe;
        u64 s2;
        if (by_key(f, &ge, rab->krf, &s2)) {
          set_cur(st, f, s2, rab);
          st.next_is_cur = true;
        } else {
          st.at_end = true;
        }
      }
      return kRmsNotFound;
    }
    record &r = f.recs.at(seq);
    u32 status = kRmsSuccess;
    // Reached only once a record was found, so a miss or the end of the file leaves the stream's
    // earlier lock in place.
    unlock_of(rab);
    if (!find && !(rab->rop & kRopNoLockBit) && (rab->rop & kRopLock)) {
      const bool elsewhere = (r.owner != nullptr && r.owner != rab) || r.foreign;
      if (elsewhere && r.foreign && r.yields && (rab->rop & kRopWait)) {
        r.foreign = false;
        r.owner = rab;
      } else if (elsewhere && (rab->rop & kRopReadLocked)) {
        // The record is delivered below without a lock, and the status tells the caller so.
        status = kRmsNoLock;
      } else if (elsewhere) {
        // Returns before set_cur, so a refused get leaves the stream's position and the caller's
        // buffer unchanged.
        return kRmsLocked;
      } else {
        r.owner = rab;
      }
    }
    set_cur(st, f, seq, rab);
    if (find) {
      st.next_is_cur = true;
      return status;
    }
    // Copies no more than the buffer holds but reports the full length: a 12-byte record read into
    // 8 bytes sets rsz to 12.
    const u16 n = static_cast<u16>(std::min<size_t>(r.data.size(), rab->usz));
    std::memcpy(rab->ubf, r.data.data(), n);
    rab->rsz = static_cast<u16>(r.data.size());
    return status;
  }

  // Looks for a clash on each key that forbids duplicates. An update passes its own sequence
  // number as self, or the record would clash with itself; a put passes null.
  bool dup(const file &f, const bytes &data, const u64 *self) const {
    for (const key_def &k : f.keys) {
      if (k.dups) continue;
      const bytes v = key_of(k, data.data());
      for (const auto &[s, r] : f.recs)
        if ((self == nullptr || s != *self) && cmp_key(k, v.data(), k.len(), r.data.data()) == 0) return true;
    }
    return false;
  }

  u32 put(RAB *rab) {
    auto it = streams.find(rab);
    if (it == streams.end()) return 0x184B4;
    file &f = files.at(it->second.name);
    // Comes before the other checks, so a put that would be refused anyway also uses up one of the
    // planned failures.
    if (fail_puts > 0) {
      --fail_puts;
      return 0x18544;
    }
    // A fixed file takes exactly mrs bytes, any other format up to mrs.
    if (rab->rsz > f.mrs || (f.rfm == kRfmFixed && rab->rsz != f.mrs)) return kRmsBadSize;
    bytes data(rab->rbf, rab->rbf + rab->rsz);
    if (dup(f, data, nullptr)) return kRmsDupKey;
    const u64 seq = f.next_seq++;
    f.recs[seq] = record{data, f.next_rrn++};
    // The new record becomes current but isn't locked, so an update needs a get with a lock first.
    unlock_of(rab);
    set_cur(it->second, f, seq, rab);
    return kRmsSuccess;
  }

  // The stream's current record when it holds its lock.
  record *current(RAB *rab, file **fp, u64 *seq) {
    // Update and delete both rely on this check: the stream must have a position, the record must
    // still exist, and its lock must belong to this stream. The two outputs are set only on
    // success.
    auto it = streams.find(rab);
    if (it == streams.end() || !it->second.has_cur) return nullptr;
    file &f = files.at(it->second.name);
    auto r = f.recs.find(it->second.cur);
    if (r == f.recs.end() || r->second.owner != rab) return nullptr;
    *fp = &f;
    *seq = r->first;
    return &r->second;
  }

  u32 update(RAB *rab) {
    file *f;
    u64 seq;
    record *r = current(rab, &f, &seq);
    if (r == nullptr) return kRmsNoCurrent;
    bytes data(rab->rbf, rab->rbf + rab->rsz);
    if (rab->rsz > f->mrs) return kRmsBadSize;
    // The primary key is also the record's id, so an update may not change it; such a change takes
    // a delete and a put.
    if (f->org == kRmsOrgIdx && key_of(*key(*f, 0), data.data()) != key_of(*key(*f, 0), r->data.data())) return 0x18272;
    if (dup(*f, data, &seq)) return kRmsDupKey;
    r->data = data;
    // Gives up the lock but leaves the position's saved data alone, so reading on continues from
    // the old key values.
    r->owner = nullptr;
    return kRmsSuccess;
  }

  u32 del(RAB *rab) {
    file *f;
    u64 seq;
    if (current(rab, &f, &seq) == nullptr) return kRmsNoCurrent;
    // The lock goes with the record. The stream keeps its saved copy, from which next still finds
    // the following record.
    f->recs.erase(seq);
    return kRmsSuccess;
  }

  u32 create(FAB *fab) {
    const std::string name = name_of(fab);
    // The records live in memory, but the directory must really exist on disk, which lets tests
    // meet the missing-directory status.
    const std::string dir = name.substr(0, name.rfind('/'));
    struct stat sb;
    if (stat(dir.c_str(), &sb) != 0) return kRmsNoDir;
    fab->ifi = next_id++;
    auto it = files.find(name);
    // An existing file is opened with its records and keys as they are, and the new key blocks are
    // ignored. The status differs from that of a new file, so the caller can tell.
    if (it != files.end()) {
      ++it->second.opens;
      return kRmsSuccess;
    }
    file f{fab->org, fab->rfm, fab->mrs, {}, {}, 1, 1, 1};
    // Copies the chain of key blocks, so the file doesn't depend on the caller's memory later.
    for (const XAB *x = fab->xab; x != nullptr; x = x->next) {
      key_def k{x->key_num, x->dtype, x->seg_cnt, {}, {}, {}, (x->flags & kXabDups) != 0};
      for (u8 i = 0; i < x->seg_cnt; ++i) {
        k.pos[i] = x->pos[i];
        k.size[i] = x->size[i];
        k.stype[i] = x->stype[i];
      }
      f.keys.push_back(k);
    }
    files[name] = f;
    return kRmsCreated;
  }

  u32 open(FAB *fab) {
    auto it = files.find(name_of(fab));
    if (it == files.end()) return kRmsNoFile;
    ++it->second.opens;
    fab->ifi = next_id++;
    return kRmsSuccess;
  }

  u32 close(FAB *fab) {
    auto it = files.find(name_of(fab));
    if (it == files.end() || fab->ifi == 0) return 0x18292;
    // Closing ends each stream connected through this file block and frees its locks, even if none
    // was disconnected first. Streams on other blocks of the same file go on.
    for (auto s = streams.begin(); s != streams.end();) {
      if (s->first->fab == fab) {
        unlock_of(s->first);
        s = streams.erase(s);
      } else {
        ++s;
      }
    }
    --it->second.opens;
    fab->ifi = 0;
    return kRmsSuccess;
  }

  u32 connect(RAB *rab) {
    if (rab->fab == nullptr || open_file(rab->fab) == nullptr) return 0x1852C;
    stream st;
    st.name = name_of(rab->fab);
    // Connecting a block again replaces its stream, so the position starts over.
    streams[rab] = st;
    rab->isi = next_id++;
    return kRmsSuccess;
  }

  u32 disconnect(RAB *rab) {
    unlock_of(rab);
    streams.erase(rab);
    rab->isi = 0;
    return kRmsSuccess;
  }

  u32 release(RAB *rab) {
    // Only the lock goes; the position stays, and a sequential get carries on from there.
    unlock_of(rab);
    return kRmsSuccess;
  }

  u32 erase(FAB *fab) {
    auto it = files.find(name_of(fab));
    if (it == files.end()) return kRmsNoFile;
    if (it->second.opens > 0) return 0x1829A;
    files.erase(it);
    return kRmsSuccess;
  }

  // The compared part of a name: its first directory.
  u32 parse(FAB *fab) {
    if (fab->fns == 0 || fab->nam == nullptr) return 0x184C4;
    const std::string name = name_of(fab);
    // Starts at 1 to pass the leading slash: "/tmp/a/b" is cut at 4 and gives "/tmp". The part
    // points into the caller's name, not to a copy, so it lasts only as long as that name.
    const size_t cut = name.find('/', 1);
    fab->nam->part = fab->fna;
    fab->nam->part_len = static_cast<u8>(cut == std::string::npos ? name.size() : cut);
    return kRmsSuccess;
  }

  u32 search(FAB *fab) { return files.count(name_of(fab)) ? kRmsSuccess : kRmsNoFile; }

  // Streams find their file by name, so none may be connected to the file when its name changes.
  u32 rename(FAB *from, FAB *to) {
    auto it = files.find(name_of(from));
    if (it == files.end()) return kRmsNoFile;
    if (files.count(name_of(to))) return kRmsExists;
    files[name_of(to)] = it->second;
    files.erase(name_of(from));
    return kRmsSuccess;
  }

  // Test hooks.
  file &at(const std::string &name) { return files.at(name); }
  // Takes the full primary key, or the 4-byte number in a file without keys. A missing record
  // fails the test but ends only this function.
  void lock_foreign(const std::string &name, const bytes &rid, bool yields) {
    file &f = files.at(name);
    u64 seq;
    record *r = by_rid(f, rid.data(), &seq);
    ASSERT_NE(r, nullptr);
    r->foreign = true;
    r->yields = yields;
  }
};

// The table below holds plain functions that can't carry an object, so they reach the service
// through this pointer. It must be set before any operation runs.
inline service *g_svc = nullptr;

inline const rms_ops kOps = {
    .open = [](FAB *f) { return g_svc->open(f); },
    .create = [](FAB *f) { return g_svc->create(f); },
    .close = [](FAB *f) { return g_svc->close(f); },
    .erase = [](FAB *f) { return g_svc->erase(f); },
    .parse = [](FAB *f) { return g_svc->parse(f); },
    .search = [](FAB *f) { return g_svc->search(f); },
    .rename = [](FAB *a, FAB *b) { return g_svc->rename(a, b); },
    .connect = [](RAB *r) { return g_svc->connect(r); },
    .disconnect = [](RAB *r) { return g_svc->disconnect(r); },
    .get = [](RAB *r) { return g_svc->get(r, false); },
    .find = [](RAB *r) { return g_svc->get(r, true); },
    .put = [](RAB *r) { return g_svc->put(r); },
    .update = [](RAB *r) { return g_svc->update(r); },
    .del = [](RAB *r) { return g_svc->del(r); },
    .release = [](RAB *r) { return g_svc->release(r); },
};

inline constexpr u32 kOpts = kFoNoDict | kFoSysdirOpt;
using mm_harness::key;

// While it lives, the driver's start-up state (the default blocks that
// vrms_init fills) and the driver bound as the native vector are kept: a
// test that starts the driver leaves them as it found them.
struct kept_state {
  // Must be spelled out, because declaring the copy constructor removes the implicit default one.
  kept_state() = default;
  kept_state(const kept_state &) = delete;
  kept_state &operator=(const kept_state &) = delete;
  ~kept_state() {
    rms_dflt_fab = fab;
    rms_dflt_rab = rab;
    fms_bind(kDrvNative, native);
  }
  // The initialisers take the snapshot at the moment the object is built, so it must exist before
  // vrms_init runs.
  const FAB fab = rms_dflt_fab;
  const RAB rab = rms_dflt_rab;
  const fms_fn *const native = fms_driver(kDrvNative);
};

// The driver bound as the native vector over the in-memory service, with a
// data root of its own.
class Bound : public ::testing::Test {
 protected:
  // As a member it is built before SetUp and destroyed after TearDown, so its snapshot spans the
  // whole test.
  kept_state kept_;
  void SetUp() override {
    dir_ = velt_test::make_temp_dir("velt_rms");
    ASSERT_FALSE(dir_.empty());
    root_.emplace(dir_);
    velt::mm_bind();
    vrms_init();
    // Follows mm_bind so that the native slot ends up with this driver.
    fms_bind(kDrvNative, vrms_driver());
    g_svc = &svc;
    velt::rms_service = &kOps;
    ASSERT_TRUE(velt::fm_book_init());
  }
  void TearDown() override {
    // Unhooked before g_svc is cleared, so a late call gets kRmsNoService instead of reaching a
    // null pointer.
    velt::rms_service = nullptr;
    g_svc = nullptr;
    // Ends the use of the data root before its directory is deleted.
    root_.reset();
    std::system(("rm -rf " + dir_).c_str());
  }

  // A disk file of application TST with the given keys.
  FDB *describe(const char *file, u16 rec_len, const std::vector<key> &keys) {
    auto *fdb = mm_harness::zalloc<FDB>();
    // A file without keys gets a null key block and a count of zero.
    auto *kdb = keys.empty() ? nullptr : mm_harness::zalloc<KDB>(static_cast<u32>(keys.size() * sizeof(KDB)));
    for (size_t i = 0; i < keys.size(); ++i) {
      const key &k = keys[i];
      auto *sdb = mm_harness::zalloc<SDB>(static_cast<u32>(k.segs.size() * sizeof(SDB)));
      for (size_t j = 0; j < k.segs.size(); ++j)
        init_sdb_func(&sdb[j], static_cast<u16>(j + 1), k.segs[j].offset, k.segs[j].length, k.segs[j].type,
                      k.segs[j].order);
      INIT_KDB(&kdb[i], k.num, k.dir, k.flags, sdb, static_cast<u8>(k.segs.size()));
    }
    INIT_FDB(fdb, kClassDisk, rec_len, 0, kdb, static_cast<u8>(keys.size()));
    INIT_DB_PATH(fdb, "", "TST", "00", file, kPathData);
    fdb->options = kOpts;
    return fdb;
  }

  // Creates the file open; its arb, or null with the status in the FDB.
  arb *create(FDB *fdb) {
    if (!FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen | kOpts, 0x0F, 0x0F)) return nullptr;
    arb *a = fdb->fi_arb.get();
    // The arb needs a record buffer before the first read or write; it is sized from the
    // definition.
    a->rec = mm_harness::buffer(fdb->rec_len);
    return a;
  }

  static rms_id *id_of_arb(const arb *a) { return velt::id_of(velt::fm_cur_strm(a)->lfb->pfb.get()); }

  std::string path_of(const arb *a) {
    const rms_id *id = id_of_arb(a);
    return std::string(id->path, id->path_len);
  }

  service svc;
  std::string dir_;
  std::optional<velt_test::scoped_data_root> root_;
};

}  // namespace rms_mem
