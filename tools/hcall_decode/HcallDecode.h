// hcall-decode: turns recorded host calls into one decoded line each.
//
//   hcall-decode [options] [FILE | -]        lines of a device trace, of the golden
//                                            corpus, or of hex request bytes
//   hcall-decode [options] --hex BYTES...    one request given as hex on the command line
//
// Options: --reply HEX (with --hex), --host-capacity N, --guest-capacity N
// (default: no limit). A trace line holds "req=HEX" and optionally
// "reply=HEX" ("-" for none); a corpus line is "REQUEST | REPLY | exchange";
// any other non-blank line not starting with '#' is taken as request bytes.
// Exits 0 when every request was well-formed, 1 when one was not or a line
// could not be read, 2 on a usage error.
#pragma once

#include <iosfwd>

// The whole command, with its standard streams passed in.
int hcallDecodeMain(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                    std::ostream& err);
