// The build tool beside the bootstrap: a native data file written as the
// raw record file the bootstrap reads back (the inverse of its copy).
#include <cstring>
#include <memory>

#include "dict/bs_int.h"
#include "native/brf.h"

namespace velt {

namespace {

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
  std::string base(dat_path);
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".dat") == 0) base.resize(base.size() - 4);
  const u32 rec_len = static_cast<u32>(f.rec_len);
  int st = kVevOk;
  // A keyed file is opened with its index, which its record numbers
  // follow; any other file without one.
  vev_file *vf = brfopen(&st, base.c_str(), f.org == kOrgKeyed ? 0 : kBrfNoIndex,
                         f.var_len != 0 ? 0 : static_cast<i32>(rec_len), false);
  if (vf == nullptr) {
    *err = "cannot open " + base + ".dat (status " + std::to_string(st) + ")";
    return false;
  }
  vev_access *a = brfaccess(&st, vf, 0, false);
  if (a == nullptr) {
    brfclose(vf);
    *err = "cannot read " + base + ".dat (status " + std::to_string(st) + ")";
    return false;
  }
  bs::file_ptr out(std::fopen(raw_path, "wb"));
  bool ok = out != nullptr;
  if (!ok) *err = std::string("cannot write ") + raw_path;
  if (ok && f.org != kOrgRelative) {
    u8 hdr[512] = {};
    be16(hdr, (f.var_len != 0 ? 0 : kDatFixed) | kDatVersioned);
    be16(hdr + 2, kDatVersion);
    be32(hdr + 4, f.var_len != 0 ? 0 : rec_len);
    ok = std::fwrite(hdr, 1, sizeof hdr, out.get()) == sizeof hdr;
  }
  // Records of the native layer lie in the region: a stack buffer.
  u8 rec[kBsMaxRec + 1];
  u32 n = 0;
  u32 count = 0;
  for (int r = brffirst(a, rec, rec_len, &n); ok && r == kVevOk; r = brfnext(a, rec, rec_len, &n)) {
    ++count;
    if (stmt) bs::stmt(rec, n, false);
    bs::convert(rec, n, f.flds.data(), static_cast<u16>(f.flds.size()), bs::dir::out);
    if (f.org == kOrgRelative) {
      ok = std::fwrite(rec, 1, n, out.get()) == n;
      break;
    }
    u8 rh[12] = {};
    be16(rh + 2, n);
    be32(rh + 8, count);
    u8 trail[4];
    be32(trail, n);
    ok = std::fwrite(rh, 1, sizeof rh, out.get()) == sizeof rh && std::fwrite(rec, 1, n, out.get()) == n &&
         std::fwrite(trail, 1, sizeof trail, out.get()) == sizeof trail;
  }
  if (ok && std::fflush(out.get()) != 0) ok = false;
  if (!ok && err->empty()) *err = std::string("cannot write ") + raw_path;
  brfdeaccess(a);
  brfclose(vf);
  return ok;
}

}  // namespace velt
