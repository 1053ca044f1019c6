// The file layer: each ...Basic back-end makes one system call and translates
// its errno; the front operations forward to it, except where opening,
// directory creation, whole-buffer transfers and moving add a step.
#include "xpl/Xfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xpl/Xlog.h"
#include "xpl/Xmem.h"

namespace {

constexpr const char* kSourcePath = "Source/xpl/Xfile";
constexpr mode_t kCreateMode = 0774;  // new files and the directories made for them
constexpr size_t kMaxDirectoryPath = 4096;

// open(2) flags by mode, indexed by mode number; other modes read only.
constexpr int kOpenFlags[] = {
    O_RDONLY,                     // (not a mode)
    O_RDONLY,                     // XFILE_MODE_READ
    O_RDWR | O_CREAT,             // XFILE_MODE_READ_WRITE
    O_RDWR | O_CREAT | O_APPEND,  // XFILE_MODE_APPEND
    O_RDWR | O_CREAT | O_TRUNC,   // XFILE_MODE_TRUNCATE
    O_RDWR,                       // XFILE_MODE_EXISTING
};
static_assert(sizeof(kOpenFlags) / sizeof(kOpenFlags[0]) == XFILE_MODE_EXISTING + 1,
              "one row per open mode");

int openFlags(int mode) {
    return mode >= XFILE_MODE_READ && mode <= XFILE_MODE_EXISTING ? kOpenFlags[mode] : O_RDONLY;
}

xerr_t lastError() { return xerrFromNative(errno); }

// errno is tested directly (not its translation) so that these rules hold
// even before the result-code tables are filled.
xerr_t mkdirIgnoringExisting(const char* path, int mode) {
    if (mkdir(path, static_cast<mode_t>(mode)) == 0 || errno == EEXIST) return XERR_SUCCESS;
    return lastError();
}

template <typename Transfer>
xerr_t transferRetryingInterrupts(Transfer transfer, size_t* done) {
    ssize_t result;
    do {
        result = transfer();
    } while (result < 0 && errno == EINTR);
    if (result < 0) return lastError();
    *done = static_cast<size_t>(result);
    return XERR_SUCCESS;
}

using Transfer = xerr_t (*)(Xfile*, void*, size_t, size_t*);

// Loops until `count` bytes have moved. A transfer that moves nothing (end of
// file, or a write that makes no progress) would otherwise loop for ever; it
// ends the loop as an I/O failure, since fewer bytes moved than asked.
xerr_t transferAll(Transfer transfer, Xfile* file, void* buf, size_t count) {
    size_t total = 0;
    while (total < count) {
        size_t done = 0;
        xerr_t err = transfer(file, static_cast<char*>(buf) + total, count - total, &done);
        if (err != XERR_SUCCESS) return err;
        if (done == 0) return XERR_IO;
        total += done;
    }
    return XERR_SUCCESS;
}

}  // namespace

xerr_t xfileCleanPath(const std::string& path, std::string& out) {
    if (&path != &out) out = path;
    return XERR_SUCCESS;
}

xerr_t xfileOpenBasic(Xfile* file, const std::string& path, int mode) {
    int fd = open(path.c_str(), openFlags(mode), kCreateMode);
    if (fd < 0) return lastError();
    file->fd = fd;
    return XERR_SUCCESS;
}

xerr_t xfileOpen(Xfile* file, const std::string& path, int mode) {
    if (mode != XFILE_MODE_READ) {
        // A missing parent directory is created; the open reports any
        // real failure, so the creation's outcome is not examined.
        const char* text = path.c_str();
        if (const char* slash = std::strrchr(text, '/')) {
            std::string directory(text, static_cast<size_t>(slash - text));
            if (xfilePathExistsBasic(directory) != XERR_SUCCESS) {
                xfileMakeDirectory(directory, kCreateMode);
            }
        }
    }
    return xfileOpenBasic(file, path, mode);
}

xerr_t xfileCloseBasic(Xfile* file) { return close(file->fd) == 0 ? XERR_SUCCESS : lastError(); }

xerr_t xfileReadBasic(Xfile* file, void* buf, size_t count, size_t* done) {
    return transferRetryingInterrupts([&] { return read(file->fd, buf, count); }, done);
}

xerr_t xfileWriteBasic(Xfile* file, void* buf, size_t count, size_t* done) {
    return transferRetryingInterrupts([&] { return write(file->fd, buf, count); }, done);
}

xerr_t xfileReadAll(Xfile* file, void* buf, size_t count) {
    return transferAll(xfileReadBasic, file, buf, count);
}

xerr_t xfileWriteAll(Xfile* file, void* buf, size_t count) {
    return transferAll(xfileWriteBasic, file, buf, count);
}

xerr_t xfileSeekBasic(Xfile* file, long long offset, int whence, long long* pos) {
    off64_t result = lseek64(file->fd, static_cast<off64_t>(offset), whence);
    *pos = result;
    return result < 0 ? lastError() : XERR_SUCCESS;
}

xerr_t xfileSizeBasic(Xfile* file, long long* size) {
    struct stat64 info;
    if (fstat64(file->fd, &info) != 0) return lastError();
    *size = info.st_size;
    return XERR_SUCCESS;
}

xerr_t xfileSizeByNameBasic(const std::string& path, long long* size) {
    struct stat64 info;
    if (stat64(path.c_str(), &info) != 0) return lastError();
    *size = info.st_size;
    return XERR_SUCCESS;
}

xerr_t xfilePathExistsBasic(const std::string& path) {
    struct stat64 info;
    if (stat64(path.c_str(), &info) != 0) return lastError();
    // Devices, pipes and sockets are not files this layer works with.
    return S_ISDIR(info.st_mode) || S_ISREG(info.st_mode) ? XERR_SUCCESS : XERR_NOENT;
}

xerr_t xfileMakeDirectoryBasic(const std::string& path, int mode) {
    size_t length = std::strlen(path.c_str());
    if (length > kMaxDirectoryPath) return XERR_NAMETOOLONG;
    char* prefix = static_cast<char*>(xmem_alloc(length + 1));
    if (prefix == nullptr) return XERR_NOMEM;
    xmem_cpy(prefix, path.c_str(), length + 1);
    xerr_t err = XERR_SUCCESS;
    // Each ancestor in turn, cut off at its "/"; starting after the first
    // character keeps a leading "/" from making an empty prefix.
    for (size_t i = 1; i < length && err == XERR_SUCCESS; ++i) {
        if (prefix[i] != '/') continue;
        prefix[i] = '\0';
        err = mkdirIgnoringExisting(prefix, mode);
        prefix[i] = '/';
    }
    if (err == XERR_SUCCESS) err = mkdirIgnoringExisting(prefix, mode);
    xmem_free(prefix);
    return err;
}

xerr_t xfileMakeDirectory(const std::string& path, int mode) {
    // Callers go on to use the directory and meet the real error there.
    xfileMakeDirectoryBasic(path, mode);
    return XERR_SUCCESS;
}

xerr_t xfileRemoveDirectoryBasic(const std::string& path) {
    return rmdir(path.c_str()) == 0 ? XERR_SUCCESS : lastError();
}

xerr_t xfileDeleteBasic(const std::string& path) {
    return unlink(path.c_str()) == 0 ? XERR_SUCCESS : lastError();
}

xerr_t xfileMoveBasic(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0 ? XERR_SUCCESS : lastError();
}

xerr_t xfileMove(const std::string& from, const std::string& to) {
    xerr_t flushed = xfileFlushBasic(from);
    if (flushed != XERR_SUCCESS) {
        XLOG_AT(XLOG_MODULE_XFILE, XLOG_LEVEL_W, kSourcePath,
                "xerr_t xfileMove(const string &, const string &)",
                "Error in flushing file %s to disk. Error = %d", from.c_str(), flushed);
    }
    return xfileMoveBasic(from, to);
}

xerr_t xfileFlushBasic(const std::string& path) {
    Xfile file{};
    xerr_t err = xfileOpen(&file, path, XFILE_MODE_EXISTING);
    if (err != XERR_SUCCESS) return err;
    if (fsync(file.fd) != 0) {
        err = lastError();
        xfileCloseBasic(&file);
        return err;
    }
    return xfileCloseBasic(&file);
}

// The front operations that add nothing to their back-end.
// clang-format off
xerr_t xfileClose(Xfile* file) { return xfileCloseBasic(file); }
xerr_t xfileRead(Xfile* file, void* buf, size_t count, size_t* done) { return xfileReadBasic(file, buf, count, done); }
xerr_t xfileWrite(Xfile* file, void* buf, size_t count, size_t* done) { return xfileWriteBasic(file, buf, count, done); }
xerr_t xfileSeek(Xfile* file, long long offset, int whence, long long* pos) { return xfileSeekBasic(file, offset, whence, pos); }
xerr_t xfileSize(Xfile* file, long long* size) { return xfileSizeBasic(file, size); }
xerr_t xfileSizeByName(const std::string& path, long long* size) { return xfileSizeByNameBasic(path, size); }
xerr_t xfilePathExists(const std::string& path) { return xfilePathExistsBasic(path); }
xerr_t xfileRemoveDirectory(const std::string& path) { return xfileRemoveDirectoryBasic(path); }
xerr_t xfileDelete(const std::string& path) { return xfileDeleteBasic(path); }
xerr_t xfileFlush(const std::string& path) { return xfileFlushBasic(path); }
// clang-format on
