#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY LIST. The library's dynamic symbols are the
# list's, nothing besides: plain names as they are, decorated ones as c++filt
# shows them (the list's second field), so a changed parameter type shows. The
# list is written for libstdc++; libc++'s names are read through its inline
# namespace std::__1.
set -euo pipefail
export LC_ALL=C # one collation for sort and diff
exported=$(nm -D --defined-only "$1" | awk '{ print $NF }' | c++filt |
    sed -e 's/std::__1::/std::/g' \
        -e 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g' \
        -e 's/std::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g' | sort)
listed=$(awk '/^#/ || !NF { next } NF > 1 { sub(/^[^[:space:]]+[[:space:]]+/, "") } { print }' "$2" | sort)
# libstdc++ tags the functions that return its string type; libc++ has no such tag.
grep -q 'std::__1::' < <(nm -D --defined-only "$1" | c++filt) && listed=$(sed 's/\[abi:cxx11\]//' <<<"$listed" | sort)
diff <(echo "$exported") <(echo "$listed") || { echo "Exports differ (< library, > list)"; exit 1; }
