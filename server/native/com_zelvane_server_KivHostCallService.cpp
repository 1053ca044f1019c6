// The native side of com.zelvane.server.KivHostCallService: the library entry,
// one function per event and query method, and their table.
//
// An event, native_onLocaleChanged("en-US"), from Java to the host:
//   KivHostCallService.java   native_onLocaleChanged, bound to onLocaleChanged by gMethods
//   this file                 onLocaleChanged, forwardString: converts the string
//                             (getStringFromJstring), writes its debug lines, queue(): a
//                             task on g_thr_pool inside the event's trace (EventTrace.h);
//                             returns 0
//   xpl/XthrPool.cpp          xthrPoolAddTask; the one worker (xthrPoolThreadEntry) runs the task
//   this file                 the task: hcallOnLocaleChangedRpc, then taskDone's lines
//   hcall/guest/HcallEnc.cpp  hcallOnLocaleChangedRpc is call<12>: the entry line (HcallLog.h),
//                             the exchange lock, the request written into the host-bound buffer
//   vmsg/guest/VmsgGuest.cpp  getHostBoundBuffer; processRequest: the SEND_RECEIVE ioctl
//   hcall/guest/HcallEnc.cpp  the result read from the guest-bound buffer, the exit line
// A query, native_isAppLaunchAllowed("com.example"), makes the same host call
// on the Java thread and returns its answer: isAppLaunchAllowed here, then
// hcallIsAppLaunchAllowedRpc from HcallEnc.cpp on, as above. Before either,
// native_init (ServiceStart.cpp) connects g_hcall and starts the worker.
#include <android_runtime/AndroidRuntime.h>
#include <jni.h>
#include <nativehelper/JNIHelp.h>
#include <nativehelper/ScopedUtfChars.h>

#include <iterator>
#include <string>
#include <utility>

#include "BridgeLog.h"
#include "EventTrace.h"
#include "ServiceStart.h"
#include "hcall/guest/HcallEnc.h"
#include "xpl/XplExport.h"
#include "xpl/XthrPool.h"

// The modified UTF-8 bytes of `s`. A null `s` raises IllegalArgumentException
// "Null argument" and yields an empty string. While an exception is pending
// (an earlier argument of the same call was null, or the runtime ran out of
// memory) the JNI rules forbid touching the string, so it too yields an empty
// string and the first exception is the one Java sees.
XPL_EXPORT std::string getStringFromJstring(JNIEnv* env, jobject /*object*/, jstring s) {
    std::string bytes;
    if (env->ExceptionCheck()) {
        // Nothing but exception handling is allowed now; the string counts as empty.
    } else if (s == nullptr) {
        // Checked here: ScopedUtfChars would raise NullPointerException instead.
        jniThrowException(env, "java/lang/IllegalArgumentException", "Null argument");
    } else {
        // A runtime out of memory lends nothing (c_str() is null) and leaves
        // OutOfMemoryError pending; the string then counts as empty.
        ScopedUtfChars chars(env, s);
        if (chars.c_str() != nullptr) bytes = chars.c_str();
    }
    return bytes;
}

namespace {

constexpr const char* kServiceClass = "com/zelvane/server/KivHostCallService";

// The names an event method's lines carry: its function-name string, and the
// name its task logs under.
struct Method {
    const char* javaName;  // the Java method's, as gMethods registers it
    const char* name;
    const char* taskName;
    bool blankBeforeComma = false;  // the task writes "returning , rval"
};
#define BRIDGE_NAMES(returnType, signature) \
    returnType " " signature, "auto " signature "::(anonymous class)::operator()() const"

// A debug line, written while the switch is on; the compiler checks its
// format against the arguments.
#define BRIDGE_DEBUG(...) ALOGD_IF(bridgeDebugEnabled(), __VA_ARGS__)

// What an event's task writes once its host call has answered.
void taskDone(const Method& method, xerr_t result) {
    if (result != XERR_SUCCESS) ALOGE("RPC failed for %s, error %d", method.taskName, result);
    if (!bridgeDebugEnabled()) return;
    if (method.blankBeforeComma) {
        ALOGD("%s: returning , rval = %d", method.taskName, result);
    } else {
        ALOGD("%s: returning, rval = %d", method.taskName, result);
    }
}

// Queues the event's task, which makes `hostCall` on the worker, and returns
// the method's result, 0. The method is a template argument, not a capture,
// so a task keeping only plain values fits inside std::function: no heap
// block for such an event.
template <const Method& M, typename HostCall>
jint queue(HostCall hostCall) {
    bridge::queueEvent<M>(&g_thr_pool,
                          [hostCall = std::move(hostCall)] { taskDone(M, hostCall()); });
    return 0;
}

// The thirteen methods that forward one string, which must not be empty: its
// detail line reads "<function-name string>: <parameter> = <value>".
template <const Method& M, xerr_t (*HostCall)(const char*)>
jint forwardString(JNIEnv* env, jobject object, const char* parameter, jstring jValue) {
    BRIDGE_DEBUG("%s: called", M.name);
    std::string value = getStringFromJstring(env, object, jValue);
    if (value.empty()) return -1;
    BRIDGE_DEBUG("%s: %s = %s", M.name, parameter, value.c_str());
    return queue<M>([value = std::move(value)] { return HostCall(value.c_str()); });
}

void native_init(JNIEnv* /*env*/, jobject /*object*/) { bridge::startService(); }

// The methods in table order. Strings are converted first, all of them; a
// method whose required string is empty (or null) returns -1 and queues
// nothing. Booleans reach the host true for any non-zero jboolean.

constexpr Method kInitInputDebuggingStatus{
    "native_initInputDebuggingStatus",
    BRIDGE_NAMES("jint", "initInputDebuggingStatus(JNIEnv *, jobject, jboolean, jboolean)")};
jint initInputDebuggingStatus(JNIEnv* /*env*/, jobject /*object*/, jboolean showTouches,
                              jboolean showPointerLocation) {
    BRIDGE_DEBUG("%s: showTouches = %d showPointerLocation = %d", kInitInputDebuggingStatus.name,
                 showTouches, showPointerLocation);
    return queue<kInitInputDebuggingStatus>([showTouches, showPointerLocation] {
        return hcallInitInputDebuggingStatusRpc(showTouches, showPointerLocation);
    });
}

constexpr Method kInitImeStatus{"native_initImeStatus",
                                BRIDGE_NAMES("jint", "initImeStatus(JNIEnv *, jobject, jstring)")};
jint initImeStatus(JNIEnv* env, jobject object, jstring imeName) {
    return forwardString<kInitImeStatus, hcallInitImeStatusRpc>(env, object, "imeName", imeName);
}

constexpr Method kSyncInstalledApps{
    "native_syncInstalledApps",
    BRIDGE_NAMES("jint", "syncInstalledApps(JNIEnv *, jobject, jstring)")};
jint syncInstalledApps(JNIEnv* env, jobject object, jstring jsonData) {
    return forwardString<kSyncInstalledApps, hcallSyncInstalledAppsRpc>(env, object, "jsonData",
                                                                        jsonData);
}

constexpr Method kOnOrientationChanged{
    "native_onOrientationChange",
    BRIDGE_NAMES("jint", "onOrientationChanged(JNIEnv *, jobject, int)")};
jint onOrientationChanged(JNIEnv* /*env*/, jobject /*object*/, int orientation) {
    BRIDGE_DEBUG("%s: orientation = %d", kOnOrientationChanged.name, orientation);
    return queue<kOnOrientationChanged>(
        [orientation] { return hcallOnOrientationChangedRpc(orientation); });
}

constexpr Method kOnImeChanged{"native_onImeChange",
                               BRIDGE_NAMES("jint", "onImeChanged(JNIEnv *, jobject, jstring)")};
jint onImeChanged(JNIEnv* env, jobject object, jstring imeName) {
    return forwardString<kOnImeChanged, hcallOnImeChangedRpc>(env, object, "imeName", imeName);
}

constexpr Method kOnTextEditModeChanged{
    "native_onTextEditModeChange",
    BRIDGE_NAMES("jint", "onTextEditModeChanged(JNIEnv *, jobject, jboolean)")};
jint onTextEditModeChanged(JNIEnv* /*env*/, jobject /*object*/, jboolean isTextEditMode) {
    BRIDGE_DEBUG("%s: isTextEditMode = %d", kOnTextEditModeChanged.name, isTextEditMode);
    return queue<kOnTextEditModeChanged>(
        [isTextEditMode] { return hcallOnTextEditModeChangedRpc(isTextEditMode); });
}

constexpr Method kOnActivityDisplayed{
    "native_onActivityDisplayed",
    BRIDGE_NAMES("jint", "onActivityDisplayed(JNIEnv *, jobject, jstring, jstring)")};
jint onActivityDisplayed(JNIEnv* env, jobject object, jstring jPackage, jstring jActivity) {
    BRIDGE_DEBUG("%s: called", kOnActivityDisplayed.name);
    std::string package = getStringFromJstring(env, object, jPackage);
    std::string activity = getStringFromJstring(env, object, jActivity);
    if (package.empty() || activity.empty()) return -1;
    BRIDGE_DEBUG("%s: package = %s, activity = %s", kOnActivityDisplayed.name, package.c_str(),
                 activity.c_str());
    return queue<kOnActivityDisplayed>(
        [package = std::move(package), activity = std::move(activity)] {
            return hcallOnActivityDisplayedRpc(package.c_str(), activity.c_str());
        });
}

constexpr Method kExportFiles{"native_exportFiles",
                              BRIDGE_NAMES("jint", "exportFiles(JNIEnv *, jobject, jstring)")};
jint exportFiles(JNIEnv* env, jobject object, jstring folder) {
    return forwardString<kExportFiles, hcallExportFilesRpc>(env, object, "folder", folder);
}

constexpr Method kStartImportFiles{"native_startImportFiles",
                                   BRIDGE_NAMES("jint", "startImportFiles(JNIEnv *, jobject)")};
jint startImportFiles(JNIEnv* /*env*/, jobject /*object*/) {
    BRIDGE_DEBUG("%s: called", kStartImportFiles.name);
    return queue<kStartImportFiles>([] { return hcallStartImportFilesRpc(); });
}

constexpr Method kStartExportFiles{"native_startExportFiles",
                                   BRIDGE_NAMES("jint", "startExportFiles(JNIEnv *, jobject)")};
jint startExportFiles(JNIEnv* /*env*/, jobject /*object*/) {
    BRIDGE_DEBUG("%s: called", kStartExportFiles.name);
    return queue<kStartExportFiles>([] { return hcallStartExportFilesRpc(); });
}

constexpr Method kLaunchOrx{"native_launchOrx",
                            BRIDGE_NAMES("jint", "launchOrx(JNIEnv *, jobject)")};
jint launchOrx(JNIEnv* /*env*/, jobject /*object*/) {
    BRIDGE_DEBUG("%s: called", kLaunchOrx.name);
    return queue<kLaunchOrx>([] { return hcallLaunchOrxRpc(); });
}

constexpr Method kSetClipboardText{
    "native_setClipboardText",
    BRIDGE_NAMES("jint", "setClipboardText(JNIEnv *, jobject, jstring)")};
jint setClipboardText(JNIEnv* env, jobject object, jstring text) {
    return forwardString<kSetClipboardText, hcallSetClipboardTextRpc>(env, object, "text", text);
}

constexpr Method kOnVolumeChanged{
    "native_onVolumeChanged",
    BRIDGE_NAMES("jint", "onVolumeChanged(JNIEnv *, jobject, jboolean, jint)")};
jint onVolumeChanged(JNIEnv* /*env*/, jobject /*object*/, jboolean mute, jint volume) {
    BRIDGE_DEBUG("%s: mute = %d, volume = %d", kOnVolumeChanged.name, mute, volume);
    return queue<kOnVolumeChanged>(
        [mute, volume] { return hcallOnVolumeChangedRpc(mute, volume); });
}

constexpr Method kOnGoogleLoginCompleted{
    "native_onGoogleLoginCompleted",
    BRIDGE_NAMES("jint", "onGoogleLoginCompleted(JNIEnv *, jobject, jstring)")};
jint onGoogleLoginCompleted(JNIEnv* env, jobject object, jstring emailId) {
    return forwardString<kOnGoogleLoginCompleted, hcallOnGoogleLoginCompletedRpc>(
        env, object, "emailId", emailId);
}

constexpr Method kOnZelvaneLoginCompleted{
    "native_onZelvaneLoginCompleted",
    BRIDGE_NAMES("jint", "onZelvaneLoginCompleted(JNIEnv *, jobject, jstring)")};
jint onZelvaneLoginCompleted(JNIEnv* env, jobject object, jstring emailId) {
    return forwardString<kOnZelvaneLoginCompleted, hcallOnZelvaneLoginCompletedRpc>(
        env, object, "emailId", emailId);
}

constexpr Method kSetAppConfigDbParams{
    "native_setAppConfigDbParams",
    BRIDGE_NAMES("jint",
                 "setAppConfigDbParams(JNIEnv *, jobject, jstring, jboolean, jboolean, "
                 "jstring, jboolean)")};
jint setAppConfigDbParams(JNIEnv* env, jobject object, jstring jPackage, jboolean macrosDisabled,
                          jboolean showFeedbackPopup, jstring jMouseCursorStyle,
                          jboolean nativeGamepad) {
    BRIDGE_DEBUG("%s: called", kSetAppConfigDbParams.name);
    std::string package = getStringFromJstring(env, object, jPackage);
    std::string mouseCursorStyle = getStringFromJstring(env, object, jMouseCursorStyle);
    if (package.empty()) return -1;
    BRIDGE_DEBUG(
        "%s: package = %s, macrosDisabled = %d, showFeedbackPopup = %d, mouseCursorStyle = %s, "
        "nativeGamepad = %d",
        kSetAppConfigDbParams.name, package.c_str(), macrosDisabled, showFeedbackPopup,
        mouseCursorStyle.c_str(), nativeGamepad);
    return queue<kSetAppConfigDbParams>(
        [package = std::move(package), macrosDisabled, showFeedbackPopup,
         mouseCursorStyle = std::move(mouseCursorStyle), nativeGamepad] {
            return hcallSetAppConfigDbParamsRpc(package.c_str(), macrosDisabled, showFeedbackPopup,
                                                mouseCursorStyle.c_str(), nativeGamepad);
        });
}

constexpr Method kGoogleAccountListUpdated{
    "native_googleAccountListUpdated",
    BRIDGE_NAMES("jint", "googleAccountListUpdated(JNIEnv *, jobject, jstring, jint)")};
jint googleAccountListUpdated(JNIEnv* env, jobject object, jstring jEmailId, jint action) {
    BRIDGE_DEBUG("%s: called", kGoogleAccountListUpdated.name);
    std::string emailId = getStringFromJstring(env, object, jEmailId);
    if (emailId.empty()) return -1;
    BRIDGE_DEBUG("%s: emailId = %s, action = %d", kGoogleAccountListUpdated.name, emailId.c_str(),
                 action);
    return queue<kGoogleAccountListUpdated>([emailId = std::move(emailId), action] {
        return hcallGoogleAccountListUpdatedRpc(emailId.c_str(), action);
    });
}

// A query: the host's answer, asked on the caller's thread; true without
// asking for an empty name.
constexpr const char* kIsAppLaunchAllowed =
    "jboolean isAppLaunchAllowed(JNIEnv *, jobject, jstring)";
jboolean isAppLaunchAllowed(JNIEnv* env, jobject object, jstring jPkg) {
    BRIDGE_DEBUG("%s: called", kIsAppLaunchAllowed);
    std::string pkg = getStringFromJstring(env, object, jPkg);
    if (pkg.empty()) return JNI_TRUE;
    BRIDGE_DEBUG("%s: pkg = %s", kIsAppLaunchAllowed, pkg.c_str());
    bool allowed = hcallIsAppLaunchAllowedRpc(pkg.c_str());
    BRIDGE_DEBUG("%s: returning, rval = %d", kIsAppLaunchAllowed, allowed);
    return allowed ? JNI_TRUE : JNI_FALSE;
}

// A query: the host's result, asked on the caller's thread; -1 without asking
// for an empty identifier.
constexpr const char* kSetGoogleAdId = "jint setGoogleAdId(JNIEnv *, jobject, jstring)";
jint setGoogleAdId(JNIEnv* env, jobject object, jstring jGoogleAdId) {
    BRIDGE_DEBUG("%s: called", kSetGoogleAdId);
    std::string googleAdId = getStringFromJstring(env, object, jGoogleAdId);
    if (googleAdId.empty()) return -1;
    BRIDGE_DEBUG("%s: googleAdId = %s", kSetGoogleAdId, googleAdId.c_str());
    xerr_t result = hcallSetGoogleAdIdRpc(googleAdId.c_str());
    BRIDGE_DEBUG("%s: returning, rval = %d", kSetGoogleAdId, result);
    return result;
}

constexpr Method kOnCursorLocationChanged{
    "native_onCursorLocationChanged",
    BRIDGE_NAMES("jint", "onCursorLocationChanged(JNIEnv *, jobject, jint, jint)")};
jint onCursorLocationChanged(JNIEnv* /*env*/, jobject /*object*/, jint x, jint y) {
    BRIDGE_DEBUG("%s called: x = %d, y = %d", kOnCursorLocationChanged.name, x, y);
    return queue<kOnCursorLocationChanged>(
        [x, y] { return hcallOnCursorLocationChangedRpc(x, y); });
}

constexpr Method kOnLocaleChanged{
    "native_onLocaleChanged", BRIDGE_NAMES("jint", "onLocaleChanged(JNIEnv *, jobject, jstring)")};
jint onLocaleChanged(JNIEnv* env, jobject object, jstring locale) {
    return forwardString<kOnLocaleChanged, hcallOnLocaleChangedRpc>(env, object, "locale", locale);
}

constexpr Method kOnAppInstalled{
    "native_onAppInstalled",
    BRIDGE_NAMES("jint",
                 "onAppInstalled(JNIEnv *, jobject, jstring, jstring, jstring, jint, "
                 "jstring, jstring, jstring, jboolean)")};
jint onAppInstalled(JNIEnv* env, jobject object, jstring jPackage, jstring jActivity,
                    jstring jAppLabel, jint versionCode, jstring jVersionName,
                    jstring jIconFileName, jstring jSource, jboolean isUpdate) {
    BRIDGE_DEBUG("%s: called", kOnAppInstalled.name);
    std::string package = getStringFromJstring(env, object, jPackage);
    std::string activity = getStringFromJstring(env, object, jActivity);
    std::string appLabel = getStringFromJstring(env, object, jAppLabel);
    std::string versionName = getStringFromJstring(env, object, jVersionName);
    std::string iconFileName = getStringFromJstring(env, object, jIconFileName);
    std::string source = getStringFromJstring(env, object, jSource);
    if (package.empty() || activity.empty()) return -1;
    BRIDGE_DEBUG(
        "%s: package = %s, activity = %s, appLabel = %s, versionCode = %d, versionName = %s, "
        "iconFileName: %s, source: %s, isUpdate: %d",
        kOnAppInstalled.name, package.c_str(), activity.c_str(), appLabel.c_str(), versionCode,
        versionName.c_str(), iconFileName.c_str(), source.c_str(), isUpdate);
    return queue<kOnAppInstalled>(
        [package = std::move(package), activity = std::move(activity),
         appLabel = std::move(appLabel), versionCode, versionName = std::move(versionName),
         iconFileName = std::move(iconFileName), source = std::move(source), isUpdate] {
            return hcallOnAppInstalledRpc(package.c_str(), activity.c_str(), appLabel.c_str(),
                                          versionCode, versionName.c_str(), iconFileName.c_str(),
                                          source.c_str(), isUpdate);
        });
}

constexpr Method kOnAppUninstalled{
    "native_onAppUninstalled", BRIDGE_NAMES("jint", "onAppUninstalled(JNIEnv *, jobject, jstring)"),
    /*blankBeforeComma=*/true};
jint onAppUninstalled(JNIEnv* env, jobject object, jstring pkgName) {
    return forwardString<kOnAppUninstalled, hcallOnAppUninstalledRpc>(env, object, "pkgName",
                                                                      pkgName);
}

constexpr Method kOnScreenshotSaved{
    "native_onScreenshotSaved",
    BRIDGE_NAMES("jint", "onScreenshotSaved(JNIEnv *, jobject, jstring)")};
jint onScreenshotSaved(JNIEnv* env, jobject object, jstring fileName) {
    return forwardString<kOnScreenshotSaved, hcallOnScreenshotSavedRpc>(env, object, "fileName",
                                                                        fileName);
}

constexpr Method kCreateDesktopShortcut{
    "native_createDesktopShortcut",
    BRIDGE_NAMES("jint", "createDesktopShortcut(JNIEnv *, jobject, jstring)")};
jint createDesktopShortcut(JNIEnv* env, jobject object, jstring pkgName) {
    return forwardString<kCreateDesktopShortcut, hcallCreateDesktopShortcutRpc>(env, object,
                                                                                "pkgName", pkgName);
}

// `outcome` is not written to the log.
constexpr Method kImportFilesCompleted{
    "native_importFilesCompleted",
    BRIDGE_NAMES("jint", "importFilesCompleted(JNIEnv *, jobject, jint, jstring)")};
jint importFilesCompleted(JNIEnv* env, jobject object, jint outcome, jstring jFolderString) {
    BRIDGE_DEBUG("%s: called", kImportFilesCompleted.name);
    std::string folderString = getStringFromJstring(env, object, jFolderString);
    if (folderString.empty()) return -1;
    BRIDGE_DEBUG("%s: folderString = %s", kImportFilesCompleted.name, folderString.c_str());
    return queue<kImportFilesCompleted>([outcome, folderString = std::move(folderString)] {
        return hcallOnImportFilesCompletedRpc(outcome, folderString.c_str());
    });
}

constexpr Method kOpenUrl{"native_openUrl",
                          BRIDGE_NAMES("jint", "openUrl(JNIEnv *, jobject, jstring)")};
jint openUrl(JNIEnv* env, jobject object, jstring urlString) {
    return forwardString<kOpenUrl, hcallOpenUrlRpc>(env, object, "urlString", urlString);
}

constexpr Method kInitVolume{
    "native_initVolume",
    BRIDGE_NAMES("jint", "initVolume(JNIEnv *, jobject, jboolean, jint, jint)")};
jint initVolume(JNIEnv* /*env*/, jobject /*object*/, jboolean mute, jint volume, jint maxVolume) {
    BRIDGE_DEBUG("%s: mute = %d, volume = %d, maxVolume = %d", kInitVolume.name, mute, volume,
                 maxVolume);
    return queue<kInitVolume>(
        [mute, volume, maxVolume] { return hcallInitVolumeRpc(mute, volume, maxVolume); });
}

constexpr Method kOnAppNotificationReceived{
    "native_onAppNotificationReceived",
    BRIDGE_NAMES("jint", "onAppNotificationReceived(JNIEnv *, jobject, jstring)")};
jint onAppNotificationReceived(JNIEnv* env, jobject object, jstring notificationJsonString) {
    return forwardString<kOnAppNotificationReceived, hcallOnAppNotificationReceivedRpc>(
        env, object, "notificationJsonString", notificationJsonString);
}

constexpr Method kSetUsageStatsUpdateInterval{
    "native_setUsageStatsUpdateInterval",
    BRIDGE_NAMES("jint", "setUsageStatsUpdateInterval(JNIEnv *, jobject, int)")};
jint setUsageStatsUpdateInterval(JNIEnv* /*env*/, jobject /*object*/, int secs) {
    BRIDGE_DEBUG("%s: secs = %d", kSetUsageStatsUpdateInterval.name, secs);
    return queue<kSetUsageStatsUpdateInterval>(
        [secs] { return hcallSetUsageStatsUpdateIntervalRpc(secs); });
}

// Its first line is written whatever the switch says.
constexpr Method kOnVibrate{"native_onVibrate",
                            BRIDGE_NAMES("jint", "onVibrate(JNIEnv *, jobject, jint, jstring)")};
jint onVibrate(JNIEnv* env, jobject object, jint duration, jstring jPkg) {
    ALOGD("%s called", kOnVibrate.name);
    std::string pkg = getStringFromJstring(env, object, jPkg);
    if (pkg.empty()) return -1;
    BRIDGE_DEBUG("%s: duration = %d, pkg = %s", kOnVibrate.name, duration, pkg.c_str());
    return queue<kOnVibrate>(
        [duration, pkg = std::move(pkg)] { return hcallOnVibrateRpc(duration, pkg.c_str()); });
}

constexpr Method kOnConsoleModeStateChanged{
    "native_onConsoleModeStateChanged",
    BRIDGE_NAMES("jint", "onConsoleModeStateChanged(JNIEnv *, jobject, jboolean)")};
jint onConsoleModeStateChanged(JNIEnv* /*env*/, jobject /*object*/, jboolean consoleModeState) {
    BRIDGE_DEBUG("%s: called consoleModeState : %d", kOnConsoleModeStateChanged.name,
                 consoleModeState);
    return queue<kOnConsoleModeStateChanged>(
        [consoleModeState] { return hcallOnConsoleModeStateChangedRpc(consoleModeState); });
}

// clang-format off
const JNINativeMethod gMethods[] = {
    /* name, signature, funcPtr */
    {"native_init", "()V", (void*)native_init},
    {kInitInputDebuggingStatus.javaName, "(ZZ)I", (void*)initInputDebuggingStatus},
    {kInitImeStatus.javaName, "(Ljava/lang/String;)I", (void*)initImeStatus},
    {kSyncInstalledApps.javaName, "(Ljava/lang/String;)I", (void*)syncInstalledApps},
    {kOnOrientationChanged.javaName, "(I)I", (void*)onOrientationChanged},
    {kOnImeChanged.javaName, "(Ljava/lang/String;)I", (void*)onImeChanged},
    {kOnTextEditModeChanged.javaName, "(Z)I", (void*)onTextEditModeChanged},
    {kOnActivityDisplayed.javaName, "(Ljava/lang/String;Ljava/lang/String;)I", (void*)onActivityDisplayed},
    {kExportFiles.javaName, "(Ljava/lang/String;)I", (void*)exportFiles},
    {kStartImportFiles.javaName, "()I", (void*)startImportFiles},
    {kStartExportFiles.javaName, "()I", (void*)startExportFiles},
    {kLaunchOrx.javaName, "()I", (void*)launchOrx},
    {kSetClipboardText.javaName, "(Ljava/lang/String;)I", (void*)setClipboardText},
    {kOnVolumeChanged.javaName, "(ZI)I", (void*)onVolumeChanged},
    {kOnGoogleLoginCompleted.javaName, "(Ljava/lang/String;)I", (void*)onGoogleLoginCompleted},
    {kOnZelvaneLoginCompleted.javaName, "(Ljava/lang/String;)I", (void*)onZelvaneLoginCompleted},
    {kSetAppConfigDbParams.javaName, "(Ljava/lang/String;ZZLjava/lang/String;Z)I", (void*)setAppConfigDbParams},
    {kGoogleAccountListUpdated.javaName, "(Ljava/lang/String;I)I", (void*)googleAccountListUpdated},
    {"native_isAppLaunchAllowed", "(Ljava/lang/String;)Z", (void*)isAppLaunchAllowed},
    {"native_setGoogleAdId", "(Ljava/lang/String;)I", (void*)setGoogleAdId},
    {kOnCursorLocationChanged.javaName, "(II)I", (void*)onCursorLocationChanged},
    {kOnLocaleChanged.javaName, "(Ljava/lang/String;)I", (void*)onLocaleChanged},
    {kOnAppInstalled.javaName, "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Z)I", (void*)onAppInstalled},
    {kOnAppUninstalled.javaName, "(Ljava/lang/String;)I", (void*)onAppUninstalled},
    {kOnScreenshotSaved.javaName, "(Ljava/lang/String;)I", (void*)onScreenshotSaved},
    {kCreateDesktopShortcut.javaName, "(Ljava/lang/String;)I", (void*)createDesktopShortcut},
    {kImportFilesCompleted.javaName, "(ILjava/lang/String;)I", (void*)importFilesCompleted},
    {kOpenUrl.javaName, "(Ljava/lang/String;)I", (void*)openUrl},
    {kInitVolume.javaName, "(ZII)I", (void*)initVolume},
    {kOnAppNotificationReceived.javaName, "(Ljava/lang/String;)I", (void*)onAppNotificationReceived},
    {kSetUsageStatsUpdateInterval.javaName, "(I)I", (void*)setUsageStatsUpdateInterval},
    {kOnVibrate.javaName, "(ILjava/lang/String;)I", (void*)onVibrate},
    {kOnConsoleModeStateChanged.javaName, "(Z)I", (void*)onConsoleModeStateChanged},
};
// clang-format on
static_assert(std::size(gMethods) == 33, "native_init and the 32 event and query methods");

}  // namespace

jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    ALOGI("%s called", "jint JNI_OnLoad(JavaVM *, void *)");
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
        ALOGE("ERROR: GetEnv failed");
        return -1;
    }
    if (android::AndroidRuntime::registerNativeMethods(env, kServiceClass, gMethods,
                                                       std::size(gMethods)) != 0) {
        ALOGE("ERROR: KivHostCallService native registration failed");
        return -1;
    }
    return JNI_VERSION_1_4;
}
