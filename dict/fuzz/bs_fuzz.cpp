// libFuzzer target: any bytes as a SUMMARY text and, after its first NUL
// byte, a raw record file. Every file the reader accepts has the raw
// records copied through the field and statement conversions (into a sink
// that keeps nothing); the reader and the copy must end without a crash or
// a sanitizer report, and an accepted file's field table must lie inside
// its record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mark.h"
#include "core/os.h"
#include "core/region.h"
#include "dict/bs_int.h"

namespace {

class drop : public velt::bs::sink {
 public:
  bool write(u8 *, u32 len, u32) override { return len <= velt::kBsMaxRec; }
  bool fail(const char *) override { return false; }
  void warn(const char *) override {}
};

u8 g_rec[velt::kBsMaxRec + 1];

void check(const velt::bs_file &f) {
  for (const velt::bs_fld &d : f.flds)
    if (d.offset + static_cast<u32>(d.occurs) * d.length > static_cast<u32>(f.rec_len)) std::abort();
  for (const velt::bs_seg &s : f.segs)
    if (s.offset + s.length > f.rec_len) std::abort();
  if (f.init.size() != static_cast<size_t>(f.rec_len) || f.null.size() != f.init.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  velt::sys_err_box_cancel_point = [](const char *, u32) { return false; };
  return velt::run_on_engine_thread([] {
    static char prog[] = "bs_fuzz";
    static char *args[] = {prog, nullptr};
    return os_init(1, args) ? 0 : 1;
  });
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  const void *nul = std::memchr(data, 0, size);
  const size_t text_len = nul != nullptr ? static_cast<size_t>(static_cast<const std::uint8_t *>(nul) - data) : size;
  const std::uint8_t *raw = nul != nullptr ? data + text_len + 1 : data + size;
  const size_t raw_len = size - static_cast<size_t>(raw - data);
  velt::run_on_engine_thread([&] {
    velt::bs_summary s(text, text_len);
    if (!s.header()) return 0;
    velt::bs_file f;
    for (int n = 0; n < 4 && s.next(&f) == velt::kBsFile; ++n) {
      check(f);
      for (bool stmt : {false, true}) {
        std::FILE *in = fmemopen(const_cast<std::uint8_t *>(raw), raw_len, "rb");
        if (in == nullptr) continue;
        drop out;
        const velt::bs::copy_args a{static_cast<u8>(f.org), static_cast<u32>(f.rec_len),     f.var_len != 0,
                                    f.flds.data(),          static_cast<u16>(f.flds.size()), stmt,
                                    f.null.data()};
        velt::bs::copy(in, a, g_rec, &out);
        std::fclose(in);
      }
    }
    return 0;
  });
  return 0;
}
