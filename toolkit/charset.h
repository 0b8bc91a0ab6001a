// Japanese character sets: code-set detection and the byte-level
// converters between EUC-JP, Shift_JIS and ISO-2022-JP.
#pragma once

#include <cstddef>

// Results of detect_japanese_codeset.
enum JapaneseCodeset {
    CODESET_EN = 0,       // nothing decided, no ambiguous pair
    CODESET_EUCJP = 1,
    CODESET_SJIS = 2,
    CODESET_ISOJP = 3,
    CODESET_UNKNOWN = 4,  // only pairs valid in both EUC-JP and Shift_JIS
};

int detect_japanese_codeset(const unsigned char* text, size_t length);

// Converter statuses.
enum {
    CONVERT_OK = 0,
    CONVERT_INVALID = -1,  // an invalid character
    CONVERT_PARTIAL = -2,  // a character cut off by the end of the input
    CONVERT_NO_ROOM = -3,  // no room in the output area for the next character
};

// On a non-zero status, consumed stops at the start of the offending
// character and produced counts only whole characters before it.
struct ConvertResult {
    int status;
    size_t consumed;
    size_t produced;
};

using Converter = ConvertResult (*)(const unsigned char* in, size_t inlen,
                                    unsigned char* out, size_t outsize);

ConvertResult eucjp_to_sjis(const unsigned char* in, size_t inlen, unsigned char* out, size_t outsize);
ConvertResult sjis_to_eucjp(const unsigned char* in, size_t inlen, unsigned char* out, size_t outsize);
ConvertResult isojp_to_eucjp(const unsigned char* in, size_t inlen, unsigned char* out, size_t outsize);
ConvertResult eucjp_to_isojp(const unsigned char* in, size_t inlen, unsigned char* out, size_t outsize);

// Output area that each converter needs for an input of inlen bytes so
// that only an invalid or cut-off character can stop it.
size_t charset_output_size(Converter conv, size_t inlen);

// The ISO-2022-JP decoding mode, kept for the whole process between
// conversions: 1 ASCII, 2 JIS X 0208, 3 JIS X 0201 katakana, 4 JIS X 0212.
enum IsojpMode { ISOJP_ASCII = 1, ISOJP_X0208 = 2, ISOJP_KANA = 3, ISOJP_X0212 = 4 };
int isojp_decoding_mode();

inline bool in_range(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

// Output area with a room check per character.
struct ByteSink {
    unsigned char* out;
    size_t size;
    size_t n = 0;
    bool room(size_t k) const { return size - n >= k; }
    void put(unsigned char b) { out[n++] = b; }
    void put(unsigned char a, unsigned char b) {
        out[n++] = a;
        out[n++] = b;
    }
};
