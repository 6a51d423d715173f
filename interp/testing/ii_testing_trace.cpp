// The trace file of the tests and the decoder of its records.
#include "interp/testing/ii_testing_trace.h"

#include <cstdio>
#include <cstring>

#include "fms/fm.h"
#include "fms/fms.h"

using namespace velt;

namespace ii_testing {

namespace {

// Makes an in-memory trace file keyed by record serial, reads its records back in key order and
// prints each as one line of text. trace_file yields the access block that trace_records reads
// from, and trace_lines passes those records through trace_line. Fixed-length texts go through a
// common trim, so that whole lines can be compared in tests.
std::string trimmed(const u8 *p, u32 n) {
  const u32 len = static_cast<u32>(strnlen(reinterpret_cast<const char *>(p), n));
  std::string s(reinterpret_cast<const char *>(p), len);
  // For an all-blank text find_last_not_of gives npos, and npos + 1 wraps to 0, which yields an
  // empty string.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

}  // namespace

arb *trace_file(u32 scope) {
  FDB fdb;
  KDB kdb;
  SDB sdb;
  init_sdb_func(&sdb, 1, trace_rec::kSerial, 4, kStBinary, kAscending);
  INIT_KDB(&kdb, 0, kAscending, 0, &sdb, 1);
  INIT_FDB(&fdb, kClassMemory, kTraceRecLen, 0, &kdb, 1);
  INIT_UNIQUE_PATH(&fdb, "II", "TR", kPathData);
  if (!FM_CREATE(&fdb, scope, 0, kFoCreateOpen, 0x0F, 0x0F)) return nullptr;
  return fdb.fi_arb.get();
}

std::vector<trace_bytes> trace_records(arb *file) {
  std::vector<trace_bytes> out;
  // A null file gives no records, so the result of a failed trace_file can be passed straight in.
  if (file == nullptr) return out;
  trace_bytes buf{};
  file->rec = buf.data();
  file->rec_len = kTraceRecLen;
  file->key_num = 0;
  file->key_end = nullptr;
  file->options = kAoFirst;
  if (!fm_start(file)) return out;
  for (;;) {
    file->rec = buf.data();
    file->options = 0;
    if (!fm_rdnxt(file)) break;
    // buf is pushed by value; the next read overwrites it.
    out.push_back(buf);
  }
  return out;
}

std::string trace_line(const u8 *r, bool times) {
  const u32 time = get_u32le(r + trace_rec::kTime);
  const u8 type = r[trace_rec::kType];
  const std::string name =
      type == 8 ? trimmed(r + trace_rec::kFile, 8) : trimmed(r + trace_rec::kField, trace_rec::kFieldLen);
  char b[400];
  // The strings behind the c_str() calls are temporaries that live until the whole snprintf call
  // ends, so they must stay inside it. A line longer than b is cut.
  std::snprintf(b, sizeof b, "%u %u t%u %s %u ap=%s name=%s value=%s p%u %s f%u/%u a%u c%u/%u e%u",
                get_u32le(r + trace_rec::kParent), get_u32le(r + trace_rec::kSerial), type,
                time == kTraceNoTime ? "-"
                : times              ? std::to_string(time).c_str()
                                     : "T",
                get_u32le(r + trace_rec::kMsg), trimmed(r + trace_rec::kAp, 3).c_str(), name.c_str(),
                trimmed(r + trace_rec::kValue, trace_rec::kValueLen).c_str(), r[trace_rec::kProcType],
                trimmed(r + trace_rec::kProcName, 30).c_str(), r[trace_rec::kFrmClass],
                get_u32le(r + trace_rec::kFrmSeq), r[trace_rec::kAltImg], r[trace_rec::kChldOpt],
                get_u32le(r + trace_rec::kChldSeq), r[trace_rec::kEp]);
  return b;
}

std::vector<std::string> trace_lines(arb *file, bool times) {
  std::vector<std::string> out;
  for (const trace_bytes &r : trace_records(file)) out.push_back(trace_line(r.data(), times));
  return out;
}

}  // namespace ii_testing
