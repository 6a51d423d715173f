// The dictionary of a source written into an application's design files
// and compiled (see src.h).
#include <elf.h>
#include <link.h>
// The ELF file type of that name would rename the element type (types/delem.h);
// nothing here reads an ELF file type.
#undef ET_NONE

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/com.h"
#include "core/os.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "data/reader/src.h"
#include "dict/bs.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"

namespace velt::src {

std::vector<std::string> held_records(arb *a) {
  std::vector<std::string> v;
  alignas(8) u8 b[1024];
  a->rec = b;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a)) {
    for (;;) {
      a->rec = b;
      a->max_len = sizeof b;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      v.emplace_back(reinterpret_cast<const char *>(b), a->rec_len);
    }
  }
  if (a->status != 0 && a->status != kFsEof && a->status != kFsNotFound) v.emplace_back();
  std::sort(v.begin(), v.end());
  return v;
}

namespace {

// Whether the file holds these rows and no other: a build that gives the
// same records again leaves it to the byte.
bool holds_only(arb *a, const std::vector<std::vector<u8>> &rows) {
  std::vector<std::string> want;
  for (const std::vector<u8> &r : rows) want.emplace_back(r.begin(), r.end());
  std::sort(want.begin(), want.end());
  return held_records(a) == want;
}

}  // namespace

bool write_all(const char *app, design_init init, const std::vector<std::vector<u8>> &rows, const char *what,
               bool clear, fault *f) {
  if (rows.empty() && !clear) return true;
  cat_file d(init, app, app_version(app));
  d.fdb()->struct_date[0] = d.fdb()->struct_date[1] = 0;
  if (!d.create(com->base_scope, 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F) &&
      !d.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) {
    f->reason = std::string("the ") + what + " design file of " + app + " cannot be opened (status " +
                std::to_string(d.status()) + ")";
    return false;
  }
  arb *a = d.file();
  if (clear && holds_only(a, rows)) return true;
  if (clear) {
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = 0;
    if (!fm_del_all(a) && a->status != kFsNotFound) {
      f->reason = std::string("the ") + what + " records of " + app + " cannot be removed (status " +
                  std::to_string(a->status) + ")";
      return false;
    }
  }
  for (const std::vector<u8> &r : rows) {
    // The engine's stack lies in its region, where the file manager
    // takes record buffers.
    alignas(8) u8 b[1024];
    std::memcpy(b, r.data(), r.size() < sizeof b ? r.size() : sizeof b);
    a->rec = b;
    a->rec_len = static_cast<u16>(r.size());
    a->options = 0;
    bool ok = r.size() <= sizeof b && fm_write(a);
    if (!ok && a->status == kFsDupKey) {
      // Built before: the source's record takes the old one's place.
      alignas(8) u8 old[1024];
      std::memcpy(old, b, r.size());
      ok = dd::rd(a, old, static_cast<u16>(r.size()), 0, kAoEqual | kAoHold) &&
           dd::reput(a, b, static_cast<u16>(r.size()));
    }
    if (!ok) {
      f->reason = std::string("a ") + what + " record of " + app + " cannot be written (status " +
                  std::to_string(a->status) + ")";
      return false;
    }
  }
  return true;
}

namespace {

// The RECORD records of the source, each with what the compile keeps of an
// earlier build's (its element numbers and dates: the compile takes the
// structure date from there, and keeps it while the structure stays).
bool kept_stamps(const char *app, std::vector<std::vector<u8>> *rows, fault *f) {
  cat_file d(INIT_DREC_FDB, app, app_version(app));
  d.fdb()->struct_date[0] = d.fdb()->struct_date[1] = 0;
  if (!d.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F)) return true;
  for (std::vector<u8> &r : *rows) {
    alignas(8) u8 old[kRecordLen];
    SET_BLANK(old, kRecordLen);
    std::memcpy(old, r.data(), 8);
    if (dd::rd(d.file(), old, kRecordLen, 0, kAoEqual)) {
      std::memcpy(r.data() + kFiElemNo1, old + kFiElemNo1, kFiStructDate + 8 - kFiElemNo1);
    } else if (d.file()->status != kFsNotFound && d.file()->status != kFsEof) {
      f->reason = std::string("the RECORD records of ") + app + " cannot be read (status " +
                  std::to_string(d.file()->status) + ")";
      return false;
    }
  }
  return true;
}

// The first error of a compile, at the place of its object.
bool compiled(const velt::dd_outcome &o, const dictionary &d, const std::string &what, fault *f) {
  if (o.written && !o.fatal) return true;
  f->line = f->col = 0;
  f->reason = "the dictionary compile of " + what + " failed";
  // The alignment findings and a substring past its base do not fail a
  // file.
  static const u32 kNotFailing[] = {100040, 100045, 100050, 100055, 100060, 100065, 100580};
  for (const dd_msg2 &m : o.msgs) {
    if (m.cls < 2 || std::find(std::begin(kNotFailing), std::end(kNotFailing), m.number) != std::end(kNotFailing))
      continue;
    const std::string obj(m.obj, ut_buflen(m.obj, sizeof m.obj));
    const auto it = d.objects.find(obj);
    if (it != d.objects.end()) {
      f->line = it->second.line;
      f->col = it->second.col;
    }
    f->reason = obj + ": " + std::string(m.text, ut_buflen(m.text, m.text_len < sizeof m.text ? m.text_len : 0)) +
                " (message " + std::to_string(m.number) + ")";
    break;
  }
  return false;
}

// FNV-1a over bytes, on from h.
u64 mix(u64 h, const void *p, size_t n) {
  const auto *b = static_cast<const u8 *>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}

u64 mix_rows(u64 h, const std::vector<std::vector<u8>> &rows) {
  const u64 n = rows.size();
  h = mix(h, &n, sizeof n);
  for (const std::vector<u8> &r : rows) {
    const u64 len = r.size();
    h = mix(mix(h, &len, sizeof len), r.data(), r.size());
  }
  return h;
}

u64 mix_file(u64 h, const std::filesystem::path &p) {
  std::string text;
  if (!bs_read_text(p.string().c_str(), &text)) text = "(none)";
  const u64 len = text.size();
  return mix(mix(h, &len, sizeof len), text.data(), text.size());
}

// The files of the application's dictionary a build writes, as they lie
// in the data root.
u64 state_of(const char *app) {
  FDB fdb = fm_fdb;
  INIT_SRC_PATH(&fdb, app, app_version(app), "SUMMARY", kPathData);
  const len_str *p = ss_bld_path(&fdb.path, nullptr, &com->inst_paths[1], nullptr, nullptr);
  if (p == nullptr) return 0;
  const std::filesystem::path dir = std::filesystem::path(p->str.get()).parent_path();
  u64 h = mix_file(0xCBF29CE484222325ull, dir / "SUMMARY");
  for (const char *f : {"DOMAIN", "FIELD", "RECORD", "TOKEN", "FILE", "ELEMENT", "INITIAL", "BITMAP"})
    for (const char *ext : {".dat", ".key"}) h = mix_file(h, dir / (std::string(f) + ext));
  return h;
}

int build_id_of_main(dl_phdr_info *info, size_t, void *data) {
  auto *id = static_cast<std::string *>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    // Each note's name and description are padded to 4 bytes, also in a
    // segment of 8-byte alignment, where a linker may put the property
    // notes (whose sizes are multiples of 8) before the build ID's.
    const auto *at = reinterpret_cast<const u8 *>(info->dlpi_addr + ph.p_vaddr);
    for (size_t off = 0; off + sizeof(ElfW(Nhdr)) <= ph.p_memsz;) {
      ElfW(Nhdr) n;
      std::memcpy(&n, at + off, sizeof n);
      const size_t name_at = off + sizeof n;
      const size_t desc_at = name_at + ((size_t{n.n_namesz} + 3) & ~size_t{3});
      const size_t next = desc_at + ((size_t{n.n_descsz} + 3) & ~size_t{3});
      if (next > ph.p_memsz) break;
      if (n.n_type == NT_GNU_BUILD_ID && n.n_namesz == 4 && std::memcmp(at + name_at, "GNU", 4) == 0) {
        id->assign(reinterpret_cast<const char *>(at + desc_at), n.n_descsz);
        return 1;
      }
      off = next;
    }
  }
  return 1;  // the first object is the program itself
}

// The program that compiles: its build ID with its length, or, for a
// program linked without one, its bytes (30 MB under the sanitizers,
// which took two fifths of a build that found its dictionaries built).
u64 program_digest() {
  const u64 start = 0xCBF29CE484222325ull;
  const std::string id = program_build_id();
  if (id.size() < 8) return mix_file(start, "/proc/self/exe");
  const u64 len = id.size();
  return mix(mix(start, &len, sizeof len), id.data(), id.size());
}

std::filesystem::path built_path(const char *app) {
  return std::filesystem::path(data_root()) / app_version(app) / app / "Data" / "BUILT";
}

}  // namespace

std::string program_build_id() {
  std::string id;
  dl_iterate_phdr(build_id_of_main, &id);
  return id;
}

u64 dictionary_digest(const dictionary &d, u64 before) {
  // The compile is the engine's: a build by another velt_mkdata is
  // another build.
  static const u64 tool = program_digest();
  u64 h = mix(before, &tool, sizeof tool);
  for (const auto *rows : {&d.domains, &d.records, &d.fields, &d.tokens}) h = mix_rows(h, *rows);
  for (const std::string &n : d.files) h = mix(h, n.c_str(), n.size() + 1);
  return mix(h, &d.work, 1);
}

bool built_before(const char *app, u64 digest) {
  std::string text;
  if (!bs_read_text(built_path(app).string().c_str(), &text)) return false;
  return text == std::to_string(digest) + " " + std::to_string(state_of(app)) + "\n";
}

bool mark_built(const char *app, u64 digest, fault *f) {
  std::ofstream out(built_path(app), std::ios::binary | std::ios::trunc);
  out << digest << " " << state_of(app) << "\n";
  if (!out.flush()) return fail_at(f, 0, 0, "the build record of " + std::string(app) + " cannot be written");
  return true;
}

bool build_dictionary(const char *app, const dictionary &d, const std::string &file, fault *f, const char *only) {
  f->file = file;
  f->line = f->col = 0;
  // TOKEN holds groups of other sources too (the language build's): its
  // records are rewritten, not cleared.
  std::vector<std::vector<u8>> records = d.records;
  if (!kept_stamps(app, &records, f) || !write_all(app, INIT_DDOM_FDB, d.domains, "DOMAIN", true, f) ||
      !write_all(app, INIT_DTOKEN_FDB, d.tokens, "TOKEN", false, f) ||
      !write_all(app, INIT_DREC_FDB, records, "RECORD", true, f) ||
      !write_all(app, INIT_DFLD_FDB, d.fields, "FIELD", true, f))
    return false;
  if (only != nullptr) return compiled(velt::dd_compile(app, app_version(app), only), d, only, f);
  if (!d.domains.empty() && !compiled(velt::dd_compile(app, app_version(app), ""), d, "the domains", f)) return false;
  for (const std::string &n : d.files)
    if (!compiled(velt::dd_compile(app, app_version(app), n.c_str()), d, n, f)) return false;
  if (d.work && !compiled(velt::dd_compile(app, app_version(app), "*"), d, "the work fields", f)) return false;
  return true;
}

}  // namespace velt::src
