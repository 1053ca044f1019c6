// The message-device client against the device model: the connection as the
// device sees it, the shared mapping, its lines, and every failure it survives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "LogRecorder.h"
#include "VmsgDeviceModel.h"
#include "vmsg/guest/VmsgGuest.h"

namespace {

// The signature that the client's connect lines carry as their function. A failed connect's error
// line starts with it, followed by ": service " and the rest.
constexpr char kConnect[] = "bool VmsgGuestClient::connect(VmsgServiceId)";
// The service id used throughout; the first test expects the client to log it under the name hcal.
constexpr VmsgServiceId kHcal = 0x6C616368;

// "<function>:<line> <text>", as the lines that lead with "%s:%d" read.
std::string at(const LoggedLine& line, const std::string& text) {
    return line.function + ":" + std::to_string(line.line) + " " + text;
}

// The mapping at `start` as the kernel holds it: protection, offset and length.
std::string mappingAt(const void* start) {
    // Each line of this process's own mapping table starts "from-to perms offset", with the
    // addresses and the offset in hex.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long from = 0, to = 0, offset = 0;
        // Four permission letters plus the terminator; the %4s width keeps sscanf inside it.
        char perms[5] = "";
        // A line matches only when all four fields parse and its start equals `start`. The result
        // is then, for example, "rw-s 0 12288" for a shared read-write mapping at offset 0, 12288
        // bytes long.
        if (sscanf(line.c_str(), "%lx-%lx %4s %lx", &from, &to, perms, &offset) == 4 &&
            from == reinterpret_cast<unsigned long>(start))
            return std::string(perms) + " " + std::to_string(offset) + " " +
                   std::to_string(to - from);
    }
    // No mapping begins at `start`, as after it has been unmapped.
    return "none";
}

TEST(VmsgGuestClient, ConnectThenDisconnect_FollowTheDevice) {
    LogRecorder log;
    VmsgGuestClient c;
    // The model is reset after the client is built, so the recorded events begin with this
    // connect.
    vmsgDeviceReset();
    vmsgDeviceConfigure(scriptWith([](VmsgDeviceScript& s) {
        s.hostBoundCapacity = 4096, s.guestBoundCapacity = 2048;
        s.spare = 0xA5A5A5A5, s.guestBoundOffset = 8192;
    }));
    ASSERT_TRUE(c.connect(kHcal));
    EXPECT_EQ(std::pair(c.mSpare, c.mGuestBoundOffset), std::pair(0xA5A5A5A5u, 8192u));
    // Both buffers live in the one mapping: the guest-bound buffer starts mGuestBoundOffset bytes
    // past the host-bound one.
    EXPECT_EQ(static_cast<char*>(c.mGuestBoundBuf), static_cast<char*>(c.mHostBoundBuf) + 8192);
    // The kernel reports whole pages. Offset 8192 plus guest-bound capacity 2048 is 10240 bytes,
    // which shows as 12288 on 4096-byte pages.
    EXPECT_EQ(mappingAt(c.mHostBoundBuf), "rw-s 0 12288")
        << "shared, read-write, 8192 + 2048 bytes";
    std::vector<VmsgDeviceEvent> events = vmsgDeviceEvents();
    // Connect reaches the device exactly twice: a read-write open, then the CONNECT request.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::pair(events[0].kind, events[0].openFlags),
              std::pair(VmsgDeviceEventKind::Open, O_RDWR));
    EXPECT_EQ(std::pair(events[1].kind, events[1].request),
              std::pair(VmsgDeviceEventKind::Connect, 0xC0147601UL));
    // Elements past the four given are zero, so this is the 20-byte input with only its first four
    // bytes set.
    const std::array<uint8_t, 20> in = {0x68, 0x63, 0x61, 0x6C};
    EXPECT_EQ(events[1].connectIn, in) << "service id, then 16 zero bytes";
    std::vector<LoggedLine> trace = log.lines(XLOG_MODULE_VMSG);
    ASSERT_EQ(trace.size(), 2u);
    for (const LoggedLine& line : trace)
        EXPECT_EQ(levelLetter(line.level) + line.file + " " + line.function,
                  "ISource/vmsg/guest/VmsgGuest " + std::string(kConnect));
    // The first line is printed on entry, before the service name is stored, so the name part is
    // empty.
    EXPECT_EQ(trace[0].text, at(trace[0], "called for \n")) << "the name is not yet known";
    EXPECT_EQ(trace[1].text,
              at(trace[1], "mMaxHostBoundSize 4096, mMaxGuestBoundSize 2048 service hcal"));

    // The address is kept because msync below probes it after disconnect has run.
    void* host = c.mHostBoundBuf;
    // Resetting the model and the recorder leaves only disconnect's own events and lines.
    vmsgDeviceReset();
    log.clear();
    c.disconnect();
    // The second call finds nothing left to disconnect, yet still prints its called-for line.
    c.disconnect();
    events = vmsgDeviceEvents();
    ASSERT_EQ(events.size(), 2u) << "the second disconnect reaches nothing";
    EXPECT_EQ(std::pair(events[0].kind, events[0].request),
              std::pair(VmsgDeviceEventKind::Disconnect, 0x7602UL));
    EXPECT_EQ(events[1].kind, VmsgDeviceEventKind::Close);
    // msync fails on a range that is not mapped. Probing from 8192 covers the page holding the
    // guest-bound buffer, so the whole mapping must be gone, not only its first page.
    EXPECT_NE(msync(static_cast<char*>(host) + 8192, 4096, MS_ASYNC), 0) << "all of it unmapped";
    trace = log.lines(XLOG_MODULE_VMSG);
    ASSERT_EQ(trace.size(), 2u) << "each disconnect prints its called-for line";
    EXPECT_EQ(trace[1].function, "void VmsgGuestClient::disconnect()");
    // The service name survives disconnect: the second call still reports hcal.
    EXPECT_EQ(trace[1].text, at(trace[1], "called for hcal\n"));
}

// Capacity 256. processRequest refuses silently: getHostBoundBuffer has said why.
TEST(VmsgGuestClient, Exchange_OfEachLengthAndState_IsServedOrRefused) {
    // The state the client is put in before the call under test.
    enum State { Unconnected, Connected, Disconnected };
    const struct {
        const char* name;
        State state;
        bool process;  // processRequest rather than getHostBoundBuffer
        uint32_t len;
        bool served;
        std::string error;  // after "<signature>:<line> " or "<signature>: service <name>: "
    } rows[] = {
        {"buffer of 0 bytes", Connected, false, 0, true, ""},
        {"request one over capacity", Connected, true, 257, false, ""},
        {"buffer before connect", Unconnected, false, 1, false, "len 1, mMaxHostBoundSize 0"},
        {"empty buffer before connect", Unconnected, false, 0, false, "not connected"},
        // Regression: capacities outlive a disconnect, and let an exchange onto the unmapped
        // buffer.
        {"buffer after disconnect", Disconnected, false, 16, false, "not connected"},
        {"request after disconnect", Disconnected, true, 16, false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VmsgGuestClient c;
        vmsgDeviceReset();
        // Only the host-bound capacity is set, so 257 is one byte past it.
        vmsgDeviceConfigure(scriptWith([](VmsgDeviceScript& s) { s.hostBoundCapacity = 256; }));
        // Short-circuit: an Unconnected row never calls connect.
        ASSERT_TRUE(row.state == Unconnected || c.connect(kHcal));
        if (row.state == Disconnected) c.disconnect();
        // The recorder is made after the setup, so it holds only the call under test.
        LogRecorder log;
        void* got =
            row.process ? c.processRequest(nullptr, row.len) : c.getHostBoundBuffer(row.len);
        const std::vector<LoggedLine> lines = log.lines(XLOG_MODULE_VMSG);  // trace, error
        // Only a client still holding a descriptor is disconnected; the other rows already hold
        // none.
        if (c.mFd >= 0) c.disconnect();
        EXPECT_EQ(got, row.served ? c.mHostBoundBuf : nullptr);
        // Even a served row only gets its buffer back: nothing is sent to the device.
        EXPECT_EQ(vmsgDeviceExchanges().size(), 0u) << "nothing reaches the device";
        // A row with no error text expects only the called-for line; the others expect a second,
        // error-level line from the same function.
        ASSERT_EQ(lines.size(), row.error.empty() ? 1u : 2u);
        EXPECT_EQ(levelLetter(lines[0].level) + lines[0].function,
                  row.process ? "Ivoid *VmsgGuestClient::processRequest(void *, uint32_t)"
                              : "Ivoid *VmsgGuestClient::getHostBoundBuffer(uint32_t)");
        EXPECT_EQ(lines[0].text, at(lines[0], "called for " + c.mServiceName + "\n"));
        if (lines.size() < 2) continue;
        const LoggedLine& error = lines[1];
        EXPECT_EQ(std::pair(error.level, error.function),
                  std::pair(+XLOG_LEVEL_E, lines[0].function));
        const std::string service = error.function + ": service " + c.mServiceName + ": ";
        // Either of the two error formats is accepted, since the rows mix lines led by "%s:%d" and
        // lines naming the service.
        EXPECT_TRUE(error.text == at(error, row.error) || error.text == service + row.error)
            << error.text;
    }
}

// Each failing step after a failed connect to "abcd": its line, no descriptor left, the new
// name and a successful CONNECT's out-words kept. Regressions: a length wrapping in 32 bits
// mapped a sliver, a host-bound capacity past the mapping let requests overrun it.
TEST(VmsgGuestClient, Connect_WhenAStepFails_ReportsAndStaysUnconnected) {
    // The text printed when CONNECT is refused with ECONNREFUSED, as the rows expect for the
    // unknown and empty-name ids.
    const std::string refused =
        "connection ioctl failed: ret -1, errno " + std::to_string(ECONNREFUSED);
    const std::string layout = "hcal: impossible buffer layout: mMaxHostBoundSize ";
    const struct {
        const char* name;
        ScriptTweak tweak;
        VmsgServiceId id;
        std::string line;        // after "<signature>: service "
        uint32_t hostBoundSize;  // what the record holds afterwards
    } rows[] = {
        {"open", [](VmsgDeviceScript& s) { s.openErrno = ENOENT; }, kHcal,
         "hcal: open failed for /dev/kivvmsg", 0},
        {"connect", [](VmsgDeviceScript& s) { s.connectErrno = EIO; }, kHcal,
         "hcal: connection ioctl failed: ret -1, errno 5", 0},
        {"unknown service", nullptr, 0x64636261, "abcd: " + refused, 0},
        {"empty name", nullptr, 0x6C616300, ": " + refused, 0},
        {"mmap",
         [](VmsgDeviceScript& s) {
             // The expected mapping size of 8192 is the guest-bound offset 4096 plus its 4096-byte
             // capacity.
             s.hostBoundCapacity = s.guestBoundOffset = s.guestBoundCapacity = 4096;
             s.mmapFails = true;
         },
         kHcal, "hcal: mmap() failed: size 8192, errno " + std::to_string(EPERM), 4096},
        {"wrapping length",
         [](VmsgDeviceScript& s) {
             // 0xFFFFF000 plus 0x2000 wraps in 32 bits to 0x1000. The row therefore expects the
             // layout error, with the offset printed in full as 4294963200, rather than a small
             // mapping.
             s.guestBoundOffset = 0xFFFFF000, s.guestBoundCapacity = 0x2000;
         },
         kHcal, layout + "65536, mMaxGuestBoundSize 8192, mGuestBoundOffset 4294963200", 65536},
        {"host-bound beyond mapping",
         [](VmsgDeviceScript& s) { s.guestBoundOffset = s.guestBoundCapacity = 256; }, kHcal,
         layout + "65536, mMaxGuestBoundSize 256, mGuestBoundOffset 256", 65536},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VmsgGuestClient c;
        vmsgDeviceReset();
        // A first connect to the unknown id fails and leaves "abcd" stored as the name, which the
        // next call's called-for line shows.
        EXPECT_FALSE(c.connect(0x64636261));
        vmsgDeviceConfigure(scriptWith(row.tweak));  // a host-bound capacity of 65536
        LogRecorder log;
        EXPECT_FALSE(c.connect(row.id));
        // After every failure the descriptor is -1 and the model counts no open descriptor. A
        // host-bound size is kept only in rows where CONNECT itself succeeded; in the others it
        // stays 0.
        EXPECT_EQ(std::tuple(c.mFd, vmsgDeviceOpenCount(), c.mMaxHostBoundSize),
                  std::tuple(-1, 0u, row.hostBoundSize))
            << "the device is closed again";
        // The stored name is the expected line up to its first colon: "hcal", "abcd", or "" for
        // the empty-name row.
        EXPECT_EQ(c.mServiceName, row.line.substr(0, row.line.find(':')));
        // The called-for line, the capacities when CONNECT succeeded, the error.
        const std::vector<LoggedLine> lines = log.lines(XLOG_MODULE_VMSG);
        // Where CONNECT succeeded, its capacities line comes between the called-for line and the
        // error.
        ASSERT_EQ(lines.size(), row.hostBoundSize ? 3u : 2u);
        EXPECT_EQ(lines[0].text, at(lines[0], "called for abcd\n")) << "the earlier call's name";
        EXPECT_EQ(std::pair(lines[0].level, lines.back().level),
                  std::pair(+XLOG_LEVEL_I, +XLOG_LEVEL_E));
        EXPECT_EQ(lines.back().text, std::string(kConnect) + ": service " + row.line);
    }
}

}  // namespace
