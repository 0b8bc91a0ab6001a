// Day numbers, the scripts' calendar dates: ((year - 1900) * 12 + month -
// 1) * 31 + day - 1 (month 1-12, day 1-31), so 0 is 1 January 1900; and
// date texts such as 5/feb/1998.
#pragma once

#include <cstdint>
#include <string>

struct calendar_date {
    int year;
    int month;  // 1-12
    int day;    // 1-31
};

// Split with truncating division, as the scripts compute it.
calendar_date daynumber_split(int32_t daynumber);
int32_t daynumber_make(int year, int month, int day);

// "%d/%s/%d": the day, the lower-case three-letter month name, the year;
// the empty text for a year before 1970.
std::string date_text(const calendar_date& date);
std::string daynumber_text(int32_t daynumber);
// The date text of a stored document date (days since 1 January 1970, UTC).
std::string document_date_text(uint32_t days);
