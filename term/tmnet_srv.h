// The network terminal server: the terminal operations of the window
// manager when the common area holds a terminal socket. The server keeps
// three copies of the screen (current, as the client has it, and the
// difference planes of a show), each of a character, an attribute and an
// extra-attribute plane; nothing travels until a show, which sends the
// changed cells run-length coded, the show block and its boxes, and waits
// for the client's typed characters, show block and result byte.
//
// Beside the operations: the ping while the engine yields, the requests a
// client makes while the server waits for it (option names and numbers,
// and the lists and edits of an image-editing client), client objects, a
// URL for the client, and file transfer.
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "wm/tm.h"

// Protocol version of this server.
inline constexpr u8 kNetVersion = 4;

// Feature bits.
inline constexpr u32 kFeatProcessId = 0x0002;
inline constexpr u32 kFeatKeymapEntries = 0x0004;
inline constexpr u32 kFeatSendFile = 0x0020;
inline constexpr u32 kFeatRecvFile = 0x0040;
inline constexpr u32 kFeatFieldList = 0x0080;
inline constexpr u32 kFeatLanguage = 0x0100;
inline constexpr u32 kFeatTokenGroup = 0x1000;
inline constexpr u32 kFeatAll = 0x11FF;

// Largest screen the server takes: the coded form of a whole 32-bit plane
// must fit one message of 32767 bytes.
inline constexpr u32 kNetMaxCells = 8127;

// File transfer chunk and name limit.
inline constexpr u32 kNetChunk = 2048;

extern u8 tmnet_remote_version;
extern u32 srv_feature_mask;
extern u32 cli_feature_mask;
extern u32 com_feature_mask;
extern u32 srvr_timeout;
extern u16 tmnet_rows, tmnet_cols, tmnet_cells;

void tmnet_srv_init(u8 flag);
void tmnet_srv_trm_attach(trm *t);
void tmnet_srv_suspend();
void tmnet_srv_resume();
u8 tmnet_srv_upd_scr(trm *t, const tline *line);
void tmnet_srv_scroll(trm *t, ut_point pos, ut_point size, u8 dir, i32 count);
u32 tmnet_srv_keymap(const char *name10, const tkey_seq *entries);
u8 tmnet_srv_show(tshow_blk *b);
void tmnet_srv_finish(trm *t);
bool tmnet_srv_ping();
bool tmnet_srv_check_feature(u32 bits);

// Client requests, served during a header wait.
void tmnet_srv_get_opt(int sock);
void tmnet_srv_get_apps(int sock);
void tmnet_srv_get_files(int sock);
void tmnet_srv_get_fields(int sock);
void tmnet_srv_add_item(int sock);
void tmnet_srv_get_tokens(int sock);

// Client objects.
struct tmnet_obj_arg {
  u8 type;  // element type; 1 (alpha) goes with its bytes
  u32 len;
  void *data;
};
struct tmnet_obj_req {
  const char *proto;
  u16 proto_len;
  u8 arg_cnt;
  const tmnet_obj_arg *args;
  // Invoke only: the result field and the object handle.
  u8 res_type;
  u32 res_len;
  void *res_data;
  u32 handle;
};
u32 tmnet_srv_create_object(const tmnet_obj_req *req, u32 *handle);
u32 tmnet_srv_invoke_method(tmnet_obj_req *req);
u8 tmnet_srv_destroy_object(u32 handle);
u32 tmnet_srv_wait_for_event(u32 *handle);
u8 tmnet_srv_load_url(const char *url);
// File transfer: true when the client confirmed the copy. name (cap
// bytes) goes to the client and takes the name the client reports, cut or
// blank-padded to cap; *named (when given) says whether it did, so that a
// transfer that failed before leaves the caller's name as it was. A file
// received is written beside path and takes its place only once the client
// has confirmed it.
bool tmnet_srv_send_file(const char *path, char *name, u32 cap, bool *named = nullptr);
bool tmnet_srv_recv_file(char *name, const char *path, u32 cap, bool *named = nullptr);

// A request of a graphical client to the running editor: the editor, then
// a question (1 to 5) or an edit of its image (6 to 10). The caller zeroes
// the block before its first request and reuses it through a list.
struct arb;
struct ie_gui_req {
  i32 kind;             // 0 none, 1 image editor, 2 statement editor (request 1)
  ref32<void> handle;   // the IE block, or the statement editor's request
  i32 code;             // 1 to 5 questions, 6 to 10 edits
  i32 error;            // 1 not placed, 2 editing not allowed, 3 no item
  i32 row, col;         // an item's cell
  i32 row2, col2;       // a display size, a target or a cut's cell
  ref32<arb> cursor;    // the open access path of a list; null before and after it
  char app[4];          // application id, NUL-ended
  char name[23];        // file or field name, NUL-ended
  char drop_app[3];     // the dropped field: application id, then
  char drop_field[22];  //   field name, blank-padded
  char desc[31];        // description, NUL-ended
  u8 type;              // the type code of a file or field
};

namespace velt {

// Registration points of the image editor; unset, no image editor runs.
inline bool (*ie_get_info_point)(ie_gui_req *req) = nullptr;
inline bool (*ie_gui_edit_point)(ie_gui_req *req) = nullptr;

// The server's operations table, the ping and the connection of -x=: set
// in the window manager's and the host services' points.
void tmnet_register();

// The seconds clock of the ping spacing; tests replace it.
inline i64 (*tmnet_clock)() = nullptr;

// The server's socket (the common area's).
int tmnet_srv_socket();

// The current screen copy, for tests: characters and attributes of a cell
// (0-based row and column).
char tmnet_srv_chr(u32 row, u32 col);
u32 tmnet_srv_attr(u32 row, u32 col);
u32 tmnet_srv_xattr(u32 row, u32 col);

}  // namespace velt
