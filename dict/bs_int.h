// Shared by the bootstrap's files: the conversions in both directions and
// the raw record copy, which reports through a sink so that the build tool
// and the fuzz target can run it without the file manager.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "core/ut.h"
#include "dict/bs.h"

namespace velt::bs {

using velt::get_u16le;

// A stream closed when it goes.
struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// in: raw file order to the engine's; out: the engine's to the raw file's;
// signs: the sign nibbles alone (the images, which the SUMMARY holds in the
// engine's order).
enum class dir { in, out, signs };
// Every occurrence of every field inside len bytes of the record.
void convert(u8 *rec, u32 len, const bs_fld *tbl, u16 cnt, dir d);
// One 4-byte statement operand, and every operand of a statement record.
void occ_in(u8 *op);
void occ_out(u8 *op);
void stmt(u8 *rec, u32 len, bool in);

// Where copied records go.
class sink {
 public:
  virtual ~sink() = default;
  // The converted record (the count-th of the raw file); false stops the
  // copy after the sink's own report.
  virtual bool write(u8 *rec, u32 len, u32 count) = 0;
  // A failure that stops the copy: false.
  virtual bool fail(const char *text) = 0;
  // A failure after which the record is still copied.
  virtual void warn(const char *text) = 0;
};

struct copy_args {
  u8 org;
  u32 rec_len;  // 1 to 32767
  bool var_len;
  const bs_fld *tbl;
  u16 cnt;
  bool stmt;           // the statement operands too
  const u8 *null_img;  // rec_len bytes in the engine's order, or null (zeros)
};
// Every active record of a native data file (the ".dat" file) in file
// order: records back to back after the header, or, in a flat file (a
// fixed-length file without index), rec_len bytes each from offset 0. False
// when the file cannot be read, its layout is broken or fn says stop.
bool walk(const char *dat_path, bool flat, u32 rec_len, const std::function<bool(u8 *rec, u32 len)> &fn);
// Whether the native driver keeps the file flat.
inline bool is_flat(const bs_file &f) { return f.org != kOrgKeyed && f.var_len == 0; }

// Copies the raw records; rec holds rec_len bytes. True when the copy ended
// normally.
bool copy(std::FILE *in, const copy_args &a, u8 *rec, sink *out);

}  // namespace velt::bs
