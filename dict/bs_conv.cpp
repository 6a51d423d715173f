// The byte order and sign conversions between raw record files and native
// records, the statement operands, and the copy of a raw record file's
// records.
#include <cstring>
#include <vector>

#include "core/com.h"
#include "dict/bs_int.h"

namespace velt::bs {

namespace {

// Records are converted in place between the big-endian raw files and the little-endian native
// ones. The copy reads a raw file, builds each record in the caller's buffer, runs the field
// conversion and, when asked, the operand conversion over it, then hands it to the sink. The field
// table drives the first; the verb inside the record selects the operands of the second. Packed
// signs are taken from com, so it must be set up before a packed field is converted.
void swap2(u8 *p) {
  const u8 t = p[0];
  p[0] = p[1];
  p[1] = t;
}

void swap4(u8 *p) {
  swap2(p + 1);  // 1 <-> 2
  const u8 t = p[0];
  p[0] = p[3];
  p[3] = t;
}

// Both sign nibbles are read from the constants in com on each call, so the native sign codes are
// not fixed here.
u8 neg_nibble() { return com->pd_m1[7] & 0x0F; }
u8 pos_nibble() { return com->pd_1[7] & 0x0F; }

// Only a raw nibble of D is negative; C, F and the rest take the positive nibble. The high half is
// kept, so 0x5D becomes 0x50 with the native negative nibble.
void sign_in(u8 *last) {
  const u8 s = (*last & 0x0F) == 0x0D ? neg_nibble() : pos_nibble();
  *last = static_cast<u8>((*last & 0xF0) | s);
}

void sign_out(u8 *last) {
  const u8 s = (*last & 0x0F) == neg_nibble() ? 0x0D : 0x0C;
  *last = static_cast<u8>((*last & 0xF0) | s);
}

// The verbs whose statement records hold 4-byte operands (occurrences,
// appearances, numbers, work variables and loop values), with their record
// offsets.
struct stmt_ops {
  u8 n;
  u16 off[4];
};
struct stmt_row {
  std::vector<u16> verbs;
  stmt_ops ops;
};
const std::vector<stmt_row> kStmtRows = {
    {{3,  4,  5,  9,  10, 11, 16, 17, 18, 19, 20, 23, 24, 25, 27, 28, 38, 41,
      46, 48, 49, 50, 52, 56, 66, 69, 71, 72, 74, 78, 81, 82, 92, 93, 94, 95},
     {2, {88, 118}}},
    {{6, 30}, {1, {100}}},
    {{7}, {4, {88, 92, 96, 100}}},
    {{12, 13, 31, 55, 61, 62, 63, 65, 70, 75, 96, 97}, {1, {88}}},
    {{57}, {4, {88, 118, 122, 126}}},
    {{73}, {4, {88, 92, 100, 104}}},
    {{77}, {1, {118}}},
    {{98, 100}, {1, {116}}},
};

// A verb in no row yields n = 0, which makes stmt leave the record alone.
stmt_ops ops_of(u16 verb) {
  for (const stmt_row &r : kStmtRows)
    for (u16 v : r.verbs)
      if (v == verb) return r.ops;
  return {0, {}};
}

}  // namespace

void convert(u8 *rec, u32 len, const bs_fld *tbl, u16 cnt, dir d) {
  for (u16 i = 0; i < cnt; ++i) {
    const bs_fld &f = tbl[i];
    for (u32 o = 0; o < f.occurs; ++o) {
      const u32 at = f.offset + o * static_cast<u32>(f.length);
      // Leaves the occurrences of this field only; the next field is still tried. With offset 10,
      // length 4, occurs 3 and len 20, the occurrences at 10 and 14 are converted and the one at
      // 18 is not.
      if (f.length == 0 || at + f.length > len) break;
      u8 *p = rec + at;
      switch (f.type) {
        case kBsBinary:
          if (d == dir::signs) break;
          if (f.length == 2) swap2(p);
          if (f.length == 4) swap4(p);
          break;
        case kBsDate:
        case kBsDateTime:
          if (d == dir::signs) break;
          if (f.length == 4) swap4(p);
          // The two 4-byte halves are reversed separately and keep their places.
          if (f.length == 8) {
            swap4(p);
            swap4(p + 4);
          }
          break;
        case kBsPacked:
        case kBsPackedDate:
        case kBsPackedDate2:
          // dir::signs takes the sign_in branch, so images get native signs while their binary and
          // date fields stay untouched.
          d == dir::out ? sign_out(p + f.length - 1) : sign_in(p + f.length - 1);
          break;
        case kBsPackedScale:
          // The sign sits in the last byte but one; with length 1 that would be the byte before
          // the field.
          if (f.length < 2) break;
          d == dir::out ? sign_out(p + f.length - 2) : sign_in(p + f.length - 2);
          break;
        default:
          break;
      }
    }
  }
}

void occ_in(u8 *op) {
  swap2(op + 2);
  // The first half is swapped only when the second is zero: 00 05 00 00 becomes 05 00 00 00, but
  // with 00 03 behind it the first two bytes stay as they are.
  if (get_u16le(op + 2) == 0) swap2(op);
}

void occ_out(u8 *op) {
  if (get_u16le(op + 2) == 0) swap2(op);
  swap2(op + 2);
}

void stmt(u8 *rec, u32 len, bool in) {
  if (len < kBsStmtVerb + 2) return;
  u16 off[4];
  // The verb is read as little-endian, so on the way in convert has to run first.
  const u8 n = bs_stmt_operands(get_u16le(rec + kBsStmtVerb), off);
  for (u8 i = 0; i < n; ++i) {
    if (off[i] + 4u > len) continue;
    in ? occ_in(rec + off[i]) : occ_out(rec + off[i]);
  }
}

// ---- The copy ----

namespace {

u16 be16(const u8 *p) { return static_cast<u16>(p[0] << 8 | p[1]); }
u32 be32(const u8 *p) { return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | p[2] << 8 | p[3]; }

bool read_n(std::FILE *in, u8 *buf, size_t n) { return std::fread(buf, 1, n, in) == n; }

}  // namespace

bool copy(std::FILE *in, const copy_args &a, u8 *rec, sink *out) {
  const u32 rec_len = a.rec_len;
  // The NULL image in the raw file's order: the tail of a short record.
  std::vector<u8> fill(rec_len, 0);
  if (a.null_img != nullptr) {
    std::memcpy(fill.data(), a.null_img, rec_len);
    convert(fill.data(), rec_len, a.tbl, a.cnt, dir::out);
    if (a.stmt) stmt(fill.data(), rec_len, false);
  }
  // One record from offset 0.
  if (a.org == kOrgRelative) {
    // The image goes in first and the read lays the file's bytes over it: with rec_len 100 and 60
    // bytes read, bytes 60 to 99 keep the image.
    std::memcpy(rec, fill.data(), rec_len);
    u32 n = static_cast<u32>(std::fread(rec, 1, rec_len, in));
    // An empty file is a normal end with nothing written.
    if (n == 0) return true;
    if (n < rec_len && !a.var_len) {
      // A short record of a fixed-length file: the rest from the NULL image.
      out->warn("copy_recs() - bad rec len");
      n = rec_len;
    }
    convert(rec, n, a.tbl, a.cnt, dir::in);
    if (a.stmt) stmt(rec, n, true);
    return out->write(rec, n, 1);
  }
  u8 hdr[512];
  if (!read_n(in, hdr, sizeof hdr)) return out->fail("copy_recs() - bad fi hdr");
  const u16 flags = be16(hdr);
  // This picks where the record length is found: four bytes at offset 4 of the record header, or
  // two bytes at offset 2.
  const bool v0 = (flags & 2) == 0 || be16(hdr + 2) == 0;
  u32 count = 0;
  for (;;) {
    u8 rh[12];
    if (!read_n(in, rh, sizeof rh)) return true;
    // Skipped records count too, so the number given to the sink is the position in the raw file.
    ++count;
    if (count % 100 == 0) {
      std::fputs(".", stdout);
      std::fflush(stdout);
    }
    const u32 len = v0 ? be32(rh + 4) : be16(rh + 2);
    if (len == 0) return true;
    u8 trail[4];
    if (rh[0] & 3) {
      // Skipping comes before the length check, so such a record may exceed the buffer and is read
      // in pieces: 250 bytes with rec_len 100 go as 100, 100 and 50.
      for (u32 left = len; left > 0;) {
        const u32 piece = left < rec_len ? left : rec_len;
        if (!read_n(in, rec, piece)) return out->fail("copy_recs() - bad skip");
        left -= piece;
      }
      if (!read_n(in, trail, sizeof trail)) return out->fail("copy_recs() - bad trail read");
      continue;
    }
    if (len > rec_len) return out->fail("copy_recs() - rec to long");
    u32 put_len = len;
    // Longer records were refused above, so a mismatch here means a short one.
    if (!a.var_len && len != rec_len) {
      out->warn("copy_recs() - bad rec len");
      std::memcpy(rec, fill.data(), rec_len);
      put_len = rec_len;
    }
    if (!read_n(in, rec, len)) return out->fail("copy_recs() - bad rec read");
    convert(rec, put_len, a.tbl, a.cnt, dir::in);
    if (a.stmt) stmt(rec, put_len, true);
    if (!out->write(rec, put_len, count)) return false;
    // The trail is consumed to bring the stream to the next record header.
    if (!read_n(in, trail, sizeof trail)) return out->fail("copy_recs() - bad trail read");
  }
}

}  // namespace velt::bs

// Fills only the first n entries of off; the others keep what the caller had there.
u8 velt::bs_stmt_operands(u16 verb, u16 off[4]) {
  const auto o = bs::ops_of(verb);
  for (u8 i = 0; i < o.n; ++i) off[i] = o.off[i];
  return o.n;
}

void adjust_rec(u8 *rec, u32 len, const velt::bs_fld *tbl, u16 cnt) {
  velt::bs::convert(rec, len, tbl, cnt, velt::bs::dir::in);
}

void adjust_stmt(u8 *rec, u32 len) { velt::bs::stmt(rec, len, true); }

void adjust_occ(u8 *op) { velt::bs::occ_in(op); }
