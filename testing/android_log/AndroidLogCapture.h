// A stand-in sink for the Android log: captures what reaches it through
// liblog's own logger hook, and shows each line to an observer as it comes
// (the demo prints them). One capture at a time; the destructor hands liblog
// back to its stderr logger.
#pragma once

#include <android/log.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct AndroidLogLine {
    int priority;
    std::string tag, text;
};

// A line in which a task of the service tells its host call's result.
inline bool isTaskResult(const AndroidLogLine& line) {
    return line.tag == "KivHostCallService-JNI" && line.text.rfind("auto ", 0) == 0 &&
           line.text.find(": returning") != std::string::npos;
}

class AndroidLogCapture {
  public:
    using Observer = void (*)(const AndroidLogLine&);

    explicit AndroidLogCapture(Observer observer = nullptr) {
        take();
        {
            std::lock_guard<std::mutex> lock(sink().mutex);
            sink().observer = observer;
        }
        __android_log_set_logger(&AndroidLogCapture::record);
        previousMinimum_ = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    }
    ~AndroidLogCapture() {
        __android_log_set_minimum_priority(previousMinimum_);
        __android_log_set_logger(__android_log_stderr_logger);
    }
    AndroidLogCapture(const AndroidLogCapture&) = delete;
    AndroidLogCapture& operator=(const AndroidLogCapture&) = delete;

    std::vector<AndroidLogLine> lines() const {
        std::lock_guard<std::mutex> lock(sink().mutex);
        return sink().lines;
    }

    // The lines so far, which the capture then forgets.
    std::vector<AndroidLogLine> take() {
        std::lock_guard<std::mutex> lock(sink().mutex);
        return std::exchange(sink().lines, {});
    }

    // Off: lines are dropped as they come, so that a long run holds none.
    void keep(bool on) {
        std::lock_guard<std::mutex> lock(sink().mutex);
        sink().keep = on;
    }

    // Waits until `ready` holds for the lines kept; false when the tolerance
    // ran out first. `ready` sees every line as it arrives.
    template <typename Ready>
    bool waitFor(Ready ready, std::chrono::milliseconds tolerance) {
        Sink& s = sink();
        std::unique_lock<std::mutex> lock(s.mutex);
        return s.added.wait_for(lock, tolerance, [&] { return ready(s.lines); });
    }

  private:
    struct Sink {
        std::mutex mutex;
        std::condition_variable added;
        std::vector<AndroidLogLine> lines;
        bool keep = true;
        Observer observer = nullptr;
    };

    static Sink& sink() {
        static Sink* const s = new Sink();  // outlives late lines at exit
        return *s;
    }

    // liblog fills its default tag on first use without a lock; read under
    // ours, the tag is ordered after the line of the thread that filled it.
    static void record(const struct __android_logger_data* data, const char* message) {
        Sink& s = sink();
        std::lock_guard<std::mutex> lock(s.mutex);
        AndroidLogLine line{data->priority, data->tag != nullptr ? data->tag : "",
                            message != nullptr ? message : ""};
        if (s.observer != nullptr) s.observer(line);
        if (!s.keep) return;
        s.lines.push_back(std::move(line));
        s.added.notify_all();
    }

    int previousMinimum_ = ANDROID_LOG_DEFAULT;
};
