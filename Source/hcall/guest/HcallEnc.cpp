// The host-call connection g_hcall, and the 43 operations at the end of this
// file, each one line that hands its arguments to `call`. `call` makes one
// host call from the operation's catalogue line (HcallCatalogue.h): entry
// line, the request measured and written in place in the host-bound buffer,
// the exchange under the lock, the reply read in place, exit line. The lines
// themselves are in HcallLog.h; the trace slice around the exchange in
// HcallTrace.h.
#include "hcall/guest/HcallEnc.h"

#include <atomic>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "hcall/guest/HcallLog.h"
#include "hcall/guest/HcallTrace.h"
#include "xpl/XplLayout.h"
#include "xpl/XplLoadOrder.h"

namespace hcall {
namespace {

// Built at compile time and never destroyed, so that a thread still in an
// exchange while the process runs its exit-time destructors, and g_hcall's
// own destructor, always meet a live lock (a C++ library whose mutex has a
// destructor would otherwise destroy it at exit, and some C libraries abort
// on a destroyed mutex).
union LockStorage {
    constexpr LockStorage() : mutex() {}
    // Not defaulted: where std::mutex has a destructor, a defaulted one would
    // be deleted.
    ~LockStorage() {}  // NOLINT(modernize-use-equals-default)
    std::mutex mutex;
};
LockStorage gLockStorage;

// Set once g_hcall is being destroyed; later exchanges are refused. Read
// under the exchange lock, which orders it after the destructor's store.
std::atomic<bool> gClosed{false};

}  // namespace

std::mutex& gExchangeLock = gLockStorage.mutex;

}  // namespace hcall

// The record holds the client and nothing else.
XPL_LAYOUT_FIRST(HcallGuestGlobals, client)
XPL_LAYOUT_LAST(HcallGuestGlobals, client)

HcallGuestGlobals g_hcall XPL_LOAD_ORDER(XPL_LOAD_ORDER_HCALL);

HcallGuestGlobals::~HcallGuestGlobals() {
    hcall::gClosed.store(true);
    // An exchange still running on another thread keeps the buffers: leave the
    // mapping and the descriptor to the end of the process.
    if (hcall::gExchangeLock.try_lock()) {
        if (client.mFd >= 0) client.disconnect();
        hcall::gExchangeLock.unlock();
    }
}

xerr_t hcallLibInitGuest() {
    std::lock_guard<std::mutex> lock(hcall::gExchangeLock);
    return g_hcall.client.connect(HCALL_SERVICE_ID) ? XERR_SUCCESS : XERR_FAILURE;
}

// Without the exchange lock: see vmsgLoadCapacity.
void hcallGetBufferSizes(int* maxHostBoundSize, int* maxGuestBoundSize) NO_THREAD_SAFETY_ANALYSIS {
    const VmsgGuestClient& client = g_hcall.client;
    if (maxHostBoundSize) *maxHostBoundSize = int(vmsgLoadCapacity(client.mMaxHostBoundSize));
    if (maxGuestBoundSize) *maxGuestBoundSize = int(vmsgLoadCapacity(client.mMaxGuestBoundSize));
}

namespace hcall {
namespace {

// The C type of each kind of parameter and result. Each kind has a type of
// its own, so below a parameter's field follows from its C type.
// clang-format off
template <Kind K> struct KindType;
template <> struct KindType<Str> { using type = const char*; };
template <> struct KindType<I32> { using type = int32_t; };
template <> struct KindType<Bool> { using type = bool; };
template <> struct KindType<Buf> { using type = char*; };
template <> struct KindType<OutI32> { using type = int32_t*; };
template <> struct KindType<OutU64> { using type = uint64_t*; };
template <Result R> struct ResultType;
template <> struct ResultType<Xerr> { using type = xerr_t; };
template <> struct ResultType<Flag> { using type = bool; };
// clang-format on

template <uint32_t Code>
using Answer = typename ResultType<kOps[Code - 1].result>::type;

// The exported function's type as the operation's catalogue line gives it.
template <uint32_t Code, size_t... I>
auto functionType(std::index_sequence<I...>)
    -> Answer<Code> (*)(typename KindType<kOps[Code - 1].params[I]>::type...);
template <uint32_t Code>
using Function = decltype(functionType<Code>(std::make_index_sequence<kOps[Code - 1].numParams>()));

// Where the operation's filled buffer is among its parameters, or -1.
constexpr int bufferIndex(const OpInfo& op) {
    for (int i = 0; i < op.numParams; ++i)
        if (op.params[i] == Buf) return i;
    return -1;
}
constexpr bool oneBufferAtMost() {
    for (const OpInfo& op : kOps)
        for (int i = bufferIndex(op) + 1; i > 0 && i < op.numParams; ++i)
            if (op.params[i] == Buf) return false;
    return true;
}
static_assert(oneBufferAtMost(), "a call has one capacity");

// The capacity of the call's filled buffer, which the i32 right after it
// holds; 0 without one.
template <uint32_t Code, typename... A>
int32_t bufferCapacity(A... args) {
    constexpr int kBuffer = bufferIndex(kOps[Code - 1]);
    if constexpr (kBuffer >= 0) {
        return std::get<kBuffer + 1>(std::tie(args...));
    } else {
        return 0;
    }
}

// Bytes of request each parameter takes (a string is measured here, once),
// and bytes of reply each target the host fills.
inline size_t fieldBytes(const char* text) { return kFieldSize + std::strlen(text) + 1; }
template <typename T>
size_t fieldBytes(T /*fixedSize*/) {
    return kFieldSize;
}
inline size_t filledBytes(char* /*buffer*/, int32_t capacity) { return uint32_t(capacity); }
inline size_t filledBytes(int32_t* /*target*/, int32_t /*capacity*/) { return sizeof(int32_t); }
inline size_t filledBytes(uint64_t* /*target*/, int32_t /*capacity*/) { return sizeof(uint64_t); }
template <typename T>
size_t filledBytes(T /*input*/, int32_t /*capacity*/) {
    return 0;
}

inline void putU32(uint8_t*& out, uint32_t value) {
    std::memcpy(out, &value, sizeof(value));
    out += sizeof(value);
}

// One parameter's field: a string is its count (length + 1), the bytes and
// the NUL; a target the host fills travels as its size alone.
template <typename T>
void putField(uint8_t*& out, T value, size_t bytes, int32_t capacity) {
    if constexpr (std::is_same_v<T, const char*>) {
        putU32(out, uint32_t(bytes - kFieldSize));
        std::memcpy(out, value, bytes - kFieldSize);
        out += bytes - kFieldSize;
    } else if constexpr (std::is_same_v<T, bool>) {
        putU32(out, value ? 1 : 0);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        putU32(out, uint32_t(value));
    } else {
        putU32(out, uint32_t(filledBytes(value, capacity)));
    }
}

// Copies a filled target's bytes out of the reply; a null target is skipped.
template <typename T>
void takeFilled(const uint8_t*& in, T target, int32_t capacity) {
    if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, const char*>) {
        size_t size = filledBytes(target, capacity);
        if (target && size > 0) std::memcpy(target, in, size);
        in += size;
    }
}

// What a call answers when the host was not asked or did not answer: -1, and
// for the launch query true. The launch policy is the host's; without it the
// guest behaves as when no package is named, rather than refusing every
// application while the connection is down.
template <uint32_t Code>
constexpr Answer<Code> refusedAnswer() {
    if constexpr (kOps[Code - 1].result == Flag) {
        return true;
    } else {
        return XERR_FAILURE;
    }
}

// The host-bound buffer for a request of `requestLength` bytes whose reply
// takes `replyLength`, or null when the call is refused: the connection is
// closed because the process is exiting (nobody to tell), the request is
// longer than the header's u32 can state, the client refuses it (it says
// why), or the reply would run past the guest-bound buffer, where it is read
// in place (beyond it lies the end of the mapping).
inline uint8_t* requestBuffer(const char* function, size_t requestLength, size_t replyLength)
    REQUIRES(gExchangeLock) {
    VmsgGuestClient& client = g_hcall.client;
    if (gClosed.load(std::memory_order_relaxed)) return nullptr;
    if (requestLength > UINT32_MAX) {
        logLongRequest(function, requestLength, client.mMaxHostBoundSize);
        return nullptr;
    }
    void* buffer = client.getHostBoundBuffer(uint32_t(requestLength));
    if (buffer && replyLength > client.mMaxGuestBoundSize) {
        logLongReply(function, replyLength, client.mMaxGuestBoundSize);
        return nullptr;
    }
    return static_cast<uint8_t*>(buffer);
}

// What a host call's slice holds when the host was not asked, or did not answer.
constexpr const char* kTraceRefused = "hcall refused";
constexpr const char* kTraceFailed = "hcall failed";

// One host call of operation Code, in the steps the top of this file names,
// inside a trace slice named after the operation.
template <uint32_t Code, typename... A>
Answer<Code> call(A... args) {
    constexpr const OpInfo& op = kOps[Code - 1];
    const int32_t capacity = bufferCapacity<Code>(args...);
    logLine<Code>(XLOG_LEVEL_I, __LINE__, std::tuple<>(), capacity, args...);

    // In size_t: strings of several GiB must not wrap the total.
    size_t requestLength = kHeaderSize;
    [[maybe_unused]] auto add = [&requestLength](size_t bytes) {
        requestLength += bytes;
        return bytes;
    };
    [[maybe_unused]] const size_t bytes[] = {add(fieldBytes(args))..., 0};
    const size_t replyLength = kResultSize + (filledBytes(args, capacity) + ... + 0);

    Answer<Code> answer = refusedAnswer<Code>();
    // Ends after the lock is released; a query's wait for the worker's
    // exchange is part of its time.
    const TraceSlice slice(op.name);
    if (capacity < 0) {
        logNegativeBuffer(op.signature);
        slice.mark(kTraceRefused);
        return answer;
    }
    std::lock_guard<std::mutex> lock(gExchangeLock);
    uint8_t* request = requestBuffer(op.signature, requestLength, replyLength);
    if (request == nullptr) {
        slice.mark(kTraceRefused);
        return answer;
    }
    uint8_t* out = request;
    putU32(out, Code);
    putU32(out, uint32_t(requestLength));
    [[maybe_unused]] size_t i = 0;
    (putField(out, args, bytes[i++], capacity), ...);

    const auto* reply = static_cast<const uint8_t*>(
        g_hcall.client.processRequest(request, uint32_t(requestLength)));
    if (reply == nullptr) {  // the client said why
        slice.mark(kTraceFailed);
        return answer;
    }
    (takeFilled(reply, args, capacity), ...);
    int shown = 0;
    if constexpr (op.result == Flag) {
        shown = reply[0];
        answer = reply[0] != 0;
    } else {
        std::memcpy(&answer, reply, sizeof(answer));
        shown = answer;
    }
    logLine<Code>(XLOG_LEVEL_D, __LINE__, std::make_tuple(shown), capacity, args...);
    return answer;
}

}  // namespace
}  // namespace hcall

using hcall::call;

// Every exported operation has exactly the type its catalogue line describes.
#define HCALL_CHECK_TYPE(code, name, result, sig, params)                      \
    static_assert(std::is_same<decltype(&name), hcall::Function<code>>::value, \
                  #name " differs from its catalogue line");
HCALL_CATALOGUE(HCALL_CHECK_TYPE)
#undef HCALL_CHECK_TYPE

// clang-format off
xerr_t hcallGetPropsRpc(char* buffer, int32_t bufferLength, int32_t* value) { return call<hcall::kOp_hcallGetPropsRpc>(buffer, bufferLength, value); }
xerr_t hcallInitInputDebuggingStatusRpc(bool showTouches, bool showPointerLocation) { return call<hcall::kOp_hcallInitInputDebuggingStatusRpc>(showTouches, showPointerLocation); }
xerr_t hcallInitImeStatusRpc(const char* imeName) { return call<hcall::kOp_hcallInitImeStatusRpc>(imeName); }
xerr_t hcallInitVolumeRpc(bool mute, int32_t volume, int32_t maxVolume) { return call<hcall::kOp_hcallInitVolumeRpc>(mute, volume, maxVolume); }
xerr_t hcallGetTimeInfoRpc(uint64_t* time, char* buffer, int32_t bufferLength) { return call<hcall::kOp_hcallGetTimeInfoRpc>(time, buffer, bufferLength); }
xerr_t hcallSyncInstalledAppsRpc(const char* jsonData) { return call<hcall::kOp_hcallSyncInstalledAppsRpc>(jsonData); }
xerr_t hcallOnOrientationChangedRpc(int32_t orientation) { return call<hcall::kOp_hcallOnOrientationChangedRpc>(orientation); }
xerr_t hcallOnImeChangedRpc(const char* imeName) { return call<hcall::kOp_hcallOnImeChangedRpc>(imeName); }
xerr_t hcallOnTextEditModeChangedRpc(bool isTextEditMode) { return call<hcall::kOp_hcallOnTextEditModeChangedRpc>(isTextEditMode); }
xerr_t hcallOnActivityDisplayedRpc(const char* package, const char* activity) { return call<hcall::kOp_hcallOnActivityDisplayedRpc>(package, activity); }
xerr_t hcallOnScreenshotSavedRpc(const char* fileName) { return call<hcall::kOp_hcallOnScreenshotSavedRpc>(fileName); }
xerr_t hcallOnLocaleChangedRpc(const char* locale) { return call<hcall::kOp_hcallOnLocaleChangedRpc>(locale); }
xerr_t hcallOnAppInstalledRpc(const char* package, const char* activity, const char* appLabel, int32_t versionCode, const char* versionName, const char* iconFileName, const char* source, bool isUpdate) { return call<hcall::kOp_hcallOnAppInstalledRpc>(package, activity, appLabel, versionCode, versionName, iconFileName, source, isUpdate); }
xerr_t hcallOnAppUninstalledRpc(const char* pkgName) { return call<hcall::kOp_hcallOnAppUninstalledRpc>(pkgName); }
xerr_t hcallExportFilesRpc(const char* folder) { return call<hcall::kOp_hcallExportFilesRpc>(folder); }
xerr_t hcallStartImportFilesRpc() { return call<hcall::kOp_hcallStartImportFilesRpc>(); }
xerr_t hcallStartExportFilesRpc() { return call<hcall::kOp_hcallStartExportFilesRpc>(); }
xerr_t hcallSetClipboardTextRpc(const char* text) { return call<hcall::kOp_hcallSetClipboardTextRpc>(text); }
xerr_t hcallOnVolumeChangedRpc(bool mute, int32_t volume) { return call<hcall::kOp_hcallOnVolumeChangedRpc>(mute, volume); }
xerr_t hcallOnGoogleLoginCompletedRpc(const char* emailId) { return call<hcall::kOp_hcallOnGoogleLoginCompletedRpc>(emailId); }
xerr_t hcallOnZelvaneLoginCompletedRpc(const char* emailId) { return call<hcall::kOp_hcallOnZelvaneLoginCompletedRpc>(emailId); }
xerr_t hcallSetAppConfigDbParamsRpc(const char* package, bool macrosDisabled, bool showFeedbackPopup, const char* mouseCursorStyle, bool nativeGamepad) { return call<hcall::kOp_hcallSetAppConfigDbParamsRpc>(package, macrosDisabled, showFeedbackPopup, mouseCursorStyle, nativeGamepad); }
xerr_t hcallGoogleAccountListUpdatedRpc(const char* emailId, int action) { return call<hcall::kOp_hcallGoogleAccountListUpdatedRpc>(emailId, action); }
bool hcallIsAppLaunchAllowedRpc(const char* pkg) { return call<hcall::kOp_hcallIsAppLaunchAllowedRpc>(pkg); }
xerr_t hcallOnCursorLocationChangedRpc(int32_t x, int32_t y) { return call<hcall::kOp_hcallOnCursorLocationChangedRpc>(x, y); }
xerr_t hcallOpenUrlRpc(const char* urlString) { return call<hcall::kOp_hcallOpenUrlRpc>(urlString); }
xerr_t hcallCreateDesktopShortcutRpc(const char* pkgName) { return call<hcall::kOp_hcallCreateDesktopShortcutRpc>(pkgName); }
xerr_t hcallSetGoogleAdIdRpc(const char* googleAdId) { return call<hcall::kOp_hcallSetGoogleAdIdRpc>(googleAdId); }
xerr_t hcallLaunchOrxRpc() { return call<hcall::kOp_hcallLaunchOrxRpc>(); }
xerr_t hcallOnVibrateRpc(int32_t duration, const char* pkg) { return call<hcall::kOp_hcallOnVibrateRpc>(duration, pkg); }
xerr_t hcallOnSetDeviceProfileCompletedRpc(xerr_t outcome) { return call<hcall::kOp_hcallOnSetDeviceProfileCompletedRpc>(outcome); }
xerr_t hcallOnSetLocaleCompletedRpc(xerr_t outcome) { return call<hcall::kOp_hcallOnSetLocaleCompletedRpc>(outcome); }
xerr_t hcallOnRootDeviceCompletedRpc(xerr_t outcome) { return call<hcall::kOp_hcallOnRootDeviceCompletedRpc>(outcome); }
xerr_t hcallOnEnableInputDebuggingCompletedRpc(xerr_t outcome) { return call<hcall::kOp_hcallOnEnableInputDebuggingCompletedRpc>(outcome); }
xerr_t hcallOnInstallApkCompletedRpc(xerr_t outcome, const char* package) { return call<hcall::kOp_hcallOnInstallApkCompletedRpc>(outcome, package); }
xerr_t hcallOnUninstallAppCompletedRpc(xerr_t outcome) { return call<hcall::kOp_hcallOnUninstallAppCompletedRpc>(outcome); }
xerr_t hcallOnLaunchActivityCompletedRpc(xerr_t outcome) { return call<hcall::kOp_hcallOnLaunchActivityCompletedRpc>(outcome); }
xerr_t hcallOnEnableAdbCompletedRpc(xerr_t outcome) { return call<hcall::kOp_hcallOnEnableAdbCompletedRpc>(outcome); }
xerr_t hcallOnClearAppDataCompletedRpc(xerr_t outcome) { return call<hcall::kOp_hcallOnClearAppDataCompletedRpc>(outcome); }
xerr_t hcallOnImportFilesCompletedRpc(xerr_t outcome, const char* folderString) { return call<hcall::kOp_hcallOnImportFilesCompletedRpc>(outcome, folderString); }
xerr_t hcallOnAppNotificationReceivedRpc(const char* notificationJsonString) { return call<hcall::kOp_hcallOnAppNotificationReceivedRpc>(notificationJsonString); }
xerr_t hcallSetUsageStatsUpdateIntervalRpc(int32_t secs) { return call<hcall::kOp_hcallSetUsageStatsUpdateIntervalRpc>(secs); }
xerr_t hcallOnConsoleModeStateChangedRpc(bool consoleModeState) { return call<hcall::kOp_hcallOnConsoleModeStateChangedRpc>(consoleModeState); }
// clang-format on
