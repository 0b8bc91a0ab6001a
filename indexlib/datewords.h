// Date words, which index a document's day at 16 granularities, and the
// engine's small date conversions. Times are seconds since 1970 (UTC).
#pragma once

#include "indexlib/hq4_result.h"

#include <cstddef>
#include <cstdint>

namespace hq4 {

inline constexpr int DATE_LEVELS = 16;
inline constexpr int DATE_WORD_SIZE = 20;
// " D", eight hex digits of the day, "_", one of the level, NUL.
static_assert(DATE_WORD_SIZE >= 2 + 8 + 1 + 1 + 1);
inline constexpr uint32_t DATE_LAST_DAY = 0x7FFF;
// A range of days needs at most two words per level.
inline constexpr int DATE_RANGE_MAX = 2 * DATE_LEVELS;

struct date_range {
    int count;
    char words[DATE_RANGE_MAX][DATE_WORD_SIZE];
};

// The day of a time: seconds / 86400, the seconds taken unsigned.
uint32_t date_day(int32_t seconds);
// " D%x_%x" of (day >> level, level).
void date_day_word(uint32_t day, int level, char text[DATE_WORD_SIZE]);
// The level-0 word of the day that contains the time.
void date_word(int32_t seconds, char text[DATE_WORD_SIZE]);
// Levels 0 to 15 of that day.
void date_words(int32_t seconds, char texts[DATE_LEVELS][DATE_WORD_SIZE]);
// The words covering the days of from to the day of to, inclusive; days
// beyond 0x7FFF are cut off.
void date_range_words(int32_t from, int32_t to, date_range* out);

// 12:00:00 local time on that day (month 0-11), no daylight saving,
// normalised by mktime; DATE_INVALID when the time is negative or does not
// fit.
inline constexpr int32_t DATE_INVALID = -1;
int32_t date_make(int year, int month, int day);
// The UTC calendar date of a time (month 0-11).
void date_split(int32_t seconds, int* year, int* month, int* day);

// "%04d%02d%02d" with the month written plus 1 (8 bytes for a date of
// years 0-9999; the area has room for any numbers).
inline constexpr int DATE_YMD_SIZE = 36;
static_assert(DATE_YMD_SIZE >= 3 * (sizeof "-2147483648" - 1) + 1, "three ints and a NUL");
void date_format_ymd(int year, int month, int day, char text[DATE_YMD_SIZE]);
// Reads that form: year 0 or more, month 1-12, day 1-31 give the zero-based
// month and DATE_YMD_READ; anything else gives 1970-01-01 and
// DATE_YMD_DEFAULTED.
inline constexpr int DATE_YMD_READ = 1;
inline constexpr int DATE_YMD_DEFAULTED = 0;
int date_parse_ymd(const char* text, int* year, int* month, int* day);
// Folds Latin-1 accented letters into ASCII (AE ligature "AE", thorn "TH",
// sharp s "ss", eth "D"). HQ4_FAILED when out (size bytes, NUL included)
// is too small, FOLD_CHANGED when something changed, else FOLD_UNCHANGED.
inline constexpr int FOLD_CHANGED = 1;
inline constexpr int FOLD_UNCHANGED = 0;
int fold_latin1_accents(const char* text, char* out, size_t size);
// Fills the missing parts of a day/month/year text from today's local date
// (day of the month, three-letter month name, year), joined by "/".
// HQ4_FAILED when out (size bytes, NUL included) is too small, else HQ4_OK.
int date_complete(const char* text, char* out, size_t size);

}  // namespace hq4
