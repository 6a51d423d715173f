// Binding a query's selection module to data: its data location entries
// take the query process's own areas where the query module has the same
// entry, new areas otherwise; the sort key parts and identifier parts then
// point at their data.
#pragma once

#include "core/base.h"

struct FQRY;
struct mm_pool_rec;

// One identifier part: a data location (an index until bound, then the
// data's address as a region offset) and its length.
struct pb_id_part {
  u32 data;
  u16 len;
  u16 pad;
};

// Orders two data location entries (28 bytes) by area kind, application
// id, element number, location type and offset: 0 equal, 1 when a sorts
// after b, 255 when before.
u8 comp_dlf(const u8 *a, const u8 *b);

// Fills the data-area table (slots table_len, slot 0 null, each a region
// offset) for the selection module's n entries sel and the query module's
// m entries qry, both sorted by comp_dlf: an entry with an area of its own
// (offset 0) equal to a query entry takes the query process's area at that
// entry's index in qtable; any other gets a new area of its size from the
// pool; an entry with an offset lies at that offset in the preceding own
// area. False, after a system error, for an index outside either table.
bool pb_bind_areas(const u8 *sel, u32 n, const u8 *qry, u32 m, const u32 *qtable, u32 qtable_len, u32 *table,
                   u32 table_len, mm_pool_rec *pool);

// Replaces the data location of every sort key part and identifier part by
// the table's address at that index; false, after a system error, for an
// index outside the table.
bool pb_bind_parts(FQRY *q, const u32 *table, u32 table_len);

// Binds the selection module's data location entries (pb_bind_areas over
// the query module's entries and the query process's table; the table made
// when the selection context has none) and then the key and identifier
// parts; always true.
bool rloc_qry(FQRY *q);
