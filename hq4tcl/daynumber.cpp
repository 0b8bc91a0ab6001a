/*
 * Converts between calendar dates and day numbers in which every month takes 31 slots and every
 * year 372, and turns stored dates into text. Both text functions end in date_text, which checks
 * year and month before the name lookup.
 */
#include "hq4tcl/daynumber.h"

#include <cstdio>
#include <ctime>

namespace {

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr int kFirstYear = 1970;

}  // namespace

// 36491 gives 36491 / 372 = 98, so 1998; 1177 - 98 * 12 + 1 = month 2; 36491 % 31 + 1 = day 5.
calendar_date daynumber_split(int32_t d) {
    return {d / 372 + 1900, d / 31 - (d / 372) * 12 + 1, d % 31 + 1};
}

int32_t daynumber_make(int year, int month, int day) {
    return ((year - 1900) * 12 + month - 1) * 31 + day - 1;
}

std::string date_text(const calendar_date& date) {
    if (date.year < kFirstYear || date.month < 1 || date.month > 12) return "";
    char text[48];
    std::snprintf(text, sizeof text, "%d/%s/%d", date.day, kMonths[date.month - 1], date.year);
    return text;
}

std::string daynumber_text(int32_t daynumber) {
    if (daynumber == 0) return "";
    return date_text(daynumber_split(daynumber));
}

std::string document_date_text(uint32_t days) {
    time_t t = time_t(days) * 86400;
    struct tm tm;
    if (!gmtime_r(&t, &tm)) return "";
    return date_text({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday});
}
