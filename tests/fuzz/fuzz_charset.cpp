// Japanese character sets: every converter stays inside its buffers on any
// input, a smaller output area only cuts the same output short, and valid
// text survives the round trips between the encodings.
#include <tcl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/charset.h"
#include "toolkit/common.h"
#include "toolkit/registration.h"

namespace {

// Checks the converters in three ways, aborting the process on any broken promise. The first input
// byte is a selector and the rest is text, which goes raw through each converter, then serves as a
// recipe for valid characters that must round-trip, and last passes through the Tcl charset
// command. The ISO-2022-JP decoder keeps its mode between calls, so each direct run of it starts
// from a reset. One Tcl interpreter is made on first use and shared by all inputs.
Tcl_Interp* interp_once() {
    static Tcl_Interp* interp = [] {
        Tcl_FindExecutable(nullptr);
        Tcl_Interp* in = Tcl_CreateInterp();
        Tcl_SetSystemEncoding(nullptr, "iso8859-1");
        register_charset_command(in);
        return in;
    }();
    return interp;
}

const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Feeds the escape sequence ESC ( B, which selects ASCII. Without it a mode left by an earlier
// text would change how the next one decodes, and two runs over the same input could differ.
void reset_isojp() {
    static const unsigned char to_ascii[] = {0x1B, '(', 'B'};
    unsigned char out[4];
    isojp_to_eucjp(to_ascii, 3, out, sizeof out);
    if (isojp_decoding_mode() != ISOJP_ASCII) abort();
}

struct Run {
    ConvertResult r;
    std::string out;
};

// Runs a converter into an output area of exactly outsize bytes.
Run run(Converter conv, const std::string& in, size_t outsize) {
    if (conv == isojp_to_eucjp) reset_isojp();
    // Sized exactly, with no slack, so that a memory checker can notice a write past the end.
    std::vector<unsigned char> area(outsize);
    ConvertResult r = conv(u(in), in.size(), area.data(), outsize);
    if (r.consumed > in.size() || r.produced > outsize) abort();
    return Run{r, std::string(reinterpret_cast<char*>(area.data()), r.produced)};
}

std::string convert_ok(Converter conv, const std::string& in) {
    Run full = run(conv, in, charset_output_size(conv, in.size()));
    if (full.r.status != CONVERT_OK) abort();
    return full.out;
}

// Runs the converter twice, first with the full output size and then with a size derived from
// small, and compares the two results.
void check_converter(Converter conv, const std::string& in, size_t small) {
    Run full = run(conv, in, charset_output_size(conv, in.size()));
    const int st = full.r.status;
    if (st == CONVERT_NO_ROOM) abort();  // the area given is always enough
    if (st != CONVERT_OK && st != CONVERT_INVALID && st != CONVERT_PARTIAL) abort();
    // These two converters must accept any bytes, so invalid or partial input is no excuse for
    // them.
    if ((conv == isojp_to_eucjp || conv == eucjp_to_isojp) && st != CONVERT_OK) abort();
    if (st == CONVERT_OK && full.r.consumed != in.size()) abort();

    // The modulus is one more than the full size, so a full size of 10 gives areas of 0 to 10
    // bytes, both ends included.
    Run cut = run(conv, in, small % (charset_output_size(conv, in.size()) + 1));
    if (cut.r.status == CONVERT_NO_ROOM) {
        // Running out of room may only shorten the output: what was written must be a prefix of
        // the full result.
        if (full.out.compare(0, cut.out.size(), cut.out) != 0 || cut.r.consumed > full.r.consumed) abort();
    } else if (cut.r.status != st || cut.out != full.out) {
        abort();
    }
}

// Valid characters built from the fuzz bytes; kind says which round
// trips each takes part in.
enum Kind { ASCII, X0208, KANA, X0212_SJIS, X0212_OTHER };
struct Char {
    Kind kind;
    std::string euc;
};

// Each character takes three bytes: a picks the kind, b and c its code. One or two bytes left at
// the end are ignored.
std::vector<Char> valid_chars(const std::string& data) {
    std::vector<Char> chars;
    for (size_t i = 0; i + 2 < data.size(); i += 3) {
        unsigned a = static_cast<unsigned char>(data[i]), b = static_cast<unsigned char>(data[i + 1]),
                 c = static_cast<unsigned char>(data[i + 2]);
        // Stays in 0xA1 to 0xFE: c = 93 gives 0xFE and c = 94 wraps to 0xA1.
        unsigned char cell = static_cast<unsigned char>(0xA1 + c % 94);
        switch (a % 5) {
        case ASCII:
            // High bytes are not ASCII, and ESC, SO and SI would act as controls in the
            // ISO-2022-JP text, so all of these become 'x'.
            if (b >= 0x80 || b == 0x1B || b == 0x0E || b == 0x0F) b = 'x';
            chars.push_back({ASCII, std::string(1, static_cast<char>(b))});
            break;
        case X0208:
            chars.push_back({X0208, {static_cast<char>(0xA1 + b % 94), static_cast<char>(cell)}});
            break;
        case KANA:
            // 63 values, 0xA1 to 0xDF, the range of half-width katakana.
            chars.push_back({KANA, {static_cast<char>(0x8E), static_cast<char>(0xA1 + b % 63)}});
            break;
        case X0212_SJIS: {
            // Lead bytes of the JIS X 0212 rows that are expected to survive the trip through
            // Shift_JIS.
            static const unsigned char rows[] = {0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF5, 0xF6,
                                                 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE};
            chars.push_back({X0212_SJIS, {static_cast<char>(0x8F), static_cast<char>(rows[b % 16]),
                                          static_cast<char>(cell)}});
            break;
        }
        default:
            // Any row may come up here, so this kind is left out of the Shift_JIS text.
            chars.push_back({X0212_OTHER, {static_cast<char>(0x8F), static_cast<char>(0xA1 + b % 94),
                                           static_cast<char>(cell)}});
            break;
        }
    }
    return chars;
}

// Builds a separate text for each target encoding, leaving out the kind that is not expected to
// come back unchanged from it.
void check_round_trips(const std::string& data) {
    std::string for_sjis, for_iso;
    for (const Char& ch : valid_chars(data)) {
        if (ch.kind != X0212_OTHER) for_sjis += ch.euc;
        if (ch.kind != KANA) for_iso += ch.euc;
    }
    std::string sjis = convert_ok(eucjp_to_sjis, for_sjis);
    if (convert_ok(sjis_to_eucjp, sjis) != for_sjis) abort();
    if (convert_ok(eucjp_to_sjis, convert_ok(sjis_to_eucjp, sjis)) != sjis) abort();
    std::string iso = convert_ok(eucjp_to_isojp, for_iso);
    // ISO-2022-JP is a 7-bit encoding.
    for (unsigned char c : iso) {
        if (c >= 0x80) abort();
    }
    if (convert_ok(isojp_to_eucjp, iso) != for_iso) abort();
    if (isojp_decoding_mode() != ISOJP_ASCII) abort();  // the text ends in ASCII
}

int eval(Tcl_Interp* in, std::initializer_list<Tcl_Obj*> words) {
    std::vector<Tcl_Obj*> v(words);
    // New objects start with a count of zero; holding a reference keeps them alive through the
    // call, and dropping it afterwards frees those nobody else holds.
    for (Tcl_Obj* w : v) Tcl_IncrRefCount(w);
    int code = Tcl_EvalObjv(in, static_cast<int>(v.size()), v.data(), 0);
    for (Tcl_Obj* w : v) Tcl_DecrRefCount(w);
    return code;
}

Tcl_Obj* word(const char* s) { return Tcl_NewStringObj(s, -1); }

void check_command(const std::string& text, unsigned char selector) {
    Tcl_Interp* in = interp_once();
    if (eval(in, {word("charset"), word("check_codeset"), znt::bytes_obj(text)}) != TCL_OK) abort();
    static const char* const names[] = {"EUCJP", "SJIS", "ISOJP", "other"};
    // The selector picks both names: 6 gives ISOJP (6 % 4 = 2) and SJIS (6 / 4 = 1). An ordinary
    // Tcl error is accepted, since a name may be "other" or the text invalid.
    int code = eval(in, {word("charset"), word("convert_file"), znt::bytes_obj(text),
                         word(names[selector % 4]), word(names[(selector / 4) % 4])});
    if (code != TCL_OK && code != TCL_ERROR) abort();
    if (eval(in, {word("charset"), word("pack_codeset"), znt::bytes_obj(text)}) != TCL_OK) abort();
    Tcl_Obj* hex = Tcl_GetObjResult(in);
    // The next command replaces the interpreter's result, so the packed text needs its own
    // reference to serve as an argument.
    Tcl_IncrRefCount(hex);
    if (eval(in, {word("charset"), word("unpack_codeset"), hex}) != TCL_OK) abort();
    Tcl_DecrRefCount(hex);
    // The trip keeps only what precedes the first NUL: "ab\0c" comes back as "ab".
    if (znt::to_bytes(Tcl_GetObjResult(in)) != text.substr(0, text.find('\0'))) abort();
    // Raw text is rarely valid packed data, yet unpacking it must still succeed.
    if (eval(in, {word("charset"), word("unpack_codeset"), znt::bytes_obj(text)}) != TCL_OK) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned char selector = data[0];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    int set = detect_japanese_codeset(u(text), text.size());
    if (set < CODESET_EN || set > CODESET_UNKNOWN) abort();
    for (Converter conv : {eucjp_to_sjis, sjis_to_eucjp, isojp_to_eucjp, eucjp_to_isojp}) {
        // Mixes selector and length to vary the cut: selector 3 with 10 bytes of text gives 21 + 5
        // = 26, before the modulus.
        check_converter(conv, text, selector * 7u + text.size() / 2);
    }
    check_round_trips(text);
    check_command(text, selector);
    return 0;
}
