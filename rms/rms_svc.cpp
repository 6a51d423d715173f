// The record service's fifteen operations. This program supplies no
// service: each operation answers kRmsNoService (a failure) unless a build
// has set velt::rms_service, to which it then passes the call.
#include "rms/rms.h"

namespace {

template <class Block, class Op>
u32 call(Op op, Block *block) {
  if (velt::rms_service == nullptr || velt::rms_service->*op == nullptr) return kRmsNoService;
  return (velt::rms_service->*op)(block);
}

}  // namespace

u32 RMS_OPEN(FAB *fab) { return call(&rms_ops::open, fab); }
u32 RMS_CREATE(FAB *fab) { return call(&rms_ops::create, fab); }
u32 RMS_CLOSE(FAB *fab) { return call(&rms_ops::close, fab); }
u32 RMS_ERASE(FAB *fab) { return call(&rms_ops::erase, fab); }
u32 RMS_PARSE(FAB *fab) { return call(&rms_ops::parse, fab); }
u32 RMS_SEARCH(FAB *fab) { return call(&rms_ops::search, fab); }
u32 RMS_RENAME(FAB *old_fab, FAB *new_fab) {
  if (velt::rms_service == nullptr || velt::rms_service->rename == nullptr) return kRmsNoService;
  return velt::rms_service->rename(old_fab, new_fab);
}
u32 RMS_CONNECT(RAB *rab) { return call(&rms_ops::connect, rab); }
u32 RMS_DISCONNECT(RAB *rab) { return call(&rms_ops::disconnect, rab); }
u32 RMS_GET(RAB *rab) { return call(&rms_ops::get, rab); }
u32 RMS_FIND(RAB *rab) { return call(&rms_ops::find, rab); }
u32 RMS_PUT(RAB *rab) { return call(&rms_ops::put, rab); }
u32 RMS_UPDATE(RAB *rab) { return call(&rms_ops::update, rab); }
u32 RMS_DELETE(RAB *rab) { return call(&rms_ops::del, rab); }
u32 RMS_RELEASE(RAB *rab) { return call(&rms_ops::release, rab); }
