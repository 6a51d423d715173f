// velt_pcf: the second engine process of the record operations' tests. On
// the data root it starts the engine's parts in the order the program's
// start-up does (file manager, messages, conversions, the runtime's tables
// and readers, the compilers, the loader, the runtime services and the
// interpreter), makes the main routine of the input type a script, and
// runs the compiled input process of TST that the test names, over the
// record whose key the test gives, printing the statuses of each step:
//
//   velt_pcf ROOT PROCESS KEY OFF M MODE SIGNAL [DB]
//     KEY     the record's key bytes, in hexadecimal
//     OFF     the offset of a 2-byte binary counter in the record
//     M       how many times the script runs
//     MODE    "auto": an automatic run reads the record (holding it, waiting
//             for another holder), adds 1 to the counter and rewrites it;
//             "hold": reads the record in the change phase, says "held",
//             waits until the signal file exists, rewrites it unchanged
//             and says "released"; "read": reads it in the change phase;
//             "dynakey": KEY is a list of the primary file's field names
//             (its application's ELEMENT records, version "00") separated
//             by ",", a trailing "-" descending: the process builds its
//             dynamic keys over them and reads the file in their order,
//             printing "key HEX" (the record's primary key) for each record;
//             "submit": PROCESS is the parent, which submits SIGNAL (a
//             subroutine of TST) M times as its child, as an image option
//             does, numbering the submits from OFF; KEY is the clock the
//             session ids come from, "DAY.HUND" (held: every submit sees
//             the same value). Before the first its temporary file SHKEPT
//             takes the records "TMP1" to "TMP3"; before each its SU work
//             fields take the values of submit n (SU PASS "SUB" and n, SU
//             PD the packed 12345678n, SU BIN n x 1000001, SU TEXT the
//             letters A to Z over and over ending in n), its SUBMIT
//             PROCESS "1" and its database the run's. Each submit prints
//             "submit E", the child's end status
//     SIGNAL  the signal file of "hold"; the child's name in "submit"
//     DB      the process starts as one of its own in that database (its
//             primary file there, as a data root set up by the process
//             types' kit has it); without, it is started as a child with no
//             database of its own, as the record operations' files have
//
// A run-time error the process meets is printed on standard error
// ("velt_pcf: error: TEXT"), the run going on as after the error display.
// Each step prints "read R E S" or "rewrite R E S": its answer, the end
// status and the stream's status. A read in "read" mode then prints
// "phase P" (the INTERACTIVE PHASE it left), "ep3 N ep11 N" (how many times
// event points 3 and 11 ran) and "rec HEX" (the record buffer). The run
// ends with "done S", the invocation's end status (1 for a normal end).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/ii_rt.h"
#include "process/em.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pc_testing.h"
#include "runtime/pi_dyna.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_susp.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_engine.h"
#include "types/cnv.h"
#include "types/date.h"
#include "types/num.h"
#include "wm/wm.h"

namespace {

using namespace velt;

std::vector<u8> unhex(const std::string &s) {
  std::vector<u8> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<u8>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

void say(const std::string &w) {
  std::printf("%s\n", w.c_str());
  std::fflush(stdout);
}

int fail(int code, const char *why) {
  std::fprintf(stderr, "velt_pcf: %s\n", why);
  return code;
}

// The script's settings.
struct script {
  std::vector<u8> key;
  std::string fields;  // the dynakey mode's list
  u32 off = 0;
  u32 times = 0;
  std::string mode, signal, db;
  bool waited_too_long = false;
};
script g_script;
u32 g_clock[2] = {};

// How many times event points 3 and 11 ran.
u32 g_ep3 = 0, g_ep11 = 0;
u32 count_eps(u32 flags, u32, u32, PCB *, ii_call *c) {
  constexpr u32 kTraceEntryFlags = 3078;
  if (flags == kTraceEntryFlags && c != nullptr) {
    if (c->ep == 3) ++g_ep3;
    if (c->ep == 11) ++g_ep11;
  }
  return 0;
}

void step(const char *what, u8 r, PCB *pcb) {
  say(std::string(what) + " " + std::to_string(r) + " " + std::to_string(pcb->inv.end_status) + " " +
      std::to_string(pcb->pcf_arb->status));
}

// Waits for the signal file (a guard of two minutes against a test that
// never writes it).
bool wait_for_signal() {
  for (int i = 0; i < 12000; ++i) {
    if (access(g_script.signal.c_str(), F_OK) == 0) return true;
    usleep(10000);
  }
  return false;
}

// The element records of the primary file's application (or of ap): the
// named field, or the file's primary key group (by name null); false when
// there is none.
bool element(PCB *pcb, const char *name, DELEM *out, const char *of_ap = nullptr) {
  const em *m = pcb->module.get();
  const char ap[4] = {m->pcf_ap[0], m->pcf_ap[1], m->pcf_ap[2], 0};
  cat_file el(INIT_DELEM_FDB, of_ap != nullptr ? of_ap : ap, "00");
  if (el.open(com->base_scope, kFoSysdirOpt, 1, 0x0F) != 1) return false;
  arb *e = el.file();
  e->rec = reinterpret_cast<u8 *>(out);
  e->rec_len = e->max_len = sizeof(DELEM);
  std::memset(static_cast<void *>(out), ' ', sizeof(DELEM));
  if (name != nullptr) {
    ut_cpy_fill(out->elem_name, name, sizeof out->elem_name);
    PROTO_FULL(e, 0, reinterpret_cast<u8 *>(out));
    e->options = kAoEqual;
    return fm_read(e) != 0;
  }
  PROTO_FULL(e, 0, reinterpret_cast<u8 *>(out));
  e->options = kAoFirst;
  if (!fm_start(e)) return false;
  for (e->options = 0; fm_rdnxt(e); e->options = 0)
    if (std::memcmp(out->fi_name, m->pcf_file, 8) == 0 && out->key_no == 0 && out->key_type == 0) return true;
  return false;
}

// The dynakey mode: the fields the list names, then each record's primary
// key in their order.
void dyna_order(PCB *pcb) {
  arb *a = pcb->pcf_arb.get();
  auto *el = static_cast<DELEM *>(MM_ALLOC(mm_generic_pool(), sizeof(DELEM)));
  const std::string &list = g_script.fields;
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(at, end - at);
    at = end + 1;
    const bool down = !name.empty() && name.back() == '-';
    if (down) name.pop_back();
    if (name.empty()) continue;
    if (!element(pcb, name.c_str(), el) || el->elem_off + el->elem_len > a->max_len) {
      say("no field " + name);
      continue;
    }
    dyna_fld f{};
    f.data = a->rec.get() + el->elem_off;
    f.type = el->elem_type;
    f.len = el->elem_len;
    f.order = kAscending;
    ut_cpy_fill(f.name, name.c_str(), name.size() < kDynaNameLen ? name.size() : kDynaNameLen);
    pi_dyna_add(pcb, &f);
    if (down) pi_dyna_add(pcb, &f);
  }
  if (!element(pcb, nullptr, el)) el->elem_len = 0;
  const u16 off = el->elem_off, len = el->elem_len;
  while (pi_rdnxt(pcb, 0) == 1)
    if (off + len <= a->max_len) say("key " + pc_testing::hex(a->rec.get() + off, len));
  mm_free(el);
}

// The storage of a TST work field in the PCB (its whole area), null when
// its module has none.
u8 *work_area(PCB *pcb, const char *name) {
  auto *el = static_cast<DELEM *>(MM_ALLOC(mm_generic_pool(), sizeof(DELEM)));
  const bool found = element(pcb, name, el, "TST");
  const u32 no = el->elem_no;
  mm_free(el);
  const em *m = pcb->module.get();
  for (u32 i = 0; found && i < m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    if (d[dlf_rec::kKind] == no / 1000000 && get_u32le(d + dlf_rec::kNum) == no % 1000000 &&
        d[dlf_rec::kType] == kLocArea && get_u32le(d + dlf_rec::kOff) == 0 &&
        std::memcmp(d + dlf_rec::kAp, "TST", 3) == 0)
      return static_cast<u8 *>(from_off(pcb->ira.get()[get_u32le(d + dlf_rec::kIra)]));
  }
  return nullptr;
}

// The open file of the PCB's module of that name, null when none.
arb *module_file(PCB *pcb, const char *name) {
  arb *cfis = pcb->module->sub[kEmCfi].get();
  cfis->key_num = 0;
  cfis->key = len_str{};
  cfis->key_end = nullptr;
  cfis->options = kAoFirst;
  if (!fm_start(cfis)) return nullptr;
  while (u8 *cfi = fm_rdnxt_fast(cfis, 0)) {
    if (std::memcmp(cfi + cfi_rec::kFile, name, std::strlen(name)) != 0) continue;
    const auto *fi = static_cast<fi_blk *>(from_off(*static_cast<u32 *>(from_off(get_u32le(cfi + cfi_rec::kCtlIra)))));
    return fi != nullptr ? fi->fi_arb.get() : nullptr;
  }
  return nullptr;
}

// The submit mode: the records of the parent's temporary file SHKEPT, then
// for each submit the parent's values of submit n and the child as an
// image option invokes it, submitted.
void submit_children(PCB *pcb) {
  const script &s = g_script;
  arb *kept = module_file(pcb, "SHKEPT");
  if (kept == nullptr) {
    say("no SHKEPT");
    return;
  }
  for (const char *v : {"TMP1", "TMP2", "TMP3"}) {
    auto *r = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 4));
    std::memcpy(r, v, 4);
    kept->rec = r;
    kept->rec_len = 4;
    kept->options = 0;
    if (!fm_write(kept)) say("SHKEPT write " + std::to_string(kept->status));
  }
  for (u32 n = s.off; n < s.off + s.times; ++n) {
    u8 *pass = work_area(pcb, "SU PASS"), *pd = work_area(pcb, "SU PD"), *bin = work_area(pcb, "SU BIN"),
       *text = work_area(pcb, "SU TEXT");
    u8 *pdf0 = pcb_pdf(pcb, pdf::PDF0, pdf::kPdfSubmitProcess + 1);
    if (pass == nullptr || pd == nullptr || bin == nullptr || text == nullptr || pdf0 == nullptr) {
      say("no fields");
      return;
    }
    const std::string tag = "SUB" + std::to_string(n % 10);
    std::memcpy(pass, tag.data(), 4);
    const u8 packed[5] = {0x12, 0x34, 0x56, 0x78, static_cast<u8>(((n % 10) << 4) | 0x0C)};
    std::memcpy(pd, packed, sizeof packed);
    put_u32le(bin, n * 1000001);
    for (u32 i = 0; i < 300; ++i) text[i] = static_cast<u8>('A' + i % 26);
    text[299] = static_cast<u8>('0' + n % 10);
    pdf0[pdf::kPdfSubmitProcess] = '1';
    // The run's database is the parent's, which the session file carries.
    if (u8 *pdf3 = pcb_pdf(pcb, pdf::PDF3, pdf::kPdfSelectedDatabase + 3))
      std::memcpy(pdf3 + pdf::kPdfSelectedDatabase, com->db_id, 3);
    if (u8 *pdf5 = pcb_pdf(pcb, pdf::PDF5, pdf::kPdfProcessDatabase + 3))
      std::memcpy(pdf5 + pdf::kPdfProcessDatabase, com->db_id, 3);
    invoc child = pi_invoc;
    std::memcpy(child.ap, "TST", 3);
    std::memcpy(child.ver, "00", 2);
    child.type = kTypeSubr;
    ut_cpy_fill(child.name, s.signal.c_str(), 30);
    child.kind = 0;
    child.submit = 1;
    child.auto_mode = 0;
    child.parent = pcb;
    child.end_status = 0;
    pi_exec(&child);
    say("submit " + std::to_string(child.end_status));
  }
}

// The main routine of the input type: the script.
void run_script(PCB *pcb) {
  const script &s = g_script;
  if (s.mode == "dynakey") return dyna_order(pcb);
  if (s.mode == "submit") return submit_children(pcb);
  arb *a = pcb->pcf_arb.get();
  if (a == nullptr || s.off + 2 > a->max_len) {
    say("no record");
    return;
  }
  u8 *phase = pcb_pdf(pcb, pdf::PDF6, pdf::kPdfInteractivePhase + 1);
  const bool automatic = s.mode == "auto";
  for (u32 i = 0; i < s.times; ++i) {
    std::memcpy(a->rec.get(), s.key.data(), s.key.size());
    if (phase != nullptr) phase[pdf::kPdfInteractivePhase] = 7;
    // The interactive change phase holds without waiting.
    a->lock_wait = 0;
    g_ep3 = g_ep11 = 0;
    pcb->inv.end_status = 0;
    const u8 r = pi_read(pcb, kAoEqual);
    step("read", r, pcb);
    if (s.mode == "read") {
      say("phase " + std::to_string(phase != nullptr ? phase[pdf::kPdfInteractivePhase] : 0));
      say("ep3 " + std::to_string(g_ep3) + " ep11 " + std::to_string(g_ep11));
      say("rec " + pc_testing::hex(a->rec.get(), a->max_len));
      continue;
    }
    if (r != 1) continue;
    if (!automatic) {
      say("held");
      if (!wait_for_signal()) {
        g_script.waited_too_long = true;
        return;
      }
    } else {
      u8 *count = a->rec.get() + s.off;
      put_u16le(count, static_cast<u16>(get_u16le(count) + 1));
    }
    pcb->inv.end_status = 0;
    step("rewrite", pi_rewrite(pcb), pcb);
    if (!automatic) say("released");
  }
}

// The engine's parts as the program's start-up brings them up, on the data
// root, for the run's user "USR" in database DB1.
bool start_engine() {
  if (!rt_testing::start_engine_parts()) return false;
  ut_cpy_fill(com->user_id, "USR", 3);
  auto *user = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kUserLen));
  std::memset(user, ' ', kUserLen);
  std::memcpy(user, "USR", 3);
  std::memcpy(user + 153, "DB1", 3);
  com->user_rec = user;
  std::memcpy(com->db_id, "DB1", 3);
  return true;
}

int run(const std::string &name) {
  if (!start_engine()) return fail(3, "the engine does not start on the root");
  pi_type_fns &input = pi_types[kTypeInput];
  input.setup = [](PCB *, void **) {};
  input.exec = run_script;
  input.auto_exec = run_script;
  input.cleanup = [](PCB *, void *) -> u32 { return 0; };
  trace_velt_point = count_eps;
  // No error display on a test root: its text goes to standard error.
  rt_err_point = [](PCB *, const u8 *rec, u32 len) -> u32 {
    const u32 end = std::min(len, kErrRecText + kErrRecTextMax);
    std::string text = end > kErrRecText
                           ? std::string(reinterpret_cast<const char *>(rec) + kErrRecText, end - kErrRecText)
                           : std::string();
    text = text.substr(0, text.find('\0'));
    text.erase(text.find_last_not_of(' ') + 1);
    std::fprintf(stderr, "velt_pcf: error: %s\n", text.c_str());
    return 0;
  };
  // A system error asks no one: the run goes on.
  sys_err_box_cancel_point = [](const char *module, u32) {
    std::fprintf(stderr, "velt_pcf: system error in %s: %.*s\n", module,
                 static_cast<int>(strnlen(ut_dbg, sizeof ut_dbg)), ut_dbg);
    return false;
  };
  auto *inv = static_cast<invoc *>(MM_ALLOC(mm_generic_pool(), sizeof(invoc)));
  *inv = pi_invoc;
  std::memcpy(inv->ap, "TST", 3);
  std::memcpy(inv->ver, "00", 2);
  inv->type = kTypeInput;
  ut_cpy_fill(inv->name, name.c_str(), 30);
  // Started as a child is, its predefined records as its categories give
  // them: no database of its own, as the tests' files have none; or in the
  // database given, as a process of its own.
  inv->kind = 0;
  if (!g_script.db.empty()) {
    ut_cpy_fill(com->db_id, g_script.db.c_str(), 3);
    inv->kind = 2;
  }
  inv->auto_mode = g_script.mode == "auto" ? 1 : 0;
  inv->end_status = 0;
  const u32 caught = MARK(kMarkFamily, pi_exec, inv, ut_cleanup);
  if (g_script.waited_too_long) return fail(8, "no signal file");
  say("done " + std::to_string(caught != kEndNormal ? caught : inv->end_status));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 8 && argc != 9) {
    std::fprintf(stderr, "usage: velt_pcf ROOT PROCESS KEY OFF M MODE SIGNAL [DB]\n");
    return 2;
  }
  if (argc == 9) {
    g_script.db = argv[8];
    if (g_script.db.empty() || g_script.db.size() > 3) return fail(2, "the database is 1 to 3 characters");
  }
  const std::string root = argv[1], name = argv[2];
  g_script.fields = argv[3];
  const std::string mode = argv[6];
  g_script.key = mode == "dynakey" || mode == "submit" ? std::vector<u8>{} : unhex(argv[3]);
  g_script.off = static_cast<u32>(std::stoul(argv[4]));
  g_script.times = static_cast<u32>(std::stoul(argv[5]));
  g_script.mode = argv[6];
  g_script.signal = argv[7];
  if (mode != "auto" && mode != "hold" && mode != "read" && mode != "dynakey" && mode != "submit")
    return fail(2, "bad mode");
  if (mode == "submit") {
    // The clock every session id of the run is made of.
    const size_t dot = g_script.fields.find('.');
    if (dot == std::string::npos) return fail(2, "the clock is DAY.HUND");
    g_clock[0] = static_cast<u32>(std::stoul(g_script.fields.substr(0, dot)));
    g_clock[1] = static_cast<u32>(std::stoul(g_script.fields.substr(dot + 1)));
    velt::pi_susp_clock_point = [](u32 stamp[2]) {
      stamp[0] = g_clock[0];
      stamp[1] = g_clock[1];
    };
  }
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_pcf";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 2;
    dd_testing::name_root(root.c_str());
    return run(name);
  });
}
