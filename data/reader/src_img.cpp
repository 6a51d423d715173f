// Images as drawings: an IMAGE block, its drawing, and an ITEM block for
// each item the drawing marks (see src.h; the form in data/README.md).
#include <cstring>
#include <filesystem>
#include <set>

#include "core/ss_path.h"
#include "core/ut.h"
#include "data/reader/src.h"
#include "dict/bs.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"

namespace velt::src {

namespace {

// The bytes of the design records the image and its drawing give.
constexpr u32 kKeyLen = 37;  // the image key: owner, frame, image number
constexpr u32 kImgRows = 0x50;
constexpr u32 kImgCols = 0x54;
constexpr i32 kNotCoded = 0x7fff;
constexpr u16 kImgLen = 228;
constexpr u32 kRowNum = 0x28;  // ROW: row number, then the text
constexpr u32 kRowText = 0x2c;
constexpr u32 kRowTextMax = 250;
constexpr u32 kItmRow = 0x28;  // ITEM: row, column, rows, columns (i32)

// The ITEM fields an [ITEM] block leaves to its image and the drawing.
const std::set<std::string> kGiven = {"ITEM OWNER TYPE", "ITEM OWNER NAME", "ITEM FRAME TYPE", "ITEM FRAME",
                                      "ITEM IMAGE",      "ITEM LANGUAGE",   "ITEM ROW",        "ITEM COLUMN",
                                      "ITEM ROWS",       "ITEM COLUMNS"};

// IMAGE, keyed by its owner and image number.
void image_fdb(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  static const u16 kOff[] = {0, 1, 31, 32, 36}, kLen[] = {1, 30, 1, 4, 1};
  for (u16 i = 0; i < 5; ++i)
    init_sdb_func(&sdb[i], static_cast<u16>(i + 1), kOff[i], kLen[i], i == 1 ? kStAlpha : kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 5);
  INIT_FDB(fdb, kClassDisk, kImgLen, 0, kdb, 1);
  INIT_SRC_PATH(fdb, app, ver, "IMAGE", kPathData);
}

// A run of one marker in a row of the drawing: an item.
struct run {
  u32 row, col, len;  // on the screen, from 1
  char marker;
  u32 line, src_col;  // in the source
};

// A row of the drawing: its bytes with the escapes resolved, which of them
// are markers, and the source column of each.
struct drawn_row {
  u32 row, line;
  std::string cells;
  std::vector<bool> marker;
  std::vector<u32> src;
};

struct image {
  u32 line;
  u32 drawing_line = 0;
  std::vector<drawn_row> rows = {};
  std::vector<run> runs = {};
  std::vector<u32> items = {};  // the [ITEM] lines
};

struct parser {
  fault *f;
  std::vector<image> images = {};
  // The blocks' lines as a records source, a comment in each other line's
  // place, so that its lines and columns are the source's.
  std::string records = {};
  enum { kNone, kFields, kDrawing, kDrawn, kItem } state = kNone;
  std::string markers = {};
  u32 line = 0;

  bool fail(u32 col, const std::string &why) { return fail_at(f, line, col, why); }
  void keep(const std::string &l) { records += l + "\n"; }
  bool take(const std::string &l);
  bool drawing(const std::string &l);
  bool row(const std::string &l);
  bool field(const std::string &l);
  bool end();
};

bool parser::take(const std::string &l) {
  if (const u32 col = unprintable_col(l)) return fail(col, kUnprintable);
  if (!l.empty() && l.back() == ' ') return fail(static_cast<u32>(l.size()), "a blank at the end of the line");
  if (state == kDrawing) {
    keep("#");
    if (l != "[END]") return row(l);
    state = kDrawn;
    return true;
  }
  if (l.empty() || l[0] == '#') {
    keep(l);
    return true;
  }
  if (l[0] != '[') return field(l);
  if (l == "[IMAGE]") {
    if (state == kFields) return fail(1, "the [IMAGE] above has no drawing");
    images.push_back({line});
    state = kFields;
    keep(l);
    return true;
  }
  if (l.starts_with("[DRAWING") && l.back() == ']' && (l.size() == 9 || l[8] == ' ')) return drawing(l);
  if (l == "[ITEM]") {
    if (state == kNone) return fail(1, "an [ITEM] before any [IMAGE]");
    if (state == kFields) return fail(1, "an [ITEM] before its image's drawing");
    images.back().items.push_back(line);
    state = kItem;
    keep(l);
    return true;
  }
  if (l == "[END]") return fail(1, "an [END] without its [DRAWING]");
  return fail(1, "a line is [IMAGE], [DRAWING markers], [END], [ITEM] or NAME = value");
}

bool parser::drawing(const std::string &l) {
  if (state != kFields) return fail(1, "a [DRAWING] follows the fields of its [IMAGE]");
  markers = l.size() > 10 ? l.substr(9, l.size() - 10) : "";
  for (size_t i = 0; i < markers.size(); ++i)
    if (markers[i] == ' ' || markers[i] == '\\' || markers.find(markers[i]) != i)
      return fail(static_cast<u32>(10 + i), "markers are distinct characters, neither blank nor \\");
  images.back().drawing_line = line;
  state = kDrawing;
  keep("#");
  return true;
}

bool parser::field(const std::string &l) {
  if (state == kNone) return fail(1, "a field before any [IMAGE]");
  if (state == kDrawn) return fail(1, "a field after the drawing belongs to an [ITEM]");
  if (state == kItem) {
    std::string name = l.substr(0, l.find(" ="));
    if (!name.empty() && name.back() == ')' && name.rfind('(') != std::string::npos) name.resize(name.rfind('('));
    if (kGiven.contains(name)) return fail(1, name + " is the image's or the drawing's");
  }
  keep(l);
  return true;
}

bool parser::row(const std::string &l) {
  image &im = images.back();
  drawn_row d{static_cast<u32>(im.rows.size() + 1), line, {}, {}, {}};
  std::vector<run> here;
  for (size_t i = 0; i < l.size();) {
    const u32 col = static_cast<u32>(i + 1);
    d.src.push_back(col);
    if (l[i] == '\\') {
      // An escaped byte is text, a marker's character too.
      const size_t n = i + 1 < l.size() && l[i + 1] == 'x' ? 4 : 2;
      std::string b;
      if (!unescape(l.substr(i, n), col, &b, f)) {
        f->line = line;
        return false;
      }
      d.cells += b;
      d.marker.push_back(false);
      i += n;
      continue;
    }
    const char c = l[i++];
    const bool m = markers.find(c) != std::string::npos;
    const u32 at = static_cast<u32>(d.cells.size() + 1);
    d.cells += c;
    d.marker.push_back(m);
    if (!m) continue;
    if (!here.empty() && here.back().marker == c && here.back().col + here.back().len == at)
      ++here.back().len;
    else
      here.push_back({d.row, at, 1, c, line, col});
  }
  // A run of a marker that touches one of the same marker on the row above
  // could be one item of two rows or two items.
  for (const run &r : here)
    for (const run &p : im.runs)
      if (p.row + 1 == r.row && p.marker == r.marker && p.col < r.col + r.len && r.col < p.col + p.len)
        return fail_at(f, line, r.src_col,
                       "a run of " + std::string(1, r.marker) +
                           " under one on the row above: mark one of them with another marker");
  im.runs.insert(im.runs.end(), here.begin(), here.end());
  im.rows.push_back(std::move(d));
  return true;
}

bool parser::end() {
  if (state == kDrawing) return fail_at(f, images.back().drawing_line, 1, "a [DRAWING] without its [END]");
  if (state == kFields) return fail_at(f, images.back().line, 1, "an [IMAGE] without its drawing");
  return true;
}

i32 i32_at(const std::vector<u8> &r, u32 off) { return static_cast<i32>(get_u32le(r.data() + off)); }
void put_i32(std::vector<u8> *r, u32 off, u32 v) { put_u32le(r->data() + off, v); }

// The ROW records of an image's drawing, each row checked against the
// image's size.
bool rows_of(const image &im, const std::vector<u8> &img, std::vector<built_record> *out, fault *f) {
  const i32 rows = i32_at(img, kImgRows), cols = i32_at(img, kImgCols);
  const u32 width = cols != kNotCoded && static_cast<u32>(cols) < kRowTextMax ? static_cast<u32>(cols) : kRowTextMax;
  for (const drawn_row &d : im.rows) {
    const size_t first = d.cells.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    if (rows != kNotCoded && d.row > static_cast<u32>(rows))
      return fail_at(f, d.line, d.src[first],
                     "row " + std::to_string(d.row) + " past the image's " + std::to_string(rows) + " rows");
    const size_t last = d.cells.find_last_not_of(' ');
    if (last >= width) {
      size_t i = width;
      while (d.cells[i] == ' ') ++i;
      return fail_at(f, d.line, d.src[i],
                     "column " + std::to_string(i + 1) + " past the image's " + std::to_string(width) + " columns" +
                         (width == kRowTextMax && width != static_cast<u32>(cols) ? " (a row's text)" : ""));
    }
    std::string text = d.cells;
    for (size_t i = 0; i < text.size(); ++i)
      if (d.marker[i]) text[i] = ' ';
    text.resize(text.find_last_not_of(' ') + 1);
    if (text.empty()) continue;
    built_record r{"ROW", d.line, std::vector<u8>(kRowText + text.size(), ' ')};
    std::memcpy(r.bytes.data(), img.data(), kKeyLen);
    put_i32(&r.bytes, kRowNum, d.row);
    std::memcpy(r.bytes.data() + kRowText, text.data(), text.size());
    out->push_back(std::move(r));
  }
  return true;
}

}  // namespace

bool read_images(const std::string &file, const std::string &text, std::vector<built_record> *out, fault *f) {
  out->clear();
  f->file = file;
  parser p{f};
  if (!each_line(text,
                 [&](u32 n, const std::string &l) {
                   p.line = n;
                   return p.take(l);
                 }) ||
      !p.end())
    return false;
  // The blocks' fields: each IMAGE record, then the ITEM records of its
  // blocks.
  std::vector<built_record> recs;
  if (!read_records("0AD", file, p.records, &recs, f)) return false;
  size_t at = 0;
  std::map<std::string, u32> keys;
  for (const image &im : p.images) {
    const built_record &img = recs[at++];
    const std::string key(img.bytes.begin(), img.bytes.begin() + kKeyLen);
    if (const auto [it, fresh] = keys.emplace(key, im.line); !fresh)
      return fail_at(f, im.line, 1, "the image of line " + std::to_string(it->second) + " again");
    out->push_back(img);
    if (!rows_of(im, img.bytes, out, f)) return false;
    const size_t n = im.items.size(), m = im.runs.size();
    const std::string counts = std::to_string(m) + " runs, " + std::to_string(n) + " [ITEM] blocks";
    if (m > n)
      return fail_at(f, im.runs[n].line, im.runs[n].src_col,
                     "a run of " + std::string(1, im.runs[n].marker) + " without its [ITEM]: " + counts);
    if (m < n) return fail_at(f, im.items[m], 1, "an [ITEM] without its run in the drawing: " + counts);
    for (const run &r : im.runs) {
      built_record it = recs[at++];
      std::memcpy(it.bytes.data(), img.bytes.data(), kKeyLen);
      put_i32(&it.bytes, kItmRow, r.row);
      put_i32(&it.bytes, kItmRow + 4, r.col);
      put_i32(&it.bytes, kItmRow + 8, 1);
      put_i32(&it.bytes, kItmRow + 12, r.len);
      out->push_back(std::move(it));
    }
  }
  return true;
}

bool build_images(const std::string &dir, std::span<const char *const> apps, fault *f) {
  std::vector<std::pair<const char *, std::vector<built_record>>> sources;
  for (const char *app : apps) {
    const std::string path = (std::filesystem::path(dir) / app / "images.src").string();
    if (!std::filesystem::exists(path)) continue;
    std::string text;
    f->file = path;
    if (!bs_read_text(path.c_str(), &text)) return fail_at(f, 0, 0, "the images source cannot be read");
    sources.emplace_back(app, std::vector<built_record>());
    if (!read_images(path, text, &sources.back().second, f)) return false;
  }
  for (const auto &[app, recs] : sources) {
    std::vector<std::vector<u8>> img, row, itm;
    for (const built_record &r : recs) (r.file == "IMAGE" ? img : r.file == "ROW" ? row : itm).push_back(r.bytes);
    f->file = (std::filesystem::path(dir) / app / "images.src").string();
    f->line = f->col = 0;
    if (!write_all(app, image_fdb, img, "IMAGE", true, f) || !write_all(app, INIT_DROW_FDB, row, "ROW", true, f) ||
        !write_all(app, INIT_DITM_FDB, itm, "ITEM", true, f))
      return false;
  }
  return true;
}

}  // namespace velt::src
