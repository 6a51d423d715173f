// Key input of the local terminal: the type-ahead list, the key wait and
// the keymap tries that turn key codes into logical keys.
#include <cstring>
#include <deque>

#include "term/tm_local.h"
#include "wm/wm_keys.h"

namespace velt {

namespace {

// One node of a keymap trie; links are indices into the keymap's nodes.
struct trie_node {
  i32 child = -1;
  i32 next = -1;
  bool end = false;
  u16 code = 0;
  u16 key = 0;
};

struct keymap {
  char name[10];
  std::vector<trie_node> nodes;  // nodes[0] is the root's head link holder
  i32 root = -1;
};

std::vector<keymap> &keymaps() {
  static std::vector<keymap> k;
  return k;
}

std::deque<tm_key_msg> &typeahead_lst() {
  static std::deque<tm_key_msg> q;
  return q;
}

// Siblings stand in ascending order of the code read as signed 16 bits.
i16 sgn(u16 c) { return static_cast<i16>(c); }

// Inserts the codes; the end node, or -1 when the sequence was present.
i32 add_trie(keymap &m, const u16 *codes, int n) {
  m.nodes.reserve(m.nodes.size() + static_cast<size_t>(n));  // links below point into the nodes
  i32 *link = &m.root;
  i32 node = -1;
  for (int i = 0; i < n; ++i) {
    while (*link >= 0 && sgn(m.nodes[*link].code) < sgn(codes[i])) link = &m.nodes[*link].next;
    if (*link >= 0 && m.nodes[*link].code == codes[i]) {
      node = *link;
    } else {
      trie_node t;
      t.code = codes[i];
      t.next = *link;
      m.nodes.push_back(t);
      node = *link = static_cast<i32>(m.nodes.size() - 1);
    }
    link = &m.nodes[node].child;
  }
  if (node < 0 || m.nodes[node].end) return -1;
  m.nodes[node].end = true;
  return node;
}

keymap *find(u32 handle) {
  if (handle == 0 || handle > keymaps().size()) return nullptr;
  return &keymaps()[handle - 1];
}

// A code that no sequence starts: the fallbacks, the keypad characters and
// plain characters come through; any other key code beeps and is dropped.
bool unmapped(u16 code, u16 *out, bool *logical) {
  static const struct {
    u16 code, key;
  } fallback[] = {{kKcEnd, kKeyMoveToEnd},
                  {kKcHome, kKeyMoveToBeg},
                  {kKcBackTab, kKeyBackTab},
                  {kKcCtrlLeft, kKeyWordLeft},
                  {kKcCtrlRight, kKeyWordRight}};
  for (const auto &f : fallback)
    if (f.code == code) {
      *out = f.key;
      *logical = true;
      return true;
    }
  if (code < kKcKey || code == kKcSpace || (code >= kKcPad0 && code <= kKcPadLast)) {
    *out = code;
    return true;
  }
  tm_beep();
  return false;
}

}  // namespace

void tm_add_typeahead(const tm_key_msg *msg) { typeahead_lst().push_back(*msg); }

bool get_typeahead(tm_key_msg *out) {
  if (typeahead_lst().empty()) return false;
  *out = typeahead_lst().front();
  typeahead_lst().pop_front();
  return true;
}

void tm_clear_typeahead() { typeahead_lst().clear(); }

u16 wait_for_key(u16 *option, i32 *row, i32 *col) {
  tm_key_msg m;
  if (get_typeahead(&m)) return static_cast<u16>(m.aux);
  if (tm_dev == nullptr) return 0;
  tm_cmd cmd;
  const u16 code = tm_dev->read(&cmd);
  if (code == kKcCommand) {
    if (option != nullptr) *option = cmd.option;
    if (row != nullptr) *row = cmd.row;
    if (col != nullptr) *col = cmd.col;
  }
  return code;
}

u32 tm_keymap(const char *name10, const tkey_seq *entries) {
  auto &all = keymaps();
  u32 handle = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (std::memcmp(all[i].name, name10, 10) == 0) handle = static_cast<u32>(i + 1);
  if (handle == 0) {
    all.emplace_back();
    std::memcpy(all.back().name, name10, 10);
    handle = static_cast<u32>(all.size());
  }
  keymap &m = all[handle - 1];
  m.nodes.clear();
  m.root = -1;
  for (const tkey_seq *e = entries; e != nullptr && e->code != kSeqEnd; ++e) {
    int n = 0;
    while (n < kKeySeqLen && e->keys[n] != kSeqEnd) ++n;
    if (n == 0) continue;  // a sequence of no codes maps nothing
    const i32 node = add_trie(m, e->keys, n);
    if (node >= 0) m.nodes[node].key = e->code;  // a repeated sequence keeps its first key
  }
  return handle;
}

u32 tm_keymap_count() { return static_cast<u32>(keymaps().size()); }

bool tm_keymap_kept(const char *name10) {
  for (const keymap &m : keymaps())
    if (std::memcmp(m.name, name10, 10) == 0) return true;
  return false;
}

void tm_forget_keymaps() { keymaps().clear(); }

u16 get_a_c(u32 handle, bool *logical, i32 *row, i32 *col) {
  u16 key = 0;
  if (get_script(&key, logical)) return key;
  *logical = false;
  keymap *m = find(handle);
  for (;;) {
    u16 option = 0;
    i32 node_list = m != nullptr ? m->root : -1;
    bool partial = false;
    for (;;) {
      const u16 code = wait_for_key(&option, row, col);
      if (code == kKcCommand) {
        *logical = true;
        return option;
      }
      if (code == 0) {
        // The input has ended: nobody is left to answer, as for CANCEL.
        *logical = true;
        return kKeyCancel;
      }
      if (m == nullptr || m->root < 0) {
        if (unmapped(code, &key, logical)) return key;
        continue;
      }
      i32 n = node_list;
      while (n >= 0 && sgn(m->nodes[n].code) < sgn(code)) n = m->nodes[n].next;
      if (n >= 0 && m->nodes[n].code == code) {
        if (m->nodes[n].end) {
          *logical = true;
          return m->nodes[n].key;
        }
        node_list = m->nodes[n].child;
        partial = true;
        continue;
      }
      if (partial) {
        // The sequence is broken: beep, drop this key, start anew.
        tm_beep();
        break;
      }
      if (unmapped(code, &key, logical)) return key;
    }
  }
}

}  // namespace velt
