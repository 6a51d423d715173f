// Opening the query specification files, restricted to one query process.
#include "query/pb_qfi.h"

#include <cstring>

#include "core/mark.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "process/pc_rec.h"

namespace {

constexpr const char *kModule = "PB";

// What open_qfi does with each file when it is missing.
enum class missing : u8 { fatal, create, none };

struct qfi_file {
  const char *name;  // 8 characters
  // Sets up the file's descriptors; open_qfi hands it to cat_file with the path's level.
  void (*init)(FDB *, KDB *, SDB *, u32);
  missing when_missing;
  const char *open_fail;
};

constexpr qfi_file kFiles[] = {
    {"QPARM   ", INIT_QPARM_FDB, missing::fatal, "can't open QPARM file"},
    {"QSORT   ", INIT_QSORT_FDB, missing::create, "can't open QSORT file"},
    {"QSLCT   ", INIT_QSLCT_FDB, missing::create, "can't open QSLCT file"},
    {"QTAG    ", INIT_QTAG_FDB, missing::none, "can't open QTAG file"},
};

// Every file's records begin with the same key prefix.
constexpr u16 kPrefix = 33;
// The prefix is 3 characters of application id and 30 of process name, 3 + 30 = 33. The build
// stops if a layout moves the field that follows, or the name in QSORT.
static_assert(velt::qslct_rec::kType == kPrefix && velt::qsort_rec::kName + 30 == kPrefix &&
              velt::qparm_rec::kZeros == kPrefix && velt::qtag_rec::kBlank == kPrefix);

// A second access path over the records of key 0 that begin with the prefix.
arb *attach_prefix(arb *a, const u8 *prefix, u32 level) {
  SCB scb{};
  scb.type = kScbRange;
  scb.range.key_num = 0;
  // Both bounds are the same 33 bytes, so the range takes in just the records that begin with
  // them.
  scb.range.lo = len_str{kPrefix, 0, reinterpret_cast<char *>(const_cast<u8 *>(prefix))};
  scb.range.hi = scb.range.lo;
  fm_att_req req{};
  req.scb = &scb;
  return FM_ATTACH(a, &req, level);
}

}  // namespace

arb *open_qfi(u32 path_level, u32 level, const char *name, const char *ap, const char *proc) {
  const qfi_file *q = nullptr;
  for (const qfi_file &f : kFiles)
    if (std::memcmp(f.name, name, 8) == 0) q = &f;
  if (q == nullptr) {
    velt::sys_err(kModule, __LINE__, "bad QFI name: %.8s", name);
    return nullptr;
  }
  velt::cat_file f(q->init, path_level);
  if (!f.open(level, kFoScopedTmp, 1, 0x0F)) {
    const u32 st = f.status();
    // Tested before the error branch, so that a missing QTAG gives null without a message.
    if (st == kFsNoFile && q->when_missing == missing::none) return nullptr;
    // The create is tried only for a missing file that may be created. The status reported below
    // is therefore the create's if one was tried, else the open's.
    if (st != kFsNoFile || q->when_missing == missing::fatal ||
        !f.create(level, 10, kFoScopedTmp | kFoCreateOpen, 1, 0x0F)) {
      checkstat(f.status(), q->open_fail, kModule, __LINE__);
      return nullptr;
    }
  }
  u8 prefix[kPrefix];
  // Fixed lengths are copied with no look for a terminator, so proc must be blank-padded to 30
  // characters.
  std::memcpy(prefix, ap, 3);
  std::memcpy(prefix + 3, proc, 30);
  arb *a = f.file();
  arb *path = attach_prefix(a, prefix, level);
  if (path == nullptr) {
    checkstat(a->status, "can't constrain QFI", kModule, __LINE__);
    return nullptr;
  }
  // Reached only with the path attached; on the failing returns above, the file is still f's.
  f.release();
  return path;
}

void pb_qslct_comparand(const u8 *rec, char out[30]) {
  const u8 *c = rec + velt::qslct_rec::kName2;
  // Only the first three characters decide, so text after the constant is dropped too. The result
  // has no terminator.
  if (std::memcmp(c, "\" \"", 3) == 0)
    std::memset(out, ' ', 30);
  else
    std::memcpy(out, c, 30);
}
