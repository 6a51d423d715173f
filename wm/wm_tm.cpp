// The choice of terminal at every call, and the neutral results of a
// terminal that is not there.
#include "core/com.h"
#include "wm/tm.h"

namespace velt {

// Reads the socket anew at each call, so the table can change between two calls. Without com, or
// with a zero socket, it is the local one. Either table may be null, so each caller tests the
// table and then the slot.
const tm_ops *tm_current() { return com != nullptr && com->net_socket != 0 ? tmnet_srv_ops : tm_local_ops; }

void tm_op_init(u8 flag) {
  if (const tm_ops *t = tm_current(); t && t->init) t->init(flag);
}

void tm_op_trm_attach(trm *b) {
  if (const tm_ops *t = tm_current(); t && t->trm_attach) t->trm_attach(b);
}

u32 tm_op_keymap(const char *name10, const tkey_seq *entries) {
  const tm_ops *t = tm_current();
  return t && t->keymap ? t->keymap(name10, entries) : 0;
}

// Without a terminal the result and key are still filled in, so a caller that reads the block
// finds no values left from an earlier show.
u8 tm_op_show(tshow_blk *b) {
  if (const tm_ops *t = tm_current(); t && t->show) return t->show(b);
  b->result = kResNone;
  b->key = kTmNoKey;
  return 0;
}

void tm_op_scroll(trm *b, ut_point pos, ut_point size, u8 dir, i32 count) {
  if (const tm_ops *t = tm_current(); t && t->scroll) t->scroll(b, pos, size, dir, count);
}

u8 tm_op_upd_scr(trm *b, const tline *line) {
  const tm_ops *t = tm_current();
  return t && t->upd_scr ? t->upd_scr(b, line) : 0;
}

void tm_op_suspend() {
  if (const tm_ops *t = tm_current(); t && t->suspend) t->suspend();
}

void tm_op_resume() {
  if (const tm_ops *t = tm_current(); t && t->resume) t->resume();
}

void tm_op_finish(trm *b) {
  if (const tm_ops *t = tm_current(); t && t->finish) t->finish(b);
}

// Uses the local table even while a socket is set, unlike the calls that go through tm_current.
u8 tm_op_trm_detach() { return tm_local_ops && tm_local_ops->trm_detach ? tm_local_ops->trm_detach() : 0; }

void tm_op_set_video_mode() {
  if (tm_local_ops && tm_local_ops->set_video_mode) tm_local_ops->set_video_mode();
}

}  // namespace velt
