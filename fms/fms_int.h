// The bookkeeping blocks behind an open file, shared by the file manager's
// sources and the drivers that read and write them.
//
// A physical file (PFB) exists once per process however many logical names
// (LFN) and opens (LFB) refer to it. A master access block (MARB) groups the
// access blocks (SARB, each with its arb) of one open; an access block has
// one stream (STRM) per logical file of its master, and the stream is what a
// driver works on. A restriction chain (fscb) limits what an access block
// sees. Every list is an intrusive list of core/ut.h (head {first, last},
// link {prev, next}), members appended at the end.
//
// Every block is kept in the engine region and every address field is a
// ref32. The PFB and LFN blocks are the records of the file manager's two
// memory tables (held by address), so their sizes and the offsets of the
// tables' key fields are fixed:
//
//   PFB (fixed part, 136 bytes)          LFN (40 bytes)
//   offset size field                    offset size field
//   0      2    identity, u16 part       0      4    physical file
//   4      4    identity, u32 part       4      28   logical path
//   8      4    driver vector            32     8    the driver's own bytes
//   12     4    key descriptors
//   16     4    key comparison lists     PFB table key: bytes 0-1, 4-7.
//   20     4    file process             LFN table key 0: the logical path
//   24     2    key count                (scope at 4, kind at 29); key 1:
//   26     2    record length            the physical file at 0.
//   28     2    key extent
//   30     1    variable-length flag
//   32     4    null record image
//   36     3    attribute flags, class, organisation
//   40     8    structure date
//   48     2    key map size
//   52     4    key map
//   56     4    scope level
//   60     1    open flag
//   62     2    open count
//   64     2    event depth
//   68     4    shared data of the file process
//   72     8    logical files (list)
//   80     8    link in fm_pfb
//   88     8    link in the clean-up entry's physical files
//   96     4    language translation map
//   100    36   reserved
// The key descriptors, their segment descriptors and the key map follow the
// fixed part in the same allocation.
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "fms/fms.h"

struct LFN;
struct MARB;
struct SCB;

// Comparison segment, 6 bytes.
struct SSB {
  u16 offset;
  u16 length;
  u8 type;   // compare type, kCmpU8 .. kCmpBytes
  u8 order;  // '+' or '-'
};
static_assert(sizeof(SSB) == 6);

// Comparison list of one key: its SSB array and their count.
struct PKB {
  ref32<SSB> ssb;
  u16 cnt;
  u16 filler;
};
static_assert(sizeof(PKB) == 8);

// Key map entry of a number that is no key.
inline constexpr u8 kNoKey = 0xFF;

struct PFB {
  u16 id16;  // identity, filled by the driver's alloc_id
  u16 filler0;
  u32 id32;
  ref32<fms_fn> fn;   // bound by driver selection
  ref32<KDB> kdb;     // the copied key descriptors
  ref32<PKB> pkb;     // one per key, in descriptor order; null without keys
  ref32<void> fproc;  // process control block of the file process while loaded
  u16 key_cnt;
  u16 rec_len;
  u16 key_extent;  // highest end of any key segment, at least 1
  u8 var_len;
  u8 filler1;
  ref32<u8> null_rec;  // cached null record image, or null
  u8 attr;
  u8 fi_class;
  u8 org;
  u8 filler2;
  u32 struct_date[2];
  u16 key_map_size;  // highest key number + 1
  u16 filler3;
  ref32<u8> key_map;  // per key number: index in the descriptor array, or kNoKey
  u32 scope;          // scope level of a scoped temporary file, else 0
  u8 open;            // non-zero while the driver holds the file open
  u8 filler4;
  u16 open_cnt;     // logical opens counted for the file process's events
  u16 event_depth;  // non-zero while an event of the file process runs
  u16 filler5;
  u32 shr_data;  // shared-data handle of the file process
  ut_list lfbs;
  ut_link all_link;    // in fm_pfb
  ut_link clean_link;  // in its clean-up entry's list of physical files
  ref32<void> lang_map;
  u8 reserved[36];
};
static_assert(sizeof(PFB) == 136);
static_assert(offsetof(PFB, id32) == 4 && offsetof(PFB, fn) == 8 && offsetof(PFB, key_cnt) == 24);
static_assert(offsetof(PFB, null_rec) == 32 && offsetof(PFB, struct_date) == 40 && offsetof(PFB, key_map) == 52);
static_assert(offsetof(PFB, open) == 60 && offsetof(PFB, shr_data) == 68 && offsetof(PFB, lfbs) == 72);
static_assert(offsetof(PFB, lang_map) == 96);

struct LFN {
  ref32<PFB> pfb;
  log_path path;
  u8 drv[8];  // the driver's; the file manager only compares them
};
static_assert(sizeof(LFN) == 40 && offsetof(LFN, path) == 4);

// LFB, one open of a logical path at a scope level.
struct LFB {
  ref32<PFB> pfb;
  ref32<LFN> lfn;
  u32 drv[2];  // the driver's per-open words (alloc_fi)
  u32 scope;
  u8 access;
  u8 share;
  u8 counted;  // 1 once added to the physical file's open count
  u8 filler;
  u32 options;  // FDB options less kFoJoin, plus kFoVerify and kFoJoin (joined)
  u32 size_hint;
  ref32<arb> lf_arb;  // the FDB's arb (join), or the master arb once a stream exists
  u32 status;         // failures before an arb exists
  u32 sub_status;
  ut_list strms;
  ut_link marb_link;   // in its master's logical files
  ut_link pfb_link;    // in its physical file's logical files
  ut_link clean_link;  // in its clean-up entry's logical files
};
static_assert(sizeof(LFB) == 76);

// MARB, the access blocks of one open; the first SARB is the master one.
struct MARB {
  u32 scope;
  ut_list lfbs;
  ut_list sarbs;
  ut_link link;  // in fm_marb
};
static_assert(sizeof(MARB) == 28);

// SARB, allocated together with its arb, which follows it.
struct SARB {
  ref32<arb> ap;
  ref32<MARB> marb;
  ref32<STRM> cur;  // the stream requests on this access block run through
  ref32<fscb> rst;  // restriction chain, or null
  u32 scope;
  ut_list strms;       // one per logical file of the master
  ut_link marb_link;   // in its master's access blocks
  ut_link clean_link;  // in its clean-up entry's access blocks
};
static_assert(sizeof(SARB) == 44);

// Stream states.
inline constexpr u8 kStrmIdle = 0;    // the driver open has not run
inline constexpr u8 kStrmActive = 1;  // no current record
inline constexpr u8 kStrmOpen = 2;    // opened or attached by the driver; before its first record
inline constexpr u8 kStrmOnRec = 3;

struct STRM {
  ref32<SARB> sarb;
  ref32<LFB> lfb;
  u32 name_word;     // with drv: where the name slot lays its len_str in a copy
  ref32<void> drv;   // the driver's stream block
  ref32<fms_fn> fn;  // the physical file's, or the query builder's
  ref32<u8> buf;     // freed with the stream
  u8 state;
  u8 pos_key;  // key number of the last positioning
  u16 filler;
  ut_link lfb_link;
  ut_link sarb_link;
};
static_assert(sizeof(STRM) == 44 && offsetof(STRM, name_word) == 8);

// Restriction types.
inline constexpr u8 kRstRange = 1;
inline constexpr u8 kRstQuery = 2;
inline constexpr u8 kRstMatch = 3;

// Bound flags of a key range: the range is the low value alone (no high
// bound stored), and the bound itself is excluded.
inline constexpr u8 kRngSingle = 0x08;
inline constexpr u8 kRngExcl = 0x10;

// An entry of a field match: the field, where it lies, how long it is.
struct fld_ent {
  u16 fld_num;
  u16 offset;
  u16 length;
};
static_assert(sizeof(fld_ent) == 6);

// The query a restriction names: a word of the request, the application,
// version and name of the query process, three option bytes.
struct rst_query {
  u32 word;
  char app[3];
  char ver[2];
  char proc[30];
  u8 opts[3];
};

// fscb, restriction block: this fixed part, then the values it copies.
// A bound or value is present when its text is not null and its length not 0.
struct fscb {
  u8 type;
  ref32<fscb> next;
  union {
    struct {
      u8 key_num;
      u8 lo_flags;  // kRngSingle, kRngExcl
      u8 hi_flags;  // kRngExcl, kept only with a high value
      len_str lo;   // stored form
      len_str hi;
    } range;
    rst_query query;
    struct {
      ref32<KDB> cache_kdb;  // the key the prefix was last built for; null: none
      u16 pfx_len;
      ref32<u8> pfx;  // as long as the value
      u16 ent_cnt;
      ref32<fld_ent> ents;  // sorted by field number
      ref32<SSB> ssb;       // one per entry: its offset and length, type 8, '+'
      u16 val_len;
      ref32<u8> val;  // the entries' values one after another
    } match;
  };
};

// SCB, restriction request: the chain a caller passes to an attach.
inline constexpr u8 kScbRange = 1;       // key range in stored form
inline constexpr u8 kScbRangeField = 2;  // key range in field form
inline constexpr u8 kScbQuery = 3;
inline constexpr u8 kScbMatch = 4;

struct SCB {
  u8 type;
  ref32<SCB> next;
  union {
    struct {
      u8 key_num;
      u8 lo_flags;
      u8 hi_flags;
      len_str lo;
      len_str hi;
      ref32<void> lo_ext;  // field form: the bound's field extents, or null
      ref32<void> hi_ext;
    } range;
    rst_query query;
    struct {
      u16 val_len;
      ref32<u8> val;
      u16 ent_cnt;
      ref32<fld_ent> ents;
    } match;
  };
};

// Clean-up entry, one per scope level in use, in fm_clean_lst.
struct fm_clean {
  u32 scope;
  ut_list lfbs;
  ut_list pfbs;
  ut_list sarbs;
  ut_link link;
};

namespace velt {

// Index of a key number in the physical file's descriptor array, or -1.
inline int pfb_key(const PFB *pfb, u8 key_num) {
  if (pfb == nullptr || key_num >= pfb->key_map_size || !pfb->key_map) return -1;
  u8 i = pfb->key_map.get()[key_num];
  return i == kNoKey || i >= pfb->key_cnt ? -1 : i;
}

}  // namespace velt
