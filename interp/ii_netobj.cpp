// RT_LOAD_URL, the client object routines, RT_CHECK_CLI_FEATURE,
// RT_SEND_FILE and RT_RECV_FILE.
#include "interp/ii_netobj.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "term/tmnet_srv.h"

using namespace velt;

namespace {

constexpr const char *kModule = "RT";
constexpr u32 kUrlMax = 4095;

// Only a program that serves a network terminal client has one to talk to.
bool client() { return com != nullptr && com->net_server != 0 && com->net_socket != 0; }

// n bytes at p without trailing blanks (and NULs).
u32 trimmed(const u8 *p, u32 n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  return n;
}

// The call descriptor of the object routines: the prototype (argument 0)
// and the arguments from first on.
struct obj_call {
  std::string proto;
  std::vector<tmnet_obj_arg> args;
  tmnet_obj_req req{};
  obj_call(const ii_args &a, u32 first) {
    const u8 *p = a.in(0);
    if (p != nullptr) proto.assign(reinterpret_cast<const char *>(p), trimmed(p, a.rec[0].len));
    for (u32 i = first; i < a.count; ++i) {
      const ii_passed &r = a.rec[i];
      const bool data = pass_is_data(r.kind) && r.data != nullptr;
      args.push_back({data ? r.type : u8{0}, data ? r.len : 0u, data ? r.data : nullptr});
    }
    req.proto = proto.data();
    req.proto_len = static_cast<u16>(proto.size());
    req.arg_cnt = static_cast<u8>(args.size());
    req.args = args.data();
  }
};

// A local file: a passed file's data file, else the field's text.
bool local_name(const ii_args &a, u32 i, std::string *out, bool *passed) {
  *passed = false;
  if (i >= a.count) return false;
  if (a.rec[i].kind == kPassFile) {
    arb *f = a.file(i);
    len_str nm{};
    if (f == nullptr || !fm_nam(f, &nm) || !nm.str) return false;
    *out = std::string(nm.str.get(), strnlen(nm.str.get(), nm.len));
    *passed = true;
    return true;
  }
  const u8 *p = a.in(i);
  if (p == nullptr) return false;
  *out = std::string(reinterpret_cast<const char *>(p), trimmed(p, a.rec[i].len));
  out->resize(strnlen(out->c_str(), out->size()));
  return !out->empty();
}

// The client's name field: a NUL-ended copy without trailing blanks, one
// longer than the field.
struct client_name {
  u8 *field = nullptr;
  u32 len = 0;
  std::vector<char> buf;
  client_name(const ii_args &a, u32 i) {
    u32 room = 0;
    field = a.out(i, &room);
    if (field == nullptr) return;
    len = room;
    buf.assign(static_cast<size_t>(len) + 1, 0);
    std::memcpy(buf.data(), field, trimmed(field, len));
  }
  void give_back() const { std::memcpy(field, buf.data(), len); }
};

// The file routines: the transfer's answer, with the client's name given
// back once the client reported one.
u32 transfer(const ii_args &a, bool sending) {
  const u32 local_arg = sending ? 0 : 1, name_arg = sending ? 1 : 0;
  std::string local;
  bool passed = false;
  if (!local_name(a, local_arg, &local, &passed)) return 0;
  client_name name(a, name_arg);
  if (name.field == nullptr) return 0;
  if (!client()) {
    sys_err(kModule, __LINE__, sending ? "RT_SEND_FILE: Client not connected" : "RT_RECV_FILE: Client not connected");
    return 0;
  }
  const std::string path = passed ? local + ".dat" : local;
  bool named = false;
  const bool ok = sending ? tmnet_srv_send_file(path.c_str(), name.buf.data(), name.len, &named)
                          : tmnet_srv_recv_file(name.buf.data(), path.c_str(), name.len, &named);
  if (named) name.give_back();
  // A keyed file's index no longer matches its new data: the next open
  // builds it again.
  if (ok && !sending && passed) ::unlink((local + ".key").c_str());
  return ok ? 1 : 0;
}

}  // namespace

u32 rt_load_url(const ii_args &a) {
  const u8 *url = a.in(0);
  if (!client() || url == nullptr || a.count < 2) return 0;
  u32 n = a.num(1);
  if (n > a.rec[0].len) n = a.rec[0].len;
  if (n > kUrlMax) n = kUrlMax;
  std::string s(reinterpret_cast<const char *>(url), trimmed(url, n));
  s.resize(strnlen(s.c_str(), s.size()));
  tmnet_srv_load_url(s.c_str());
  return 1;
}

u32 rt_cli_create_object(const ii_args &a) {
  u32 room = 0;
  u8 *field = a.out(1, &room);
  if (!client() || a.in(0) == nullptr || field == nullptr || room < 4) return 0;
  obj_call c(a, 2);
  u32 handle = 0;
  const u32 status = tmnet_srv_create_object(&c.req, &handle);
  u8 b[4];
  put_u32le(b, handle);
  std::memcpy(field, b, 4);
  return status;
}

u32 rt_cli_invoke_method(const ii_args &a) {
  const u8 *proto = a.in(0), *handle = a.in(1);
  if (!client() || proto == nullptr || handle == nullptr) return 0;
  const bool is_void = a.rec[0].len >= 5 && std::memcmp(proto, "void ", 5) == 0;
  u32 room = 0;
  u8 *result = is_void ? nullptr : a.out(2, &room);
  if (!is_void && result == nullptr) return 0;
  obj_call c(a, is_void ? 2 : 3);
  c.req.handle = handle[0];
  c.req.res_type = is_void ? 0 : a.rec[2].type;
  c.req.res_len = room;
  c.req.res_data = result;
  const u32 status = tmnet_srv_invoke_method(&c.req);
  // A call with no result is done once sent.
  return is_void ? 1 : status;
}

u32 rt_cli_destroy_object(const ii_args &a) {
  if (!client() || a.in(0) == nullptr) return 0;
  tmnet_srv_destroy_object(a.num(0));
  return 1;
}

u32 rt_cli_wait_for_event(const ii_args &a) {
  u32 room = 0;
  u8 *field = a.out(0, &room);
  if (!client() || field == nullptr || room < 4) return 0;
  u32 event = 0;
  const u32 status = tmnet_srv_wait_for_event(&event);
  u8 b[4];
  put_u32le(b, event);
  std::memcpy(field, b, 4);
  return status;
}

u32 rt_check_cli_feature(const ii_args &a) {
  if (!client() || a.in(0) == nullptr) return 0;
  return tmnet_srv_check_feature(a.num(0)) ? 1 : 0;
}

u32 rt_send_file(const ii_args &a) { return transfer(a, true); }
u32 rt_recv_file(const ii_args &a) { return transfer(a, false); }
