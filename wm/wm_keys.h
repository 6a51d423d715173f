// The logical keys: the 16-bit codes every process sees as the key the user
// pressed, with the names the keyboard definition offers them under. Codes
// from 20000 up and PRINT SCRN are handled inside the terminal's input; the
// show loop handles SHOW MSG, REDISPLAY, SPLIT, END PARAGRAPH, the join key
// and the pan keys; every other code ends a show and goes to the caller.
#pragma once

#include "core/base.h"

// Options 0 to 99 are their own numbers.
inline constexpr u16 kKeyOptionLast = 99;

// X(constant, code, name); a code with two names has two rows.
#define WM_LOGICAL_KEYS(X)                    \
  X(kKeyScan, 0x101, "SCAN")                  \
  X(kKeySelect, 0x103, "SELECT KEY")          \
  X(kKeyPrevImage, 0x104, "PREV IMAGE")       \
  X(kKeyNextRecord, 0x105, "NEXT RECORD")     \
  X(kKeyRedisplay, 0x106, "REDISPLAY")        \
  X(kKeySplit, 0x107, "SPLIT")                \
  X(kKeyEndParag, 0x108, "END PARAGRAPH")     \
  X(kKeyAddMode, 0x109, "ADD MODE")           \
  X(kKeyDeleteMode, 0x10a, "DELETE MODE")     \
  X(kKeyInquireMode, 0x10b, "INQUIRE MODE")   \
  X(kKeyChangeMode, 0x10c, "CHANGE MODE")     \
  X(kKeySetAttribs, 0x10f, "SET ATTRIBS")     \
  X(kKeyDirect1, 0x110, "DIRECT PROC1")       \
  X(kKeyDirect2, 0x111, "DIRECT PROC2")       \
  X(kKeyEnd, 0x112, "END")                    \
  X(kKeyEmergencyEnd, 0x112, "EMERGENCY END") \
  X(kKeyHelpItem, 0x114, "HELP ON ITEM")      \
  X(kKeyPrint, 0x115, "PRINT SCRN-1")         \
  X(kKeyCancel, 0x116, "CANCEL")              \
  X(kKeyShowMsg, 0x117, "SHOW MSG-1")         \
  X(kKeyShowMsg2, 0x117, "SHOW MSG-2")        \
  X(kKeyHelpOpt, 0x118, "HELP ON OPT")        \
  X(kKeyEnter, 0x130, "ENTER")                \
  X(kKeyAckDel, 0x131, "ACK DEL")             \
  X(kKeyScrollFirst, 0x140, "SCROLL 1ST-1")   \
  X(kKeyScrollFirst2, 0x140, "SCROLL 1ST-2")  \
  X(kKeyScrollLast, 0x141, "SCROLL LAST-1")   \
  X(kKeyScrollLast2, 0x141, "SCROLL LAST-2")  \
  X(kKeyScrollPrev, 0x142, "SCROLL PREV-1")   \
  X(kKeyScrollPrev2, 0x142, "SCROLL PREV-2")  \
  X(kKeyScrollNext, 0x143, "SCROLL NEXT-1")   \
  X(kKeyScrollNext2, 0x143, "SCROLL NEXT-2")  \
  X(kKeyScrollUp, 0x144, "SCROLL UP")         \
  X(kKeyScrollDown, 0x145, "SCROLL DOWN")     \
  X(kKeyJoin, 0x149, "")                      \
  X(kKeyPanTop, 10000, "PAN TOP")             \
  X(kKeyPanBottom, 10001, "PAN BOTTOM")       \
  X(kKeyPanLeftMargin, 10002, "PAN LT MRGN")  \
  X(kKeyPanRightMargin, 10003, "PAN RT MRGN") \
  X(kKeyPanUpOne, 10004, "PAN UP ONE")        \
  X(kKeyPanUpScreen, 10005, "PAN UP SCRN")    \
  X(kKeyPanDownOne, 10006, "PAN DN ONE")      \
  X(kKeyPanDownScreen, 10007, "PAN DN SCRN")  \
  X(kKeyPanLeftOne, 10008, "PAN LT ONE")      \
  X(kKeyPanLeftScreen, 10009, "PAN LT SCRN")  \
  X(kKeyPanRightOne, 10010, "PAN RT ONE")     \
  X(kKeyPanRightScreen, 10011, "PAN RT SCRN") \
  X(kKeyFindPattern, 10012, "FIND PATTERN")   \
  X(kKeyTab, 20000, "TAB")                    \
  X(kKeyTab2, 20000, "TAB 2")                 \
  X(kKeyBackTab, 20001, "BACK TAB")           \
  X(kKeyUp, 20002, "UP")                      \
  X(kKeyDown, 20003, "DOWN")                  \
  X(kKeyLeft, 20004, "LEFT")                  \
  X(kKeyRight, 20005, "RIGHT")                \
  X(kKeyInsert, 20006, "INSERT")              \
  X(kKeyBackspace, 20007, "BACKSPACE")        \
  X(kKeyDelToBeg, 20008, "DEL TO BEG")        \
  X(kKeyDelEndItem, 20009, "DEL END ITEM")    \
  X(kKeyMoveToBeg, 20010, "MOVE TO BEG")      \
  X(kKeyMoveToEnd, 20011, "MOVE TO END")      \
  X(kKeyRedraw, 20013, "REDRAW SCRN")         \
  X(kKeyDeleteChar, 20014, "DELETE CHAR")     \
  X(kKeyCut, 20015, "CUT")                    \
  X(kKeyPaste, 20016, "PASTE")                \
  X(kKeyGoAdd, 20017, "GO-ADD")               \
  X(kKeyGoInquire, 20018, "GO-INQUIRE")       \
  X(kKeyGoChange, 20019, "GO-CHANGE")         \
  X(kKeyMacro, 20020, "MACRO")                \
  X(kKeyHome, 20025, "HOME")                  \
  X(kKeyTabDown, 20026, "TAB DOWN")

#define WM_KEY_CONST(name, code, text) inline constexpr u16 name = code;
WM_LOGICAL_KEYS(WM_KEY_CONST)
#undef WM_KEY_CONST

inline constexpr u16 kKeyLocalFirst = 20000;  // codes the terminal acts on itself

struct wm_key_name {
  u16 code;
  const char *name;
};
#define WM_KEY_ROW(name, code, text) wm_key_name{code, text},
inline constexpr wm_key_name wm_key_names[] = {WM_LOGICAL_KEYS(WM_KEY_ROW)};
#undef WM_KEY_ROW

// The rows of the list by position, for tables that name a logical key by
// its row (a code with two names is two rows): kKeyScanRow and so on.
#define WM_KEY_ROW_ID(name, code, text) name##Row,
enum wm_key_row : u16 { WM_LOGICAL_KEYS(WM_KEY_ROW_ID) kWmKeyRows };
#undef WM_KEY_ROW_ID
static_assert(kWmKeyRows == sizeof wm_key_names / sizeof wm_key_names[0]);
