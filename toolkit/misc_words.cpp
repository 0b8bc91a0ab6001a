// ISO8859-1_blob_to_lcwords: splits text into lower-case words for an
// index object, one location per word.
#include <cctype>
#include <string>

#include "toolkit/common.h"
#include "toolkit/misc_commands.h"

namespace {

const size_t kSkipLength = 50;  // words this long are not passed on

void pass_on(Tcl_Interp* interp, Tcl_Obj* index, const std::string& word, long location) {
    znt::call(interp, {index, Tcl_NewStringObj("addword", -1), znt::bytes_obj(word),
                       Tcl_NewLongObj(location)});
}

}  // namespace

// Spaces and punctuation end a word and pass it on, letters and digits extend it, and other bytes
// discard what was collected. The text Hello, World with first location 5 passes hello at 5 and
// world at 6, and the result is 2, the number of words passed.
int cmd_ISO8859_1_blob_to_lcwords(ClientData, Tcl_Interp* interp, int objc,
                                  Tcl_Obj* const objv[]) {
    if (objc != 4) return znt::error(interp, "wrong # of args to ISO8859-1_blob_to_lcwords");
    const std::string text = znt::to_bytes(objv[1]);
    Tcl_Obj* index = objv[2];
    // Keeps the index object alive across the repeated calls made with it.
    Tcl_IncrRefCount(index);
    // Locations count on from the first, wrapping rather than overflowing.
    const unsigned long first = static_cast<unsigned long>(znt::leading_long(Tcl_GetString(objv[3])));
    long count = 0;
    auto next_location = [&] { return static_cast<long>(first + static_cast<unsigned long>(count++)); };
    std::string word;
    bool skipping = false;
    // The character tests need unsigned values, and they follow the current locale for bytes above
    // 127.
    for (unsigned char c : text) {
        if (std::isspace(c) || std::ispunct(c)) {
            if (!word.empty()) pass_on(interp, index, word, next_location());
            word.clear();
            skipping = false;
        } else if (std::isalnum(c)) {
            if (skipping) continue;
            word += static_cast<char>(std::tolower(c));
            // The 50th character drops the word, so 49 is the longest passed on. A dropped word
            // uses up no location.
            if (word.size() >= kSkipLength) {
                word.clear();
                skipping = true;
            }
        } else {
            word.clear();
            skipping = false;
        }
    }
    // A word at the very end has no separator after it to pass it on.
    if (!word.empty()) pass_on(interp, index, word, next_location());
    Tcl_DecrRefCount(index);
    znt::set_long(interp, count);
    return TCL_OK;
}
