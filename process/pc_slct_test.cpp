// The field map between elements and the child constraints, on the
// dictionary of dict/testing/dd_select.h: frames and children written
// straight into the module, SELECT records in a memory file in the CAP's
// slot.
#include "process/pc_slct.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dict/testing/dd_select.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_map.h"
#include "process/testing/pc_dict.h"

namespace {
namespace pc_slct_test {

using namespace velt;
using pc_dict::name22;
using pc_testing::hex;

// Checks how two elements are lined up fragment by fragment, and how SELECT records turn into the
// constraint arrays of child records. The fixture compiles fields with pc_fld, then either maps
// one onto the other with pc_bld_map or puts SELECT records into the CAP's slot and lets pc_slct
// work through them. Results are read back from the files and rendered as short strings, so that
// tables of cases can state them. The cases of a selection table share one run, each with a child
// of its own, so a table can have at most the eight cases that run makes children for.
std::vector<u8> read_all(arb *a, u16 len) {
  std::vector<u8> out;
  // The arb still points at this buffer after the return, so a local array would leave it
  // dangling.
  u8 *buf = pc_testing::zalloc<u8>(len);
  a->rec = buf;
  a->max_len = len;
  a->key_num = 0;
  a->key_end = nullptr;
  // The option is for the start alone and is cleared again before the reads. A start that fails
  // gives the same empty result as a file without records.
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  a->options = 0;
  while (fm_rdnxt(a)) out.insert(out.end(), buf, buf + len);
  return out;
}

arb *memory_file(u16 len) {
  FDB fdb;
  INIT_FDB(&fdb, kClassMemory, len, 0, nullptr, 0);
  INIT_UNIQUE_PATH(&fdb, "PC", "TT", 1);
  u8 ok = 0;
  return CREATE_EM_FI(fdb, &ok);
}

class PcSlct : public pc_dict::fixture {
 protected:
  void SetUp() override {
    pc_dict::fixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(dd_testing::select_files());
  }
  // The field as pc_fld compiles it.
  u8 *celem(const char *name) {
    u8 *c = pc_testing::zalloc<u8>(celem_rec::kLen);
    EXPECT_TRUE(pc_fld("TST", name22(name).c_str(), 0, c, pc)) << name;
    return c;
  }
  // The map of source to destination, records as "src dst stype dtype len;".
  std::string map(const char *src, const char *dst, u32 *cnt) {
    u8 *s = celem(src);
    u8 *d = celem(dst);
    // pc_slct goes on using the target's length after pc_bld_map returns, so the mapping must
    // leave both elements as they were.
    const std::string s_before = hex(s, celem_rec::kLen), d_before = hex(d, celem_rec::kLen);
    arb *mp = memory_file(map_rec::kLen);
    // The fragment count starts at 99 so that a mapping that failed to reset it would show in the
    // result.
    mcc_blk b{.pc = pc,
              .src_ap = "TST",
              .src = reinterpret_cast<DELEM *>(s),
              .dst_ap = "TST",
              .dst = reinterpret_cast<DELEM *>(d),
              .map = mp,
              .frag_cnt = 99};
    pc_bld_map(&b);
    EXPECT_EQ(hex(s, celem_rec::kLen), s_before);
    EXPECT_EQ(hex(d, celem_rec::kLen), d_before);
    *cnt = b.frag_cnt;
    std::string out;
    const std::vector<u8> all = read_all(mp, map_rec::kLen);
    for (size_t i = 0; i < all.size(); i += map_rec::kLen) {
      const u8 *r = all.data() + i;
      // The offsets are read as signed numbers, because a fragment with no partner on one side
      // holds -1 there.
      out += std::to_string(static_cast<i32>(get_u32le(r))) + " " + std::to_string(static_cast<i32>(get_u32le(r + 4))) +
             " " + std::to_string(get_u16le(r + 8)) + " " + std::to_string(get_u16le(r + 10)) + " " +
             std::to_string(get_u16le(r + 12)) + ";";
    }
    return out;
  }

  // The frame (type 1, number 1) with children 1 to 8, the SELECT records
  // in the CAP's slot; pc_slct's answer.
  bool run(const std::vector<dd_testing::select_def> &sels) {
    // Needed first: the SELECT file hangs in a slot of the CAP, and pc_slct returns true at once
    // when there is no CAP.
    pc->cap = pc_ap("TST", m);
    arb *sf = memory_file(dslct::kLen);
    // Keep the selections of one child together in sels: pc_slct stores a child's arrays as soon
    // as a record for another child comes, and a second batch for the same child would replace the
    // first.
    for (const auto &d : sels) {
      const std::vector<u8> r = dd_testing::select_rec(d);
      u8 *rec = pc_testing::zalloc<u8>(dslct::kLen);
      std::memcpy(rec, r.data(), dslct::kLen);
      EXPECT_TRUE(pc_write(sf, rec, dslct::kLen));
    }
    put_u32le(pc->cap + cap_rec::kSlots + 4 * kSlotSelect, to_off(sf));
    u8 *f = pc_testing::zalloc<u8>(cfrm_rec::kLen);
    f[cfrm_rec::kType] = 1;
    put_u32le(f + cfrm_rec::kNum, 1);
    put_u32le(f + cfrm_rec::kSeq, 1);
    EXPECT_TRUE(pc_write(m->sub[kEmCfrm].get(), f, cfrm_rec::kLen));
    for (u32 id = 1; id <= 8; ++id) {
      u8 *c = pc_testing::zalloc<u8>(cchld_rec::kLen);
      // The record number equals the child's id, so child(n) finds the child that the selections
      // with id n belong to.
      put_u32le(c + cchld_rec::kNum, id);
      put_u32le(c + cchld_rec::kFrmSeq, 1);
      put_u32le(c + cchld_rec::kId, id);
      // Marks the key as not set. Key 0 is a valid answer of find_key, so a zeroed field could not
      // tell it from no key.
      c[cns_rec::kAccKey] = 0xff;
      EXPECT_TRUE(pc_write(m->sub[kEmCchld].get(), c, cchld_rec::kLen));
    }
    pc_reset_finds();
    pc_stmt_link(pc);
    // False when a SELECT record was listed as an error, even though the remaining records were
    // still processed.
    return pc_slct(pc);
  }
  u8 *child(u32 num) {
    u8 *proto = pc_testing::zalloc<u8>(cchld_rec::kLen);
    put_u32le(proto, num);
    return pc_read_at(m->sub[kEmCchld].get(), 0, proto);
  }
  const u8 *cnst(u32 num) { return MADDR(m->sub[kEmCnst].get(), num); }
  // Asks with the same arguments as pc_slct does for a source field, so the result can be compared
  // with the location in a data entry.
  u32 ira(u32 ano) { return pc_get_ira(pc, "TST", ano, kLocArea, 0); }
  // The child's map and data entries, as "field offset length" and
  // "data-offset source-offset kind length flag" (location left out).
  std::string entries(const u8 *c) {
    std::string out;
    // Call this for a child with entries only: attach_cns returns before it stores any map or data
    // number when the count is 0.
    const u32 n = get_u32le(c + cns_rec::kCnt);
    const u8 *mp = cnst(get_u32le(c + cns_rec::kMap));
    const u8 *cd = cnst(get_u32le(c + cns_rec::kData));
    for (u32 i = 0; i < n; ++i) {
      const u8 *e = mp + i * cns_rec::kMapLen;
      const u8 *d = cd + i * cns_rec::kCdbLen;
      out += std::to_string(get_u16le(e)) + " " + std::to_string(get_u16le(e + 2)) + " " +
             std::to_string(get_u16le(e + 4)) + " / " + std::to_string(get_u16le(d)) + " " +
             std::to_string(get_u16le(d + 2)) + " " + std::to_string(d[8]) + " " + std::to_string(get_u16le(d + 10)) +
             " " + std::to_string(d[12]) + ";";
    }
    return out;
  }
  std::vector<CMPL_ERR> errors() {
    std::vector<CMPL_ERR> out;
    // No list at all counts as no errors.
    if (cmpl_err_arb == nullptr) return out;
    const std::vector<u8> all = read_all(cmpl_err_arb, sizeof(CMPL_ERR));
    for (size_t i = 0; i < all.size(); i += sizeof(CMPL_ERR)) {
      CMPL_ERR e;
      std::memcpy(&e, all.data() + i, sizeof e);
      if (std::memcmp(e.proc_name, "SELTEST", 7) == 0 || e.proc_type == 2) out.push_back(e);
    }
    return out;
  }
};

TEST_F(PcSlct, TheMapLinesUpTheFragmentsOfBothSides) {
  struct {
    const char *src, *dst, *want;
    u32 cnt;
  } const cases[] = {
      // Two equal plain elements.
      {"PAR X", "CHF A", "0 0 1 1 4;", 1},
      // A 10-byte source over a 4 + 6 group.
      {"PAR TEN", "CHF KEY", "10 0 3 1 4;14 4 3 2 6;", 2},
      // A nested group: its member in file order, no marker records.
      {"PAR TEN", "CHF G", "10 14 3 5 4;14 18 3 6 6;", 2},
      // A longer source: the destination runs out.
      {"PAR LONG", "CHF KEY", "20 0 4 1 4;24 4 4 2 6;30 -1 4 0 2;", 3},
      // A group source over a plain destination.
      {"CHF G", "PAR X", "14 0 5 1 4;18 -1 6 0 6;", 2},
      // A group whose last field is missing stops at the next file's
      // records: no member.
      {"PAR X", "CHF BAD", "0 -1 1 0 4;", 1},
  };
  // In the case of PAR LONG over CHF KEY, source offset 20 fills the first 4 bytes and offset 24
  // the next 6. The 2 bytes left from offset 30 have no destination and get -1. Such a record
  // counts as a fragment here, while pc_slct makes no entry from it.
  for (const auto &c : cases) {
    u32 cnt = 0;
    EXPECT_EQ(map(c.src, c.dst, &cnt), c.want) << c.src << " -> " << c.dst;
    EXPECT_EQ(cnt, c.cnt) << c.src << " -> " << c.dst;
  }
}

TEST_F(PcSlct, AGroupWithoutItsLastFieldEndsWithTheFile) {
  // The last group of the ELEMENT file whose last field is missing: at the
  // end of the file no record comes back.
  const u8 *g = celem("CHF BAD");
  u8 *cap = pc_ap("TST", m);
  arb *el = pc_src_file(pc, cap, kSlotElement);
  ASSERT_NE(el, nullptr);
  const auto *ge = reinterpret_cast<const DELEM *>(g);
  arb *path = pc_attach_prefix(el, 2, reinterpret_cast<const u8 *>(ge->fi_name), 8, pc->level);
  ASSERT_NE(path, nullptr);
  DELEM &rec = *pc_testing::zalloc<DELEM>();
  path->rec = reinterpret_cast<u8 *>(&rec);
  path->max_len = sizeof rec;
  path->key_num = 2;
  path->key_end = nullptr;
  path->options = kAoFirst;
  ASSERT_TRUE(fm_start(path));
  path->options = 0;
  // Reads on to the group's own record, so that get_nxt_frag starts with whatever follows it.
  while (fm_rdnxt(path) && rec.seq_no != ge->seq_no) {
  }
  // Starts at 1 so that the check can see the call clear it.
  u8 more = 1;
  EXPECT_EQ(get_nxt_frag(ge->base_name, path, &rec, &more), nullptr);
  EXPECT_EQ(more, 0);
  // A second call, with more already 0, must give null again.
  more = 0;
  EXPECT_EQ(get_nxt_frag(ge->base_name, path, &rec, &more), nullptr);
  fm_detach(path);
}

TEST_F(PcSlct, OccurrenceOffsetsAndTheChildOfARecord) {
  EXPECT_EQ(INDEX(10, 0, 4), 10);
  EXPECT_EQ(INDEX(10, 1, 4), 10);
  // 10 + (3 - 1) * 4 = 18; occurrences 0 and 1 both stay at the base.
  EXPECT_EQ(INDEX(10, 3, 4), 18);
  u8 frm[cfrm_rec::kLen] = {}, img[cimg_rec::kLen] = {}, chl[cchld_rec::kLen] = {};
  frm[cfrm_rec::kType] = 1;
  put_u32le(frm + cfrm_rec::kNum, 1);
  put_u32le(chl + cchld_rec::kId, 1);
  img[cimg_rec::kNum] = 3;
  // Set even for the records without an image: NEW_CHLD compares this field only when the SELECT
  // record names one.
  chl[cchld_rec::kImgChld] = 4;
  const std::vector<u8> plain = dd_testing::select_rec({.id = 1});
  const std::vector<u8> other = dd_testing::select_rec({.id = 2});
  const std::vector<u8> in_img = dd_testing::select_rec({.id = 1, .img = 3, .img_chld = 4});
  const std::vector<u8> img_chld = dd_testing::select_rec({.id = 1, .img = 3, .img_chld = 5});
  EXPECT_FALSE(NEW_CHLD(plain.data(), frm, nullptr, chl));
  EXPECT_TRUE(NEW_CHLD(plain.data(), frm, nullptr, nullptr));
  EXPECT_TRUE(NEW_CHLD(other.data(), frm, nullptr, chl));
  // An image on one side only already means another child, here in the current state and in the
  // next check in the record.
  EXPECT_TRUE(NEW_CHLD(plain.data(), frm, img, chl));
  EXPECT_TRUE(NEW_CHLD(in_img.data(), frm, nullptr, chl));
  EXPECT_FALSE(NEW_CHLD(in_img.data(), frm, img, chl));
  EXPECT_TRUE(NEW_CHLD(img_chld.data(), frm, img, chl));
  // With the type changed, the plain record that matched above no longer does, although frame
  // number and child id still agree.
  frm[cfrm_rec::kType] = 2;
  EXPECT_TRUE(NEW_CHLD(plain.data(), frm, nullptr, chl));
}

// The selections of a table of cases, each case's for the child numbered
// by its place in the table.
template <class Cases>
std::vector<dd_testing::select_def> numbered(const Cases &cases) {
  std::vector<dd_testing::select_def> all;
  i32 id = 0;
  for (const auto &c : cases) {
    ++id;
    // Taken by value, since the id is overwritten for this run and the table is const. Selections
    // of one case stay next to each other, as run needs.
    for (dd_testing::select_def s : c.sels) {
      s.id = id;
      all.push_back(s);
    }
  }
  return all;
}

TEST_F(PcSlct, OnlyAWholeUniqueKeyIsCovered) {
  using sel = dd_testing::select_def;
  struct {
    const char *name;
    std::vector<sel> sels;
    // A key of 0xff is the mark that run wrote, left alone because no key was covered.
    u8 covered, key;
  } const cases[] = {
      {"both segments of the unique key",
       {{.target = "CHF A", .src = "PAR X"}, {.target = "CHF B", .src = "PAR Y"}},
       1,
       0},
      {"its first segment only", {{.target = "CHF A", .src = "PAR X"}}, 0, 0xff},
      {"a key with duplicates", {{.target = "CHF D", .src = "PAR X"}}, 0, 0xff},
      {"the key through its group", {{.target = "CHF KEY", .src = "PAR TEN"}}, 1, 0},
  };
  const std::vector<sel> all = numbered(cases);
  // CHF A covers bytes 0 to 3 and CHF B bytes 4 to 9, which together fill the unique key. The
  // group CHF KEY gives the same two ranges as fragments. The key on CHF D is covered as well, but
  // find_key passes over keys that allow duplicates.
  EXPECT_TRUE(run(all));
  i32 id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const u8 *ch = child(++id);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch[cns_rec::kCovered], c.covered);
    EXPECT_EQ(ch[cns_rec::kAccKey], c.key);
  }
}

TEST_F(PcSlct, TheMapAndDataArraysInTargetFieldOrder) {
  // Entries come in target field order: the constant on CHF A first.
  ASSERT_TRUE(run({{.target = "CHF B", .src = "PAR Y", .flag = '1'},
                   {.target = "CHF A", .src_ap = "", .src = "AB"},
                   {.id = 9, .target = "CHF A", .src = "PAR X"}}));
  const u8 *ch = child(1);
  ASSERT_NE(ch, nullptr);
  const u32 mp = get_u32le(ch + cns_rec::kMap), cd = get_u32le(ch + cns_rec::kData);
  EXPECT_EQ(get_u32le(ch + cns_rec::kCnt), 2u);
  // Two map entries of 6 bytes, low byte first: field 1 at offset 0 for 4 bytes, then field 2 at
  // offset 4 for 6.
  EXPECT_EQ(hex(cnst(mp), 12),
            "010000000400"
            "020004000600");
  const u32 c_ab = get_u32le(cnst(cd) + 4);
  // The constant was converted as the target field, so it is filled with blanks to that field's 4
  // characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cnst(c_ab)), 4), "AB  ");
  // The two expected data entries, 16 bytes each. The first is the constant: data offset 0, source
  // offset 0, kind 0, length 4, no flag. The second, from byte 16 on, is the parent field: its
  // data starts at 4, right after the first, and it has kind 1, length 6 and the flag.
  u8 want[32] = {};
  put_u32le(want + 4, c_ab);
  put_u16le(want + 10, 4);
  put_u16le(want + 16, 4);
  put_u16le(want + 18, 4);
  put_u32le(want + 20, ira(2000112));
  want[24] = 1;
  put_u16le(want + 26, 6);
  want[28] = 1;
  EXPECT_EQ(hex(cnst(cd), 32), hex(want, 32));
  // The sum of the entry lengths, 4 + 6.
  EXPECT_EQ(get_u32le(ch + cns_rec::kTotLen), 10u);
  // One flagged entry is enough to raise this in the child.
  EXPECT_EQ(ch[cns_rec::kFlags], cns_rec::kFlagEntry);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(ch + cns_rec::kRecAp), 3), "TST");
  EXPECT_EQ(get_u32le(ch + cns_rec::kRecAno), 2000110u);
  EXPECT_EQ(ch[cns_rec::kCovered], 1);
  // The child that does not exist is ignored; child 2 has no constraints.
  EXPECT_EQ(get_u32le(child(2) + cns_rec::kCnt), 0u);
  // The selection for child 9 adds no error, because pc_slct skips a record without a child before
  // it looks up either field.
  EXPECT_TRUE(errors().empty());
}

TEST_F(PcSlct, EntriesOfGroupsAndOccurrences) {
  using sel = dd_testing::select_def;
  struct {
    const char *name;
    std::vector<sel> sels;
    const char *want;
  } const cases[] = {
      {"a constant on a group: one entry a fragment, rising offsets",
       {{.target = "CHF G", .src_ap = "", .src = "ABCDEFGHIJ"}},
       "5 14 4 / 0 0 0 4 0;6 18 6 / 4 4 0 6 0;"},
      {"occurrences of plain fields",
       {{.target = "CHF OCC", .tocc = 2, .src = "PAR OCC", .socc = 2}},
       "7 28 4 / 0 36 1 4 0;"},
      {"occurrence 0 as 1", {{.target = "CHF OCC", .src = "PAR OCC"}}, "7 24 4 / 0 32 1 4 0;"},
      {"a source occurrence on the group path",
       {{.target = "CHF G", .src = "PAR OCC", .socc = 2}},
       "5 14 4 / 0 36 1 4 0;"},
      {"fields numbered above 255 sort after the others",
       {{.target = "CHF HIGH", .src = "PAR X"}, {.target = "CHF A", .src = "PAR X"}},
       "1 0 4 / 0 0 1 4 0;300 36 4 / 4 0 1 4 0;"},
      {"the target occurrence on the group path",
       {{.target = "CHF OCC", .tocc = 3, .src = "PAR TEN"}},
       "7 32 4 / 0 10 1 4 0;"},
  };
  const std::vector<sel> all = numbered(cases);
  // Occurrence 2 of the 4-byte CHF OCC lies at 24 + 4 = 28 and that of PAR OCC at 32 + 4 = 36;
  // target occurrence 3 lies at 24 + 8 = 32. Data offsets run on separately, each entry starting
  // where the one before ended.
  EXPECT_TRUE(run(all));
  i32 id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entries(child(++id)), c.want);
  }
}

TEST_F(PcSlct, AConstantOnAGroupIsOneConstant) {
  ASSERT_TRUE(run({{.target = "CHF G", .src_ap = "", .src = "ABCDEFGHIJ"}}));
  const u8 *cd = cnst(get_u32le(child(1) + cns_rec::kData));
  // Both fragments point to the same constant, and their source offsets, 0 and 4, pick out their
  // parts. The second entry starts 16 bytes on, with its location 4 bytes into it.
  EXPECT_EQ(get_u32le(cd + 4), get_u32le(cd + 16 + 4));
  // The target is a group, so the constant is compiled as text of the group's whole length, 10.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cnst(get_u32le(cd + 4))), 10), "ABCDEFGHIJ");
}

TEST_F(PcSlct, FaultsAreListedWithTheSelectRecord) {
  using sel = dd_testing::select_def;
  struct {
    const char *name;
    std::vector<sel> sels;
    // 0 stands for a number that comes from the module's status: it is checked only for not being
    // 0.
    i32 msg;
    const char *text;
    // The case with two records keeps both entries, since pc_slct lists that error and carries on
    // with the record. The other faults skip the record before an entry is written.
    u32 entries;
  } const cases[] = {
      {"constraints in two records",
       {{.target = "CHF A", .src = "PAR X"}, {.target = "PAR Y", .src = "PAR X"}},
       200750,
       "PAR Y",
       2},
      {"a constant that does not convert", {{.target = "PAR NUM", .src_ap = "", .src = "X1"}}, 102520, "X1", 0},
      {"an unknown target", {{.target = "CHF NONE", .src = "PAR X"}}, 0, "CHF NONE", 0},
      {"an unknown source", {{.target = "CHF A", .src = "PAR NONE"}}, 0, "PAR NONE", 0},
  };
  const std::vector<sel> all = numbered(cases);
  EXPECT_FALSE(run(all));
  // One entry a case, in the order of the cases.
  const std::vector<CMPL_ERR> errs = errors();
  ASSERT_EQ(errs.size(), std::size(cases));
  i32 id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // id is still the zero-based index here; it moves on to the child's number in the last check
    // of the loop.
    const CMPL_ERR &e = errs[id];
    EXPECT_EQ(e.kind, kCeSelect);
    EXPECT_EQ(e.rec_len, dslct::kLen);
    EXPECT_EQ(get_u32le(e.rec + dslct::kId), static_cast<u32>(id + 1));
    if (c.msg != 0) {
      EXPECT_EQ(e.msg, c.msg);
    }
    EXPECT_NE(e.msg, 0);
    // The entry for a constant is added with 30 characters of text, the others with 22, so the
    // part common to both is compared.
    EXPECT_EQ(std::string(e.text, 22), name22(c.text));
    EXPECT_EQ(get_u32le(child(++id) + cns_rec::kCnt), c.entries);
  }
}

}  // namespace pc_slct_test
}  // namespace
