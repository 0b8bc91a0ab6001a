// The charset command: code-set detection, conversion among EUC-JP,
// Shift_JIS and ISO-2022-JP, and hexadecimal packing.
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/charset.h"
#include "toolkit/common.h"
#include "toolkit/registration.h"

namespace {

// Implements the Tcl charset command, which detects Japanese code sets, converts between them and
// turns bytes into hexadecimal and back. cmd_charset picks a handler by exact name from
// kCharsetOptions and passes it all the words. Handlers take their text as bytes; each conversion
// ends in run_converter, which sizes the buffer, calls the converter and maps its status to a
// result or to the caller's message. convert_file chooses its converter by detection, while the
// four direct conversions have theirs fixed. The names here are indexed by the detector's return
// value, so their order must match the CODESET constants.
const char* const kCodesetNames[] = {"EN", "EUCJP", "SJIS", "ISOJP", "UNKNOWN"};

// Messages for the converter statuses -3, -2 and -1 of one subcommand.
struct StatusMessages {
    // The message sets below are filled by position, so the order of these three fields must not
    // change.
    const char* no_room;
    const char* partial;
    const char* invalid;
};

const unsigned char* ubytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Runs a converter over the whole text; on success sets the converted
// bytes as the result, else the message of its status.
int run_converter(Tcl_Interp* interp, Converter conv, const std::string& text,
                  const StatusMessages& msgs) {
    const size_t size = charset_output_size(conv, text.size());
    // One byte more than the converter is told of, so the terminating zero fits even when the
    // output fills all of size, and an empty text still has a buffer.
    std::vector<unsigned char> out(size + 1);
    ConvertResult r = conv(ubytes(text), text.size(), out.data(), size);
    out[r.produced] = 0;
    // All or nothing: on any status but CONVERT_OK the bytes converted so far are dropped and only
    // the message is returned.
    switch (r.status) {
    case CONVERT_OK:
        znt::set_result_bytes(interp, reinterpret_cast<const char*>(out.data()), r.produced);
        return TCL_OK;
    case CONVERT_NO_ROOM: return znt::error(interp, msgs.no_room);
    case CONVERT_PARTIAL: return znt::error(interp, msgs.partial);
    default: return znt::error(interp, msgs.invalid);
    }
}

// The word may go on after the prefix but may not be shorter, and case counts: "SJIS-x" begins
// with "SJIS", while "SJ" and "sjis" do not.
bool begins_with(const char* word, const char* prefix) {
    return std::strncmp(word, prefix, std::strlen(prefix)) == 0;
}

// Code set named by the beginning of a word, or -1.
int codeset_named(const char* word) {
    if (begins_with(word, "EUCJP")) return CODESET_EUCJP;
    if (begins_with(word, "SJIS")) return CODESET_SJIS;
    if (begins_with(word, "ISOJP")) return CODESET_ISOJP;
    return -1;
}

int detect(const std::string& text) { return detect_japanese_codeset(ubytes(text), text.size()); }

int charset_check_codeset(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return znt::error(interp, "wrong # of args to charset check_codeset");
    znt::set_result(interp, kCodesetNames[detect(znt::to_bytes(objv[2]))]);
    return TCL_OK;
}

// The words are the text itself, the target code set and a fallback source code set; no file is
// opened here.
int charset_convert_file(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 5) return znt::error(interp, "wrong # of args to charset convert");
    std::string text = znt::to_bytes(objv[2]);
    int source = detect(text);
    // Returns before the target is looked at, so for such text even an unknown target name gives
    // the text back and no error.
    if (source == CODESET_EN) {
        Tcl_SetObjResult(interp, objv[2]);
        return TCL_OK;
    }
    if (source == CODESET_UNKNOWN) {
        // The caller's source name counts only when detection cannot decide; a detected code set
        // overrides it. If the name is not recognised either, EUC-JP is assumed.
        source = codeset_named(Tcl_GetString(objv[4]));
        if (source < 0) source = CODESET_EUCJP;
    }
    const char* to = Tcl_GetString(objv[3]);
    Converter conv = nullptr;
    switch (codeset_named(to)) {
    case CODESET_EUCJP:
        if (source == CODESET_EUCJP) {
            // Already EUC-JP: nothing to convert.
            Tcl_SetObjResult(interp, objv[2]);
            return TCL_OK;
        }
        // EN, UNKNOWN and EUCJP have been dealt with by now, so a source that is not SJIS can only
        // be ISOJP.
        conv = source == CODESET_SJIS ? sjis_to_eucjp : isojp_to_eucjp;
        break;
    case CODESET_SJIS:
        // This target and ISOJP are reached from EUC-JP alone; going between the two takes two
        // steps, by way of EUC-JP.
        if (source != CODESET_EUCJP)
            return znt::error(interp, " SJIS to ISOJP is not supported on character:convert_file");
        conv = eucjp_to_sjis;
        break;
    case CODESET_ISOJP:
        if (source != CODESET_EUCJP)
            return znt::error(interp, "ISOJP to SJIS is not supported on character:convert_file");
        conv = eucjp_to_isojp;
        break;
    default:
        return znt::error(interp, std::string("unknown code set \"") + to +
                                      "\": should be EUCJP, SJIS or ISOJP:convert_file");
    }
    static const StatusMessages msgs = {"Output buffer not enough for next char:convert_file",
                                        "Input string has partial character:convert_file",
                                        "Input string has Invalid character:convert_file"};
    return run_converter(interp, conv, text, msgs);
}

// One of the four direct conversions.
struct DirectConversion {
    // The converter decides the direction; the messages must be kept in step with it, as nothing
    // ties them together.
    Converter conv;
    const char* wrong_args;
    StatusMessages msgs;
};

const DirectConversion kEucjpSjis = {
    eucjp_to_sjis, "wrong # of args to charset convert_sjis",
    {"Output buffer not enough for next char:convert_sjis", "Input string has partial character:convert_sjis",
     "Input string has Invalid character:convert_sjis "}};
const DirectConversion kSjisEucjp = {
    sjis_to_eucjp, "wrong # of args to charset convert_eucjp",
    {"Output buffer not enough for next char:convert_eucjp", "Input string has partial character:convert_eucjp",
     "Input string has Invalid character:convert_eucjp "}};
const DirectConversion kEucjpIsojp = {
    eucjp_to_isojp, "wrong # of args to convert_eucjp_isojp",
    {"Output buffer not enough for next char:convert_isojp", "Input string has partial character:convert_isojp",
     "Input string has Invalid character:convert_isojp "}};
const DirectConversion kIsojpEucjp = {
    isojp_to_eucjp, "wrong # of args to convert_isojp_eucjp",
    {"Output buffer not enough for next char:convert_eucjp_i",
     "Input string has partial character:convert_eucjp_i", "Input string has Invalid character:convert_eucjp_i"}};

// No detection happens here: the text is taken to be in the converter's source code set, and plain
// English text runs through the converter too.
int convert_direct(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const DirectConversion& d) {
    if (objc != 3) return znt::error(interp, d.wrong_args);
    return run_converter(interp, d.conv, znt::to_bytes(objv[2]), d.msgs);
}

// This and the next three wrappers exist because a proc in kCharsetOptions has no parameter for
// the conversion to use.
int charset_convert_eucjp_sjis(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return convert_direct(interp, objc, objv, kEucjpSjis);
}
int charset_convert_sjis_eucjp(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return convert_direct(interp, objc, objv, kSjisEucjp);
}
int charset_convert_eucjp_isojp(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return convert_direct(interp, objc, objv, kEucjpIsojp);
}
int charset_convert_isojp_eucjp(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return convert_direct(interp, objc, objv, kIsojpEucjp);
}

int charset_pack_codeset(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return znt::error(interp, "wrong # of args to charset pack_codeset");
    static const char hex[] = "0123456789ABCDEF";
    std::string text = znt::to_bytes(objv[2]);
    std::string out;
    out.reserve(2 * text.size());
    // The unsigned type matters: as a negative char, a byte such as 0xA4 would give a negative
    // index into hex. Here it gives 10 and 4, written as "A4".
    for (unsigned char c : text) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    znt::set_result(interp, out);
    return TCL_OK;
}

// Accepts both cases, so 'F' and 'f' are both 15; -1 lets the caller tell a wrong character from
// the digit 0.
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int charset_unpack_codeset(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return znt::error(interp, "wrong # of args to charset unpack_codeset");
    std::string hex = znt::to_bytes(objv[2]);
    std::string out;
    // Decoding ends at a zero byte, at the first pair that is not two
    // hexadecimal digits, or at a last single digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        // For "41420043" the first pair gives 4 * 16 + 1 = 65, the letter A, and the second gives
        // B. The pair 00 then ends decoding, so the result is "AB" and 43 is not read. Stopping
        // early is not an error, and text with a zero byte does not survive packing and unpacking
        // whole.
        char byte = static_cast<char>(hi * 16 + lo);
        if (byte == 0) break;
        out += byte;
    }
    znt::set_result_bytes(interp, out);
    return TCL_OK;
}

struct CharsetOption {
    const char* name;
    int (*proc)(Tcl_Interp*, int, Tcl_Obj* const[]);
};

// A new option needs its entry here and its name in the error text of cmd_charset, which is
// written out separately.
const CharsetOption kCharsetOptions[] = {
    {"check_codeset", charset_check_codeset},
    {"convert_file", charset_convert_file},
    {"convert_eucjp_sjis", charset_convert_eucjp_sjis},
    {"convert_sjis_eucjp", charset_convert_sjis_eucjp},
    {"convert_eucjp_isojp", charset_convert_eucjp_isojp},
    {"convert_isojp_eucjp", charset_convert_isojp_eucjp},
    {"pack_codeset", charset_pack_codeset},
    {"unpack_codeset", charset_unpack_codeset},
};

int cmd_charset(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2) {
        return znt::error(interp, std::string("wrong # of args: should be \"") + Tcl_GetString(objv[0]) +
                                      " option arg ?arg ...?\"");
    }
    const char* option = Tcl_GetString(objv[1]);
    for (const CharsetOption& o : kCharsetOptions) {
        // The words are passed on unshifted, so in the handlers objv[2] is the first argument and
        // objc is 3 for an option that takes one.
        if (std::strcmp(option, o.name) == 0) return o.proc(interp, objc, objv);
    }
    return znt::error(interp, std::string("bad option \"") + option + "\": " +
                                  "should be check_codeset, convert_file " +
                                  "convert_eucjp_sjis, convert_eucjp_isojp, convert_isojp_eucjp, " +
                                  "convert_sjis_eucjp, pack_codeset, or unpack_codeset");
}

}  // namespace

int register_charset_command(Tcl_Interp* interp) {
    return znt::create_command(interp, "charset", cmd_charset);
}
