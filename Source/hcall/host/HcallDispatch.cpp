// The C++ face: a handler's virtual functions behind a callback table, served
// by the same dispatcher as the C face.
#include <string_view>

#include "hcall/host/HcallServe.h"

namespace {

// What a forwarding callback's ctx points at during one exchange.
struct Forwarding {
    HcallHandler& handler;
    const HcallRequest& request;  // filled in by the dispatcher before any call
};

HcallHandler& handlerOf(void* ctx) { return static_cast<Forwarding*>(ctx)->handler; }

// A callback's parameter as the handler takes it: a string as a view.
template <typename T>
T toHandler(T value) {
    return value;
}
std::string_view toHandler(const char* text) { return text; }

// The callback of type Entry that calls Member of the handler. noexcept: a
// handler that throws ends the process here instead of unwinding through the
// dispatcher.
template <auto Member, typename Entry>
struct Forward;
template <auto Member, typename Result, typename... Args>
struct Forward<Member, Result (*)(void*, Args...)> {
    static Result call(void* ctx, Args... args) noexcept {
        return (handlerOf(ctx).*Member)(toHandler(args)...);
    }
};

int32_t forwardMalformed(void* ctx, const HcallRefusalInfo*) noexcept {
    const Forwarding& f = *static_cast<Forwarding*>(ctx);
    return f.handler.malformed(f.request);
}

constexpr HcallHostCallbacks forwardingTable() {
    HcallHostCallbacks table{};
    table.size = sizeof table;
    table.malformed = &forwardMalformed;
#define HCALL_FORWARD(code, name, result, sig, params) \
    table.name = &Forward<&HcallHandler::name, decltype(table.name)>::call;
    HCALL_CATALOGUE(HCALL_FORWARD)
#undef HCALL_FORWARD
    return table;
}

constexpr HcallHostCallbacks kForwarding = forwardingTable();

}  // namespace

size_t hcallDispatch(HcallHandler& handler, const uint8_t* request, size_t length, uint8_t* scratch,
                     size_t scratchSize, uint8_t* reply, size_t replyCapacity, HcallLimits limits) {
    HcallRequest parsed;
    Forwarding forwarding{handler, parsed};
    return hcall::serve(&kForwarding, &forwarding, parsed, request, length, scratch, scratchSize,
                        reply, replyCapacity, limits);
}
