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

// The prompt pop-ups of the key loop: window w attached at (row, col) of
// the first surface with its items and characteristics; the prompt w
// attached in the row away from the cursor's (15 up to row 10, else 5),
// its row; the keys shown under it until CANCEL, END, ENTER or NEXT
// RECORD, which it answers (OPTION 12 moves it between rows 5 and 15, any
// other key beeps; 0 when the show failed); the pop-up detached.
void attach_popup(ie_state *ie, u32 w, i32 row, i32 col);
i32 open_prompt(ie_state *ie, const show_blk &sb, u32 w, i32 col, bool recompute);
u16 prompt_key(ie_state *ie, show_blk &sb, u32 w, i32 col, i32 *prow);
void close_prompt(ie_state *ie, u32 w);

// The records of image row r of a work file (its key begins with the
// image key, three blanks and the row), copied, in key order; fail names
// a failed reading.
std::vector<std::vector<u8>> row_recs(arb *a, const u8 *image, i32 r, u16 len, const char *fail);
// The record whose key rec holds, read with hold and deleted; fail names
// the read, gone the deletion.
void drop(arb *a, const u8 *rec, u16 len, const char *fail, const char *gone);
// A record written, fatal with fail when it does not take.
void write(arb *a, const u8 *rec, u16 len, const char *fail);

// A private memory file of the editor under "0IE" that holds records
// whose key changes until their row's scan ends; discarded with it.
struct holding {
  holding(ie_state *ie, void (*init)(FDB *, KDB *, SDB *), const char *name, u16 len);
  holding(const holding &) = delete;
  holding &operator=(const holding &) = delete;
  ~holding();
  void add(const u8 *rec, const char *fail) { write(file, rec, len, fail); }
  // Every held record, in key order, and the file emptied.
  std::vector<std::vector<u8>> take();
  arb *file;
  u16 len;
};

i32 img_rows(const u8 *image);
i32 img_cols(const u8 *image);

}  // namespace velt::ief
