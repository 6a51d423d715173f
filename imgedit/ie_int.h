// What the image editor's files share: record access over the work and
// design files, the editor's memory files and its failure reporting.
#pragma once

#include <functional>
#include <vector>

#include "core/base.h"
#include "fms/fms.h"
#include "imgedit/ie.h"

namespace velt::ief {

inline constexpr const char *kModule = "IE";

// A memory file of the process under the editor's private path "0IE",
// the file named by up to 7 characters and the editor's level, created
// open; null on failure.
inline u32 mem_status = 0;  // the status of the last create that failed
arb *mem_file(void (*init)(FDB *, KDB *, SDB *), const char *name, u32 scope, u8 level);
// The caller-facing CHR layout of the CHR work copy and the exception
// characteristic file.
void INIT_IE_CHR_FDB(FDB *fdb, KDB *kdb, SDB *sdb);

// Writes len bytes (0: the file's variable-length form); false with the
// status in a.
bool put(arb *a, const u8 *rec, u16 len);
// Reads the record whose key key_num the buffer holds, exactly, into buf
// (len bytes at most): false when there is none.
bool get(arb *a, u8 key_num, u8 *buf, u16 len, u16 options = 0);
// Calls fn for each record whose key 0 begins with the len bytes of
// prefix (all records for len 0), in key order, each in a buffer of at
// most max bytes with its length; fn answers false to stop. The end
// status of the reading: 200360 after the last record, else the status
// that stopped it (0 when fn stopped it), or the attach's.
u32 each(arb *a, const u8 *prefix, u16 len, u16 max, const std::function<bool(u8 *rec, u16 len)> &fn, u8 key_num = 0);
// The records each would give, copied.
std::vector<std::vector<u8>> all(arb *a, const u8 *prefix, u16 len, u16 max, u32 *status);
// Deletes every record whose key 0 begins with the prefix: false with the
// status when a deletion fails.
bool del_all(arb *a, const u8 *prefix, u16 len, u16 max, u32 *status);

// A failed file operation of loading or saving: fatal through checkstat.
void fatal(u32 status, const char *text, u32 line);

// The running level's row buffer of row r (1-based), null when none.
inline char *&row_buf(const ie_state *ie, i32 r) { return line[ie->level - 1][r - 1]; }

// The show block of the editor's screen: the mode, the keymap "DATA
// ENTRY", its surfaces, the cursor (row, col) on the second.
void show_init(const ie_state *ie, show_blk *sb, u8 mode, i32 row, i32 col);

// Closes the editor's memory and design files and frees its windows.
void release(ie_state *ie);
// The slot of an ending editor no longer answers for its handle.
void ie_forget(ie_state *ie);

i32 img_rows(const u8 *image);
i32 img_cols(const u8 *image);

}  // namespace velt::ief
