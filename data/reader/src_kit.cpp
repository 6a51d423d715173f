// The kit of the system applications (see src.h).
#include <filesystem>
#include <string>

#include "core/os.h"
#include "core/ut.h"
#include "data/reader/src.h"
#include "dict/bs.h"
#include "dict/bs_int.h"

namespace velt::src {

namespace {

namespace fs = std::filesystem;

const char *const kApps[] = {"0AD", "0LA", "0SA", "0DB"};

// The records of the file f in the data folder as a raw record file in
// portdata; nothing when there is no file, or, with held, when it holds no
// record.
bool export_file(const fs::path &data, const bs_file &f, const fs::path &portdata, bool held, const char *app,
                 std::string *err) {
  const std::string name(f.name, ut_buflen(f.name, 8));
  const fs::path dat = data / (name + ".dat");
  if (!fs::exists(dat)) return true;
  if (held) {
    bool any = false;
    bs::walk(dat.string().c_str(), bs::is_flat(f), static_cast<u32>(f.rec_len), [&](u8 *, u32) {
      any = true;
      return false;
    });
    if (!any) return true;
  }
  std::error_code ec;
  fs::create_directories(portdata, ec);
  if (!bs_export(dat.string().c_str(), f, name == "STMT", (portdata / name).string().c_str(), err)) {
    *err = std::string(app) + " " + name + ": " + *err;
    return false;
  }
  return true;
}

}  // namespace

bool write_kit(const std::string &kit, std::string *err) {
  const fs::path root(data_root());
  std::string text;
  if (!bs_read_text((root / "00" / "0AD" / "Data" / "SUMMARY").string().c_str(), &text)) {
    *err = "0AD's SUMMARY cannot be read: build the dictionaries first";
    return false;
  }
  // The kit is written afresh: nothing of an earlier one stays.
  std::error_code ec;
  fs::remove_all(kit, ec);
  for (const char *app : kApps) {
    const fs::path sum = root / "00" / app / "Data" / "SUMMARY";
    if (!fs::exists(sum)) continue;
    fs::create_directories(fs::path(kit) / "00" / app / "Data", ec);
    fs::copy_file(sum, fs::path(kit) / "00" / app / "Data" / "SUMMARY", fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *err = "the SUMMARY of " + std::string(app) + " cannot be copied: " + ec.message();
      return false;
    }
  }
  bs_summary sum(text.data(), text.size());
  if (!sum.header()) {
    *err = std::string("0AD's SUMMARY: ") + sum.err();
    return false;
  }
  for (;;) {
    bs_file f;
    const int r = sum.next(&f);
    if (r == kBsBad) {
      *err = std::string("0AD's SUMMARY: ") + sum.err();
      return false;
    }
    if (r == kBsEnd) break;
    const std::string name(f.name, ut_buflen(f.name, 8));
    if (name == "INITIAL") continue;
    for (const char *app : kApps)
      if (!export_file(root / "00" / app / "Data", f, fs::path(kit) / "00" / app / "Portdata", false, app, err))
        return false;
  }
  // The data files of 0LA and 0SA that hold records: their own SUMMARY
  // describes them.
  static const struct {
    const char *app;
    fs::path data, portdata;
  } kData[] = {{"0LA", fs::path("00") / "0LA" / "Data", fs::path("00") / "0LA" / "Portdata"},
               {"0SA", fs::path("0SA") / "Data", fs::path("0SA") / "Portdata"}};
  for (const auto &d : kData) {
    std::string own;
    if (!bs_read_text((root / "00" / d.app / "Data" / "SUMMARY").string().c_str(), &own)) continue;
    bs_summary s(own.data(), own.size());
    if (!s.header()) {
      *err = std::string("the SUMMARY of ") + d.app + ": " + s.err();
      return false;
    }
    bs_file f;
    for (int r; (r = s.next(&f)) != kBsEnd;) {
      if (r == kBsBad) {
        *err = std::string("the SUMMARY of ") + d.app + ": " + s.err();
        return false;
      }
      if (f.cls == kClassDisk && !export_file(root / d.data, f, fs::path(kit) / d.portdata, true, d.app, err))
        return false;
    }
  }
  return true;
}

}  // namespace velt::src
