// Browse: OPTION 94 follows the statement under the cursor (a loop's
// partner, a label, or the design of a process, field or file in 0AD's
// "DRL EDITOR (BROWSE)"; with none, another group chosen through "DRL
// EDITOR (XCOPY)" in a nested editor), and PREV IMAGE walks back along the
// lines the jumps started from.
//
// Invariants:
//   1. A context's browse stack holds nodes of SEPOOL, each naming a line
//      of that context's list; a stack is owned by the context it was
//      pushed on (a context copied from another owns none of its nodes and
//      starts with an empty stack).
//   2. A line freed by OLD_LINE is named by no stack afterwards: a node's
//      line is never a freed node, whose memory a new line may reuse.
//   3. The stack is released with its context (se_browse_end).
#include "editor/se.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compile/sc.h"
#include "core/mm.h"
#include "core/ut.h"
#include "editor/se_int.h"
#include "fms/fm.h"
#include "interp/ii.h"
#include "types/delem.h"

namespace {

using namespace sei;

using browse_node = se_browse_node;

// The stacks of the contexts that own one (invariant 1).
std::vector<ut_list *> owned;

bool owns(const ut_list *stack) { return std::find(owned.begin(), owned.end(), stack) != owned.end(); }

void drop(ut_list *stack, browse_node *n) {
  ut_remove_from_lst(n, &n->link, stack);
  mm_free(n);
}

// Verbs the browse follows.
enum : u16 {
  kAction = 2,
  kCopy = 21,
  kGosub = 36,
  kGoto = 37,
  kInput = 40,
  kMenu = 44,
  kOutput = 53,
  kQuery = 58,
  kSubr = 76,
  kUpdate = 87,
  kJob = 88,
  kInquiry = 89,
  kStatus = 90,
  kDisp = 91,
};

// The process type of each verb that invokes a process.
struct invoking_verb {
  u16 verb;
  u8 type;
};
constexpr invoking_verb kInvoking[] = {
    {kMenu, 1}, {kInput, 2},  {kOutput, 3}, {kAction, 4},  {kQuery, 5},   {kCopy, 6},
    {kSubr, 6}, {kUpdate, 7}, {kJob, 8},    {kInquiry, 9}, {kStatus, 10}, {kDisp, 11},
};

// The owner type of a request for the design of a field or a file.
constexpr u8 kDesignOwner = 0xff;

u16 verb_of(const se_line *l) { return velt::get_u16le(l->rec.get() + dstmt::kVerb); }

// The request's group-key words, event point and cursor sequence cleared,
// with the owner type and the first byte after it.
void design_request(se_request *r, u8 owner_type) {
  r->owner_type = owner_type;
  r->key1 = 0;
  r->key2 = 0;
  r->key3 = 0;
  r->key4 = 0;
  r->key5 = 0;
  r->ep = 0;
  r->start_seq = 0;
}

// A process named by application id and name in the operands.
void process_request(se_request *r, const u8 *ops, u8 type) {
  std::memcpy(r->app, ops, 3);
  std::memcpy(r->owner, ops + 3, sizeof r->owner);
  design_request(r, type);
}

// A field or a file operand: its request filled; false for another element.
bool operand_request(se_ctx *c, se_line *l, se_request *r) {
  char app[3] = {' ', ' ', ' '}, name[22];
  SET_BLANK(name, sizeof name);
  const u8 type = get_fld_info(c, l, app, name);
  if (type != kEtField && type != kEtFile) return false;
  if (std::memcmp(app, "---", 3) == 0) std::memcpy(app, "0LA", 3);
  std::memcpy(r->app, app, 3);
  std::memcpy(r->owner, name, sizeof name);
  design_request(r, kDesignOwner);
  if (type == kEtFile) {
    std::memcpy(r->reserved1, "FIL", 3);
    return true;
  }
  arb *a = ii_open_delem_fi(app, se_ver);
  if (a == nullptr) return true;
  DELEM e;
  std::memset(&e, ' ', sizeof e);
  std::memcpy(e.elem_name, name, sizeof e.elem_name);
  if (se_read_key(a, 0, &e, sizeof e)) {
    if (e.wrk_flag == '0') {
      std::memcpy(r->reserved1, "FLD", 3);
      SET_BLANK(r->owner, sizeof r->owner);
      std::memcpy(r->owner, e.fi_name, sizeof e.fi_name);
      r->start_seq = e.seq_no;
    } else {
      std::memcpy(r->reserved1, "WRK", 3);
    }
  }
  FM_CLOSE(a, 0);
  return true;
}

// The jump to a line found, when one was.
void jump(se_ctx *c, se_line *found, se_line *from) {
  if (found != nullptr) se_browse_stack(c, found, from);
}

// Steps 1 to 3 for the line at the cursor: true when the line had a
// target (the jump made, or the request ready for the browse process in
// *r with *run set); false for a line without one.
bool follow(se_ctx *c, se_line *l, se_request *r, bool *run) {
  *run = false;
  const u16 verb = verb_of(l);
  const u8 *ops = l->rec.get() + dstmt::kOps;
  for (const invoking_verb &v : kInvoking)
    if (v.verb == verb) {
      process_request(r, ops, v.type);
      *run = true;
      return true;
    }
  switch (verb) {
    case kVerbBegLoop:
      jump(c, se_find_loop(c, kVerbEndLoop, ops, l, 1), l);
      return true;
    case kVerbBegRead:
      jump(c, se_find_loop(c, kVerbEndRead, ops, l, 1), l);
      return true;
    case kVerbEndLoop:
      jump(c, se_find_loop(c, kVerbBegLoop, ops, l, 0), l);
      return true;
    case kVerbEndRead:
      jump(c, se_find_loop(c, kVerbBegRead, ops, l, 0), l);
      return true;
    case kGosub: {
      se_line *label = se_find_label(c, reinterpret_cast<const char *>(ops + 3), nullptr);
      if (label != nullptr) {
        jump(c, label, l);
      } else {
        process_request(r, ops, 6);
        *run = true;
      }
      return true;
    }
    case kGoto:
      jump(c, se_find_label(c, reinterpret_cast<const char *>(ops), nullptr), l);
      return true;
    default:
      *run = operand_request(c, l, r);
      return *run;
  }
}

}  // namespace

void se_browse_stack(se_ctx *c, se_line *found, se_line *from) {
  ut_list *stack = &c->browse_stack;
  if (!owns(stack)) {
    // A stack copied with its context names the other context's nodes.
    *stack = ut_list{};
    owned.push_back(stack);
  }
  auto *n = static_cast<browse_node *>(MM_ALLOC(se_pool, sizeof(browse_node)));
  n->line = from;
  ut_add_to_lst(n, &n->link, stack);
  se_center_around_line(c, 0, found);
}

bool browse_pop(se_ctx *c) {
  ut_list *stack = &c->browse_stack;
  if (!owns(stack)) {
    *stack = ut_list{};
    return false;
  }
  auto *n = static_cast<browse_node *>(stack->last.get());
  if (n == nullptr) return false;
  se_line *saved = n->line.get();
  drop(stack, n);
  se_line *l = c->lines.head.get();
  while (l != nullptr && l != saved) l = l->next.get();
  if (l == nullptr) return false;
  se_center_around_line(c, 0, l);
  return true;
}

u8 get_fld_info(se_ctx *c, se_line *line, char *app, char *name) {
  const u8 *stmt = line->rec.get();
  const u8 *ops = stmt + dstmt::kOps;
  const i32 col = c->cur_col - 1;
  u16 verb = velt::get_u16le(stmt + dstmt::kVerb);
  if (verb >= kNoVerb) return 0;
  const xme_row *appl = nullptr;
  for (const xme_row *r = xme_stmt_desc[verb]; r->type != 0; ++r) {
    if (r->type == kEtAppl) appl = r;
    const i32 from = kOperCol + r->column;
    if (col < from || col > from + r->width - 1) continue;
    if (r->type == kEtAppl) {
      std::memcpy(app, ops + r->offset, 3);
    } else if (r->type == kEtField || r->type == kEtFile) {
      if (r->type == kEtField) {
        std::memcpy(name, ops + r->offset, 22);
      } else {
        SET_BLANK(name, 22);
        std::memcpy(name, ops + r->offset, 8);
      }
      if (appl != nullptr) std::memcpy(app, ops + appl->offset, 3);
    }
    return static_cast<u8>(r->type);
  }
  return 0;
}

bool browse_drl(se_ctx *c, PCB *pcb, se_request *req) {
  // 1.
  velt::se_pass pass;
  if (!velt::se_pass_open(&pass, req)) return false;
  se_request *r = &pass.rec;
  // 2, 3.
  se_line *l = se_get_cur_line(c);
  bool run = false;
  if (l != nullptr && follow(c, l, r, &run)) {
    if (run && velt::se_pass_write(&pass)) run_drl_editor(pcb, "DRL EDITOR (BROWSE)", 6, true);
    velt::se_pass_close(&pass);
    return true;
  }
  // 5.
  const bool written = velt::se_pass_write(&pass);
  if (written) run_drl_editor(pcb, "DRL EDITOR (XCOPY)", 2, true);
  const bool back = written && velt::se_pass_read(&pass);
  if (!velt::se_pass_close(&pass) || !back) return false;
  // The user left the chooser: the request is the editor's own, whose group
  // a nested editor must not write behind this one's back.
  if (r->error == 'E') return true;
  se_request chosen = *r;
  const kept_globals kept(true);
  const bool ok = se_edit(pcb, &chosen);
  kept.restore();
  return ok;
}

void velt::se_browse_end(se_ctx *c) {
  ut_list *stack = &c->browse_stack;
  const auto at = std::find(owned.begin(), owned.end(), stack);
  if (at != owned.end()) {
    while (stack->last) drop(stack, static_cast<browse_node *>(stack->last.get()));
    owned.erase(at);
  }
  *stack = ut_list{};
}

void velt::se_browse_forget(const se_line *line) {
  for (ut_list *stack : owned)
    for (auto *n = static_cast<browse_node *>(stack->first.get()); n != nullptr;) {
      auto *next = static_cast<browse_node *>(n->link.next.get());
      if (n->line.get() == line) drop(stack, n);
      n = next;
    }
}
