// detect_japanese_codeset: the code set of a text, decided by its first
// decisive byte.
#include "toolkit/charset.h"

namespace {

// Pairs that are unassigned in EUC-JP but valid Shift_JIS.
bool extra_sjis_pair(unsigned c, unsigned d) {
    // The caller passes both bytes within 0xA1..0xDF, so in Shift_JIS such a pair is simply two
    // half-width katakana. That is why A2 AF decides for Shift_JIS, while A2 A1 matches no range
    // here and stays ambiguous.
    switch (c) {
    case 0xA2: return in_range(d, 0xAF, 0xB9) || in_range(d, 0xC2, 0xC9) || in_range(d, 0xD1, 0xDB);
    case 0xA3: return in_range(d, 0xA1, 0xAF) || in_range(d, 0xBA, 0xC0) || in_range(d, 0xDB, 0xDF);
    case 0xA6: return in_range(d, 0xB9, 0xC0) || in_range(d, 0xD9, 0xDF);
    case 0xA7: return in_range(d, 0xC2, 0xD0);
    case 0xA8: return in_range(d, 0xC1, 0xDF);
    case 0xCF: return in_range(d, 0xD4, 0xDF);
    default: return false;
    }
}

// p points just past the ESC byte and rest counts what follows it. A designation cut off by the
// end of the text does not match, and the scan goes on with the next byte.
bool iso_escape_at(const unsigned char* p, size_t rest) {
    if (rest >= 2) {
        unsigned a = p[0], b = p[1];
        if (a == 0x24 && (b == 0x42 || b == 0x40)) return true;
        if (a == 0x28 && (b == 0x42 || b == 0x4A || b == 0x49)) return true;
    }
    return rest >= 3 && p[0] == 0x24 && p[1] == 0x28 && (p[2] == 0x44 || p[2] == 0x31);
}

}  // namespace

// Bytes are taken in pairs from the left, and the first decisive one ends the scan. For A4 A2 A4
// E2 the first pair is only counted as ambiguous, then E2 as a second byte gives CODESET_EUCJP.
int detect_japanese_codeset(const unsigned char* s, size_t n) {
    size_t i = 0;
    unsigned ambiguous = 0;
    // The end of the text decides by whether an ambiguous pair was seen.
    auto end_rule = [&ambiguous] { return ambiguous ? CODESET_UNKNOWN : CODESET_EN; };
    for (;;) {
        if (i >= n) return end_rule();
        unsigned c = s[i++];
        if (c == 0x1B) {
            if (iso_escape_at(s + i, n - i)) return CODESET_ISOJP;
            continue;
        }
        if (c <= 0x80 || c == 0xA0 || c == 0xFF) continue;
        if (in_range(c, 0xA9, 0xAF)) return CODESET_SJIS;
        if (in_range(c, 0x81, 0x8D) || in_range(c, 0x8F, 0x9F)) {
            if (i >= n) return end_rule();
            unsigned d = s[i++];
            // No Shift_JIS trail byte, so the pair decides nothing and both bytes stay consumed.
            if (d <= 0x3F || d == 0x7F || d >= 0xFD) continue;
            return CODESET_SJIS;
        }
        if (c == 0x8E) {
            if (i >= n) return end_rule();
            unsigned d = s[i++];
            if (d <= 0x3F || d == 0x7F || d >= 0xFD) continue;
            // 8E B1 is a half-width katakana in EUC-JP but also a two-byte Shift_JIS character; 8E
            // 41 fits only the latter.
            if (in_range(d, 0xA1, 0xDF)) {
                ++ambiguous;
                continue;
            }
            return CODESET_SJIS;
        }
        if (in_range(c, 0xA1, 0xDF)) {
            // EUC-JP lead bytes that are also half-width katakana.
            if (i >= n) return CODESET_SJIS;
            unsigned d = s[i++];
            if (d <= 0xA0 || d == 0xFF) return CODESET_SJIS;
            // Half-width katakana end at 0xDF, so a higher second byte is taken as the second half
            // of an EUC-JP character.
            if (d >= 0xE0) return CODESET_EUCJP;
            if (extra_sjis_pair(c, d)) return CODESET_SJIS;
            ++ambiguous;
            continue;
        }
        if (in_range(c, 0xE0, 0xFC)) {
            if (i >= n) return end_rule();
            unsigned d = s[i++];
            // Stepping back matters when this byte is ESC: in E0 1B 24 42 the 1B is read again as
            // a first byte and the text is found to be ISO-2022-JP.
            if (d <= 0x3F || d == 0x7F || d == 0xFF) {
                --i;  // read again as the next byte
                continue;
            }
            if (in_range(d, 0x40, 0x7E) || in_range(d, 0x80, 0xA0)) return CODESET_SJIS;
            if (d == 0xFD || d == 0xFE) return CODESET_EUCJP;
            ++ambiguous;
            continue;
        }
        // 0xFD, 0xFE
        if (i >= n) return end_rule();
        unsigned d = s[i++];
        if (d <= 0xA0 || d == 0xFF) {
            --i;
            continue;
        }
        return CODESET_EUCJP;
    }
}
