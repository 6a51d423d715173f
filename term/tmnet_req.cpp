// The requests a client makes while the server waits for it, client
// objects, the URL and file transfer.
//
//   Option record (132 bytes): number u32, name length u32, name (124)
//   Application record (42, 33 bytes): id (3), description (30, blank-padded)
//   File record (43, 39 bytes): name (8), description (30), type byte
//   Field record (50, 53 bytes): name (22), description (30), type code
//   (each list ended by a record of its size of NUL bytes)
//   Add-item body (51, 27 bytes): application id (3), field name (22), row,
//   column (a byte each)
//   Token request (79, 12 bytes): group, first number, maximum (u32 each)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/ut.h"
#include "fms/la.h"
#include "term/tmnet_msg.h"
#include "term/tmnet_srv.h"

namespace {

// Answers what a network client asks while the server waits on it (options, editor lists, tokens)
// and runs the exchanges the server starts itself: client objects, URLs and file transfer.
// tmnet_serve_request picks a handler by message type; the handler binds its socket with a serving
// guard, reads a fixed-size body through need and replies through the send_ wrappers.
// Server-started calls set no guard, so they go to g_req_sock if a request is being served and
// otherwise to the socket in com. Messages follow a fixed order, so a read or write added or
// skipped on one path leaves the two sides out of step.
constexpr u32 kOptRec = 132;
constexpr u32 kOptText = 124;

// The socket of the request being served, else the terminal's.
int g_req_sock = 0;
int sock();
void send_hdr(u16 type) { velt::tmnet_send_hdr(sock(), type); }
void send_raw(u16 type, u32 len, const void *buf) { velt::tmnet_send_raw(sock(), type, len, buf); }
void send_u32(u16 type, u32 v) { velt::tmnet_send_u32(sock(), type, v); }
void need(u16 type, u32 len, void *buf, const char *what) { velt::tmnet_need(sock(), type, len, buf, what); }
// Zero stands for no socket: g_req_sock is taken only when positive, and a null com also gives 0.
int sock() { return g_req_sock > 0 ? g_req_sock : com != nullptr ? com->net_socket : 0; }
// Points the send and need helpers at one request's socket for the length of a scope. The member
// initialiser of saved runs before the constructor body overwrites g_req_sock, so nested guards
// unwind to the outer socket.
struct serving {
  int saved = g_req_sock;
  explicit serving(int s) { g_req_sock = s; }
  ~serving() { g_req_sock = saved; }
  serving(const serving &) = delete;
  serving &operator=(const serving &) = delete;
};

u32 need_u32(u16 type, const char *what) {
  u8 b[4];
  need(type, 4, b, what);
  return velt::get_u32be(b);
}

// A zero-terminated text of at most n bytes, blank-padded into a field.
void pad(u8 *to, const char *from, u32 n) {
  // No NUL is written: "CUST" in an 8-byte field becomes four letters and four blanks, and longer
  // text is cut at n.
  u32 i = 0;
  for (; i < n && from[i] != '\0'; ++i) to[i] = static_cast<u8>(from[i]);
  std::fill(to + i, to + n, ' ');
}

// Request 1: which editor runs (false when none does).
bool editor_handle(ie_gui_req *q) {
  *q = ie_gui_req{};
  q->code = 1;
  // The short circuit keeps an unset hook from being called; a true result leaves in q whatever
  // the editor filled in.
  return velt::ie_get_info_point != nullptr && velt::ie_get_info_point(q);
}

// One list of request code (3 applications, 4 files of app, 5 fields of
// the file of app): the header of its type, a record per entry, the end
// record.
void send_list(u16 type, i32 code, const char *app, const char *file) {
  ie_gui_req q{};
  if (!editor_handle(&q)) return;
  send_hdr(type);
  if (app != nullptr) std::memcpy(q.app, app, 3);
  if (file != nullptr) std::memcpy(q.name, file, 8);
  // q is both cursor and result: the same block goes back to the editor each round with just code
  // and error reset, so don't clear it between entries. The first false from the editor ends the
  // list.
  for (;;) {
    q.code = code;
    q.error = 0;
    if (!velt::ie_get_info_point(&q)) break;
    // pad stops at a NUL, so both texts are terminated by force before they are scanned.
    q.name[sizeof q.name - 1] = '\0';
    q.desc[sizeof q.desc - 1] = '\0';
    // Sized for the longest record, the field record: 22 + 30 + 1 = 53 bytes.
    u8 rec[53];
    if (code == 3) {
      std::memcpy(rec, q.app, 3);
      pad(rec + 3, q.desc, 30);
      send_raw(kNetAppRec, 33, rec);
    } else if (code == 4) {
      pad(rec, q.name, 8);
      pad(rec + 8, q.desc, 30);
      rec[38] = q.type;
      send_raw(kNetFileRec, 39, rec);
    } else {
      pad(rec, q.name, 22);
      pad(rec + 22, q.desc, 30);
      rec[52] = q.type;
      send_raw(kNetFieldRec, 53, rec);
    }
  }
  // The end record has the length of the list's own record type, so the client can read it with
  // the same fixed-size read as an entry.
  u8 end[53] = {};
  send_raw(code == 3 ? kNetAppRec : code == 4 ? kNetFileRec : kNetFieldRec, code == 3 ? 33 : code == 4 ? 39 : 53, end);
}

// Arguments of a create or invoke.
void send_args(const tmnet_obj_req *r, const char *who) {
  for (u8 i = 0; i < r->arg_cnt; ++i) {
    const tmnet_obj_arg &a = r->args[i];
    tmnet_dbg_log(kNetLogFlow, "%s: arg%d", who, i);
    // An argument of another type than 1 goes out as type 0 with length 0 and no value bytes after
    // it.
    u32 type = 0, len = 0;
    if (a.type == 1) {
      tmnet_dbg_log(kNetLogFlow, "%s: ELEM_ALP_CONTIG", who);
      type = 11;
      // The length is cut before it enters the descriptor, so the descriptor states exactly the
      // number of bytes that follow.
      len = std::min<u32>(a.len, kNetMaxMsg);
    }
    tmnet_dbg_log(kNetLogFlow, "%s: type=%u Len=%u", who, type, len);
    u8 d[8];
    velt::put_u32be(d, type);
    velt::put_u32be(d + 4, len);
    send_raw(kNetObjArg, 8, d);
    if (len != 0) send_raw(kNetNone, len, a.data);
  }
}

// Sends the four bytes that open a create or invoke (prototype length, argument count, last) and
// then the prototype. last is 0 for a create and the low byte of the object's handle for an
// invoke. The announced length is already the cut one, so it matches the bytes sent.
void send_heading(u16 type, const tmnet_obj_req *r, u8 last) {
  u8 h[4];
  const u16 plen = static_cast<u16>(std::min<u32>(r->proto_len, kNetMaxMsg));
  velt::put_u16be(h, plen);
  h[2] = r->arg_cnt;
  h[3] = last;
  send_raw(kNetHdr | type, 4, h);
  send_raw(kNetNone, plen, r->proto);
}

// The client's final name of a transfer, blank-padded into the caller's.
void take_name(char *name, u32 cap, const char *what, bool *named) {
  const u32 n = need_u32(kNetSendFile, what);
  // The length comes from the client and buf holds kNetChunk bytes, so this test has to precede
  // the read.
  if (n > kNetChunk) velt::tmnet_lost(sock(), "file name longer than 2048 bytes");
  char buf[kNetChunk];
  need(kNetSendFile, n, buf, what);
  // The result carries no terminator: a 6-byte name with a cap of 20 gets 14 blanks after it, and
  // a name longer than cap is cut.
  std::memset(name, ' ', cap);
  std::memcpy(name, buf, std::min(n, cap));
  if (named != nullptr) *named = true;
}

// The part file being received, removed at exit too: a lost client ends
// the program in the middle of the transfer.
char g_part[4096];
void remove_part() {
  // An empty g_part means there is nothing to remove, which is the state after a transfer has
  // ended either way.
  if (g_part[0] != 0) ::unlink(g_part);
}

// The part file a received file is written to, beside its target; removed
// unless it took the target's place.
struct part_file {
  std::string path;
  std::FILE *f = nullptr;
  explicit part_file(const char *target) {
    path = std::string(target) + ".XXXXXX";
    // The path and its NUL must fit g_part for the exit handler. Leaving f null is how the
    // constructor tells the caller that it failed.
    if (path.size() >= sizeof g_part) return;
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return;
    f = ::fdopen(fd, "wb");
    if (f == nullptr) {
      ::close(fd);
      ::unlink(path.c_str());
      return;
    }
    // The local static registers the handler once per process, at the first part file, so later
    // transfers don't register it again.
    static const bool hooked = std::atexit(remove_part) == 0;
    (void)hooked;
    std::memcpy(g_part, path.c_str(), path.size() + 1);
  }
  // After replace the path is empty, so the new target is not unlinked; on other exits the part
  // file goes. Clearing g_part keeps the exit handler from acting on a finished transfer.
  ~part_file() {
    if (f != nullptr) std::fclose(f);
    if (!path.empty()) ::unlink(path.c_str());
    g_part[0] = 0;
  }
  part_file(const part_file &) = delete;
  part_file &operator=(const part_file &) = delete;
  // fclose writes out buffered data, so a full disk may show up only here. f is nulled whatever
  // the outcome, because the destructor would otherwise close it a second time.
  bool close() {
    const bool ok = std::fclose(f) == 0;
    f = nullptr;
    return ok;
  }
  // The part file lies in the target's directory, so the rename stays within one file system and
  // swaps an existing target in one step. If it fails, path stays set and the destructor removes
  // the part file.
  bool replace(const char *target) {
    if (std::rename(path.c_str(), target) != 0) return false;
    path.clear();
    g_part[0] = 0;
    return true;
  }
};

// The second byte alone decides; any non-zero value is success.
bool take_status() {
  u8 s[2];
  need(kNetSendFile, 2, s, "no transfer status");
  return s[1] != 0;
}

// Sends the length and then the bytes without a NUL. The name must be NUL-terminated here,
// although take_name later hands the same buffer back blank-padded.
void send_name(u16 type, const char *name) {
  const u32 n = static_cast<u32>(std::min<size_t>(std::strlen(name), kNetChunk));
  send_u32(type, n);
  send_raw(type, n, name);
}

}  // namespace

namespace velt {

// Returns false for a type it does not handle and reads nothing then, so the caller can still deal
// with the message. The handlers read their own bodies.
bool tmnet_serve_request(int s, u8 type) {
  switch (type) {
    case kNetGetOpt:
      tmnet_srv_get_opt(s);
      return true;
    case kNetGetApps:
      tmnet_srv_get_apps(s);
      return true;
    case kNetGetFiles:
      tmnet_srv_get_files(s);
      return true;
    case kNetGetFields:
      tmnet_srv_get_fields(s);
      return true;
    case kNetAddItem:
      tmnet_srv_add_item(s);
      return true;
    case kNetTokens:
      tmnet_srv_get_tokens(s);
      return true;
    default:
      return false;
  }
}

}  // namespace velt

void tmnet_srv_get_opt(int s) {
  serving on(s);
  u8 rec[kOptRec];
  need(kNetOptReply, kOptRec, rec, "option request cut short");
  u32 opt = velt::get_u32be(rec);
  // The client's length is held to the 124 bytes of the name field, which keeps the logging and
  // the lookup inside rec.
  const u32 len = std::min(velt::get_u32be(rec + 4), kOptText);
  char *text = reinterpret_cast<char *>(rec + 8);
  tmnet_dbg_log(kNetLogFlow, "srv_get_opt: len=%u, opt=%u, nam=%.*s", len, opt, static_cast<int>(len), text);
  // Four NUL bytes at the start of the name ask for a lookup by number, answered with the name.
  // Otherwise the name is looked up and the number is written back. Both cases return the same
  // 132-byte record.
  if (std::memcmp(text, "\0\0\0\0", 4) == 0) {
    const char *name = ut_get_opt(nullptr, 0, &opt);
    const u32 n = name != nullptr ? static_cast<u32>(strnlen(name, 30)) : 0;
    // Clearing the whole field first means that an unknown number is answered with an empty name,
    // and a short one has only NUL bytes behind it.
    std::memset(text, 0, kOptText);
    if (n > 0) std::memcpy(text, name, n);
  } else {
    ut_get_opt(text, len, &opt);
    velt::put_u32be(rec, opt);
  }
  tmnet_dbg_log(kNetLogFlow, "srv_get_opt: name=%.*s, opt=%u", static_cast<int>(strnlen(text, kOptText)), text, opt);
  send_raw(kNetOptReply, kOptRec, rec);
}

void tmnet_srv_get_apps(int s) {
  serving on(s);
  send_list(kNetGetApps, 3, nullptr, nullptr);
}

void tmnet_srv_get_files(int s) {
  serving on(s);
  char app[3];
  need(kNetGetFiles, 3, app, "file list request cut short");
  send_list(kNetGetFiles, 4, app, nullptr);
}

void tmnet_srv_get_fields(int s) {
  serving on(s);
  char key[11];
  need(kNetGetFields, 11, key, "field list request cut short");
  // The 11-byte key is the application id in bytes 0 to 2 and the file name in bytes 3 to 10.
  send_list(kNetGetFields, 5, key, key + 3);
}

void tmnet_srv_add_item(int s) {
  serving on(s);
  u8 body[27];
  // The body is read before the editor is looked for, so the stream stays in step even when the
  // item is dropped for want of an editor.
  need(kNetAddItemBody, 27, body, "add-item request cut short");
  ie_gui_req q{};
  if (!editor_handle(&q) || velt::ie_gui_edit_point == nullptr) return;
  q.code = 9;
  q.row = body[25];
  q.col = body[26];
  std::memcpy(q.drop_app, body, 3);
  std::memcpy(q.drop_field, body + 3, 22);
  velt::ie_gui_edit_point(&q);
}

void tmnet_srv_get_tokens(int s) {
  serving on(s);
  tmnet_dbg_log(kNetLogFlow, "srv_get_tokens: started");
  u8 req[12];
  need(kNetTokens, 12, req, "token request cut short");
  const u32 grp = velt::get_u32be(req), first = velt::get_u32be(req + 4), max = velt::get_u32be(req + 8);
  // A group id beyond 16 bits names no group.
  const u32 total = grp <= 0xFFFF ? cv_get_token_list(static_cast<u16>(grp), 0, 0, nullptr) : 0;
  // A maximum of 0 means no limit: with 500 tokens in the group, a maximum of 100 gives 100, while
  // 0 or 900 gives 500.
  const u32 count = max != 0 && max < total ? max : total;
  send_raw(kNetTokens, 12, req);
  u8 head[8];
  velt::put_u32be(head, total);
  velt::put_u32be(head + 4, count);
  send_raw(kNetNone, 8, head);
  tmnet_dbg_log(kNetLogFlow, "srv_get_tokens: group=%u, start=%u, max=%u, token_count=%u", grp, first, max, count);
  if (count != 0) {
    std::vector<cv_token_rec> recs(count);
    // The second call may report another number than the first, so it is held to the records
    // allocated.
    const u32 got = std::min(cv_get_token_list(static_cast<u16>(grp), first, count, recs.data()), count);
    for (u32 i = 0; i < got; ++i) {
      const cv_token_rec &r = recs[i];
      // Each token is sent as an 8-byte head with its own text length, followed by that many
      // bytes; an empty text has no second message.
      const u32 n = ut_buflen(r.text, sizeof r.text);
      u8 e[8];
      velt::put_u32be(e, static_cast<u32>(r.number));
      velt::put_u16be(e + 4, r.grp);
      velt::put_u16be(e + 6, static_cast<u16>(n));
      send_raw(kNetTokens, 8, e);
      if (n != 0) send_raw(kNetNone, n, r.text);
    }
  }
  tmnet_dbg_log(kNetLogFlow, "srv_get_tokens: exit");
}

// Sends the heading, then the arguments, then blocks for an 8-byte reply: the new handle in the
// first word, stored through handle, and the result code in the second.
u32 tmnet_srv_create_object(const tmnet_obj_req *r, u32 *handle) {
  tmnet_dbg_log(kNetLogFlow, "srv_create_object: create client object called");
  tmnet_dbg_log(kNetLogFlow, "srv_create_object: proto=(%d)%*.*s", r->proto_len, r->proto_len, r->proto_len, r->proto);
  tmnet_dbg_log(kNetLogFlow, "srv_create_object: argCnt=%d", r->arg_cnt);
  send_heading(kNetObjCreate, r, 0);
  send_args(r, "srv_create_object");
  u8 rep[8];
  need(kNetObjReply, 8, rep, "no create reply");
  *handle = velt::get_u32be(rep);
  tmnet_dbg_log(kNetLogFlow, "srv_create_object: return_handle=%u", *handle);
  return velt::get_u32be(rep + 4);
}

u32 tmnet_srv_invoke_method(tmnet_obj_req *r) {
  tmnet_dbg_log(kNetLogFlow, "srv_invoke_method: invoke client method called");
  send_heading(kNetObjInvoke, r, static_cast<u8>(r->handle));
  send_args(r, "srv_invoke_method");
  // A prototype that starts with "void " has no reply to read, so waiting for one would hang the
  // exchange. The other methods answer with a status, a descriptor and the value, in that order.
  if (r->proto_len >= 5 && std::memcmp(r->proto, "void ", 5) == 0) return 0;
  u8 st[4];
  need(kNetObjResult, 4, st, "no method result");
  u8 d[8];
  need(kNetObjArg, 8, d, "no method result descriptor");
  // The whole value is read, so that the next exchange starts in step; the
  // field keeps what fits.
  const u32 len = velt::get_u32be(d + 4);
  const u32 keep = std::min(len, r->res_data != nullptr ? r->res_len : 0);
  for (u32 done = 0; done < len;) {
    char chunk[kNetChunk];
    const u32 n = std::min<u32>(len - done, kNetChunk);
    need(kNetNone, n, chunk, "method result cut short");
    // With 5000 bytes arriving and room for 3000, the chunks are 2048, 2048 and 904 bytes: the
    // first is copied whole, the second gives 952 bytes and the third is read and dropped. A null
    // res_data makes keep 0.
    if (done < keep) std::memcpy(static_cast<char *>(r->res_data) + done, chunk, std::min(n, keep - done));
    done += n;
  }
  return velt::get_u32be(st);
}

// Only the low byte of the handle travels, as in an invoke. No answer is awaited, so 1 means that
// the message was sent.
u8 tmnet_srv_destroy_object(u32 handle) {
  tmnet_dbg_log(kNetLogFlow, "srv_destroy_object: destroy client object called");
  const u8 m[4] = {0, 0, 0, static_cast<u8>(handle)};
  send_raw(kNetHdr | kNetObjDestroy, 4, m);
  return 1;
}

// Blocks until the client reports an event; the first word is the object's handle and the second
// is the value returned.
u32 tmnet_srv_wait_for_event(u32 *handle) {
  tmnet_dbg_log(kNetLogFlow, "srv_wait_for_object: wait for client object event");
  u8 ev[8];
  need(kNetNone, 8, ev, "no object event");
  *handle = velt::get_u32be(ev);
  return velt::get_u32be(ev + 4);
}

u8 tmnet_srv_load_url(const char *url) {
  tmnet_dbg_log(kNetLogFlow, "srv_attach: Load URL function called");
  // The length travels in 16 bits, so the URL is cut before the cast and the count still matches
  // the bytes sent. The client sends no answer to this.
  const u16 n = static_cast<u16>(std::min<size_t>(std::strlen(url), kNetMaxMsg));
  send_hdr(kNetLoadUrl);
  u8 b[2];
  velt::put_u16be(b, n);
  send_raw(kNetLoadUrl, 2, b);
  send_raw(kNetLoadUrl, n, url);
  return 1;
}

// Sends the header, size and name, waits for the client's consent, then sends chunks and reads
// back the final name and status. name goes in NUL-terminated and comes back blank-padded to cap;
// named turns true only once that has happened.
bool tmnet_srv_send_file(const char *path, char *name, u32 cap, bool *named) {
  if (named != nullptr) *named = false;
  if (!tmnet_srv_check_feature(kFeatSendFile)) return false;
  tmnet_dbg_log(kNetLogFlow, "srv_send_file: Send File function called");
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    tmnet_dbg_log(kNetLogError, "srv_send_file: src file open failed");
    return false;
  }
  long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  // The size travels as a u32, so it must be known and fit before the first message commits the
  // client to a transfer.
  if (size < 0 || size > 0xFFFFFFFFL || std::fseek(f, 0, SEEK_SET) != 0) {
    tmnet_dbg_log(kNetLogError, "srv_send_file: src file size not known or above 4 GiB");
    std::fclose(f);
    return false;
  }
  send_hdr(kNetSendFile);
  send_u32(kNetSendFile, static_cast<u32>(size));
  send_name(kNetSendFile, name);
  u8 ack[2];
  need(kNetSendFile, 2, ack, "no transfer acknowledgement");
  // A refusal ends the exchange here: no data, final name or status follows it.
  if (ack[1] == 0) {
    std::fclose(f);
    return false;
  }
  char chunk[kNetChunk];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
    send_u32(kNetSendFile, static_cast<u32>(n));
    send_raw(kNetSendFile, static_cast<u32>(n), chunk);
  }
  // A chunk length of 0 marks the end of the data, so the client must see it before it sends the
  // final name.
  send_u32(kNetSendFile, 0);
  std::fclose(f);
  take_name(name, cap, "no final file name", named);
  return take_status();
}

bool tmnet_srv_recv_file(char *name, const char *path, u32 cap, bool *named) {
  if (named != nullptr) *named = false;
  if (!tmnet_srv_check_feature(kFeatRecvFile)) return false;
  tmnet_dbg_log(kNetLogFlow, "srv_recv_file: Recv File function called");
  // The part file is opened before anything is sent, so a local failure leaves the conversation
  // untouched.
  part_file part(path);
  if (part.f == nullptr) {
    tmnet_dbg_log(kNetLogError, "srv_recv_file: dst file open failed");
    return false;
  }
  send_hdr(kNetRecvFile);
  send_name(kNetRecvFile, name);
  u8 ack[2];
  need(kNetSendFile, 2, ack, "no transfer acknowledgement");
  if (ack[1] == 0) return false;
  // The size is read just to keep the stream in step; the zero chunk length is what ends the loop.
  need_u32(kNetRecvFile, "no file size");
  bool written = true;
  char chunk[kNetChunk];
  for (u32 n; (n = need_u32(kNetRecvFile, "no chunk length")) > 0;) {
    if (n > kNetChunk) velt::tmnet_lost(sock(), "file chunk longer than 2048 bytes");
    need(kNetRecvFile, n, chunk, "file chunk cut short");
    // After a failed write the remaining chunks are still read and dropped, because the name and
    // status come behind them on the same stream.
    if (written && std::fwrite(chunk, 1, n, part.f) != n) written = false;
  }
  // The close comes before the rename so that a late write error can still keep the old target in
  // place.
  if (!part.close()) written = false;
  take_name(name, cap, "no final file name", named);
  const bool ok = take_status();
  if (!written) tmnet_dbg_log(kNetLogError, "srv_recv_file: dst file write failed");
  // The target changes only now that the client has confirmed the copy.
  return ok && written && part.replace(path);
}
