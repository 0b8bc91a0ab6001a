// Vek__Base64Decode: a short Base64 text decoded.
#include <cstring>
#include <string>

#include "toolkit/common.h"
#include "toolkit/platform_commands.h"

namespace {

// Value of a Base64 alphabet byte, or -1.
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string decode_base64_text(const char* text, size_t limit) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || *p == '\t') ++p;
    std::string out;
    unsigned bits = 0;
    int nbits = 0;
    // Each character gives six bits; a byte is out once eight are in. A
    // lone character left over after whole groups gives nothing.
    for (; base64_value(*p) >= 0 && out.size() < limit; ++p) {
        bits = (bits << 6) | static_cast<unsigned>(base64_value(*p));
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            out.push_back(static_cast<char>((bits >> nbits) & 0xff));
        }
    }
    return out;
}

int cmd_Vek__Base64Decode(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return znt::error(interp, "wrong # of args: encodedBuf");
    std::string decoded = decode_base64_text(znt::to_bytes(objv[1]).c_str(), 50);
    size_t nul = decoded.find('\0');
    if (nul != std::string::npos) decoded.resize(nul);
    znt::set_result_bytes(interp, decoded);
    return TCL_OK;
}
