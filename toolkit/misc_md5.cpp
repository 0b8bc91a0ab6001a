// md5_digest: the MD5 digest of a text's bytes in hexadecimal.
#include <md5.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/common.h"
#include "toolkit/misc_commands.h"

// Computes an MD5 digest and spells each of its 16 bytes as two hexadecimal digits, high half
// first, so the byte 63 becomes 3f. The overload with a length does the work; the one without
// measures its text with strlen and so stops at the first NUL, while the command passes a counted
// string. The command frees the returned block once the result is set.
char* md5_hex_digest(const char* bytes, size_t len) {
    static const char hex[] = "0123456789abcdef";
    MD5_CTX ctx;
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const uint8_t*>(bytes), len);
    MD5Final(digest, &ctx);
    char* out = static_cast<char*>(std::malloc(2 * MD5_DIGEST_LENGTH + 1));
    // Callers must test for null, which means that the allocation failed.
    if (out == nullptr) return nullptr;
    for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[2 * MD5_DIGEST_LENGTH] = '\0';
    return out;
}

char* md5_hex_digest(const char* text) { return md5_hex_digest(text, std::strlen(text)); }

int cmd_md5_digest(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return znt::error(interp, "wrong # of args");
    // Every byte counts, NUL bytes included.
    std::string bytes = znt::to_bytes(objv[1]);
    char* hex = md5_hex_digest(bytes.data(), bytes.size());
    if (hex == nullptr) return znt::error(interp, "md5_digest: out of memory");
    znt::set_result(interp, hex);
    std::free(hex);
    return TCL_OK;
}
