// Stand-ins for the C library's read, write and fsync (FileCalls.cpp; link it
// into the program): while a FileScript is in scope, calls on its descriptor
// follow the script, each step moving at most that many bytes or failing with
// -step as errno. Other descriptors, and every call once the script is used
// up, go to the C library.
#pragma once

#include <deque>
#include <vector>

namespace filecalls {
inline int scriptedFd = -1;
inline std::deque<long> script;
}  // namespace filecalls

struct FileScript {
    FileScript(int fd, const std::vector<long>& steps) {
        filecalls::script.assign(steps.begin(), steps.end());
        filecalls::scriptedFd = fd;
    }
    ~FileScript() { filecalls::scriptedFd = -1; }
};
