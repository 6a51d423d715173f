// The count-prefixed stream of a memory file, written into and read from a
// stream file through the record operations:
//
//   record 1       4 bytes: the record count n, u32 little-endian
//   records 2..n+1 the file's records in key 0 order (record order without
//                  keys), each with its stored length (variable-length) or
//                  the record length (fixed-length)
//
// No end record: the count says how many follow. An empty memory file, and
// a missing one, are the count record 0 alone; loading that creates no file.
#include <cstring>

#include "core/mark.h"
#include "fms/fm.h"
#include "fms/mm_file.h"

namespace velt {
namespace {

constexpr const char *kModule = "MMSAVE";

u8 put_count(arb *stream, u32 n) {
  u8 c[4];
  put_u32le(c, n);
  return stream_put(stream, c, 4);
}

}  // namespace
}  // namespace velt

using namespace velt;

void VAR_REC(arb *a, u8 *rec, u16 len) {
  a->rec = rec;
  a->rec_len = len;
}

u8 mm_save_fi(arb *stream, arb *source) {
  if (source == nullptr) return put_count(stream, 0);
  STRM *s = fm_cur_strm(source);
  if (s == nullptr) {
    sys_err(kModule, __LINE__, "mm_save_fi() - missing strm");
    stream->status = kFsNoStream;
    return 0;
  }
  const mfb *f = mmf::mpb_of(s)->mf.get();
  const u32 n = f->rec_cnt;
  if (!put_count(stream, n)) return 0;
  if (n == 0) return 1;
  lent_buf lent(source);
  lent.reset();
  source->key_num = 0;
  source->key_end = nullptr;
  source->options = kAoFirst;
  if (!fm_start(source)) {
    stream->status = source->status;
    stream->sub_status = source->sub_status;
    return 0;
  }
  u32 written = 0;
  for (;;) {
    lent.reset();
    const u8 *r = fm_rdnxt_fast(source, 0);
    if (r == nullptr) break;
    const u16 len = f->fixed ? f->rec_len : source->rec_len;
    if (!stream_put(stream, r, len)) return 0;
    ++written;
  }
  if (written != n) sys_err(kModule, __LINE__, "record count mismatch");
  return 1;
}

u8 mm_load_fi(FDB *fdb, arb *stream, u32 scope) {
  fdb->fi_arb = nullptr;
  if (fm_cur_strm(stream) == nullptr) {
    fdb->status = kFsNoStream;
    return 0;
  }
  lent_buf lent(stream);
  lent.reset();
  const u8 *c = fm_rdnxt_fast(stream, 0);
  if (c == nullptr) {
    fdb->status = stream->status;
    fdb->sub_status = stream->sub_status;
    return 0;
  }
  if (stream->rec_len != 4) {
    fdb->status = kFsRecLen;
    fdb->sub_status = 0;
    return 0;
  }
  const u32 n = get_u32le(c);
  if (n == 0) return 1;
  fdb->size_hint = n;
  fdb->options = (fdb->options | kFoCreateOpen) & ~kFoNoActivate;
  if (!fm__create(fdb, scope)) return 0;
  arb *a = fdb->fi_arb.get();
  const PFB *pfb = fm_cur_strm(a)->lfb->pfb.get();
  for (u32 i = 0; i < n; ++i) {
    lent.reset();
    const u8 *r = fm_rdnxt_fast(stream, 0);
    if (r == nullptr) return drop_loaded(fdb, a, kFsEof, 0);
    // A record the file cannot hold is damage in the stream, never read past.
    const u16 len = stream->rec_len;
    if (len > pfb->rec_len || (!pfb->var_len && len != pfb->rec_len)) return drop_loaded(fdb, a, kFsRecLen, 0);
    a->rec = const_cast<u8 *>(r);
    a->rec_len = len;
    a->options = 0;
    const u8 ok = fm_write(a);
    a->rec = nullptr;
    if (!ok) return drop_loaded(fdb, a, a->status, a->sub_status);
  }
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return drop_loaded(fdb, a, a->status, a->sub_status);
  return 1;
}
