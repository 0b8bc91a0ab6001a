/*
 * Turns times in seconds into day numbers and writes the words that index a day at sixteen
 * granularities, beside small calendar and text conversions. A single day yields one word per
 * level, its number shifted right by the level, while a span of days is covered by few aligned
 * blocks, each written at the largest level that fits. A day lies in the span exactly when one of
 * its words equals one of the span's, so both sides must spell words through date_day_word.
 * Results go into the caller's buffers.
 */
#include "indexlib/datewords.h"

#include "indexlib/hq4_result.h"
#include "indexlib/special_words.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace hq4 {

// The cast sends negative times to far days instead of negative ones: -1 gives day 49710, which is
// above DATE_LAST_DAY.
uint32_t date_day(int32_t seconds) { return uint32_t(seconds) / 86400u; }

namespace {

// v in lower-case hexadecimal without leading zeros, as "%x" writes it.
char* put_hex(char* out, uint32_t v) {
    // Eight digits hold any 32-bit value. They are collected lowest first and copied out
    // backwards; the loop runs at least once, so 0 is written as "0".
    char digits[8];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v);
    while (n > 0) *out++ = digits[--n];
    return out;
}

}  // namespace

// HQ4_DATE_FORMAT, " D%x_%x", written by hand: every document makes 16.
void date_day_word(uint32_t day, int level, char text[DATE_WORD_SIZE]) {
    // Only the lengths are compared, so the letters below must be kept in step with the format by
    // hand.
    static_assert(sizeof HQ4_DATE_FORMAT == sizeof " D%x_%x", "the date word's form");
    char* out = text;
    *out++ = ' ';
    *out++ = 'D';
    // Day 20000 at level 4 is 1250, hexadecimal 4e2, which gives " D4e2_4".
    out = put_hex(out, day >> level);
    *out++ = '_';
    out = put_hex(out, unsigned(level));
    *out = '\0';
}

void date_word(int32_t seconds, char text[DATE_WORD_SIZE]) { date_day_word(date_day(seconds), 0, text); }

void date_words(int32_t seconds, char texts[DATE_LEVELS][DATE_WORD_SIZE]) {
    uint32_t day = date_day(seconds);
    for (int k = 0; k < DATE_LEVELS; ++k) date_day_word(day, k, texts[k]);
}

void date_range_words(int32_t from, int32_t to, date_range* out) {
    uint32_t a = date_day(from);
    uint32_t b = date_day(to);
    // The cut also keeps the sums below far from overflow, so the loop ends. A range that is
    // reversed or starts past the last day gives no words.
    if (b > DATE_LAST_DAY) b = DATE_LAST_DAY;
    int count = 0;
    // Takes the largest aligned block that starts at a and ends by b, then goes on behind it. Days
    // 5 to 12 give 5 at level 0, 6-7 as " D3_1", 8-11 as " D2_2" and 12 as " Dc_0".
    while (a <= b) {
        int level = 0;
        for (int j = 1; j < DATE_LEVELS; ++j) {
            uint32_t span = uint32_t(1) << j;
            // A block that is misaligned or too long at one level is so at every higher level, so
            // the first failure ends the search.
            if (a % span != 0 || a + span - 1 > b) break;
            level = j;
        }
        date_day_word(a, level, out->words[count++]);
        a += uint32_t(1) << level;
    }
    out->count = count;
}

int32_t date_make(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month;
    t.tm_mday = day;
    // Noon local time falls on the same UTC day in zones less than twelve hours from UTC, so
    // date_day and date_split then return the day given here.
    t.tm_hour = 12;
    t.tm_isdst = 0;
    time_t v = std::mktime(&t);
    if (v < 0 || v > time_t(INT32_MAX)) return DATE_INVALID;
    return int32_t(v);
}

void date_split(int32_t seconds, int* year, int* month, int* day) {
    time_t v = seconds;
    std::tm t{};
    gmtime_r(&v, &t);
    *year = t.tm_year + 1900;
    *month = t.tm_mon;
    *day = t.tm_mday;
}

void date_format_ymd(int year, int month, int day, char text[DATE_YMD_SIZE]) {
    std::snprintf(text, DATE_YMD_SIZE, "%04d%02d%02d", year, month + 1, day);
}

namespace {

// n decimal digits at p; false when one is missing.
bool read_digits(const char* p, int n, int* value) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        // A NUL fails this test too, so a short text is not read past its end.
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *value = v;
    return true;
}

}  // namespace

int date_parse_ymd(const char* text, int* year, int* month, int* day) {
    int y, m, d;
    // The order matters: each group is read only when the one before it was all digits. "20240105"
    // gives 2024, 0, 5; text after the eighth character is ignored, and the day limit is 31 in
    // every month.
    if (read_digits(text, 4, &y) && read_digits(text + 4, 2, &m) && read_digits(text + 6, 2, &d) && m >= 1 &&
        m <= 12 && d >= 1 && d <= 31) {
        *year = y;
        *month = m - 1;
        *day = d;
        return DATE_YMD_READ;
    }
    *year = 1970;
    *month = 0;
    *day = 1;
    return DATE_YMD_DEFAULTED;
}

namespace {

// The ASCII form of a Latin-1 letter, or null when it stays as it is.
const char* folded(unsigned char c) {
    // Both tables are indexed by the distance from their first code, 0xC0 or 0xE0. The null
    // entries are the multiplication and division signs, which are not letters.
    static const char* const upper[32] = {
        "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
        "D", "N", "O", "O", "O", "O", "O", nullptr, "O", "U", "U", "U", "U", "Y", "TH", "ss"};
    static const char* const lower[32] = {
        "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
        "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "y"};
    if (c >= 0xC0 && c <= 0xDF) return upper[c - 0xC0];
    if (c >= 0xE0) return lower[c - 0xE0];
    return nullptr;
}

}  // namespace

int fold_latin1_accents(const char* text, char* out, size_t size) {
    int changed = FOLD_UNCHANGED;
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const char* f = folded(*p);
        size_t len = f ? std::strlen(f) : 1;
        // One letter can become two, so room for the piece and the final NUL is checked at each
        // step, and out must not overlap text. On failure out is left without a NUL.
        if (n + len + 1 > size) return HQ4_FAILED;
        if (f) {
            std::memcpy(out + n, f, len);
            changed = FOLD_CHANGED;
        } else {
            out[n] = char(*p);
        }
        n += len;
    }
    if (n + 1 > size) return HQ4_FAILED;
    out[n] = '\0';
    return changed;
}

int date_complete(const char* text, char* out, size_t size) {
    static const char months[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    char fill[3][16];
    std::snprintf(fill[0], sizeof fill[0], "%d", today.tm_mday);
    std::snprintf(fill[1], sizeof fill[1], "%.3s", months + 3 * today.tm_mon);
    std::snprintf(fill[2], sizeof fill[2], "%d", today.tm_year + 1900);

    size_t n = 0;
    const char* p = text;
    // An empty or absent part is filled from today: in March "5//2024" becomes "5/mar/2024", and
    // an empty text becomes the whole of today's date.
    for (int part = 0; part < 3; ++part) {
        const char* slash = p ? std::strchr(p, '/') : nullptr;
        // The last part takes the rest of the text.
        if (part == 2) slash = nullptr;
        size_t len = p ? (slash ? size_t(slash - p) : std::strlen(p)) : 0;
        const char* src = p;
        if (len == 0) {
            src = fill[part];
            len = std::strlen(src);
        }
        size_t need = len + (part ? 1 : 0);
        if (n + need + 1 > size) return HQ4_FAILED;
        if (part) out[n++] = '/';
        std::memcpy(out + n, src, len);
        n += len;
        // Without a slash p becomes null, which makes all later parts count as missing.
        p = slash ? slash + 1 : nullptr;
    }
    out[n] = '\0';
    return HQ4_OK;
}

}  // namespace hq4
