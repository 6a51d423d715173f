// Data element descriptors: the blank-mask test and the work-element
// constructors.
#include "types/delem.h"

#include <cstring>

#include "core/com.h"

// Recognises masks that give nothing and fills descriptors for fields built in memory. The three
// constructors share init_work_elem and then set what their own class needs, leaving the rest of
// the record as it was. A mask that mixes blanks and zero bytes does not count as blank.
u8 BLANK_MSK(const char *mask) {
  if (std::memcmp(mask, com->blanks, kMaskLen) == 0) return 1;
  for (u32 i = 0; i < kMaskLen; ++i)
    if (mask[i] != 0) return 0;
  return 1;
}

namespace {

// The fields both work-element constructors set alike.
void init_work_elem(DELEM *d, cnv_type type, u16 length) {
  d->elem_type = type;
  d->elem_len = length;
  d->usage_type = 0;
  d->wrap_flag = 0;
  d->alp_cnv_code = 2;
  d->alignment = 0;
  d->fill_char = ' ';
  d->token_len = 0;
}

}  // namespace

void INIT_ALP_DELEM(DELEM *d, u16 length) {
  init_work_elem(d, ET_ALP, length);
  d->signed_flag = 0;
  d->null_text[0] = ' ';
  std::memset(d->elem_msk, ' ', kMaskLen);
  std::memset(d->elem_dspl_msk, ' ', kMaskLen);
  d->wrk_flag = '0';
}

void INIT_NUM_DELEM(DELEM *d, u16 length, u8 int_digits) {
  static constexpr char kNumMask[] = "-9999999999";
  init_work_elem(d, ET_BIN, length);
  d->signed_flag = '1';
  d->hi_digits = int_digits;
  d->lo_digits = 0;
  std::memset(d->init_val, ' ', sizeof d->init_val);
  std::memset(d->null_text, ' ', sizeof d->null_text);
  // Blanking all 60 bytes first pads the mask, whose terminating zero is left out of the copy; the
  // storage mask is then taken from the finished display mask.
  std::memset(d->elem_dspl_msk, ' ', kMaskLen);
  std::memcpy(d->elem_dspl_msk, kNumMask, sizeof kNumMask - 1);
  std::memcpy(d->elem_msk, d->elem_dspl_msk, kMaskLen);
}

void INIT_DATE_DELEM(DELEM *d) {
  static constexpr char kUniversal[] = "0807060504030201";
  init_work_elem(d, ET_DATE_BIN, 8);
  // The component range has to agree with the mask below, which runs from 8 down to 1.
  d->signed_flag = '0';
  d->hi_digits = 8;
  d->lo_digits = 1;
  d->null_text[0] = ' ';
  std::memset(d->elem_msk, ' ', kMaskLen);
  std::memcpy(d->elem_msk, kUniversal, sizeof kUniversal - 1);
  std::memcpy(d->elem_dspl_msk, d->elem_msk, kMaskLen);
  d->wrk_flag = '0';
}
