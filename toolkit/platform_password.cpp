// Vek__NCSA_Password: traditional DES crypt(3) hashes.
#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "toolkit/common.h"
#include "toolkit/platform_commands.h"

namespace {

const char kSaltAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool in_salt_alphabet(char c) { return c != '\0' && std::strchr(kSaltAlphabet, c) != nullptr; }

}  // namespace

void make_crypt_salt(long r, char salt[3]) {
    salt[0] = kSaltAlphabet[r & 63];
    salt[1] = kSaltAlphabet[(r >> 6) & 63];
    salt[2] = '\0';
}

int cmd_Vek__NCSA_Password(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2) return znt::error(interp, "wrong # of args: cleartext ?salt?");
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    char salt[3];
    make_crypt_salt(std::rand(), salt);
    if (objc >= 3) {
        // Only the first two characters count. The library would read a
        // longer salt as a method prefix, and refuses characters outside
        // the alphabet, so the hash stays traditional DES or fails.
        std::string given = znt::to_bytes(objv[2]);
        if (given.size() < 2 || !in_salt_alphabet(given[0]) || !in_salt_alphabet(given[1])) {
            return znt::error(interp,
                              "Vek__NCSA_Password: salt must begin with two of [./0-9A-Za-z]");
        }
        salt[0] = given[0];
        salt[1] = given[1];
    }
    std::string cleartext = znt::to_bytes(objv[1]);
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* hash = crypt_r(cleartext.c_str(), salt, data.get());
    if (hash == nullptr || std::strlen(hash) != 13 || hash[0] == '*') {
        return znt::error(interp, "Vek__NCSA_Password: crypt failed");
    }
    znt::set_result(interp, hash);
    return TCL_OK;
}
