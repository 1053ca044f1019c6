// The 43 host-call operations, one line each: code, name, result kind,
// signature text and parameter kinds. Plain preprocessor text, so that C can
// read it too: HcallCatalogue.h derives the C++ tables from it, and the host
// half's C header its table of callbacks.
//
// Kinds: Str, I32, Bool, Buf (filled buffer), OutI32, OutU64 (HcallCatalogue.h);
// results: Xerr, Flag.
#ifndef HCALL_OP_LIST_H
#define HCALL_OP_LIST_H

// clang-format off
#define HCALL_CATALOGUE(X) \
X( 1, hcallGetPropsRpc,                       Xerr, "xerr_t hcallGetPropsRpc(char *, i32, i32 *)", (Buf, I32, OutI32)) \
X( 2, hcallInitInputDebuggingStatusRpc,       Xerr, "xerr_t hcallInitInputDebuggingStatusRpc(bool, bool)", (Bool, Bool)) \
X( 3, hcallInitImeStatusRpc,                  Xerr, "xerr_t hcallInitImeStatusRpc(const char *)", (Str)) \
X( 4, hcallInitVolumeRpc,                     Xerr, "xerr_t hcallInitVolumeRpc(bool, i32, i32)", (Bool, I32, I32)) \
X( 5, hcallGetTimeInfoRpc,                    Xerr, "xerr_t hcallGetTimeInfoRpc(u64 *, char *, i32)", (OutU64, Buf, I32)) \
X( 6, hcallSyncInstalledAppsRpc,              Xerr, "xerr_t hcallSyncInstalledAppsRpc(const char *)", (Str)) \
X( 7, hcallOnOrientationChangedRpc,           Xerr, "xerr_t hcallOnOrientationChangedRpc(i32)", (I32)) \
X( 8, hcallOnImeChangedRpc,                   Xerr, "xerr_t hcallOnImeChangedRpc(const char *)", (Str)) \
X( 9, hcallOnTextEditModeChangedRpc,          Xerr, "xerr_t hcallOnTextEditModeChangedRpc(bool)", (Bool)) \
X(10, hcallOnActivityDisplayedRpc,            Xerr, "xerr_t hcallOnActivityDisplayedRpc(const char *, const char *)", (Str, Str)) \
X(11, hcallOnScreenshotSavedRpc,              Xerr, "xerr_t hcallOnScreenshotSavedRpc(const char *)", (Str)) \
X(12, hcallOnLocaleChangedRpc,                Xerr, "xerr_t hcallOnLocaleChangedRpc(const char *)", (Str)) \
X(13, hcallOnAppInstalledRpc,                 Xerr, "xerr_t hcallOnAppInstalledRpc(const char *, const char *, const char *, i32, const char *, const char *, const char *, bool)", (Str, Str, Str, I32, Str, Str, Str, Bool)) \
X(14, hcallOnAppUninstalledRpc,               Xerr, "xerr_t hcallOnAppUninstalledRpc(const char *)", (Str)) \
X(15, hcallExportFilesRpc,                    Xerr, "xerr_t hcallExportFilesRpc(const char *)", (Str)) \
X(16, hcallStartImportFilesRpc,               Xerr, "xerr_t hcallStartImportFilesRpc()", ()) \
X(17, hcallStartExportFilesRpc,               Xerr, "xerr_t hcallStartExportFilesRpc()", ()) \
X(18, hcallSetClipboardTextRpc,               Xerr, "xerr_t hcallSetClipboardTextRpc(const char *)", (Str)) \
X(19, hcallOnVolumeChangedRpc,                Xerr, "xerr_t hcallOnVolumeChangedRpc(bool, i32)", (Bool, I32)) \
X(20, hcallOnGoogleLoginCompletedRpc,         Xerr, "xerr_t hcallOnGoogleLoginCompletedRpc(const char *)", (Str)) \
X(21, hcallOnZelvaneLoginCompletedRpc,        Xerr, "xerr_t hcallOnZelvaneLoginCompletedRpc(const char *)", (Str)) \
X(22, hcallSetAppConfigDbParamsRpc,           Xerr, "xerr_t hcallSetAppConfigDbParamsRpc(const char *, bool, bool, const char *, bool)", (Str, Bool, Bool, Str, Bool)) \
X(23, hcallGoogleAccountListUpdatedRpc,       Xerr, "xerr_t hcallGoogleAccountListUpdatedRpc(const char *, int)", (Str, I32)) \
X(24, hcallIsAppLaunchAllowedRpc,             Flag, "bool hcallIsAppLaunchAllowedRpc(const char *)", (Str)) \
X(25, hcallOnCursorLocationChangedRpc,        Xerr, "xerr_t hcallOnCursorLocationChangedRpc(i32, i32)", (I32, I32)) \
X(26, hcallOpenUrlRpc,                        Xerr, "xerr_t hcallOpenUrlRpc(const char *)", (Str)) \
X(27, hcallCreateDesktopShortcutRpc,          Xerr, "xerr_t hcallCreateDesktopShortcutRpc(const char *)", (Str)) \
X(28, hcallSetGoogleAdIdRpc,                  Xerr, "xerr_t hcallSetGoogleAdIdRpc(const char *)", (Str)) \
X(29, hcallLaunchOrxRpc,                      Xerr, "xerr_t hcallLaunchOrxRpc()", ()) \
X(30, hcallOnVibrateRpc,                      Xerr, "xerr_t hcallOnVibrateRpc(i32, const char *)", (I32, Str)) \
X(31, hcallOnSetDeviceProfileCompletedRpc,    Xerr, "xerr_t hcallOnSetDeviceProfileCompletedRpc(xerr_t)", (I32)) \
X(32, hcallOnSetLocaleCompletedRpc,           Xerr, "xerr_t hcallOnSetLocaleCompletedRpc(xerr_t)", (I32)) \
X(33, hcallOnRootDeviceCompletedRpc,          Xerr, "xerr_t hcallOnRootDeviceCompletedRpc(xerr_t)", (I32)) \
X(34, hcallOnEnableInputDebuggingCompletedRpc, Xerr, "xerr_t hcallOnEnableInputDebuggingCompletedRpc(xerr_t)", (I32)) \
X(35, hcallOnInstallApkCompletedRpc,          Xerr, "xerr_t hcallOnInstallApkCompletedRpc(xerr_t, const char *)", (I32, Str)) \
X(36, hcallOnUninstallAppCompletedRpc,        Xerr, "xerr_t hcallOnUninstallAppCompletedRpc(xerr_t)", (I32)) \
X(37, hcallOnLaunchActivityCompletedRpc,      Xerr, "xerr_t hcallOnLaunchActivityCompletedRpc(xerr_t)", (I32)) \
X(38, hcallOnEnableAdbCompletedRpc,           Xerr, "xerr_t hcallOnEnableAdbCompletedRpc(xerr_t)", (I32)) \
X(39, hcallOnClearAppDataCompletedRpc,        Xerr, "xerr_t hcallOnClearAppDataCompletedRpc(xerr_t)", (I32)) \
X(40, hcallOnImportFilesCompletedRpc,         Xerr, "xerr_t hcallOnImportFilesCompletedRpc(xerr_t, const char *)", (I32, Str)) \
X(41, hcallOnAppNotificationReceivedRpc,      Xerr, "xerr_t hcallOnAppNotificationReceivedRpc(const char *)", (Str)) \
X(42, hcallSetUsageStatsUpdateIntervalRpc,    Xerr, "xerr_t hcallSetUsageStatsUpdateIntervalRpc(i32)", (I32)) \
X(43, hcallOnConsoleModeStateChangedRpc,      Xerr, "xerr_t hcallOnConsoleModeStateChangedRpc(bool)", (Bool))
// clang-format on

#endif  // HCALL_OP_LIST_H
