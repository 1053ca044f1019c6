// A small file layer over POSIX: front operations and their ...Basic back-ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xpl/Xerr.h"
#include "xpl/XplExport.h"

// Holds only the descriptor: xfileOpenBasic sets `fd` on success and leaves it untouched on
// failure, and closing does not reset it.
struct Xfile {
    int32_t fd;
};

// Each value indexes the open flags in Xfile.cpp, and values outside 1 to 5 open read-only.
// READ_WRITE, APPEND and TRUNCATE create the file, while EXISTING needs it to exist.
enum : int {
    XFILE_MODE_READ = 1,
    XFILE_MODE_READ_WRITE = 2,
    XFILE_MODE_APPEND = 3,
    XFILE_MODE_TRUNCATE = 4,
    XFILE_MODE_EXISTING = 5,
};

// Despite its name, copies `path` into `out` unchanged: no path is normalised.
XPL_EXPORT xerr_t xfileCleanPath(const std::string& path, std::string& out);

// Any mode but READ first creates a missing parent directory, ignoring the outcome.
XPL_EXPORT xerr_t xfileOpen(Xfile* file, const std::string& path, int mode);
XPL_EXPORT xerr_t xfileClose(Xfile* file);
// Retries on EINTR and may move fewer than `count` bytes.
XPL_EXPORT xerr_t xfileRead(Xfile* file, void* buf, size_t count, size_t* done);
XPL_EXPORT xerr_t xfileWrite(Xfile* file, void* buf, size_t count, size_t* done);
// A transfer that moves zero bytes ends with XERR_IO. For example, reading 10 bytes of a 6-byte
// file gets 6, then 0, and so returns XERR_IO with the 6 bytes already in `buf`.
XPL_EXPORT xerr_t xfileReadAll(Xfile* file, void* buf, size_t count);
XPL_EXPORT xerr_t xfileWriteAll(Xfile* file, void* buf, size_t count);
// `*pos` is written even on failure.
XPL_EXPORT xerr_t xfileSeek(Xfile* file, long long offset, int whence, long long* pos);
XPL_EXPORT xerr_t xfileSize(Xfile* file, long long* size);
XPL_EXPORT xerr_t xfileSizeByName(const std::string& path, long long* size);
XPL_EXPORT xerr_t xfilePathExists(const std::string& path);
// Always returns success. The back-end makes each ancestor in turn and refuses paths longer than
// 4096 bytes.
XPL_EXPORT xerr_t xfileMakeDirectory(const std::string& path, int mode);
XPL_EXPORT xerr_t xfileRemoveDirectory(const std::string& path);
XPL_EXPORT xerr_t xfileDelete(const std::string& path);
// Opens the source with EXISTING and runs fsync on it before the rename. A failed flush is only
// logged.
XPL_EXPORT xerr_t xfileMove(const std::string& from, const std::string& to);
XPL_EXPORT xerr_t xfileFlush(const std::string& path);

XPL_EXPORT xerr_t xfileOpenBasic(Xfile* file, const std::string& path, int mode);
XPL_EXPORT xerr_t xfileCloseBasic(Xfile* file);
XPL_EXPORT xerr_t xfileReadBasic(Xfile* file, void* buf, size_t count, size_t* done);
XPL_EXPORT xerr_t xfileWriteBasic(Xfile* file, void* buf, size_t count, size_t* done);
XPL_EXPORT xerr_t xfileSeekBasic(Xfile* file, long long offset, int whence, long long* pos);
XPL_EXPORT xerr_t xfileSizeBasic(Xfile* file, long long* size);
XPL_EXPORT xerr_t xfileSizeByNameBasic(const std::string& path, long long* size);
XPL_EXPORT xerr_t xfilePathExistsBasic(const std::string& path);
XPL_EXPORT xerr_t xfileMakeDirectoryBasic(const std::string& path, int mode);
XPL_EXPORT xerr_t xfileRemoveDirectoryBasic(const std::string& path);
XPL_EXPORT xerr_t xfileDeleteBasic(const std::string& path);
XPL_EXPORT xerr_t xfileMoveBasic(const std::string& from, const std::string& to);
XPL_EXPORT xerr_t xfileFlushBasic(const std::string& path);
