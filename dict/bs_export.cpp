// The build tool beside the bootstrap: a native data file written as the
// raw record file the bootstrap reads back (the inverse of its copy).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ss_path.h"
#include "dict/bs_int.h"
#include "native/brf.h"

namespace velt {

namespace {

// A native data file is walked record by record, each record is turned to raw order in memory and
// written out at once. Except for the relative organization, which is one bare record, the output
// has a 512-byte header and frames each record with a 12-byte header and a 4-byte trail. The
// walk's callback and the code after it share ok and count, which tell a failed write from a
// failed read.
void be16(u8 *p, u32 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}

void be32(u8 *p, u32 v) {
  be16(p, v >> 16);
  be16(p + 2, v);
}

}  // namespace

bool bs_export(const char *dat_path, const bs_file &f, bool stmt, const char *raw_path, std::string *err) {
  if (f.rec_len < 1) {
    *err = "the record length is not 1 to 32767";
    return false;
  }
  const u32 rec_len = static_cast<u32>(f.rec_len);
  bs::file_ptr out(ss_open_export(raw_path));
  if (out == nullptr) {
    *err = std::string("cannot write ") + raw_path;
    return false;
  }
  bool ok = true;
  if (f.org != kOrgRelative) {
    u8 hdr[512] = {};
    be16(hdr, (f.var_len != 0 ? 0 : kDatFixed) | kDatVersioned);
    be16(hdr + 2, kDatVersion);
    be32(hdr + 4, f.var_len != 0 ? 0 : rec_len);
    ok = std::fwrite(hdr, 1, sizeof hdr, out.get()) == sizeof hdr;
  }
  u32 count = 0;
  const bool read = bs::walk(dat_path, bs::is_flat(f), rec_len, [&](u8 *rec, u32 n) {
    if (n > rec_len) {
      *err = "a record longer than the record length";
      // Clearing ok keeps the text just set from being replaced by the read error below.
      return ok = false;
    }
    ++count;
    // Operands go first because stmt needs the verb still in native order.
    if (stmt) bs::stmt(rec, n, false);
    bs::convert(rec, n, f.flds.data(), static_cast<u16>(f.flds.size()), bs::dir::out);
    if (f.org == kOrgRelative) {
      ok = ok && std::fwrite(rec, 1, n, out.get()) == n;
      return false;  // one record
    }
    u8 rh[12] = {};
    be16(rh + 2, n);
    be32(rh + 8, count);
    u8 trail[4];
    be32(trail, n);
    ok = ok && std::fwrite(rh, 1, sizeof rh, out.get()) == sizeof rh && std::fwrite(rec, 1, n, out.get()) == n &&
         std::fwrite(trail, 1, sizeof trail, out.get()) == sizeof trail;
    return ok;
  });
  // walk also returns false when the callback stops it. With ok still true the walk itself failed,
  // unless the single relative record caused the stop.
  if (!read && ok && !(f.org == kOrgRelative && count == 1)) {
    *err = std::string("cannot read ") + dat_path;
    return false;
  }
  // Flushing here brings out late write errors, since the closer ignores the result of fclose.
  if (ok && std::fflush(out.get()) != 0) ok = false;
  if (!ok && err->empty()) *err = std::string("cannot write ") + raw_path;
  return ok;
}

namespace bs {

bool walk(const char *dat_path, bool flat, u32 rec_len, const std::function<bool(u8 *rec, u32 len)> &fn) {
  std::string path(dat_path);
  // "cust" becomes "cust.dat", while a path already ending in ".dat" is kept.
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".dat") != 0) path += ".dat";
  std::string text;
  if (!bs_read_text(path.c_str(), &text)) return false;
  std::vector<u8> b(text.begin(), text.end());
  if (flat) {
    // A zero rec_len would never advance. An incomplete tail is dropped: 250 bytes at rec_len 100
    // give records at 0 and 100.
    for (size_t off = 0; rec_len != 0 && off + rec_len <= b.size(); off += rec_len)
      if (!fn(b.data() + off, rec_len)) return false;
    return true;
  }
  if (b.size() < static_cast<size_t>(kDatHdrLen)) return false;
  for (size_t off = kDatHdrLen; off + kRecHdrLen <= b.size();) {
    const u32 len = get_u16le(b.data() + off + 2);
    // The whole record must fit in the file before fn sees it.
    if (off + kRecOverhead + len > b.size()) return false;
    if ((b[off] & (kRecDeleted | kRecWriting)) == 0 && !fn(b.data() + off + kRecHdrLen, len)) return false;
    off += kRecOverhead + len;
  }
  return true;
}

}  // namespace bs

}  // namespace velt
