// A web form into the running process, and the invocation stack: the
// routines RT_PARSE_CGIDATA, RT_IMPORT_CGIDATA and RT_POPULATE_STACK of
// the internal function table.
//
// The request body (CONTENT_LENGTH bytes on standard input, as a web
// server hands it to a program it starts) is read once per run and decoded
// into items "[application:]NAME[(n)]=value". The import converts each
// item's value into the field it names, as if typed: only fields of the
// calling process's own application, never the runtime application's
// predefined ones, and never past the field's occurrences. VELT_CGIDATA_LOG
// names a log the routines append to (0600, never through a symbolic
// link); it shows the items' names and lengths, never their values.
#pragma once

#include <vector>

#include "interp/ii_call.h"

namespace velt {

// The largest request body read.
inline constexpr u32 kCgiMaxBody = 1048576;

// One name=value item; its texts lie in cgi_content.
struct cgi_item {
  u32 name_len = 0;
  const char *name = nullptr;
  u32 value_len = 0;
  const char *value = nullptr;
  const char *ap = nullptr;  // the 3-character prefix, or null
  u16 occ = 0;               // 0: none given
};

// The decoded request: null until the body has been parsed.
extern char *cgi_content;
// The items in body order.
extern std::vector<cgi_item> cgi_head;

// Forgets the request (start-up).
void cgi_reset();
// Decodes a body of n bytes (stopping at a NUL) into cgi_content and
// cgi_head, as RT_PARSE_CGIDATA does with what it read.
void cgi_decode(const char *raw, u32 n);

}  // namespace velt

u32 rt_parse_cgidata(const velt::ii_args &a);
u32 rt_import_cgidata(const velt::ii_args &a);
u32 rt_populate_stack(const velt::ii_args &a);
