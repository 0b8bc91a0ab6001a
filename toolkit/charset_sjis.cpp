// EUC-JP <-> Shift_JIS. Two consecutive 94-cell rows share one Shift_JIS
// lead byte: the first row takes the trail bytes 0x40..0x7E and
// 0x80..0x9E, the second row 0x9F..0xFC.
#include "toolkit/charset.h"

namespace {

// Trail byte of EUC cell t (0xA1..0xFE) in the first or second row of a pair.
unsigned char sjis_trail(bool first_row, unsigned t) {
    // Maps 0xA1..0xFE onto 0x9F..0xFC.
    if (!first_row) return static_cast<unsigned char>(t - 2);
    // The offset changes at 0xE0 to step over 0x7F, which is no trail byte: 0xDF gives 0x7E and
    // 0xE0 gives 0x80.
    return static_cast<unsigned char>(t >= 0xE0 ? t - 0x60 : t - 0x61);
}

// EUC cell of Shift_JIS trail t (0x40..0xFC other than 0x7F).
unsigned char euc_cell(unsigned t) {
    // Exact inverse of sjis_trail. The trail alone tells the row: 0x9F and above belong to the
    // second row of the pair, so 0x9F gives cell 0xA1 and 0x80 gives 0xE0.
    if (t >= 0x9F) return static_cast<unsigned char>(t + 2);
    return static_cast<unsigned char>(t <= 0x7E ? t + 0x61 : t + 0x60);
}

bool is_sjis_lead(unsigned c) { return in_range(c, 0x81, 0x9F) || in_range(c, 0xE0, 0xFC); }

}  // namespace

// Each branch checks that the character is complete and valid and then that it fits, before
// writing anything, so stop can report start and o.n as they stand. No state outlives a call, so a
// caller can resume at consumed.
ConvertResult eucjp_to_sjis(const unsigned char* s, size_t inlen, unsigned char* out, size_t outsize) {
    ByteSink o{out, outsize};
    size_t i = 0;
    while (i < inlen) {
        const size_t start = i;
        auto stop = [&](int status) { return ConvertResult{status, start, o.n}; };
        unsigned c = s[i];
        if (c <= 0x7F || c == 0xA0 || c == 0xFF) {
            if (!o.room(1)) return stop(CONVERT_NO_ROOM);
            o.put(static_cast<unsigned char>(c));
            i += 1;
        } else if (c <= 0x9F && c != 0x8E && c != 0x8F) {
            // C1 control as ESC and its 7-bit final byte.
            if (!o.room(2)) return stop(CONVERT_NO_ROOM);
            // One byte becomes two here: 0x85 is written as 1B 45.
            o.put(0x1B, static_cast<unsigned char>(c - 0x40));
            i += 1;
        } else if (c == 0x8E) {
            if (i + 1 >= inlen) return stop(CONVERT_PARTIAL);
            unsigned k = s[i + 1];
            // The 0x8E prefix is dropped because Shift_JIS holds these katakana as single bytes:
            // 8E B1 becomes B1.
            if (!in_range(k, 0xA1, 0xDF)) return stop(CONVERT_INVALID);
            if (!o.room(1)) return stop(CONVERT_NO_ROOM);
            o.put(static_cast<unsigned char>(k));
            i += 2;
        } else if (c == 0x8F) {
            // JIS X 0212: only the rows that have Shift_JIS lead bytes.
            if (i + 1 >= inlen) return stop(CONVERT_PARTIAL);
            unsigned r = s[i + 1];
            // The row is checked before the third byte is asked for, so 8F 41 at the end of the
            // input is invalid, not partial.
            if (!in_range(r, 0xA1, 0xFE)) return stop(CONVERT_INVALID);
            if (i + 2 >= inlen) return stop(CONVERT_PARTIAL);
            unsigned k = s[i + 2];
            if (!in_range(k, 0xA1, 0xFE)) return stop(CONVERT_INVALID);
            if (!o.room(2)) return stop(CONVERT_NO_ROOM);
            if (in_range(r, 0xEE, 0xF3)) {
                // Six rows fold into the leads 0xFA..0xFC; row 0xEF gives lead 0xFA with a trail
                // from the second half.
                o.put(static_cast<unsigned char>(0xFA + (r - 0xEE) / 2), sjis_trail((r - 0xEE) % 2 == 0, k));
            } else if (in_range(r, 0xF5, 0xFE)) {
                // Ten rows fold into the leads 0xF5..0xF9.
                o.put(static_cast<unsigned char>(0xF5 + (r - 0xF5) / 2), sjis_trail((r - 0xF5) % 2 == 0, k));
            } else {
                // A well-formed character from another row does not stop the conversion; it
                // becomes the white square, the same bytes that the EUC pair A2 A2 converts to.
                o.put(0x81, 0xA0);
            }
            i += 3;
        } else {
            // c in 0xA1..0xFE: a two-byte character.
            if (i + 1 >= inlen) return stop(CONVERT_PARTIAL);
            unsigned t = s[i + 1];
            if (!in_range(t, 0xA1, 0xFE)) return stop(CONVERT_INVALID);
            if (!o.room(2)) return stop(CONVERT_NO_ROOM);
            unsigned lead;
            bool first;
            // Worked example: for A4 A2 the row offset is 3, so the lead is 0x81 + 1 = 0x82, the
            // row is the second of its pair and the trail is 0xA2 - 2 = 0xA0, giving 82 A0.
            if (c <= 0xF4) {
                lead = 0x81 + (c - 0xA1) / 2;
                // Leads jump from 0x9F to 0xE0, since the bytes between include the single-byte
                // katakana.
                if (lead > 0x9F) lead += 0x40;
                first = (c - 0xA1) % 2 == 0;
            } else {
                // User-defined rows.
                lead = 0xF0 + (c - 0xF5) / 2;
                first = (c - 0xF5) % 2 == 0;
            }
            o.put(static_cast<unsigned char>(lead), sjis_trail(first, t));
            i += 2;
        }
    }
    return ConvertResult{CONVERT_OK, i, o.n};
}

// The reverse walk, with the same checks before any write. A lead byte yields two possible rows
// and the trail byte picks one of them.
ConvertResult sjis_to_eucjp(const unsigned char* s, size_t inlen, unsigned char* out, size_t outsize) {
    ByteSink o{out, outsize};
    size_t i = 0;
    while (i < inlen) {
        const size_t start = i;
        auto stop = [&](int status) { return ConvertResult{status, start, o.n}; };
        unsigned c = s[i];
        if (in_range(c, 0xA1, 0xDF)) {
            // Half-width katakana.
            if (!o.room(2)) return stop(CONVERT_NO_ROOM);
            // One byte becomes two, which is the growth that charset_output_size allows for.
            o.put(0x8E, static_cast<unsigned char>(c));
            i += 1;
        } else if (is_sjis_lead(c)) {
            if (i + 1 >= inlen) return stop(CONVERT_PARTIAL);
            unsigned t = s[i + 1];
            if (!in_range(t, 0x40, 0xFC) || t == 0x7F) return stop(CONVERT_INVALID);
            const unsigned second = t >= 0x9F ? 1 : 0;
            const unsigned char cell = euc_cell(t);
            if (c <= 0xEF) {
                // Closes the gap between 0x9F and 0xE0 so that the row formula runs on: 0xE0
                // counts as 0xA0.
                unsigned s1 = c >= 0xE0 ? c - 0x40 : c;
                if (!o.room(2)) return stop(CONVERT_NO_ROOM);
                // Worked example: 82 A0 gives row 0xA1 + 2 + 1 = 0xA4 and cell 0xA0 + 2 = 0xA2, so
                // A4 A2.
                o.put(static_cast<unsigned char>(0xA1 + 2 * (s1 - 0x81) + second), cell);
            } else if (c <= 0xF4) {
                if (!o.room(2)) return stop(CONVERT_NO_ROOM);
                o.put(static_cast<unsigned char>(0xF5 + 2 * (c - 0xF0) + second), cell);
            } else {
                // JIS X 0212 rows 0xF5..0xFE, then 0xEE..0xF3.
                unsigned row = c <= 0xF9 ? 0xF5 + 2 * (c - 0xF5) : 0xEE + 2 * (c - 0xFA);
                // Two bytes grow to three: FB 40 becomes 8F F0 A1.
                if (!o.room(3)) return stop(CONVERT_NO_ROOM);
                o.put(0x8F);
                o.put(static_cast<unsigned char>(row + second), cell);
            }
            i += 2;
        } else {
            // 0x00..0x7F, and the stray bytes 0x80, 0xA0, 0xFD..0xFF.
            if (!o.room(1)) return stop(CONVERT_NO_ROOM);
            o.put(static_cast<unsigned char>(c));
            i += 1;
        }
    }
    return ConvertResult{CONVERT_OK, i, o.n};
}
