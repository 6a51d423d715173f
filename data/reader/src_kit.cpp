// The kit of the system applications (see src.h).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

// Copies a SUMMARY into the kit at the same place.
bool copy_summary(const fs::path &root, const fs::path &kit, const fs::path &dir, const std::string &app,
                  std::string *err) {
  std::error_code ec;
  fs::create_directories(kit / dir, ec);
  fs::copy_file(root / dir / "SUMMARY", kit / dir / "SUMMARY", fs::copy_options::overwrite_existing, ec);
  if (ec) *err = "the SUMMARY of " + app + " cannot be copied: " + ec.message();
  return !ec;
}

// Each disk file of the SUMMARY text that holds records, from data into
// portdata.
bool export_held(const std::string &own, const char *app, const fs::path &data, const fs::path &portdata,
                 std::string *err) {
  bs_summary s(own.data(), own.size());
  if (!s.header()) {
    *err = std::string("the SUMMARY of ") + app + ": " + s.err();
    return false;
  }
  bs_file f;
  for (int r; (r = s.next(&f)) != kBsEnd;) {
    if (r == kBsBad) {
      *err = std::string("the SUMMARY of ") + app + ": " + s.err();
      return false;
    }
    if (f.cls == kClassDisk && !export_file(data, f, portdata, true, app, err)) return false;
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
  for (const char *app : kApps)
    if (fs::exists(root / "00" / app / "Data" / "SUMMARY") &&
        !copy_summary(root, kit, fs::path("00") / app / "Data", app, err))
      return false;
  const std::vector<bs_added> added = bs_added_apps(root.c_str(), "Data");
  for (const bs_added &a : added)
    if (!copy_summary(root, kit, fs::path(a.ver) / a.app / "Data", a.app, err)) return false;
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
    for (const bs_added &a : added)
      if (!export_file(root / a.ver / a.app / "Data", f, fs::path(kit) / a.ver / a.app / "Portdata", false,
                       a.app.c_str(), err))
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
    if (!export_held(own, d.app, root / d.data, fs::path(kit) / d.portdata, err)) return false;
  }
  // The data files of each added application that hold records, in each
  // database folder: their application's SUMMARY describes them.
  for (const bs_added &a : added) {
    std::string own;
    if (!bs_read_text((root / a.ver / a.app / "Data" / "SUMMARY").string().c_str(), &own)) continue;
    for (const std::string &db : a.dbs)
      if (!export_held(own, a.app.c_str(), root / db / a.app / "Data", fs::path(kit) / db / a.app / "Portdata", err))
        return false;
  }
  return true;
}

}  // namespace velt::src
