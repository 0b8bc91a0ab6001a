// ISO-2022-JP <-> EUC-JP. Decoding keeps its mode for the whole process,
// so a text split over several conversions decodes as one; encoding starts
// in ASCII each time and always ends there.
#include "toolkit/charset.h"

namespace {

const unsigned char ESC = 0x1B, SO = 0x0E, SI = 0x0F;

int g_isojp_mode = ISOJP_ASCII;

bool is_space_or_control(unsigned c) { return c <= 0x20 || c == 0x7F; }

bool is_c1_control(unsigned c) { return in_range(c, 0x80, 0x9F); }

// A 7-bit pair made EUC; a pair outside the 94x94 set becomes the white
// square of row 2, cell 2.
void jis_pair_to_euc(ByteSink& o, unsigned a, unsigned b) {
    if (!in_range(a, 0x21, 0x7E) || !in_range(b, 0x21, 0x7E)) {
        o.put(0xA2, 0xA2);
        return;
    }
    o.put(static_cast<unsigned char>(a | 0x80), static_cast<unsigned char>(b | 0x80));
}

// An EUC pair made 7-bit; an invalid pair becomes the white square.
void euc_pair_to_jis(ByteSink& o, unsigned a, unsigned b) {
    if (!in_range(a, 0xA1, 0xFE) || !in_range(b, 0xA1, 0xFE)) {
        o.put(0x22, 0x22);
        return;
    }
    o.put(static_cast<unsigned char>(a & 0x7F), static_cast<unsigned char>(b & 0x7F));
}

// JIS X 0208 counterparts of the half-width katakana 0xA1..0xDF.
const unsigned short kKatakanaWide[63] = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523,  // A1..A8
    0x2525, 0x2527, 0x2529, 0x2563, 0x2565, 0x2567, 0x2543, 0x213C,  // A9..B0
    0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F,  // B1..B8
    0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F,  // B9..C0
    0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D,  // C1..C8
    0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F,  // C9..D0
    0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569, 0x256A,  // D1..D8
    0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,          // D9..DF
};

// Reads one control sequence at i: SO, SI or an escape sequence. Returns
// false when the sequence is cut off by the end of the input.
// Unrecognised sequences are copied; status is set to CONVERT_NO_ROOM when
// there is no room for them.
bool isojp_read_escape(const unsigned char* s, size_t n, size_t& i, ByteSink& o, int& status) {
    auto copy = [&](size_t len) {
        if (!o.room(len)) {
            status = CONVERT_NO_ROOM;
            return;
        }
        for (size_t k = 0; k < len; ++k) o.put(s[i + k]);
        i += len;
    };
    unsigned c = s[i];
    if (c == SO || c == SI) {
        g_isojp_mode = c == SO ? ISOJP_KANA : ISOJP_ASCII;
        i += 1;
        return true;
    }
    if (i + 1 >= n) return false;
    unsigned a = s[i + 1];
    if (a != '(' && a != '$') {
        copy(1);  // the byte after it is text of the current mode
        return true;
    }
    if (i + 2 >= n) return false;
    unsigned b = s[i + 2];
    if (a == '(') {
        if (b == 'B' || b == 'J' || b == 'u') {
            g_isojp_mode = ISOJP_ASCII;
        } else if (b == 'I') {
            g_isojp_mode = ISOJP_KANA;
        } else {
            copy(3);
            return true;
        }
        i += 3;
        return true;
    }
    if (b == 0x40 || b == 'B') {
        g_isojp_mode = ISOJP_X0208;
        i += 3;
        return true;
    }
    if (b != '(') {
        copy(3);
        return true;
    }
    if (i + 3 >= n) return false;
    if (s[i + 3] == 'D') {
        g_isojp_mode = ISOJP_X0212;
        i += 4;
        return true;
    }
    copy(4);
    return true;
}

}  // namespace

int isojp_decoding_mode() { return g_isojp_mode; }

ConvertResult isojp_to_eucjp(const unsigned char* s, size_t n, unsigned char* out, size_t outsize) {
    ByteSink o{out, outsize};
    size_t i = 0;
    while (i < n) {
        const size_t start = i;
        unsigned c = s[i];
        if (c == ESC || c == SO || c == SI) {
            int status = CONVERT_OK;
            if (!isojp_read_escape(s, n, i, o, status)) return ConvertResult{CONVERT_OK, n, o.n};
            if (status != CONVERT_OK) return ConvertResult{status, start, o.n};
            continue;
        }
        const int mode = g_isojp_mode;
        if (mode == ISOJP_ASCII || is_space_or_control(c)) {
            if (!o.room(1)) return ConvertResult{CONVERT_NO_ROOM, start, o.n};
            o.put(static_cast<unsigned char>(c));
            i += 1;
        } else if (mode == ISOJP_KANA) {
            if (!o.room(2)) return ConvertResult{CONVERT_NO_ROOM, start, o.n};
            o.put(0x8E, static_cast<unsigned char>(c | 0x80));
            i += 1;
        } else {
            // A pair, whatever its second byte is; a lone first byte at the
            // end is dropped.
            if (i + 1 >= n) {
                i = n;
                break;
            }
            const bool x0212 = mode == ISOJP_X0212;
            if (!o.room(x0212 ? 3 : 2)) return ConvertResult{CONVERT_NO_ROOM, start, o.n};
            if (x0212) o.put(0x8F);
            jis_pair_to_euc(o, c, s[i + 1]);
            i += 2;
        }
    }
    return ConvertResult{CONVERT_OK, i, o.n};
}

ConvertResult eucjp_to_isojp(const unsigned char* s, size_t n, unsigned char* out, size_t outsize) {
    ByteSink o{out, outsize};
    int mode = ISOJP_ASCII;
    // Room for the designation (when the mode changes) and the character.
    auto enter = [&](int to, size_t body) {
        static const unsigned char kAscii[] = {ESC, '(', 'B'};
        static const unsigned char kX0208[] = {ESC, '$', 'B'};
        static const unsigned char kX0212[] = {ESC, '$', '(', 'D'};
        const unsigned char* seq = to == ISOJP_ASCII ? kAscii : to == ISOJP_X0208 ? kX0208 : kX0212;
        size_t len = mode == to ? 0 : (to == ISOJP_X0212 ? 4 : 3);
        if (!o.room(len + body)) return false;
        for (size_t k = 0; k < len; ++k) o.put(seq[k]);
        mode = to;
        return true;
    };
    size_t i = 0;
    while (i < n) {
        const size_t start = i;
        unsigned c = s[i];
        if (c < 0x80) {
            if (!enter(ISOJP_ASCII, 1)) return ConvertResult{CONVERT_NO_ROOM, start, o.n};
            o.put(static_cast<unsigned char>(c));
            i += 1;
        } else if (is_c1_control(c) && c != 0x8E && c != 0x8F) {
            if (!enter(ISOJP_ASCII, 2)) return ConvertResult{CONVERT_NO_ROOM, start, o.n};
            o.put(ESC, static_cast<unsigned char>(c - 0x40));
            i += 1;
        } else if (c == 0x8E) {
            if (i + 1 >= n) break;
            unsigned k = s[i + 1];
            const bool kana = in_range(k, 0xA1, 0xDF);
            if (!enter(ISOJP_X0208, kana ? 2 : 0)) return ConvertResult{CONVERT_NO_ROOM, start, o.n};
            if (kana) {
                unsigned wide = kKatakanaWide[k - 0xA1];
                o.put(static_cast<unsigned char>(wide >> 8), static_cast<unsigned char>(wide & 0xFF));
            }
            i += 2;
        } else if (c == 0x8F) {
            if (i + 2 >= n) break;
            if (!enter(ISOJP_X0212, 2)) return ConvertResult{CONVERT_NO_ROOM, start, o.n};
            euc_pair_to_jis(o, s[i + 1], s[i + 2]);
            i += 3;
        } else {
            if (i + 1 >= n) break;
            if (!enter(ISOJP_X0208, 2)) return ConvertResult{CONVERT_NO_ROOM, start, o.n};
            euc_pair_to_jis(o, c, s[i + 1]);
            i += 2;
        }
    }
    // An incomplete character at the end is dropped.
    i = n;
    if (!enter(ISOJP_ASCII, 0)) return ConvertResult{CONVERT_NO_ROOM, i, o.n};
    return ConvertResult{CONVERT_OK, i, o.n};
}

size_t charset_output_size(Converter conv, size_t inlen) {
    // Designations can make ISO-2022-JP up to four times as long as its
    // EUC-JP source; every other conversion at most doubles.
    if (conv == eucjp_to_isojp) return 4 * inlen;
    return 2 * inlen;
}
