// hcall-trace: the host-call table of a trace in systrace text, as the
// stand-in libcutils writes it or the platform's tracer saves it.
//
//   hcall-trace TRACE-FILE | -
//
// Prints a row per operation: calls, median and slowest host-call time, and
// for forwarded events median and slowest queue wait, in microseconds; or
// "no host calls traced". Exits 0, 1 when the file cannot be read, 2 on a
// usage error.
#include <fstream>
#include <iostream>

#include "hcall_trace/HostCallTable.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: hcall-trace TRACE-FILE | -\n";
        return 2;
    }
    const std::string path = argv[1];
    std::ifstream file;
    if (path != "-") file.open(path);
    if (path != "-" && !file) {
        std::cerr << "hcall-trace: cannot read " << path << "\n";
        return 1;
    }
    std::cout << systrace::hostCallTable(
        systrace::readTrace(path == "-" ? std::cin : file).records);
    return 0;
}
