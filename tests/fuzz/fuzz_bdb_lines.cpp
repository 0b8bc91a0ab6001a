// Journal and checkpoint lines: any words of bytes make one line that
// reads back exactly; reading any line never fails badly.
#include <tcl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/bdb_lines.h"
#include "toolkit/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        Tcl_FindExecutable(nullptr);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    // First byte: how many words (1..3); the rest is cut into them at
    // the byte 0x1F.
    const size_t count = data[0] % 3 + 1;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t i = 0; i + 1 < count; ++i) {
        size_t cut = rest.find('\x1f', start);
        if (cut == std::string::npos) cut = rest.size();
        words.push_back(znt::from_bytes(rest.substr(start, cut - start)));
        start = cut < rest.size() ? cut + 1 : cut;
    }
    words.push_back(znt::from_bytes(rest.substr(start)));

    std::string line;
    if (!znt::make_db_line(words, line)) abort();
    if (line.find_first_of("\r\n") != std::string::npos) abort();
    std::vector<std::string> back;
    if (!znt::split_db_line(line, back) || back != words) abort();

    // The raw input as a line read from a damaged file.
    znt::split_db_line(znt::from_bytes(rest), back);
    return 0;
}
