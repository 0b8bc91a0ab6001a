// xlate_HREF: expands a URL pattern into the value of an href attribute.
#include <cstring>
#include <string>

#include "toolkit/common.h"
#include "toolkit/html_commands.h"

namespace {

// Appends an inserted value: a blank becomes %20, and the bytes that could
// end or break the attribute (double quote, <, >, control bytes) are
// percent-encoded; everything else is copied as it is.
void append_value(std::string& out, const char* value) {
    static const char hex[] = "0123456789ABCDEF";
    for (const char* p = value; *p; ++p) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the control test below
        // and index hex out of range.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == ' ') {
            out += "%20";
        } else if (c == '"' || c == '<' || c == '>' || c < 0x20 || c == 0x7f) {
            out += '%';
            // The high half of the byte comes first: < is 0x3C and becomes %3C.
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == 0xc0 && static_cast<unsigned char>(p[1]) == 0x80) {
            out += "%00";  // Tcl's form of the NUL byte
            // Steps over the second byte of the pair, which would otherwise be copied on its own.
            ++p;
        } else {
            out += *p;
        }
    }
}

// The pointers refer to text owned by the Tcl variables and hold only until those variables
// change.
struct Globals {
    const char* forum;
    const char* dispatcher;
    const char* base;
    const char* fileA;
    const char* fileB;
    const char* platform;
};

bool read_globals(Tcl_Interp* interp, Globals& g) {
    struct {
        const char* name;
        const char** slot;
        const char* message;
    } wanted[] = {
        {"Vek_CurrentForum", &g.forum, "xlate_HREF requires CurrentForum"},
        {"Vek_AnonDispatcherPath", &g.dispatcher, "xlate_HREF requires DispatcherPath"},
        {"Vek_BasePath", &g.base, "xlate_HREF requires BasePath"},
        {"Vek_FilePathA", &g.fileA, "xlate_HREF requires FilePathA"},
        {"Vek_FilePathB", &g.fileB, "xlate_HREF requires FilePathB"},
        {"Vek_PlatformId", &g.platform, "xlate_HREF requires PlatformId"},
    };
    // Stops at the first missing variable in table order. The remaining slots are then unset, so g
    // may be used only after a true result.
    for (auto& w : wanted) {
        *w.slot = Tcl_GetVar2(interp, w.name, nullptr, TCL_GLOBAL_ONLY);
        if (*w.slot == nullptr) {
            znt::error(interp, w.message);
            return false;
        }
    }
    return true;
}

// The language code for help pages; "en" when the script fails.
std::string language_code(Tcl_Interp* interp) {
    if (znt::call(interp, {"Vek_getNatLangCode"}) == TCL_OK) {
        return Tcl_GetStringResult(interp);
    }
    return "en";
}

}  // namespace

int cmd_xlate_HREF(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Globals g;
    // The globals are checked before the argument count, so a missing global is the error reported
    // when both are wrong.
    if (!read_globals(interp, g)) return TCL_ERROR;
    // Copies: evaluating Vek_getNatLangCode may change the variables.
    const std::string forum = g.forum, dispatcher = g.dispatcher, base = g.base,
                      fileA = g.fileA, fileB = g.fileB, platform = g.platform;
    if (objc < 2) {
        Tcl_ResetResult(interp);
        return znt::error(interp, std::string(Tcl_GetString(objv[0])) +
                                      ": missing required pattern argument");
    }

    const std::string pattern = Tcl_GetString(objv[1]);
    std::string out;
    int dispatcher_codes = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // Blanks are the only literal pattern text that is encoded; other characters pass through,
        // unlike inserted values, which go through append_value.
        if (c == ' ') {
            out += "%20";
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        // A percent sign at the very end has no code after it and is kept as it is.
        if (i + 1 == pattern.size()) {
            out += '%';
            break;
        }
        char code = pattern[++i];
        if (code >= '1' && code <= '9') {
            int n = code - '0';
            // The pattern is objv[1], so %1 stands for objv[2]. With three words in all, %1 passes
            // the test as 2 < 3, while %2 gives 3 < 3 and inserts nothing.
            if (n + 1 < objc) append_value(out, Tcl_GetString(objv[n + 1]));
        } else if (code == 'A' || code == 'S' || code == 's') {
            append_value(out, dispatcher.c_str());
            // Remembered for the question mark added after the loop.
            ++dispatcher_codes;
        } else if (code == 'V') {
            append_value(out, fileB.c_str());
        } else if (code == 'b') {
            append_value(out, base.c_str());
        } else if (code == 'h') {
            // Yields the base path, /help/ and the language code, for example <base>/help/en. The
            // script runs once for each %h in the pattern.
            append_value(out, base.c_str());
            out += "/help/";
            append_value(out, language_code(interp).c_str());
        } else if (code == 'v') {
            append_value(out, fileA.c_str());
        } else if (code == 'w') {
            append_value(out, forum.c_str());
        } else {
            // Unknown codes stay in the output with their percent sign, so %% remains two
            // characters and %0 is not an argument.
            out += '%';
            out += code;
        }
    }
    // Removes one slash at most, and must come before the question mark is added, which would hide
    // it.
    if (!out.empty() && out.back() == '/') out.pop_back();
    // With the dispatcher path /x, the pattern %A/ gives /x/, then /x, and on these platforms /x?.
    // A question mark from the pattern or from an inserted value prevents a second one.
    if ((platform == "NT Purveyor" || platform == "NT MSIS") && dispatcher_codes != 0 &&
        out.find('?') == std::string::npos) {
        out += '?';
    }
    znt::set_result(interp, out);
    return TCL_OK;
}
