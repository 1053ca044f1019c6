/*
 * Runs hcall-decode on the standard streams, returning its exit code.
 */
#include <iostream>

#include "HcallDecode.h"

int main(int argc, char** argv) {
    return hcallDecodeMain(argc, argv, std::cin, std::cout, std::cerr);
}
