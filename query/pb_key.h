// The sort key of a query: its parts, one per sort field (a group field
// gives one part per member) and a closing record counter, laid end to end
// so that the plain byte order of two keys (memcmp) is the report's order.
#pragma once

#include "core/base.h"
#include "core/ref32.h"

// Key types: how a part is encoded.
inline constexpr u8 kPbKeyCount = 0;    // the closing counter, 4 bytes
inline constexpr u8 kPbKeyAlpha = 1;    // also 13
inline constexpr u8 kPbKeyBinary = 5;   // null byte, value most significant byte first
inline constexpr u8 kPbKeyDate = 7;     // 8 bytes of the universal date
inline constexpr u8 kPbKeyPacked = 8;   // null byte, order-preserving digits
inline constexpr u8 kPbKeyLogic = 11;   // the byte as stored
inline constexpr u8 kPbKeyScaled = 12;  // packed digits and a decimals byte

// The compiled date mask of a date part.
struct pb_date_ctl {
  u16 len;       // stored length of the field
  u8 hi, lo;     // highest and lowest date components
  u8 type;       // element type
  char msk[60];  // compiled mask
};

// One key part. data is a data location index until the query is bound,
// then the field's address (ref32 offset).
struct pb_kpart {
  u8 group;  // group number; 0 for the closing part
  u32 data;
  u32 len;  // bytes in the key
  u8 type;  // key type
  u8 digits;
  u8 decimals;
  u8 sign;     // 1 when signed
  u32 off;     // offset in the key
  char order;  // '+' or '-'
  ref32<pb_date_ctl> date;
  u16 null_len;  // 0: no null value
  ref32<u8> null_val;
};

// What the parts of one query share while its records are encoded.
struct pb_key_run {
  const u8 *coll;      // the 256-byte collating table of alpha parts
  const char *query;   // application id and process name, 33 characters
  u8 bad_date_logged;  // an unconvertible date was logged for the query
};

// The key length of a field of the element type and stored length, and its
// key type; false for a type that cannot be sorted.
bool pb_part_form(u8 elem_type, u32 stored_len, u8 *key_type, u32 *key_len);

// Encodes one part of a selected record into out (kp.len bytes): value is
// the field's stored bytes (unused for the closing part), count the number
// of records selected so far, this one included. A blank or unconvertible
// date becomes the empty date, which sorts first; the first unconvertible
// one of a query is logged.
void pb_enc_part(const pb_kpart &kp, const u8 *value, u32 count, pb_key_run *run, u8 *out);
