// The one dispatcher behind both faces of the host half: hcallHostDispatch
// hands it the host's callback table, hcallDispatch a table that forwards to
// an HcallHandler.
#pragma once

#include "hcall/host/HcallHost.h"

namespace hcall {

// One exchange by the rules of HcallHostC.h against `table` (null: every
// entry unhandled). `request` receives what the copy was read as, and is what
// the table's malformed entry is told about.
size_t serve(const HcallHostCallbacks* table, void* ctx, HcallRequest& request,
             const uint8_t* bytes, size_t length, uint8_t* scratch, size_t scratchSize,
             uint8_t* reply, size_t replyCapacity, HcallLimits limits);

HcallRefusalInfo refusalInfo(const HcallRequest& request);

}  // namespace hcall
