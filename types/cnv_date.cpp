// Date fields: the date blocks of a field's display text and stored value,
// and the two conversions that chain a reading and a writing through one
// universal date.
#include <cstring>

#include "types/cnv.h"

// Leaves the universal date in ud alone, so a date read from storage survives and the next
// cv_ston_date writes it in the display's form.
date_blk *EXT_DATE(date_blk *d, cnv_blk *b) {
  cv_dat_sec &t = b->sec.dat;
  d->data = reinterpret_cast<u8 *>(b->dspl.get());
  d->len = b->dspl_len;
  d->msk = t.dspl_msk;
  d->msk_len = t.dspl_msk_len;
  d->hi = t.hi;
  d->lo = t.lo;
  d->type = t.dspl_julian ? ET_DATE_ALP_JUL : ET_DATE_ALP;
  d->julian = t.dspl_julian;
  d->ampm = t.dspl_ampm;
  d->input_item = t.input;
  d->external = 1;
  return d;
}

// A nonzero field takes the field's own address, for storing. Zero takes the address chosen by the
// display source, which may be null.
date_blk *INT_DATE(date_blk *d, cnv_blk *b, u8 field) {
  cv_dat_sec &t = b->sec.dat;
  d->data = static_cast<u8 *>(field ? velt::cv_field_addr(b) : get_int_addr_dspl(b));
  d->len = b->int_len;
  d->msk = t.msk;
  d->msk_len = t.msk_len;
  d->julian = t.julian;
  d->ampm = t.ampm;
  d->hi = t.hi;
  d->lo = t.lo;
  d->type = b->cnv_type;
  d->input_item = 0;
  d->external = 0;
  return d;
}

// Reads the display before looking at the storage, so an invalid date leaves the stored value as
// it was.
u8 dat_etoi(cnv_blk *b) {
  date_blk d{};
  if (!cv_ntos_date(EXT_DATE(&d, b))) {
    b->status = kCvDate;
    return 0;
  }
  if (INT_DATE(&d, b, 1)->data == nullptr) {
    b->status = kCvNoValue;
    return 0;
  }
  if (!cv_ston_date(&d)) {
    b->status = kCvDate;
    return 0;
  }
  return 1;
}

// A date filled with 0xFF stands for the constant, one filled with 0xBF for a missing or
// unreadable value.
u8 dat_itoe(cnv_blk *b) {
  date_blk d{};
  INT_DATE(&d, b, 0);
  if (b->dspl_src == 2)
    std::memset(d.ud, 0xFF, sizeof d.ud);
  else if (d.data == nullptr || !cv_ntos_date(&d))
    std::memset(d.ud, 0xBF, sizeof d.ud);
  if (!cv_ston_date(EXT_DATE(&d, b))) {
    b->status = kCvDate;
    return 0;
  }
  return 1;
}
