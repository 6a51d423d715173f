// The kit of the system applications (see src.h).
#include <filesystem>
#include <string>

#include "core/os.h"
#include "core/ut.h"
#include "data/reader/src.h"
#include "dict/bs.h"

namespace velt::src {

namespace {

namespace fs = std::filesystem;

const char *const kApps[] = {"0AD", "0LA", "0SA", "0DB"};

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
    for (const char *app : kApps) {
      const fs::path dat = root / "00" / app / "Data" / (name + ".dat");
      if (!fs::exists(dat)) continue;
      const fs::path dir = fs::path(kit) / "00" / app / "Portdata";
      fs::create_directories(dir, ec);
      const fs::path raw = dir / name;
      if (!bs_export(dat.string().c_str(), f, name == "STMT", raw.string().c_str(), err)) {
        *err = std::string(app) + " " + name + ": " + *err;
        return false;
      }
    }
  }
  return true;
}

}  // namespace velt::src
