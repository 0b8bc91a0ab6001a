// Date words and date conversions, against a calendar computed here.
#include "indexlib/datewords.h"
#include "indexlib/special_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>
#include <string>

using namespace hq4;

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t civil_days(int64_t y, int m, int d) {
    // January and February are counted as the end of the previous year, so a leap day becomes the
    // last day of its year and shifts no other month.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are moved down by 399 first to land in the
    // right 400-year block.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Day number in a year that starts on 1 March: that day gives 0 and 1 April gives (153 + 2) /
    // 5 = 31.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 moves day 0 to 1970-01-01. That date has y = 1969,
    // era 4 and doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Parses " D<hex>_<hex>" into the days it stands for.
bool word_span(const std::string& w, uint32_t* from, uint32_t* count) {
    unsigned v, k;
    int used = 0;
    // %n is not part of the returned count, so 2 means both numbers were read. Comparing used with
    // the length rejects trailing text, and a level above 15 does not exist.
    if (std::sscanf(w.c_str(), " D%x_%x%n", &v, &k, &used) != 2 || size_t(used) != w.size() || k > 15)
        return false;
    char canon[32];
    std::snprintf(canon, sizeof canon, " D%x_%x", v, k);
    // sscanf also takes upper case and leading zeros, so the word is built again and must match
    // exactly.
    if (w != canon) return false;  // lower-case hex, no padding
    *from = v << k;
    *count = 1u << k;
    return true;
}

// Sets the process's time zone for one scope and puts the old state back at its end.
class LocalZone {
public:
    explicit LocalZone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned.
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        // The C library takes up the new TZ here; localtime_r is not required to look at it again.
        tzset();
    }
    ~LocalZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(DateWords, EveryLevelCoversTheDay) {
    const uint32_t days[] = {0, 1, 2, 10227, 16383, 16384, 24855, 32767};
    for (uint32_t day : days) {
        // First and last second of the day. Day 32767 gives 2831068800, beyond the int32_t
        // maximum, and arrives as a negative number, so the time has to be read as unsigned.
        for (int32_t secs : {int32_t(day * 86400), int32_t(day * 86400 + 86399)}) {
            char words[DATE_LEVELS][DATE_WORD_SIZE];
            date_words(secs, words);
            char single[DATE_WORD_SIZE];
            date_word(secs, single);
            // The single word is the one of level 0, the day itself.
            EXPECT_STREQ(single, words[0]) << day;
            for (int k = 0; k < DATE_LEVELS; ++k) {
                uint32_t from, count;
                ASSERT_TRUE(word_span(words[k], &from, &count)) << words[k];
                EXPECT_EQ(count, 1u << k);
                // A word of level k stands for 2^k days, and the day must be one of them.
                EXPECT_TRUE(from <= day && day < from + count) << words[k] << " day " << day;
            }
        }
    }
    // Each word as the format gives it.
    for (uint32_t day : {0u, 1u, 15u, 16u, 255u, 256u, 10227u, 32767u, 0xFFFFFFFFu})
        for (int level = 0; level < DATE_LEVELS; ++level) {
            char mine[DATE_WORD_SIZE], want[DATE_WORD_SIZE];
            date_day_word(day, level, mine);
            std::snprintf(want, sizeof want, HQ4_DATE_FORMAT, day >> level, unsigned(level));
            EXPECT_STREQ(mine, want);
        }
    char words[DATE_LEVELS][DATE_WORD_SIZE];
    // 10227 is 0x27f3. Level 4 drops the last hex digit and leaves 27f; level 15 leaves 0, the
    // word for days 0 to 32767.
    date_words(10227 * 86400, words);
    EXPECT_STREQ(words[0], " D27f3_0");
    EXPECT_STREQ(words[4], " D27f_4");
    EXPECT_STREQ(words[15], " D0_f");
}

std::string range_text(uint32_t a, uint32_t b) {
    date_range r;
    // The end is given at noon, to show that the time of day plays no part.
    date_range_words(int32_t(a * 86400), int32_t(b * 86400 + 43200), &r);
    std::string s;
    for (int i = 0; i < r.count; ++i) s += std::string(s.empty() ? "" : ",") + r.words[i];
    return s;
}

TEST(DateRange, Examples) {
    // For 5 to 12 the words are 5, then 3 << 1 for days 6 and 7, then 2 << 2 for 8 to 11, then 12.
    // A range that starts after day 32767, or ends before it starts, gives no words.
    struct Case {
        uint32_t a, b;
        const char* words;
    } cases[] = {
        {5, 12, " D5_0, D3_1, D2_2, Dc_0"},
        {10227, 10227, " D27f3_0"},
        {0, 32767, " D0_f"},
        {0, 40000, " D0_f"},            // cut at day 32767
        {32767, 40000, " D7fff_0"},
        {32768, 40000, ""},
        {9, 8, ""},
        {0, 1, " D0_1"},
        {16384, 32767, " D1_e"},
    };
    for (const Case& c : cases) EXPECT_EQ(range_text(c.a, c.b), c.words) << c.a << ".." << c.b;
}

// The words of a range stand for every day of it exactly once, each word
// aligned to its own size, and never more than the slots hold.
TEST(DateRange, CoversExactlyTheRange) {
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(1998);
    std::vector<std::pair<uint32_t, uint32_t>> ranges = {{1, 32766}, {1, 32767}, {0, 0}, {32767, 32767}};
    // Odd rounds make ranges of up to 40 days, even ones up to 33000, and some reach beyond day
    // 32767.
    for (int i = 0; i < 3000; ++i) {
        // Times are taken unsigned: days up to 49709 fit in 32 bits.
        uint32_t a = rng() % 33000, b = std::min<uint32_t>(a + rng() % (i % 2 ? 40 : 33000), 49709);
        ranges.push_back({a, b});
    }
    for (auto [a, b] : ranges) {
        date_range r;
        date_range_words(int32_t(a * 86400), int32_t(b * 86400 + 86399), &r);
        ASSERT_LE(r.count, DATE_RANGE_MAX);
        uint32_t last = b > 32767 ? 32767 : b;
        // The first day not yet covered. As each word must start exactly here, a gap, an overlap
        // or a wrong order fails at once.
        uint32_t next = a;
        for (int i = 0; i < r.count; ++i) {
            uint32_t from, count;
            ASSERT_TRUE(word_span(r.words[i], &from, &count)) << r.words[i];
            EXPECT_EQ(from, next) << a << ".." << b;
            // A word can stand only for a block that begins at a multiple of its size.
            EXPECT_EQ(from % count, 0u);
            next = from + count;
        }
        if (a <= last)
            EXPECT_EQ(next, last + 1) << a << ".." << b;
        else
            EXPECT_EQ(r.count, 0);
    }
}

TEST(DateMake, NoonAcrossBoundaries) {
    // With local time equal to UTC, the expected noon needs no zone offset.
    LocalZone utc("UTC0");
    // Overflow carries over: month 12 of 2004 is January 2005, day 0 of March 2000 is 29 February,
    // and 31 April is 1 May.
    struct Case {
        int y, m, d;      // as passed: month 0-11, may overflow
        int ry, rm, rd;   // the calendar day meant (month 1-12)
    } cases[] = {
        {1970, 0, 1, 1970, 1, 1},    {1998, 0, 1, 1998, 1, 1},    {1999, 11, 31, 1999, 12, 31},
        {2000, 1, 29, 2000, 2, 29},  {2000, 1, 30, 2000, 3, 1},   {2001, 1, 29, 2001, 3, 1},
        {1900 + 100, 2, 0, 2000, 2, 29}, {2004, 12, 1, 2005, 1, 1}, {2023, 3, 31, 2023, 5, 1},
        {2036, 11, 31, 2036, 12, 31}, {2038, 0, 18, 2038, 1, 18},
    };
    for (const Case& c : cases) {
        int64_t expect = civil_days(c.ry, c.rm, c.rd) * 86400 + 43200;
        EXPECT_EQ(date_make(c.y, c.m, c.d), expect) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        date_split(int32_t(expect), &y, &m, &d);
        EXPECT_EQ(y, c.ry);
        // date_split also counts months from 0.
        EXPECT_EQ(m + 1, c.rm);
        EXPECT_EQ(d, c.rd);
    }
    // Before 1970, or past what 32 bits hold: unrepresentable.
    EXPECT_EQ(date_make(1969, 11, 31), DATE_INVALID);
    // A signed 32-bit time ends at 03:14:07 UTC on 19 January 2038, before that day's noon; the
    // 18th still fits.
    EXPECT_EQ(date_make(2038, 0, 19), DATE_INVALID);
}

TEST(DateMake, StandardTimeAllYear) {
    // A zone with summer time, given by rule so that no zone files are needed.
    LocalZone east("EST5EDT,M3.2.0,M11.1.0");
    for (int month : {0, 6}) {
        // Noon of standard time at UTC-5 is 17:00 UTC. July must give the same hour; with summer
        // time applied it would be 16:00.
        int64_t expect = civil_days(2000, month + 1, 1) * 86400 + 17 * 3600;
        EXPECT_EQ(date_make(2000, month, 1), expect) << month;
    }
}

TEST(DateSplit, DayEdges) {
    // No zone is set here, so the results hold on every machine only if the split is made in UTC
    // days.
    struct Case {
        int64_t secs;
        int y, m, d;
    } cases[] = {
        {0, 1970, 1, 1},
        {86399, 1970, 1, 1},
        {86400, 1970, 1, 2},
        {civil_days(2000, 2, 29) * 86400 + 86399, 2000, 2, 29},
        {civil_days(2000, 3, 1) * 86400, 2000, 3, 1},
        {civil_days(1999, 12, 31) * 86400 + 86399, 1999, 12, 31},
        {0x7FFFFFFF, 2038, 1, 19},
    };
    for (const Case& c : cases) {
        int y, m, d;
        date_split(int32_t(c.secs), &y, &m, &d);
        EXPECT_EQ(y, c.y) << c.secs;
        EXPECT_EQ(m + 1, c.m) << c.secs;
        EXPECT_EQ(d, c.d) << c.secs;
    }
}

TEST(DateText, FormatAndParse) {
    char text[DATE_YMD_SIZE];
    // The month goes in from 0 and is written from 1.
    date_format_ymd(1998, 0, 1, text);
    EXPECT_STREQ(text, "19980101");
    date_format_ymd(5, 11, 31, text);
    EXPECT_STREQ(text, "00051231");

    struct Case {
        const char* text;
        int ok, y, m, d;
    } cases[] = {
        {"19980101", DATE_YMD_READ, 1998, 0, 1}, {"20001231", DATE_YMD_READ, 2000, 11, 31},
        {"00000101", DATE_YMD_READ, 0, 0, 1}, {"19981301", DATE_YMD_DEFAULTED, 1970, 0, 1},
        {"19980001", DATE_YMD_DEFAULTED, 1970, 0, 1}, {"19980132", DATE_YMD_DEFAULTED, 1970, 0, 1},
        {"19980100", DATE_YMD_DEFAULTED, 1970, 0, 1}, {"1998011", DATE_YMD_DEFAULTED, 1970, 0, 1},
        {"", DATE_YMD_DEFAULTED, 1970, 0, 1}, {"abcd0101", DATE_YMD_DEFAULTED, 1970, 0, 1},
    };
    for (const Case& c : cases) {
        // Start values no case expects, which shows that a rejected text also writes all three
        // fields, as 1 January 1970.
        int y = -5, m = -5, d = -5;
        EXPECT_EQ(date_parse_ymd(c.text, &y, &m, &d), c.ok) << c.text;
        EXPECT_EQ(y, c.y) << c.text;
        EXPECT_EQ(m, c.m) << c.text;
        EXPECT_EQ(d, c.d) << c.text;
    }
}

TEST(DateText, FoldAccents) {
    // A few literals are split in two because a hex escape takes every hex digit that follows:
    // "\xdfe" would be one character.
    struct Case {
        const char* in;
        int result;
        const char* out;
    } cases[] = {
        {"plain", FOLD_UNCHANGED, "plain"},
        {"", FOLD_UNCHANGED, ""},
        {"caf\xe9", FOLD_CHANGED, "cafe"},
        {"\xc0\xc9\xce\xd5\xdc\xdd", FOLD_CHANGED, "AEIOUY"},
        {"\xe0\xe8\xec\xf2\xf9\xfd\xff", FOLD_CHANGED, "aeiouyy"},
        {"\xc7\xe7\xd1\xf1", FOLD_CHANGED, "CcNn"},
        {"\xc6gir \xe6on", FOLD_CHANGED, "AEgir aeon"},
        {"\xdeorn \xfeing", FOLD_CHANGED, "THorn thing"},
        {"Stra\xdf" "e", FOLD_CHANGED, "Strasse"},
        {"\xd0\xf0", FOLD_CHANGED, "Dd"},
        {"2\xd7" "3\xf7" "4", FOLD_UNCHANGED, "2\xd7" "3\xf7" "4"},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(fold_latin1_accents(c.in, out, sizeof out), c.result) << c.in;
        // The output is filled in even when nothing had to be changed.
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char small[5];
    EXPECT_EQ(fold_latin1_accents("Stra\xdf", small, sizeof small), HQ4_FAILED);  // needs 7 bytes
    char exact[7];
    EXPECT_EQ(fold_latin1_accents("Stra\xdf", exact, sizeof exact), FOLD_CHANGED);
    EXPECT_STREQ(exact, "Strass");
    // Unchanged text needs room for its terminator as well: "abc" takes 4 bytes.
    EXPECT_EQ(fold_latin1_accents("abc", exact, 3), HQ4_FAILED);
}

TEST(DateText, CompleteFromToday) {
    LocalZone utc("UTC0");
    time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    // The day has no leading zero, and the month is a lower-case name, the forms date_complete
    // fills in.
    std::string day = std::to_string(t.tm_mday), mon = names[t.tm_mon], year = std::to_string(t.tm_year + 1900);
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"25/12/97", "25/12/97"},
        {"25/dec", "25/dec/" + year},
        {"3", "3/" + mon + "/" + year},
        {"", day + "/" + mon + "/" + year},
        {"//1999", day + "/" + mon + "/1999"},
    };
    // Parts that are missing or empty come from today's date, and parts that are given stay as
    // written, so "25/12/97" keeps its numeric month and short year.
    for (const Case& c : cases) {
        char out[64];
        ASSERT_EQ(date_complete(c.in, out, sizeof out), HQ4_OK) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    // Six bytes cannot hold even the input with its terminator, let alone the added year.
    char small[6];
    EXPECT_EQ(date_complete("25/dec", small, sizeof small), HQ4_FAILED);
}

}  // namespace
