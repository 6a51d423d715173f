// File streams: a whole file written, record by record, into a stream file
// (a file of variable-length records open under its own access block) and
// built again from it. Memory files use the count-prefixed stream of
// mm_save.cpp; every other file this one:
//
//   each record of the file in key 0 order, as one stream record of the
//     record's length (a read length of 0: the file's record length);
//   before a record of exactly 1 byte, the escape record: 1 byte 0x00;
//   at the end, the end record: 1 byte 0x01.
//
// A reader takes a 1-byte 0x00 record as "the next record is data", any
// other 1-byte record as the end, every longer record as data. A save that
// fails part-way writes no end record, so a load of what it wrote fails
// with 200360 and leaves no file.
#include <cstring>

#include "fms/fm.h"

namespace velt {
namespace {

bool is_memory(const arb *a) {
  const STRM *s = fm_cur_strm(a);
  return s != nullptr && s->lfb->pfb->fi_class == kClassMemory;
}

void copy_status(arb *to, const arb *from) {
  to->status = from->status;
  to->sub_status = from->sub_status;
}

}  // namespace

u8 stream_put(arb *stream, const u8 *rec, u16 len) {
  u8 *keep = stream->rec.get();
  VAR_REC(stream, const_cast<u8 *>(rec), len);
  stream->options = 0;
  const u8 r = fm_write(stream);
  stream->rec = keep;
  return r;
}

u8 drop_loaded(FDB *fdb, arb *a, u32 status, u32 sub) {
  fdb->status = status;
  fdb->sub_status = sub;
  FM_CLOSE(a, kAoCloseDel);
  fdb->fi_arb = nullptr;
  return 0;
}

lent_buf::lent_buf(arb *ap) : a(ap), own(ap->rec.get()), own_max(ap->max_len) {
  const STRM *s = fm_cur_strm(ap);
  size = s != nullptr ? s->lfb->pfb->rec_len : ap->max_len;
  buf = static_cast<u8 *>(fm_zalloc(size));
}

lent_buf::~lent_buf() {
  a->rec = own;
  a->max_len = own_max;
  mm_free(buf);
}

void lent_buf::reset() {
  a->rec = buf;
  a->max_len = size;
}

}  // namespace velt

using namespace velt;

void fm_save_fi(arb *stream, arb *file) {
  if (fm_cur_strm(file) == nullptr) {
    file->status = kFsNoStream;
    copy_status(stream, file);
    return;
  }
  if (is_memory(file)) {
    mm_save_fi(stream, file);
    return;
  }
  const PFB *pfb = fm_cur_strm(file)->lfb->pfb.get();
  const bool var = pfb->var_len != 0;
  const u16 rec_len = pfb->rec_len;
  lent_buf lent(file);
  lent.reset();
  file->key_num = 0;
  file->key_end = nullptr;
  file->options = kAoFirst;
  if (!fm_start(file)) {
    copy_status(stream, file);
    return;
  }
  // The escape and end records, where a record's address may be kept.
  struct marks {
    u8 *p = static_cast<u8 *>(fm_zalloc(2));
    ~marks() { mm_free(p); }
  } m;
  u8 *const escape = m.p, *const end = m.p + 1;
  *escape = 0x00;
  *end = 0x01;
  for (;;) {
    lent.reset();
    const u8 *r = fm_rdnxt_fast(file, 0);
    if (r == nullptr) {
      // Only the end of the file ends the stream; any other failure leaves
      // it without its end record.
      if (file->status == kFsEof)
        stream_put(stream, end, 1);
      else
        copy_status(stream, file);
      return;
    }
    const u16 len = var && file->rec_len != 0 ? file->rec_len : rec_len;
    if (len == 1 && !stream_put(stream, escape, 1)) return;
    if (!stream_put(stream, r, len)) return;
  }
}

u8 fm_load_fi(FDB *fdb, arb *stream, u32 scope) {
  if (fdb->fi_class == kClassMemory) return mm_load_fi(fdb, stream, scope);
  if (fm_cur_strm(stream) == nullptr) {
    fdb->status = stream->status = kFsNoStream;
    return 0;
  }
  fdb->options = (fdb->options | kFoCreateOpen) & ~kFoNoActivate;
  if (!fm__create(fdb, scope)) return 0;
  arb *a = fdb->fi_arb.get();
  const PFB *pfb = fm_cur_strm(a)->lfb->pfb.get();
  const u16 rec_len = pfb->rec_len;
  const bool fixed = pfb->var_len == 0;
  lent_buf lent(stream);
  auto next = [&]() -> const u8 * {
    lent.reset();
    return fm_rdnxt_fast(stream, 0);
  };
  for (;;) {
    const u8 *r = next();
    if (r == nullptr) return drop_loaded(fdb, a, kFsEof, 0);
    if (stream->rec_len == 1) {
      if (r[0] != 0) {
        a->key_num = 0;
        a->key_end = nullptr;
        a->options = kAoFirst;
        const u8 ok = fm_start(a);
        if (!ok) {
          fdb->status = a->status;
          fdb->sub_status = a->sub_status;
        }
        return ok;
      }
      r = next();
      if (r == nullptr) return drop_loaded(fdb, a, kFsEof, 0);
    }
    // A record longer than the file's, or of another length than a
    // fixed-length file's, is damage in the stream and is never read past.
    const u16 n = stream->rec_len;
    if (n > rec_len || (fixed && n != rec_len)) return drop_loaded(fdb, a, kFsRecLen, 0);
    a->rec = const_cast<u8 *>(r);
    a->rec_len = n;
    a->options = 0;
    const u8 ok = fm_write(a);
    a->rec = nullptr;
    if (!ok) return drop_loaded(fdb, a, a->status, a->sub_status);
  }
}
