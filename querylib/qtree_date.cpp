// Dates of the query language: day, month and year words into a DATE node,
// and month names in fourteen languages.
#include "indexlib/datewords.h"
#include "querylib/qtree.h"
#include "querylib/qtree_parse.h"

#include <cstring>

namespace hq4 {

namespace {

struct month_name {
    const char* name;  // Latin-1, lower case
    // Counted from 0, so "enero" is 0 and "december" is 11, the numbering days_in_month and
    // date_make are given.
    int month;
};

// Sorted by unsigned byte value.
const month_name MONTH_NAMES[] = {
    {"abril", 3},
    {"agosto", 7},
    {"agust", 7},
    {"aout", 7},
    {"ao\xfb""t", 7},
    {"april", 3},
    {"aprile", 3},
    {"aprilis", 3},
    {"aprilo", 3},
    {"apr\xed""l", 3},
    {"august", 7},
    {"augusti", 7},
    {"augusto", 7},
    {"augustus", 7},
    {"augusztus", 7},
    {"avril", 3},
    {"a\xf9""gusto", 7},
    {"december", 11},
    {"decembre", 11},
    {"decembro", 11},
    {"desember", 11},
    {"dezember", 11},
    {"dezembro", 11},
    {"dicembre", 11},
    {"diciembre", 11},
    {"d\xe9""cembre", 11},
    {"enero", 0},
    {"febbraio", 1},
    {"febrero", 1},
    {"februar", 1},
    {"februari", 1},
    {"februaro", 1},
    {"february", 1},
    {"febru\xe1""r", 1},
    {"febr\xfa""ar", 1},
    {"fevereiro", 1},
    {"fevrier", 1},
    {"f\xe9""vrier", 1},
    {"gennaio", 0},
    {"giugno", 5},
    {"janeiro", 0},
    {"januar", 0},
    {"januari", 0},
    {"januaro", 0},
    {"january", 0},
    {"janu\xe1""r", 0},
    {"janvier", 0},
    {"jan\xfa""ar", 0},
    {"juillet", 6},
    {"juin", 5},
    {"julho", 6},
    {"juli", 6},
    {"julio", 6},
    {"julius", 6},
    {"july", 6},
    {"june", 5},
    {"junho", 5},
    {"juni", 5},
    {"junio", 5},
    {"junius", 5},
    {"j\xfa""lius", 6},
    {"j\xfa""l\xed""", 6},
    {"j\xfa""n\xed""", 5},
    {"luglio", 6},
    {"maart", 2},
    {"maggio", 4},
    {"mai", 4},
    {"maio", 4},
    {"maj", 4},
    {"majo", 4},
    {"majus", 4},
    {"march", 2},
    {"marcius", 2},
    {"marco", 2},
    {"mars", 2},
    {"marto", 2},
    {"marts", 2},
    {"marz", 2},
    {"marzo", 2},
    {"mar\xe7""o", 2},
    {"may", 4},
    {"mayo", 4},
    {"ma\xed""", 4},
    {"mei", 4},
    {"m\xe1""jus", 4},
    {"m\xe1""rcius", 2},
    {"m\xe4""rz", 2},
    {"november", 10},
    {"novembre", 10},
    {"novembro", 10},
    {"noviembre", 10},
    {"n\xf3""vember", 10},
    {"october", 9},
    {"octobre", 9},
    {"oktober", 9},
    {"oktobro", 9},
    {"okt\xf3""ber", 9},
    {"ottobre", 9},
    {"outubro", 9},
    {"september", 8},
    {"septembre", 8},
    {"septembro", 8},
    {"septiembre", 8},
    {"setembro", 8},
    {"setiembre", 8},
    {"settembre", 8},
    {"szeptember", 8},
    {"\xe1""gust", 7},
    {"\xe1""prilis", 3},
};
constexpr int MONTH_NAME_COUNT = int(sizeof(MONTH_NAMES) / sizeof(MONTH_NAMES[0]));
constexpr int MONTH_LETTERS_MAX = 79;

// Compares the first n bytes of name with prefix (n = prefix length).
int compare_prefix(const char* name, const unsigned char* prefix, int n) {
    for (int i = 0; i < n; ++i) {
        // Bytes compare unsigned to match the table's order, where 0xE1 comes after 'z'. A name
        // shorter than the prefix ranks below it, since its closing NUL is less than any letter;
        // that also ends the loop before it reads past the name.
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c != prefix[i]) return c < prefix[i] ? -1 : 1;
        if (!c) return -1;
    }
    return 0;
}

// Gregorian month lengths; month 0-11.
int days_in_month(long long year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month != 1) return days[month];
    // A century is a leap year only when 400 divides it: February has 28 days in 1900 and 29 in
    // 2000.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
}

bool begins_with_digit(const char* s) { return *s >= '0' && *s <= '9'; }

// Days and years beyond this are no dates; saturating keeps the sums small.
constexpr long long DATE_NUMBER_CAP = 1000000;

}  // namespace

// Returns 0 to 11, or -1 for no month. Numbers count from 1, so "3" gives 2. A word is matched one
// letter at a time and the first prefix that leaves a single month decides, with later letters
// unread: "ju" still allows June and July, "jun" gives 5.
int month_from_name(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (qtree_is_blank(*p)) ++p;
    if (*p >= '0' && *p <= '9') {
        long long v = qtree_leading_value(reinterpret_cast<const char*>(p), 100);
        return v >= 1 && v <= 12 ? int(v - 1) : -1;
    }
    unsigned char typed[MONTH_LETTERS_MAX];
    int n = 0;
    while (n < MONTH_LETTERS_MAX && qtree_is_letter(p[n])) {
        // The table is in lower case; setting 0x20 folds accented capitals too, such as 0xC9 to
        // 0xE9.
        typed[n] = qtree_is_capital(p[n]) ? (p[n] | 0x20) : p[n];
        ++n;
    }
    // The names sharing a prefix are adjacent in the sorted table, so each further letter only
    // narrows the range left by the one before.
    int lo = 0, hi = MONTH_NAME_COUNT;  // names lo .. hi-1 begin with typed[0 .. k)
    for (int k = 1; k <= n; ++k) {
        int a = lo, b = hi;
        while (a < b) {  // first name not below the prefix
            int m = (a + b) / 2;
            if (compare_prefix(MONTH_NAMES[m].name, typed, k) < 0) a = m + 1;
            else b = m;
        }
        int first = a;
        b = hi;
        while (a < b) {  // first name above every name with the prefix
            int m = (a + b) / 2;
            // Names equal to the prefix also move the lower bound up, so the search ends one past
            // the last match.
            if (compare_prefix(MONTH_NAMES[m].name, typed, k) <= 0) a = m + 1;
            else b = m;
        }
        lo = first;
        hi = a;
        if (lo >= hi) return -1;
        bool one = true;
        // Several names may remain as long as they agree: "mar" leaves "march", "mars", "marzo"
        // and others, all month 2.
        for (int i = lo + 1; i < hi && one; ++i) one = MONTH_NAMES[i].month == MONTH_NAMES[lo].month;
        if (one) return MONTH_NAMES[lo].month;
    }
    // Reached when the text has no letters, or when its last letter still leaves different months,
    // as with "ma".
    return -1;
}

// Returns null after a message when the date is refused. The three words are forgotten only on
// success, so they must stay untouched on both refusal paths.
qnode* qtree_make_date(qtree_parse_state* ps, char* d, char* m, char* y) {
    // Day before month is the normal reading. The two are exchanged when only the second is a
    // number ("March 5"), or when both are and only the first can be a month ("3", "25"). "4", "5"
    // stays 4 May.
    if (begins_with_digit(m) &&
        (!begins_with_digit(d) || (qtree_leading_value(d, DATE_NUMBER_CAP) <= 12 &&
                                   qtree_leading_value(m, DATE_NUMBER_CAP) > 12))) {
        char* t = d;
        d = m;
        m = t;
    }
    long long day = qtree_leading_value(d, DATE_NUMBER_CAP);
    int month = month_from_name(m);
    if (month < 0) {
        qtree_message(ps, "Invalid month name\n");
        return nullptr;
    }
    long long year = qtree_leading_value(y, DATE_NUMBER_CAP);
    // Short years belong to the 1900s: 99 becomes 1999. This has to come before the day check,
    // because the leap year rule needs the full year: 0 would pass as a leap year, 1900 does not.
    if (year < 1900) year += 1900;
    // A day the calendar does not have is refused, not moved by mktime.
    int32_t time = -1;
    // The month is known to be 0 to 11 here, as days_in_month needs for its array index. A time of
    // -1 means refusal, whether the day failed this test or date_make returned it.
    if (day >= 1 && day <= days_in_month(year, month)) time = date_make(int(year), month, int(day));
    if (time == -1) {
        qtree_message(ps, "Illegal date\n");
        return nullptr;
    }
    qtree_forget(ps, d);
    qtree_forget(ps, m);
    qtree_forget(ps, y);
    qnode* n = qtree_make_date_min(ps);
    n->time = time;
    return n;
}

}  // namespace hq4
