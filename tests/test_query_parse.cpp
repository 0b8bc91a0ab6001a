// Query language: texts with the trees they parse into or the messages
// they fail with, dates and month names, wildcard expansion, glob matching
// and the parser's stack bound.
#include "indexlib/datewords.h"
#include "querylib/qtree.h"
#include "support/query_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace hq4;

// Breaks the time down in the local zone and pads nothing, so [12/25/97] shows as "25/12/1997".
// tm_mon counts from 0 and tm_year from 1900, hence the two additions.
std::string date_text(int32_t t) {
    time_t v = t;
    std::tm tm{};
    localtime_r(&v, &tm);
    char b[40];
    std::snprintf(b, sizeof(b), "%d/%d/%d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return b;
}

// One line: NEAR and BEFORE carry their distance, marked nodes a star.
std::string shape(const qnode* n) {
    std::string s;
    switch (n->type) {
    // A word without text is what a wildcard that matched no word leaves behind. It prints as NULL
    // to stay apart from the empty word of "{}", which prints as nothing.
    case QNODE_WORD: return n->text ? n->text : "NULL";
    case QNODE_ALL: return "ALL";
    case QNODE_SEP: return ".";
    case QNODE_DATE: return "DATE " + date_text(n->time);
    // Reads two children without a check: a range node carries both ends, the earlier first. An
    // end left open is still a child, with time 0 or INT32_MAX.
    case QNODE_RANGE: return "RANGE " + date_text(n->child->time) + " " + date_text(n->child->next->time);
    case QNODE_PHRASE: s = "PHRASE"; break;
    case QNODE_NOT: s = "NOT"; break;
    case QNODE_AND: s = "AND"; break;
    case QNODE_OR: s = "OR"; break;
    case QNODE_NEAR: s = "NEAR/" + std::to_string(n->distance); break;
    case QNODE_BEFORE: s = "BEFORE/" + std::to_string(n->distance); break;
    case QNODE_KEYWORD: s = std::string("KEYWORD ") + n->text; break;
    // The root adds no text of its own, so expected trees begin at the query's top operator. Its
    // mark would be lost here, which is why parse() checks it separately.
    case QNODE_ROOT: return shape(n->child);
    default: return "??";
    }
    // Only operator nodes get this far; words, dates, ranges and separators have returned above,
    // so a mark on one of those would not show in the text.
    if (n->excl_deleted) s += "*";
    s += "(";
    for (const qnode* c = n->child; c; c = c->next) {
        if (c != n->child) s += ",";
        s += shape(c);
    }
    return s + ")";
}

// Result of one parse in a form that needs no freeing.
struct Parsed {
    std::string tree;  // "" on failure
    std::string error;
    // Starts at -1, a value the parser is not expected to write, so that a limit of 0 (no usable #
    // clause) shows the parser really set it.
    int limit = -1;
};

// Runs one parse, turns the tree into text with shape() and frees it before returning. With an
// index, wildcards expand through its prefix opener; without one they find no words. A smaller
// size lets a test watch messages being cut.
Parsed parse(const std::string& text, zt::QueryIndex* index = nullptr, int size = QTREE_ERROR_SIZE) {
    // Filled with X so that an empty message can only come from the parser writing an empty
    // string. The extra byte lies past the size the parser is told.
    std::vector<char> error(size_t(size) + 1, 'X');
    Parsed p;
    qnode* root = qtree_parse(index ? zt::QueryIndex::prefix_opener : nullptr, index, text.c_str(), error.data(), size,
                              &p.limit);
    p.error = error.data();
    if (root) {
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        // Execution goes on to qtree_free either way.
        EXPECT_EQ(root->type, QNODE_ROOT);
        EXPECT_EQ(root->excl_deleted, 1);
        p.tree = shape(root);
        qtree_free(root);
    }
    return p;
}

// Ends without a newline, unlike the date and limit messages in the table; the comparison is
// exact, so the difference matters.
const char BAD[] = "Syntax error(bad query)";

// One row of the table. A null tree makes the row a failure; for a row with a tree the error
// column is not read, as the loop demands an empty message there.
struct Case {
    const char* text;
    const char* tree;   // expected shape, or null when it fails
    const char* error;  // expected messages when it fails
};

// Operators are normalised while parsing: nested ANDs and ORs merge into one node, "a > b" becomes
// BEFORE with its operands swapped, and NOT moves inward over OR, so "!(a | !(b & c))" ends as
// AND(NOT(a),b,c). A distance too large for an int is clamped to 2147483647, whereas a result
// limit too large is refused.
TEST(QueryParse, TextsGiveTreesOrMessages) {
    // Numeric dates are read day first, so 3/4 is 3 April; when the second number cannot be a
    // month the two swap, so 12/25 is 25 December, and 13/13 fails. Years below the full form
    // count from 1900: 97 gives 1997 and 105 gives 2005.
    const Case cases[] = {
        // Syntax errors leave both messages.
        {"", nullptr, BAD},
        {"a AND", nullptr, BAD},
        {"(a", nullptr, BAD},
        {"a !b", nullptr, BAD},
        {"#5", nullptr, BAD},
        {"[1/jan/1997] foo", nullptr, BAD},
        {"a # 20 b", nullptr, BAD},
        {"a & & b", nullptr, BAD},
        {"-", nullptr, BAD},
        // Phrases and separators.
        {"a b c", "PHRASE(a,b,c)", ""},
        {"a - b", "PHRASE(a,.,b)", ""},
        {"a, , b", "PHRASE(a,.,b)", ""},
        {"a -", "PHRASE(a,.)", ""},
        {"- a", "PHRASE(.,a)", ""},
        {"\"a and b\"", "PHRASE(a,and,b)", ""},
        {"\"a|b\" c", "PHRASE(a,.,b,c)", ""},
        {"a \"b\" - \"c\"", "PHRASE(a,b,.,c)", ""},
        {"(a b) c", "PHRASE(a,b,c)", ""},
        // Boolean operators, keywords in any case, precedence.
        {"a & b", "AND(a,b)", ""},
        {"a AND b Or c", "OR(AND(a,b),c)", ""},
        {"a | b & c", "OR(a,AND(b,c))", ""},
        {"a | (b | c)", "OR(a,b,c)", ""},
        {"(a & b) & (c & d)", "AND(a,b,c,d)", ""},
        {"NOT a", "NOT(a)", ""},
        {"a & !b", "AND(a,NOT(b))", ""},
        {"!a b", "NOT(PHRASE(a,b))", ""},
        {"!(a | b)", "AND(NOT(a),NOT(b))", ""},
        {"!(!a)", "a", ""},
        {"!(a | !(b & c))", "AND(NOT(a),b,c)", ""},
        // Proximity.
        {"a ~ b", "NEAR/10(a,b)", ""},
        {"a near b", "NEAR/10(a,b)", ""},
        {"a within 5 b", "NEAR/5(a,b)", ""},
        {"a ~ ~ 5 b", "NEAR/5(a,b)", ""},
        {"a within 99999999999 b", "NEAR/2147483647(a,b)", ""},
        {"a < b", "BEFORE/-1(a,b)", ""},
        {"a > b", "BEFORE/-1(b,a)", ""},
        {"a <~ b", "BEFORE/10(a,b)", ""},
        {"a >~ b", "BEFORE/10(b,a)", ""},
        {"a near b near c", "NEAR/10(NEAR/10(a,b),c)", ""},
        {"a b ~ c d", "NEAR/10(PHRASE(a,b),PHRASE(c,d))", ""},
        // Fields.
        {"title:a b", "KEYWORD title(PHRASE(a,b))", ""},
        {"title:!a", "KEYWORD title(NOT(a))", ""},
        {"!title:a", "NOT(KEYWORD title(a))", ""},
        {"title:body:a", "KEYWORD title(KEYWORD body(a))", ""},
        // Dates and ranges.
        {"[1/jan/1997]", "DATE 1/1/1997", ""},
        {"[12/25/97]", "DATE 25/12/1997", ""},
        {"[25/12/97]", "DATE 25/12/1997", ""},
        {"[dec/25/97]", "DATE 25/12/1997", ""},
        {"[3/4/1997]", "DATE 3/4/1997", ""},
        {"[1/Juli/105]", "DATE 1/7/2005", ""},
        {"[29/feb/1996]", "DATE 29/2/1996", ""},
        {"[1/jan/1997] & foo", "AND(DATE 1/1/1997,foo)", ""},
        {"[1/jan/1997 - 31/dec/1997]", "RANGE 1/1/1997 31/12/1997", ""},
        {"[1/jan/1997 - 1/jan/1997]", "RANGE 1/1/1997 1/1/1997", ""},
        {"[31/dec/1997 - 1/jan/1997]", nullptr, "end before start in date range\n"},
        {"[1/xyz/1997]", nullptr, "Invalid month name\n"},
        {"[1/ju/1997]", nullptr, "Invalid month name\n"},
        {"[1/13/1997]", "DATE 13/1/1997", ""},
        {"[13/13/1997]", nullptr, "Invalid month name\n"},
        // Days the calendar does not have are refused.
        {"[30/feb/1997]", nullptr, "Illegal date\n"},
        {"[29/2/1997]", nullptr, "Illegal date\n"},
        {"[32/1/1997]", nullptr, "Illegal date\n"},
        {"[0/jan/1997]", nullptr, "Illegal date\n"},
        {"[1/jan/1969]", nullptr, "Illegal date\n"},
        {"[1/jan/99999999999]", nullptr, "Illegal date\n"},
        {"[99999999999/jan/1997]", nullptr, "Illegal date\n"},
        // Result limits.
        {"a # 20", "a", ""},
        {"a # 3000000000", nullptr, "Bad query result count limit\n"},
        {"a # 4294967297", nullptr, "Bad query result count limit\n"},
        // Wildcards.
        {"*", "ALL", ""},
        {"***", "ALL", ""},
        {"ab*", nullptr, "Sorry, wildcard (*) must be at least three characters from start of word: ab*"},
        {"xyz*", "NULL", ""},
        // Literals and the end of the text.
        {"{a b}", "a b", ""},
        {"{x", "x", ""},
        {"{} a", "PHRASE(,a)", ""},
        {"a } b", "a", ""},
        // Marks: an OR right under the root (through fields) excludes
        // deleted documents unless it has a simple child.
        {"(a b) | (c d)", "OR*(PHRASE(a,b),PHRASE(c,d))", ""},
        {"(a b) | c", "OR(PHRASE(a,b),c)", ""},
        {"(a b) | !c", "OR(PHRASE(a,b),NOT(c))", ""},
        {"(a b) | !(c d)", "OR*(PHRASE(a,b),NOT(PHRASE(c,d)))", ""},
        {"title:((a b) | (c d))", "KEYWORD title(OR*(PHRASE(a,b),PHRASE(c,d)))", ""},
        {"x & ((a b) | (c d))", "AND(x,OR(PHRASE(a,b),PHRASE(c,d)))", ""},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.text);
        // Tree and message exclude each other: a success must leave the message empty, and a
        // failure must return no tree.
        if (c.tree) {
            EXPECT_EQ(p.tree, c.tree) << c.text;
            EXPECT_EQ(p.error, "") << c.text;
        } else {
            EXPECT_EQ(p.tree, "") << c.text;
            EXPECT_EQ(p.error, c.error) << c.text;
        }
    }
}

TEST(QueryParse, LimitDatesAndLongWords) {
    Parsed p = parse("a # 20");
    EXPECT_EQ(p.limit, 20);
    EXPECT_EQ(parse("a").limit, 0);
    // A # followed by something other than a number leaves the limit at 0, the same value as a
    // query without the clause.
    EXPECT_EQ(parse("a # x").limit, 0);

    // These parses call qtree_parse directly, because Parsed keeps only the text of a tree and the
    // raw time values are wanted here.
    char error[QTREE_ERROR_SIZE];
    int limit;
    qnode* root = qtree_parse(nullptr, nullptr, "[1/jan/1997]", error, sizeof(error), &limit);
    // Fatal, since the next line reads through root.
    ASSERT_TRUE(root);
    // date_make takes the month from 0, so (1997, 0, 1) is 1 January 1997.
    EXPECT_EQ(root->child->time, date_make(1997, 0, 1));
    qtree_free(root);
    root = qtree_parse(nullptr, nullptr, "[- 1/jan/1997]", error, sizeof(error), &limit);
    ASSERT_TRUE(root);
    // A range without a start begins at time 0; root, range and first end make the two child
    // steps.
    EXPECT_EQ(root->child->child->time, 0);
    qtree_free(root);
    root = qtree_parse(nullptr, nullptr, "[1/jan/1997 -]", error, sizeof(error), &limit);
    ASSERT_TRUE(root);
    // A range without an end runs to the largest 32-bit time, so later code can compare both ends
    // without a special case.
    EXPECT_EQ(root->child->child->next->time, INT32_MAX);
    qtree_free(root);

    // Overlong words are cut, not refused: 250 letters come back as 199, whether typed plainly or
    // inside braces.
    EXPECT_EQ(parse(std::string(250, 'w')).tree, std::string(199, 'w'));
    EXPECT_EQ(parse("{" + std::string(250, 'w') + "}").tree, std::string(199, 'w'));
}

TEST(QueryParse, MessagesAreCutToTheBuffer) {
    // Builds "ab?" followed by 149 c's and a star. The ? at index 2 has just two characters before
    // it, one short of what wildcards need, so the parse fails with a message that quotes the
    // whole 153-character pattern and overflows the buffer.
    std::string pattern = "ab" + std::string(150, 'c') + "*";
    pattern[2] = '?';
    Parsed p = parse("{" + pattern + "}");
    EXPECT_EQ(p.error.size(), size_t(QTREE_ERROR_SIZE - 1));
    EXPECT_EQ(p.error.substr(0, 10), "Sorry, wil");
    // The size includes the terminating NUL: 8 leaves the 7 characters of "Syntax ", and 16 leaves
    // 15.
    EXPECT_EQ(parse("(", nullptr, 8).error, "Syntax ");
    EXPECT_EQ(parse("(", nullptr, 16).error, "Syntax error(ba");
}

TEST(QueryParse, DumpListsTheTree) {
    char error[QTREE_ERROR_SIZE];
    int limit;
    // Three operands joined by two & come out as one AND node with three children, and the dump
    // starts at that node, without a line for the root.
    qnode* root = qtree_parse(nullptr, nullptr, "title:((a b) | c) & [1/jan/1997 - 3/jan/1997] & !d", error,
                              sizeof(error), &limit);
    ASSERT_TRUE(root) << error;
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    qtree_dump(f, root);
    // open_memstream sets text and size only on a flush or close, so the stream must be closed
    // before text is read.
    std::fclose(f);
    EXPECT_STREQ(text,
                 "    AND\n"
                 "        KEYWORD: \"title\"\n"
                 "            OR\n"
                 "                PHRASE\n"
                 "                    \"a\"\n"
                 "                    \"b\"\n"
                 "                \"c\"\n"
                 "        1/1/1997 - 3/1/1997\n"
                 "        NOT\n"
                 "            \"d\"\n");
    // The stream's buffer was allocated by the C library and belongs to the caller once the stream
    // is closed.
    std::free(text);
    qtree_free(root);
}

// The state stack holds 150 states: the innermost ")" of n parentheses
// stands on n + 3 (the start state, the parentheses, the expression).
TEST(QueryParse, StackBoundary) {
    // With n + 3 states, 147 parentheses reach exactly 150 and still parse; 148 would need 151.
    // The parentheses themselves leave nothing in the tree.
    auto nested = [](int n) { return std::string(size_t(n), '(') + "a" + std::string(size_t(n), ')'); };
    EXPECT_EQ(parse(nested(147)).tree, "a");
    Parsed p = parse(nested(148));
    EXPECT_EQ(p.tree, "");
    EXPECT_EQ(p.error, "Yacc stack overflow");
    // Fields nest to the right and take two states each.
    std::string fields;
    // 80 fields at two states each need 160, past the limit of 150.
    for (int i = 0; i < 80; ++i) fields += "f:";
    EXPECT_EQ(parse(fields + "a").error, "Yacc stack overflow");
    // Proximity chains nest without using the stack; a tree too deep to
    // walk is refused the same way.
    std::string chain = "a";
    // Each further "~ a" wraps the tree so far in another NEAR, so 298 of them give 298 nested
    // nodes above the innermost word. One more operator, NEAR or BEFORE alike, is refused.
    for (int i = 0; i < 298; ++i) chain += " ~ a";
    EXPECT_NE(parse(chain).tree, "");
    EXPECT_EQ(parse(chain + " ~ a").error, "Yacc stack overflow");
    EXPECT_EQ(parse(chain + " < a").error, "Yacc stack overflow");
    // Long flat queries are fine.
    std::string flat;
    // The end of one copy and the start of the next join into a phrase, "c d a". The whole text
    // becomes one wide OR over ANDs over phrases, so length grows but depth does not.
    for (int i = 0; i < 20000; ++i) flat += "a | b & c d ";
    EXPECT_NE(parse(flat + "e").tree, "");
}

TEST(QueryParse, MonthNames) {
    // Months count from 0 and -1 means no month or more than one: "ju" fits June and July, while
    // "jul" gives 6. Numbers are read from the leading digits, so "3rd" gives 2. Names with
    // accents are Latin-1 bytes; one literal is split after \xe9 because the c and e that follow
    // would be taken as further hex digits.
    const struct {
        const char* text;
        int month;
    } cases[] = {
        {"e", 0}, {"f", 1}, {"l", 6}, {"s", 8}, {"o", 9}, {"n", 10}, {"d", 11}, {"ja", 0}, {"ap", 3}, {"av", 3},
        {"ag", 7}, {"au", 7}, {"jun", 5}, {"jul", 6}, {"mar", 2}, {"mai", 4}, {"a", -1}, {"g", -1}, {"j", -1},
        {"ju", -1}, {"ma", -1}, {"janx", 0}, {"  March", 2}, {"DEZ", 11}, {"m\xe4rz", 2}, {"M\xc4RZ", 2},
        {"\xe1gust", 7}, {"d\xe9" "cembre", 11}, {"j\xfal\xed", 6}, {"j\xfan\xed", 5}, {"ma\xed", 4},
        {"m\xe1j", 4}, {"octobre", 9}, {"szeptember", 8}, {"mae", -1}, {"xyz", -1}, {"", -1}, {"_jan", -1},
        {"1", 0}, {"12", 11}, {"012", 11}, {"13", -1}, {"0", -1}, {"99999999999999", -1}, {"3rd", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(month_from_name(c.text), c.month) << c.text;
}

// A single star takes at most five letters and no digits: "comp*" matches "computers" (uters) but
// not "computerized" or "comp1". Two stars lift both limits.
TEST(QueryParse, GlobMatch) {
    const struct {
        const char* word;
        const char* pattern;
        int match;
    } cases[] = {
        {"comp", "comp*", 1}, {"compute", "comp*", 1}, {"computers", "comp*", 1}, {"computerized", "comp*", 0},
        {"comp1", "comp*", 0}, {"computerized", "comp**", 1}, {"comp1", "comp**", 1}, {"comp", "comp**", 1},
        {"cop", "comp*", 0}, {"compute", "c?mp*", 1}, {"compute", "comp?", 0}, {"compu", "comp?", 1},
        {"compute", "comp*e", 1}, {"computers", "comp*s", 1}, {"computerizes", "comp*s", 0},
        {"computerizes", "comp**s", 1}, {"comps", "comp**s", 1}, {"comp", "comp**s", 0}, {"comp", "comp**?", 0},
        {"compx", "comp**?", 1}, {"abcabc", "a*b*c", 1}, {"a1c", "a*1c", 1}, {"a\xe9\xe9z", "a*z", 1},
        {"a12z", "a*z", 0}, {"abc", "abc", 1}, {"abcd", "abc", 0}, {"", "*", 1}, {"xy", "*", 1}, {"x1", "*", 0},
    };
    // The last three arguments name the wildcard characters: any run, one character, and the star.
    // A 0 switches that wildcard off.
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.word, c.pattern, 0, '?', '*'), c.match) << c.word << " " << c.pattern;
    // The third wildcard takes any run alone; without a one-character
    // wildcard ? is plain.
    EXPECT_EQ(glob_match("ab123", "ab%", '%', '?', '*'), 1);
    // This wildcard works in the middle too: it takes 123 and leaves the x for the pattern.
    EXPECT_EQ(glob_match("ab123x", "ab%x", '%', '?', '*'), 1);
    EXPECT_EQ(glob_match("abx", "ab?", 0, 0, '*'), 0);
    EXPECT_EQ(glob_match("ab?", "ab?", 0, 0, '*'), 1);
    // More than 50 wildcard choices on the way to the end never match.
    std::string fifty, fifty_one;
    // The word has as many letters as the pattern has a's, so every star has to end up taking
    // nothing, yet each still occupies a choice. Fifty fit; with 51 an otherwise matching word is
    // refused.
    for (int i = 0; i < 50; ++i) fifty += "a*";
    fifty_one = fifty + "a*";
    EXPECT_EQ(glob_match(std::string(50, 'a').c_str(), fifty.c_str(), 0, '?', '*'), 1);
    EXPECT_EQ(glob_match(std::string(51, 'a').c_str(), fifty_one.c_str(), 0, '?', '*'), 0);
}

// The matcher described step by step: single stars first take up to five
// letters, runs the whole rest, and mismatches give characters back from
// the latest choice; a stack of 50 choices.
bool backtracking_glob(const std::string& word, const std::string& pattern) {
    // One wildcard that can still give characters back: after is the pattern position past its
    // stars, start the word position where it began, taken the number of characters it holds now.
    struct choice {
        size_t after, start, taken;
    };
    std::vector<choice> stack;
    size_t pi = 0, wi = 0;
    // Setting bit 0x20 folds ASCII capitals to small letters. From 0xC0 up, Latin-1 has only
    // letters except the multiplication and division signs, 0xD7 and 0xF7.
    auto letter = [](unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? true : c >= 0xC0 && c != 0xD7 && c != 0xF7; };
    for (;;) {
        bool ok = true;
        if (pi == pattern.size()) {
            if (wi == word.size()) return true;
            // The pattern is used up while word characters remain, which counts as a mismatch: an
            // earlier star may have taken too few or too many.
            ok = false;
        } else if (pattern[pi] == '*') {
            size_t run = 0;
            while (pi + run < pattern.size() && pattern[pi + run] == '*') ++run;
            size_t take = 0;
            if (run == 1) {
                while (take < 5 && wi + take < word.size() && letter(word[wi + take])) ++take;
            } else if (pi + run == pattern.size()) {
                // Two or more stars at the very end accept whatever is left, even nothing, without
                // using a choice. So "comp**" matches "comp".
                return true;
            } else {
                // Before more pattern, a run of stars needs at least one character left in the
                // word, though it may later give that one back too.
                take = word.size() - wi;
                if (!take) ok = false;
            }
            // A full stack is treated as a mismatch at this point, not as the end: the choices
            // already stacked still get their turn.
            if (ok && stack.size() == 50) ok = false;
            if (ok) {
                stack.push_back({pi + run, wi, take});
                wi += take;
                pi += run;
                continue;
            }
        } else if (wi < word.size() && (pattern[pi] == '?' || pattern[pi] == word[wi])) {
            ++pi;
            ++wi;
            continue;
        } else {
            ok = false;
        }
        while (!stack.empty() && stack.back().taken == 0) stack.pop_back();
        // Choices holding nothing have just been dropped, so an empty stack means every
        // possibility is spent.
        if (stack.empty()) return false;
        // Takes one character back and resumes right after the stars. For "computers" and "comp*s"
        // the star first holds "uters"; the s then meets the end of the word, the star drops to
        // "uter", and s matches at index 8.
        choice& c = stack.back();
        --c.taken;
        wi = c.start + c.taken;
        pi = c.after;
    }
}

TEST(QueryParse, GlobAcceptsWhatBacktrackingAccepts) {
    // The fixed seed and plain % on the generator's output repeat the same 20000 pairs on each
    // run, so a failure can be reproduced.
    std::mt19937 rng(7);
    const char* letters[] = {"a", "b", "1", "\xe9"};
    const char* pieces[] = {"a", "b", "1", "?", "*", "**", "\xe9"};
    for (int round = 0; round < 20000; ++round) {
        std::string word, pattern;
        for (int i = int(rng() % 9); i > 0; --i) word += letters[rng() % 4];
        // At most six pieces, so no pattern here reaches the limit of 50 choices. Star pieces may
        // stand side by side and join into longer runs.
        for (int i = int(rng() % 7); i > 0; --i) pattern += pieces[rng() % 7];
        ASSERT_EQ(glob_match(word.c_str(), pattern.c_str(), 0, '?', '*') == 1, backtracking_glob(word, pattern))
            << word << " " << pattern;
    }
}

TEST(QueryParse, HostileGlobFinishesAtOnce) {
    std::string pattern;
    // 45 stars stay below the limit of 50 choices, and the final b occurs nowhere in the word. A
    // matcher that simply backtracks would try every way of sharing the a's among the stars before
    // giving up.
    for (int i = 0; i < 45; ++i) pattern += "a*";
    pattern += "b";
    std::string word(131, 'a');
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(glob_match(word.c_str(), pattern.c_str(), 0, '?', '*'), 0);
    std::string runs;
    for (int i = 0; i < 45; ++i) runs += "a**";
    runs += "b";
    for (int i = 0; i < 100; ++i) EXPECT_EQ(glob_match(word.c_str(), runs.c_str(), 0, '?', '*'), 0);
    // The steady clock is not moved by changes of the system time. The bound covers both loops,
    // 200 calls in all.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Builds an index of a single document in which each word is repeated as often as its count says,
// so the counts become the frequencies that wildcard expansion weighs.
zt::QueryIndex vocabulary(const std::vector<std::pair<std::string, int>>& counts) {
    zt::QueryIndex ix;
    zt::QueryDoc d;
    d.docid = "v";
    for (const auto& wc : counts)
        for (int i = 0; i < wc.second; ++i) d.words.push_back(wc.first);
    ix.add(d);
    return ix;
}

TEST(QueryParse, WildcardExpansion) {
    zt::QueryIndex ix = vocabulary({{"comp", 1}, {"compute", 3}, {"computers", 2}, {"computerized", 1},
                                    {"comp1", 1}, {"Compile", 1}, {"con", 1}});
    // The index also holds "compile", the lower-case form of "Compile".
    EXPECT_EQ(parse("comp*", &ix).tree, "OR(comp,compile,compute,computers)");
    // Case is respected: the capital pattern finds only the capital form, and a single match
    // stands alone without an OR around it.
    EXPECT_EQ(parse("Comp*", &ix).tree, "Compile");
    // The order of alternatives is part of the expected text and follows no one sort: here
    // computers precedes compute, against key order, while for "comp*" compute (3) precedes
    // computers (2).
    EXPECT_EQ(parse("comput*", &ix).tree, "OR(computers,compute)");
    EXPECT_EQ(parse("computer*", &ix).tree, "OR(computerized,computers)");
    EXPECT_EQ(parse("comp**", &ix).tree, "OR(comp,comp1,compile,compute,computerized,computers)");
    EXPECT_EQ(parse("{compu?e}", &ix).tree, "compute");
    EXPECT_EQ(parse("zzz*", &ix).tree, "NULL");
    // An expansion inside a phrase stays one position of it, as an OR child.
    EXPECT_EQ(parse("\"comput*\" x", &ix).tree, "PHRASE(OR(computers,compute),x)");
    // A failed look-up ends the parse with a message naming the pattern, unlike a look-up that
    // finds nothing, which gives the NULL word above.
    ix.prefix_fails = true;
    EXPECT_EQ(parse("comp*", &ix).error, "Index could not be read for wildcard: comp*");
}

TEST(QueryParse, WildcardKeepsTheFiftyMostFrequent) {
    std::vector<std::pair<std::string, int>> counts;
    // 37 shares no factor with 60, so the counts are 1 to 60, each used once, in scattered order:
    // i = 1 gives 38, i = 13 gives 2. The fifty most frequent are then those above 10.
    for (int i = 0; i < 60; ++i) counts.push_back({"www" + std::to_string(100 + i), 1 + (i * 37) % 60});
    zt::QueryIndex ix = vocabulary(counts);
    Parsed p = parse("www1**", &ix);
    ASSERT_EQ(p.error, "");
    for (const auto& wc : counts) {
        // A substring search is enough because the words all have six characters, so none can be
        // found inside another.
        bool kept = p.tree.find(wc.first) != std::string::npos;
        EXPECT_EQ(kept, wc.second > 10) << wc.first << " " << wc.second;
    }
    // Equal counts: the first 50 in key order stay.
    counts.clear();
    // With equal counts www100 to www149 remain; a later word must be more frequent to displace
    // one already kept.
    for (int i = 0; i < 60; ++i) counts.push_back({"www" + std::to_string(100 + i), 2});
    zt::QueryIndex same = vocabulary(counts);
    p = parse("www1**", &same);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(p.tree.find("www" + std::to_string(100 + i)) != std::string::npos, i < 50) << i;
}

}  // namespace
