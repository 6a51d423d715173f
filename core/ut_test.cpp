/*
 * Tests the intrusive lists, the text buffers, the fixed-width text routines, the hex dump and the
 * rectangle subdivision against results worked out by hand or by a plain byte loop. The list tests
 * allocate small elements with two links from the generic pool, link them through the routines and
 * read the order back as a vector of numbers. Error paths are checked by capturing standard error
 * and comparing the whole message, so a changed wording in the routines fails here. Several tests
 * go on with the state their earlier steps left, so the order of the steps within a test matters.
 */
#include "core/ut.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"

namespace {

// An element that sits in two lists through two links.
struct elem {
  int id;
  ut_link a;
  ut_link b;
};

// Both links start null because an insertion without a head reads prev and next to find the
// neighbour; a leftover value there would be followed as an element.
elem *make(int id) {
  auto *e = static_cast<elem *>(MM_ALLOC(mm_generic_pool(), sizeof(elem)));
  e->id = id;
  e->a = ut_link{nullptr, nullptr};
  e->b = ut_link{nullptr, nullptr};
  return e;
}

// Follows next only, through whichever link the member pointer selects. A wrong prev or a stale
// last does not show in the result, so the tests check those separately.
std::vector<int> ids(const ut_list &h, ut_link elem::*link) {
  std::vector<int> out;
  for (auto *e = static_cast<elem *>(h.first.get()); e != nullptr; e = static_cast<elem *>((e->*link).next.get()))
    out.push_back(e->id);
  return out;
}

// The memory stream sets buf and len for good only when it is flushed or closed, so the text is
// taken after fclose. The buffer comes from malloc and belongs to the caller, hence the free.
std::string dump(const void *area, u32 n) {
  char *buf = nullptr;
  size_t len = 0;
  std::FILE *f = open_memstream(&buf, &len);
  ut_hex_dump(f, area, n);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

}  // namespace

TEST(Lists, AppendRemoveAndInsertBesideANeighbour) {
  ut_list h{nullptr, nullptr};
  elem *e1 = make(1);
  ut_add_to_lst(e1, &e1->a, &h);
  EXPECT_EQ(h.first.get(), e1);
  EXPECT_EQ(h.last.get(), e1);
  EXPECT_FALSE(e1->a.prev);
  EXPECT_FALSE(e1->a.next);

  elem *e2 = make(2), *e3 = make(3);
  ut_add_to_lst(e2, &e2->a, &h);
  ut_add_to_lst(e3, &e3->a, &h);
  EXPECT_EQ(ids(h, &elem::a), (std::vector<int>{1, 2, 3}));

  // Without a head: after the neighbour in prev, or before the one in next.
  elem *e4 = make(4);
  // Only prev is set, so 4 goes right after 1; its next is filled in by the routine, giving 1, 4,
  // 2, 3.
  e4->a = ut_link{e1, nullptr};
  ut_add_to_lst(e4, &e4->a, nullptr);
  elem *e5 = make(5);
  // Only next is set, so 5 goes right before 3, and 2, the old prev of 3, is made to point to 5.
  e5->a = ut_link{nullptr, e3};
  ut_add_to_lst(e5, &e5->a, nullptr);
  EXPECT_EQ(ids(h, &elem::a), (std::vector<int>{1, 4, 2, 5, 3}));
  // After the last element: the head is the caller's to update.
  elem *e6 = make(6);
  e6->a = ut_link{e3, nullptr};
  ut_add_to_lst(e6, &e6->a, nullptr);
  EXPECT_EQ(h.last.get(), e3);
  EXPECT_EQ(e3->a.next.get(), e6);

  // With a head the element's own link is left as it was.
  ut_remove_from_lst(e1, &e1->a, &h);
  EXPECT_EQ(h.first.get(), e4);
  EXPECT_FALSE(e4->a.prev);
  EXPECT_EQ(e1->a.next.get(), e4);
  // Without a head the element's link is cleared.
  ut_remove_from_lst(e2, &e2->a, nullptr);
  EXPECT_FALSE(e2->a.prev);
  EXPECT_FALSE(e2->a.next);
  EXPECT_EQ(ids(h, &elem::a), (std::vector<int>{4, 5, 3, 6}));

  ut_list one{nullptr, nullptr};
  // The link a of this element still holds what the removal above left in it. The second list
  // works through b alone, at its own offset, and so is not disturbed.
  ut_add_to_lst(e1, &e1->b, &one);  // the same element in a second list
  ut_remove_from_lst(e1, &e1->b, &one);
  EXPECT_FALSE(one.first);
  EXPECT_FALSE(one.last);
}

// Each of the four calls lacks one argument, and the captured text proves that each reports once
// and returns. The list was empty before and has to be empty after.
TEST(Lists, NullElementOrLinkIsASystemErrorAndChangesNothing) {
  ut_list h{nullptr, nullptr};
  elem *e = make(1);
  testing::internal::CaptureStderr();
  ut_add_to_lst(nullptr, &e->a, &h);
  ut_add_to_lst(e, nullptr, &h);
  ut_remove_from_lst(nullptr, &e->a, &h);
  ut_remove_from_lst(e, nullptr, &h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UT - ut_add_to_lst - elem is NULL\n"
            "UT - ut_add_to_lst - elem_link NULL\n"
            "UT - ut_remove_from_lst - elem is NULL\n"
            "UT - ut_remove - elem_link NULL\n");
  EXPECT_FALSE(h.first);
}

TEST(Lists, VerifyNamesTheBadElement) {
  ut_list h{nullptr, nullptr};
  elem *e[3];
  for (int i = 0; i < 3; ++i) {
    e[i] = make(i + 1);
    ut_add_to_lst(e[i], &e[i]->a, &h);
  }
  testing::internal::CaptureStderr();
  ut_verify_lst(&h, offsetof(elem, a), nullptr, "Test List");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Element 3 now points back to 1 while the next links stay whole. The walk therefore reaches all
  // three, reports only the third, and finds last correct.
  e[2]->a.prev = e[0];
  testing::internal::CaptureStderr();
  ut_verify_lst(&h, offsetof(elem, a), nullptr, "Test List");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "UT - link verify - bad element (#3) of Test List\n");
  e[2]->a.prev = e[1];

  // Two faults at once: the callback rejects the element with id 2, and last names the second
  // element although the walk ends at the third. Both messages are expected, since the walk does
  // not stop at the first.
  h.last = e[1];
  testing::internal::CaptureStderr();
  ut_verify_lst(
      &h, offsetof(elem, a), [](void *p) { return static_cast<elem *>(p)->id != 2; }, "Test List");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "UT - link verify - bad element (#2) of Test List\n"
            "UT - link verify - bad last element of Test List\n");
}

TEST(TextBuffers, CopyCentreAndBounds) {
  bg *b = ut_alloc_bg(mm_generic_pool(), 2, 6);
  ASSERT_NE(b, nullptr);
  std::string text(b->text.get(), 12);
  EXPECT_EQ(text, std::string(12, ' '));
  // Row 1 from column 3 of 6 has room for 4 characters, so only abcd is written and row 2 stays
  // blank.
  ut_bg_cpy(b, "abcdefgh", 1, 3);  // cut at the end of the row
  // The limit of 2 cuts the text to wx, written at offset 6, the start of row 2.
  ut_bg_ncpy(b, "wxyz", 2, 1, 2);
  ut_bg_cpy(b, "zz", 3, 1);  // beyond the buffer: nothing
  ut_bg_cpy(b, "zz", 1, 0);
  ut_bg_cpy(b, nullptr, 1, 1);
  EXPECT_EQ(std::string(b->text.get(), 12), "  abcdwx    ");
  // Two characters in a row of 6 start at offset 2 of the row. The wx before them stays, as
  // centring does not blank the row first.
  ut_bg_center(b, "ok", 2);
  EXPECT_EQ(std::string(b->text.get(), 12), "  abcdwxok  ");
  EXPECT_EQ(ut_free_bg(b), nullptr);
  EXPECT_EQ(ut_free_bg(nullptr), nullptr);
  EXPECT_EQ(ut_alloc_bg(mm_generic_pool(), 0, 5), nullptr);
}

// The length without trailing blanks and the test for one byte throughout,
// over every length to 40 at every alignment, blank or filled, with one
// other byte (a near blank, NUL, a high byte) at each place: what a byte
// by byte walk gives.
TEST(TextUtilities, BuflenAndIsAllAsAByteWalk) {
  const auto buflen = [](const u8 *p, u32 n) {
    while (n > 0 && p[n - 1] == ' ') --n;
    return n;
  };
  const auto is_all = [](const u8 *p, u8 b, u32 n) {
    for (u32 i = 0; i < n; ++i)
      if (p[i] != b) return false;
    return true;
  };
  // The longest case needs 7 + 40 + 1 = 48 bytes, the last for the byte past the end. The
  // alignment of 8 makes start the true misalignment of the tested area.
  alignas(8) u8 area[64];
  for (const u8 fill : {u8{' '}, u8{0}, u8{0xFF}})
    for (const u8 other : {u8{'!'}, u8{0}, u8{0xA0}, u8{'a'}})
      for (u32 start = 0; start < 8; ++start)
        for (u32 n = 0; n <= 40; ++n)
          for (u32 at = 0; at <= n; ++at) {
            std::memset(area, fill, sizeof area);
            u8 *p = area + start;
            // When at equals n no byte is changed, which gives the area filled throughout.
            if (at < n) p[at] = other;
            // A byte past the end stays outside.
            p[n] = 'x';
            EXPECT_EQ(ut_buflen(p, n), buflen(p, n))
                << int(fill) << " " << int(other) << " " << start << " " << n << " " << at;
            EXPECT_EQ(ut_is_all(p, fill, n), is_all(p, fill, n))
                << int(fill) << " " << int(other) << " " << start << " " << n << " " << at;
          }
}

TEST(TextUtilities, FixedWidthRoutines) {
  EXPECT_EQ(ut_buflen("ab  ", 4), 2u);
  EXPECT_EQ(ut_buflen("    ", 4), 0u);
  EXPECT_EQ(ut_buflen(" a", 2), 2u);

  char field[9] = "--------";
  // The trailing blanks are not counted: 3 characters in a width of 8 start at (8 - 3) / 2 = 2,
  // and the dashes around them remain.
  ut_center(field, 8, "abc   ", 6);
  EXPECT_STREQ(field, "--abc---");

  char fill[9] = "xxxxxxxx";
  ut_cpy_fill(fill, "abc", 8);
  EXPECT_STREQ(fill, "abc     ");

  struct {
    char code;
    const char *src;
    u32 target_len;
    const char *out;
    u32 n;
  } cases[] = {
      {'U', "HeLLo", 5, "HeLLo", 5}, {'L', "HeLLo", 5, "hello", 5}, {'C', "HELLO", 5, "Hello", 5},
      {'C', "HELLO", 3, "Hel", 3},   {'L', "HELLO", 0, "", 0},
  };
  for (const auto &c : cases) {
    // The zeroed buffer supplies the end of the string, since ut_cpy_case writes none.
    char out[8] = {};
    EXPECT_EQ(ut_cpy_case(c.code, out, c.target_len, c.src, 5), c.n) << c.code;
    EXPECT_STREQ(out, c.out) << c.code;
  }
  char out[4] = {};
  testing::internal::CaptureStderr();
  EXPECT_EQ(ut_cpy_case('X', out, 3, "abc", 3), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "UT - cpy_case() - bad cnv type\n");
  EXPECT_STREQ(out, "");

  EXPECT_TRUE(ut_is_all("aaa", 'a', 3));
  EXPECT_FALSE(ut_is_all("aab", 'a', 3));
  EXPECT_TRUE(ut_is_all("", 'a', 0));
  const char *s = "abcb";
  EXPECT_EQ(ut_memchr(s, 'b', 4), s + 1);
  EXPECT_EQ(ut_find_chr('c', s, 4), s + 2);
  EXPECT_EQ(ut_find_chr('z', s, 4), nullptr);
}

TEST(TextUtilities, ItoaAndSecurityClass) {
  // A value too long for the width loses its high digits, a short one gets leading zeros, and a
  // width over 10 writes nothing. Only a prefix is compared because no end of string is written.
  struct {
    u8 width;
    u32 value;
    const char *out;
  } itoa[] = {{3, 12345, "345"}, {5, 42, "00042"}, {10, 4294967295u, "4294967295"}, {11, 1, "##########"}};
  for (const auto &c : itoa) {
    char buf[12] = "##########";
    ut_itoa(buf, c.width, c.value);
    EXPECT_EQ(std::string(buf, std::strlen(c.out)), c.out) << int(c.width);
  }
  // Four blanks give -1, apart from the 0 of a code without digits; letters between digits are
  // skipped, so A1B2 reads as 12.
  struct {
    const char *code;
    i32 value;
  } secr[] = {{"    ", -1}, {"0012", 12}, {"A1B2", 12}, {"ABCD", 0}, {"9999", 9999}};
  for (const auto &c : secr) EXPECT_EQ(ut_xlate_secr(c.code), c.value) << c.code;
}

TEST(TextUtilities, CheckBufferGrowsWithoutKeepingTheText) {
  // A length of 0 with a null pointer is a valid start: the first call allocates and has nothing
  // to free.
  len_str s{0, 0, nullptr};
  ut_chk_buf(&s, 10);
  EXPECT_EQ(s.len, 10);
  ASSERT_TRUE(s.str);
  char *first = s.str.get();
  ut_chk_buf(&s, 4);  // large enough already
  EXPECT_EQ(s.str.get(), first);
  ut_chk_buf(&s, 40);
  EXPECT_EQ(s.len, 40);
}

TEST(TextUtilities, HexDump) {
  const std::string header = "          0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F\n";
  u8 bytes[17];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<u8>('A' + i);
  // 0x7F and 0x1F lie just outside the printable range 0x20 to 0x7E, so both have to appear as a
  // dot in the character column.
  bytes[5] = 0x7F;
  bytes[16] = 0x1F;
  // The second row holds one byte; the 15 missing ones take three blanks each, 45 in all, which
  // keeps the character column in line.
  EXPECT_EQ(dump(bytes, 17), header +
                                 "     0   41 42 43 44 45 7f 47 48 49 4a 4b 4c 4d 4e 4f 50 ABCDE.GHIJKLMNOP\n"
                                 "    10   1f " +
                                 std::string(45, ' ') + ".               \n");
  EXPECT_EQ(dump(bytes, 0), header + std::string(16, ' ') + "\n");
}

TEST(Subdivision, PiecesOfTheSecondRectangle) {
  ut_subdiv_rec r{};
  // Disjoint: false, record untouched.
  r.count = 99;
  EXPECT_FALSE(ut_subdiv({1, 1}, {5, 5}, {6, 1}, {8, 5}, &r));
  EXPECT_EQ(r.count, 99);
  // B inside A.
  EXPECT_TRUE(ut_subdiv({1, 1}, {10, 10}, {2, 2}, {3, 3}, &r));
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.tl[0].row, 2);
  EXPECT_EQ(r.br[0].col, 3);
  // Sharing one row counts as overlap (inclusive bounds).
  EXPECT_TRUE(ut_subdiv({1, 1}, {5, 5}, {5, 1}, {5, 5}, &r));
  EXPECT_EQ(r.count, 0);
  // B covers A: above, below, left, right.
  EXPECT_TRUE(ut_subdiv({4, 4}, {6, 6}, {1, 1}, {9, 9}, &r));
  ASSERT_EQ(r.count, 4);
  // Entry 0 is the overlap and entries 1 to 4 are the pieces, which is why count is 4 while five
  // entries are compared.
  const int want[5][4] = {{4, 4, 6, 6}, {1, 1, 3, 9}, {7, 1, 9, 9}, {4, 1, 6, 3}, {4, 7, 6, 9}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r.tl[i].row, want[i][0]) << i;
    EXPECT_EQ(r.tl[i].col, want[i][1]) << i;
    EXPECT_EQ(r.br[i].row, want[i][2]) << i;
    EXPECT_EQ(r.br[i].col, want[i][3]) << i;
  }
}
