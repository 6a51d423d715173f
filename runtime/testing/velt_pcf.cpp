// velt_pcf: the second engine process of the record operations' tests. On
// the data root it opens the file whose descriptor (and keys) the test
// gives in hexadecimal, as the primary file of an input process of its own
// (no event point code, no stamps), and runs a script over the record whose
// key the test gives, printing the statuses of each step:
//
//   velt_pcf ROOT FDB KEYS KEY OFF M MODE
//     KEY   the record's key bytes, in hexadecimal
//     OFF   the offset of a 2-byte binary counter in the record
//     M     how many times the script runs
//     MODE  "auto": an automatic run reads the record (holding it, waiting
//           for another holder), adds 1 to the counter and rewrites it, M
//           times; "hold": reads the record in the change phase, says
//           "held", waits for a line, rewrites it unchanged and says
//           "released"; "dynakey": KEY is a list of the file's field names
//           (its application's ELEMENT records, version "00") separated by
//           ",", a trailing "-" descending: the process builds its dynamic
//           keys over them and reads the file in their order, printing
//           "key HEX" (the record's key 0) for each record
//
// Each step prints "read R E S" or "rewrite R E S": its answer, the end
// status and the stream's status; the run ends with "done".
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "dict/pdf.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "interp/ii_err.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "runtime/pi_dyna.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"

namespace {

using namespace velt;

std::vector<u8> unhex(const std::string &s) {
  std::vector<u8> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<u8>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

void *zcopy(const std::vector<u8> &b, u32 size) {
  void *p = MM_ALLOC(mm_generic_pool(), size != 0 ? size : 1);
  std::memset(p, 0, size);
  if (!b.empty()) std::memcpy(p, b.data(), std::min<size_t>(b.size(), size));
  return p;
}

void say(const std::string &w) {
  std::printf("%s\n", w.c_str());
  std::fflush(stdout);
}

int fail(int code, const char *why) {
  std::fprintf(stderr, "velt_pcf: %s\n", why);
  return code;
}

void step(const char *what, u8 r, PCB *pcb) {
  say(std::string(what) + " " + std::to_string(r) + " " + std::to_string(pcb->inv.end_status) + " " +
      std::to_string(pcb->pcf_arb->status));
}

// A module without event point code, stamps or guards, whose data
// locations are the predefined records.
em *plain_module() {
  auto *m = static_cast<em *>(zcopy({}, sizeof(em)));
  for (inst_addr &e : m->ep) e.page = kNoPage;
  m->exec_secr = m->add_secr = m->del_secr = m->chg_secr = -1;
  m->user_add_off = m->user_chg_off = m->spec_off1 = m->spec_off2 = -1;
  put_u32le(m->date_add, 0xFFFFFFFF);
  put_u32le(m->date_chg, 0xFFFFFFFF);
  put_u32le(m->spec3, 0xFFFFFFFF);
  put_u32le(m->spec4, 0xFFFFFFFF);
  constexpr u32 kCount = 2 * pdf::kRecCount;
  m->dlf_cnt = kCount;
  auto *ira = static_cast<u32 *>(zcopy({}, (kCount + 1) * sizeof(u32)));
  auto *dlf = static_cast<u8 *>(zcopy({}, (kCount + 1) * dlf_rec::kLen));
  for (u32 slot = 1; slot <= kCount; ++slot) {
    const u32 size = slot % 2 == 1 ? pdf::kRecords[(slot - 1) / 2].len : 16;
    u8 *d = dlf + slot * dlf_rec::kLen;
    put_u32le(d + dlf_rec::kIra, slot);
    put_u32le(d + dlf_rec::kSize, size);
    ira[slot] = to_off(zcopy({}, size));
  }
  m->ira = ira;
  m->dlf = dlf;
  return m;
}

// The dynakey mode: the fields named by the list, then every record's key 0
// in their order.
int dyna_order(PCB *pcb, const FDB *fdb, const std::string &list) {
  const char ap[4] = {fdb->path.app[0], fdb->path.app[1], fdb->path.app[2], 0};
  cat_file el(INIT_DELEM_FDB, ap, "00");
  if (el.open(com->base_scope, kFoSysdirOpt, 1, 0x0F) != 1) return fail(9, "the ELEMENT file does not open");
  arb *e = el.file();
  auto *proto = static_cast<DELEM *>(zcopy({}, sizeof(DELEM)));
  arb *a = pcb->pcf_arb.get();
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(at, end - at);
    at = end + 1;
    const bool down = !name.empty() && name.back() == '-';
    if (down) name.pop_back();
    if (name.empty()) continue;
    std::memset(static_cast<void *>(proto), ' ', sizeof(DELEM));
    ut_cpy_fill(proto->elem_name, name.c_str(), sizeof proto->elem_name);
    e->rec = reinterpret_cast<u8 *>(proto);
    e->rec_len = e->max_len = sizeof(DELEM);
    PROTO_FULL(e, 0, reinterpret_cast<u8 *>(proto));
    e->options = kAoEqual;
    if (!fm_read(e) || proto->elem_off + proto->elem_len > fdb->rec_len) return fail(10, "no such field");
    dyna_fld f{};
    f.data = a->rec.get() + proto->elem_off;
    f.type = proto->elem_type;
    f.len = proto->elem_len;
    f.order = kAscending;
    ut_cpy_fill(f.name, name.c_str(), name.size() < kDynaNameLen ? name.size() : kDynaNameLen);
    pi_dyna_add(pcb, &f);
    if (down) pi_dyna_add(pcb, &f);
  }
  const KDB *k = fdb->kdb.get();
  while (pi_rdnxt(pcb, 0) == 1) {
    std::string key;
    for (u8 i = 0; k != nullptr && i < k->seg_cnt; ++i) {
      const SDB &sd = k->sdb.get()[i];
      for (u16 j = 0; j < sd.length; ++j) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", a->rec.get()[sd.offset + j]);
        key += h;
      }
    }
    say("key " + key);
  }
  say("done");
  return 0;
}

int run(const std::string &fdb_hex, const std::string &keys, const std::string &key_hex, u32 off, u32 times,
        const std::string &mode) {
  if (!dd_testing::start_on_root()) return fail(3, "the engine does not start on the root");
  auto *fdb = static_cast<FDB *>(zcopy(unhex(fdb_hex), sizeof(FDB)));
  auto *kdb = static_cast<KDB *>(zcopy({}, static_cast<u32>(sizeof(KDB) * (fdb->key_cnt + 1))));
  size_t at = 0;
  for (u8 i = 0; i < fdb->key_cnt; ++i) {
    const size_t colon = keys.find(':', at);
    const size_t comma = keys.find(',', colon);
    if (colon == std::string::npos || comma == std::string::npos) return fail(4, "bad keys");
    const std::vector<u8> k = unhex(keys.substr(at, colon - at));
    std::memcpy(&kdb[i], k.data(), sizeof(KDB));
    const std::vector<u8> segs = unhex(keys.substr(colon + 1, comma - colon - 1));
    kdb[i].sdb = static_cast<SDB *>(zcopy(segs, static_cast<u32>(segs.size())));
    at = comma + 1;
  }
  fdb->kdb = fdb->key_cnt != 0 ? kdb : nullptr;
  fdb->fi_arb = nullptr;
  if (!FM_OPEN(fdb, com->base_scope, fdb->options & ~kFoJoin, 0x0F, 0x0F)) {
    std::fprintf(stderr, "velt_pcf: open failed with %u\n", static_cast<unsigned>(fdb->status));
    return 5;
  }
  arb *a = fdb->fi_arb.get();
  a->rec = static_cast<u8 *>(zcopy({}, fdb->rec_len));
  a->max_len = fdb->rec_len;
  a->key_num = 0;
  a->key = len_str{};
  a->key_end = nullptr;
  if (off + 2 > fdb->rec_len) return fail(6, "the counter lies past the record");
  auto *pcb = static_cast<PCB *>(zcopy({}, sizeof(PCB)));
  em *m = plain_module();
  pcb->module = m;
  pcb->ira = m->ira;
  m->pcb = pcb;
  pcb->pool = mm_generic_pool();
  pcb->inv.type = kTypeInput;
  std::memset(pcb->inv.query_ap, ' ', 3);
  pcb->pcf_arb = a;
  pcb->before_img = static_cast<u8 *>(zcopy({}, fdb->rec_len));
  pcb->rec2 = static_cast<u8 *>(zcopy({}, fdb->rec_len));
  if (mode == "dynakey") return dyna_order(pcb, fdb, key_hex);
  const std::vector<u8> key = unhex(key_hex);
  const bool automatic = mode == "auto";
  pcb->inv.auto_mode = automatic ? 1 : 0;
  u8 *phase = pcb_pdf(pcb, pdf::PDF6, pdf::kPdfInteractivePhase + 1);
  if (phase == nullptr) return fail(7, "no predefined fields");
  phase[pdf::kPdfInteractivePhase] = 7;
  for (u32 i = 0; i < times; ++i) {
    std::memcpy(a->rec.get(), key.data(), key.size());
    // The interactive change phase holds without waiting.
    a->lock_wait = 0;
    const u8 r = pi_read(pcb, kAoEqual | (automatic ? 0 : 0xc0));
    step("read", r, pcb);
    if (r != 1) continue;
    if (!automatic) {
      say("held");
      char line[16];
      if (std::fgets(line, sizeof line, stdin) == nullptr) return fail(8, "no line to go on");
    } else {
      put_u16le(a->rec.get() + off, static_cast<u16>(get_u16le(a->rec.get() + off) + 1));
    }
    step("rewrite", pi_rewrite(pcb), pcb);
    if (!automatic) say("released");
  }
  say("done");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: velt_pcf ROOT FDB KEYS KEY OFF M MODE\n");
    return 2;
  }
  const std::string root = argv[1], fdb = argv[2], keys = argv[3], key = argv[4], mode = argv[7];
  const u32 off = static_cast<u32>(std::stoul(argv[5])), times = static_cast<u32>(std::stoul(argv[6]));
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_pcf";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 2;
    dd_testing::name_root(root.c_str());
    return run(fdb, keys, key, off, times, mode);
  });
}
