// HTML table objects made by "forum grid": creation, every subcommand,
// the HTML of small tables, hostile texts, deletion and the messages.
#include <gtest/gtest.h>

#include <string>

#include "forum_script.h"

namespace {

// Creates table objects with "forum grid", changes them through their subcommands and compares the
// HTML they write, or the error text, with exact strings. SetUp names a forum class first, because
// grid is refused without one. A test usually calls make() for a table t, fills it by set_row or
// set_cell and reads it back through html() or get_cell. Besides its cells a table remembers which
// row "end" means, its title, headings and border settings, and many checks depend on what earlier
// lines of the same test left there.
class HtmlTable : public zt::ForumScriptTest {
protected:
    void SetUp() override { ok("forum class C {A class}"); }
    // A table t of the given size, made as a class makes it.
    void make(const std::string& options = "-rows 2 -cols 2") {
        EXPECT_EQ(ok("forum grid t " + options), "t");
    }
    std::string html() { return ok("t generate_html"); }
    void expect_prefix(const std::string& prefix) {
        EXPECT_EQ(html().substr(0, prefix.size()), prefix);
    }
};

// Each row begins with its own newline. The blank lines before the first row are the end of the
// unused headings line and that leading newline. The cell that was never set is written as &nbsp;.
const char kExample[] =
    "<TABLE BORDER>\n\n\n<TR><TD>a<TD>b</TR>\n<TR><TD>c<TD>&nbsp;</TR>\n</TABLE>\n";

TEST_F(HtmlTable, CreatedInAClassAndFilledRowByRow) {
    make();
    EXPECT_EQ(ok("info commands t"), "t");
    ok("t set_row end {a b}");
    ok("t set_row end c");
    EXPECT_EQ(html(), kExample);
    EXPECT_EQ(ok("t generate_html ignored words"), kExample);
    EXPECT_EQ(ok("list [t get_cell 0 1] [t get_cell 1 1]"), "b {}");

    // Rows grow at the end only; a number equal to the row count is "end".
    ok("t set_row end {d e}");
    ok("t set_row 3 {f g}");
    EXPECT_EQ(err("t set_row 5 x"), "set_row: row is beyond end of table");
    EXPECT_EQ(ok("list [t get_cell 2 0] [t get_cell 3 1]"), "d g");

    // Extra elements are ignored; missing ones leave empty cells.
    ok("t set_row 0 {x y z}");
    EXPECT_EQ(ok("list [t get_cell 0 0] [t get_cell 0 1]"), "x y");
    ok("t set_row 0 {}");
    // Filling a row by number also moves "end" to the row after it. After row 0 was set, "end" is
    // row 1, so p and q replace c there and the table keeps its four rows.
    ok("t set_row end {p q}");
    EXPECT_EQ(html(),
              "<TABLE BORDER>\n\n"
              "\n<TR><TD>&nbsp;<TD>&nbsp;</TR>\n<TR><TD>p<TD>q</TR>"
              "\n<TR><TD>d<TD>e</TR>\n<TR><TD>f<TD>g</TR>\n</TABLE>\n");

    // An empty word is row 0; an empty element is an empty text, not an
    // empty cell.
    ok("t set_row {} {{} r}");
    expect_prefix("<TABLE BORDER>\n\n\n<TR><TD><TD>r</TR>\n<TR>");
}

TEST_F(HtmlTable, NumberEqualToRowCountFillsTheNextRow) {
    make();
    ok("t set_row end {a b}");
    // The number 2 equals the row count and so means "end", which is row 1 after one filled row.
    // The data goes into row 1 and no row 2 is added, as the failing get_cell confirms.
    ok("t set_row 2 {c d}");
    EXPECT_EQ(ok("list [t get_cell 1 0] [t get_cell 1 1]"), "c d");
    EXPECT_EQ(err("t get_cell 2 0"), "t get_cell: row/col arg is out of bounds ");
}

TEST_F(HtmlTable, SizesAndSettings) {
    // Without a grid, or with one count only, there are no rows to write.
    ok("forum grid t");
    EXPECT_EQ(html(), "<TABLE BORDER>\n\n</TABLE>\n");
    ok("forum grid t -rows 3");
    // A single count given at creation already marks the table as sized, so configure refuses a
    // new size although no cell exists yet. The explicit create_grid below is still accepted.
    EXPECT_EQ(err("t configure -rows 3 -cols 2"),
              " Creation Error: configure table size already configured");
    EXPECT_EQ(err("t get_cell 0 0"), "t get_cell: row/col arg is out of bounds ");
    ok("t create_grid 3 2");
    ok("t set_cell 2 1 z");
    EXPECT_EQ(ok("t get_cell 2 1"), "z");

    // configure sizes an empty table; one count alone has no effect.
    ok("forum grid t");
    ok("t configure -rows 2");
    EXPECT_EQ(err("t get_cell 0 0"), "t get_cell: row/col arg is out of bounds ");
    // The lone -rows 2 above was not remembered, so sizing is still allowed here. When an option
    // is repeated the last value wins: two rows, which makes cell 1 1 valid.
    ok("t configure -rows 1 -cols 2 -rows 2");
    ok("t set_cell 1 1 v");
    EXPECT_EQ(ok("t get_cell 1 1"), "v");

    // Border width and width; 0 leaves a setting; a clear flag hides both.
    ok("t configure -borderwidth 2 -width 80");
    ok("t configure -borderwidth 0 -width 0");
    expect_prefix("<TABLE BORDER= 2 WIDTH = 80%>\n\n");
    ok("t toggle_border");
    expect_prefix("<TABLE>\n\n");
    ok("t toggle_border");
    expect_prefix("<TABLE BORDER= 2 WIDTH = 80%>\n\n");

    // Caption and headings, written before the rows.
    ok("forum grid t -cols 3");
    ok("t set_title {The <b>title</b>}");
    ok("t col_headings H1");
    EXPECT_EQ(html(),
              "<TABLE BORDER>\n<CAPTION>The <b>title</b></CAPTION>\n"
              "<TH>H1<TH>&nbsp;<TH>&nbsp;\n</TABLE>\n");
    ok("t col_headings {{} B C D}");
    // A shorter list replaces only the headings it names, so B and C stay from the list before,
    // while D was dropped as a fourth heading for three columns. Rows differ: a short set_row
    // empties the remaining cells.
    ok("t col_headings X");
    // A table with columns only grows rows of that width.
    ok("t set_row end {1 2 3 4}");
    EXPECT_EQ(html(),
              "<TABLE BORDER>\n<CAPTION>The <b>title</b></CAPTION>\n"
              "<TH>X<TH>B<TH>C\n\n<TR><TD>1<TD>2<TD>3</TR>\n</TABLE>\n");
}

TEST_F(HtmlTable, HeadingsListExistsOnceSet) {
    make();
    // Even an empty list switches the headings line on, with &nbsp; for each column; a table that
    // was never given headings writes none.
    ok("t col_headings {}");
    expect_prefix("<TABLE BORDER>\n<TH>&nbsp;<TH>&nbsp;\n\n<TR>");
}

TEST_F(HtmlTable, NewGridDropsCellsAndKeepsTheRest) {
    make("-rows 3 -cols 2");
    ok("t set_title T; t col_headings {A B}; t toggle_border");
    ok("t set_row end {a b}");
    ok("t create_grid 2 3");
    EXPECT_EQ(html(),
              "<TABLE>\n<CAPTION>T</CAPTION>\n<TH>A<TH>B<TH>&nbsp;\n"
              "\n<TR><TD>&nbsp;<TD>&nbsp;<TD>&nbsp;</TR>"
              "\n<TR><TD>&nbsp;<TD>&nbsp;<TD>&nbsp;</TR>\n</TABLE>\n");
    // The next row stays 1.
    ok("t set_row end {x}");
    EXPECT_EQ(ok("t get_cell 1 0"), "x");

    // A grid made smaller than the filled rows leaves "end" past its end.
    ok("t set_row end {1}; t set_row end {2}");
    // The two rows just added were 2 and 3, so "end" now means row 4. The new grid has one row and
    // does not reset that position, which puts "end" out of reach. Row 1 fails in the same way,
    // since a number equal to the row count stands for "end".
    ok("t create_grid 1 1");
    EXPECT_EQ(err("t set_row end z"), "set_row: row is beyond end of table");
    EXPECT_EQ(ok("t get_cell 0 0"), "");
    EXPECT_EQ(err("t set_row 1 y"), "set_row: row is beyond end of table");
    // Setting row 0 brings "end" back to 1, the row count, and the table can grow again.
    ok("t set_row 0 y; t set_row end w");
    EXPECT_EQ(ok("list [t get_cell 0 0] [t get_cell 1 0]"), "y w");
}

TEST_F(HtmlTable, CellPositionsByLeadingDigits) {
    make();
    // Cell positions skip leading blanks and stop at the first character that is not a digit: 1abc
    // is row 1 and { 0} is column 0. The empty text stored there is written as nothing, not as
    // &nbsp;.
    ok("t set_cell 1abc { 0} {}");
    ok("t set_cell 0 1 w");
    EXPECT_EQ(html(), "<TABLE BORDER>\n\n\n<TR><TD>&nbsp;<TD>w</TR>\n<TR><TD><TD>&nbsp;</TR>\n"
                      "</TABLE>\n");
    EXPECT_EQ(ok("t get_cell x 1"), "w");
}

TEST_F(HtmlTable, HostileTextsGoOutAsTheyStand) {
    make("-rows 1 -cols 3");
    ok("set ran 0");
    ok(R"(t set_row end {{[incr ran]} {$ran "q" {b}} {<script>&amp;</script>}})");
    // The length 6 is given because the first byte is a NUL, at which a plain C string would end.
    set_bytes("v", std::string("\0\xe9\xff{\\}", 6));
    ok("t set_cell 0 0 $v");
    ok(R"(t set_title {[incr ran]})");
    EXPECT_EQ(ok("set ran"), "0");
    EXPECT_EQ(ok_bytes("t generate_html"),
              std::string("<TABLE BORDER>\n<CAPTION>[incr ran]</CAPTION>\n\n\n<TR><TD>") +
                  std::string("\0\xe9\xff{\\}", 6) +
                  "<TD>$ran \"q\" {b}<TD><script>&amp;</script></TR>\n</TABLE>\n");
    EXPECT_EQ(ok_bytes("t get_cell 0 0"), std::string("\0\xe9\xff{\\}", 6));

    // Names are words, never script text.
    EXPECT_EQ(ok("forum grid {a [incr ran]} -rows 1 -cols 1"), "a [incr ran]");
    ok("{a [incr ran]} set_cell 0 0 v");
    EXPECT_EQ(ok("list [{a [incr ran]} get_cell 0 0] $ran"), "v 0");
}

TEST_F(HtmlTable, Deletion) {
    make();
    EXPECT_EQ(ok("t destroy extra words"), "");
    EXPECT_EQ(ok("info commands t"), "");
    EXPECT_EQ(err("t generate_html"), "invalid command name \"t\"");

    // Renamed and replaced tables, and one deleted inside a script of its own.
    make();
    // The table follows its command to the new name, and destroy removes the command under the
    // name it has now.
    ok("rename t u; u set_cell 0 0 kept");
    EXPECT_EQ(ok("u get_cell 0 0"), "kept");
    ok("u destroy");
    EXPECT_EQ(ok("info commands u"), "");
    make();
    make();
    ok("rename t {}");
    make();
    // Creating t again in the script that destroyed it must give a new table, so cell 0 0 is empty
    // and not "a".
    ok("t set_row end {a b}; t destroy; forum grid t -rows 1 -cols 1");
    EXPECT_EQ(ok("t get_cell 0 0"), "");
}

TEST_F(HtmlTable, Messages) {
    make();
    // The rows share one table t of two rows, so a row that succeeded by mistake would show in the
    // HTML compared afterwards. That HTML has a plain BORDER, so the -borderwidth 4 and -width 5
    // ahead of a failing option were not applied either. The row that empties
    // Vek_CurrentForumClass has to stay last, because grid fails with its message from then on.
    expect_cases(
        {
            {"t set_row end", " insufficient arguments: t set_row [row number or \"end\" data"},
            {"t set_row end a b", " insufficient arguments: t set_row [row number or \"end\" data"},
            {"t set_row x a", "set_row: row arg not understood: x"},
            {"t set_row -1 a", "set_row: row arg not understood: -1"},
            {"t set_row { 1} a", "set_row: row arg not understood:  1"},
            {"t set_row 3 a", "set_row: row is beyond end of table"},
            {"t set_row 99999999999999999999999 a", "set_row: row is beyond end of table"},
            {"t set_row x {a {b}c}", "set_row: row arg not understood: x"},
            {"t set_row end {a {b}c}",
             "list element in braces followed by \"c\" instead of spacetset_row: data arg is not "
             "a list\n"},
            {"t col_headings", " insufficient arguments: t col_headings headings"},
            {"t col_headings {\"a}",
             "col_headings: third arg is not a list\nt col_headings: third arg is not a list "},
            {"t toggle_border x", " insufficient arguments: t toggle_border"},
            {"t set_cell 0 0", " insufficient arguments: t set_cell row col data"},
            {"t set_cell 0 2 x", "t set_cell: row/col arg is out of bounds "},
            {"t set_cell 9 9 x", "t set_cell: row/col arg is out of bounds "},
            {"t set_cell -1 0 x", "t set_cell: row/col arg is out of bounds "},
            {"t get_cell 0", " insufficient arguments: t get_cell row col"},
            {"t get_cell 0 -1", "t get_cell: row/col arg is out of bounds "},
            {"t get_cell 2 0", "t get_cell: row/col arg is out of bounds "},
            {"t create_grid 1", " insufficient arguments: t create_grid row col"},
            {"t create_grid -1 2", " Creation Error: create_grid table size is negative"},
            {"t set_title", " insufficient arguments: t set_title title"},
            {"t configure",
             " insufficient arguments t configure ?-rows r? ?-cols c? ?-borderwidth n? ?-width n?"},
            {"t configure -width",
             " insufficient arguments t configure ?-rows r? ?-cols c? ?-borderwidth n? ?-width n?"},
            {"t configure -width 5 -Rows 2", " unknown configuration option: -Rows"},
            {"t configure -borderwidth 4 -rows 1 -cols 1",
             " Creation Error: configure table size already configured"},
            {"t frobnicate", " unknown function: frobnicate"},
            {"t", " insufficient arguments: t function ?arg ...?"},
            {"::t SET_ROW", " unknown function: SET_ROW"},
            {"forum grid g -rows", " insufficient arguments: g ?-rows n? ?-cols n?"},
            {"forum grid g -size 2", " unknown configuration option: -size"},
            {"forum grid g -rows -2 -cols 1", " Creation Error: g table size is negative"},
            {"t create_grid 1 99999999999999999999",
             " Creation Error: create_grid table size is too large"},
            {"forum grid g -rows 99999999999999999999",
             " Creation Error: g table size is too large"},
            {"forum grid", "forum command requires at least 2 arguments"},
            {"set Vek_CurrentForumClass {}; forum grid g",
             "Forum class must be named before grid command used."},
        },
        true);
    // Failed subcommands left the table as it was; failed creations made none.
    EXPECT_EQ(html(), "<TABLE BORDER>\n\n\n<TR><TD>&nbsp;<TD>&nbsp;</TR>\n"
                      "<TR><TD>&nbsp;<TD>&nbsp;</TR>\n</TABLE>\n");
    EXPECT_EQ(ok("info commands g"), "");
}

}  // namespace
