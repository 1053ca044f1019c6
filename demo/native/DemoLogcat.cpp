// The demo's view of the Android log: the service's own lines (and anything at
// error level or worse) printed as they are written, on the same stream where
// the device model prints what the host received.
#include <jni.h>

#include <cstdio>

#include "AndroidLogCapture.h"

namespace {

constexpr const char* kServiceTag = "KivHostCallService-JNI";
AndroidLogCapture* gCapture = nullptr;  // never destroyed: lines may arrive during exit

char priorityLetter(int priority) {
    static const char kLetters[] = "??VDIWEF";
    return priority >= 0 && priority < int(sizeof(kLetters)) - 1 ? kLetters[priority] : '?';
}

void printLine(const AndroidLogLine& line) {
    if (line.tag != kServiceTag && line.priority < ANDROID_LOG_ERROR) return;
    fprintf(stderr, "    log  %c/%s: %s%s", priorityLetter(line.priority), line.tag.c_str(),
            line.text.c_str(), !line.text.empty() && line.text.back() == '\n' ? "" : "\n");
    fflush(stderr);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_zelvane_server_demo_Logcat_start(JNIEnv*, jclass) {
    gCapture = new AndroidLogCapture(printLine);
}

// Waits until `count` tasks have reported their result; false after timeoutMs.
JNIEXPORT jboolean JNICALL Java_com_zelvane_server_demo_Logcat_awaitTaskResults(JNIEnv*, jclass,
                                                                                jint count,
                                                                                jlong timeoutMs) {
    size_t seen = 0;
    jint results = 0;
    auto enough = [&](const std::vector<AndroidLogLine>& lines) {
        for (; seen < lines.size(); ++seen) results += isTaskResult(lines[seen]);
        return results >= count;
    };
    return gCapture->waitFor(enough, std::chrono::milliseconds(timeoutMs)) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
