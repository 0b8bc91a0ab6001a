// Filling and reading the grid: rows, cells, headings and a new grid.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "toolkit/common.h"
#include "toolkit/htmltable.h"
#include "toolkit/obj_refs.h"

namespace htmltable {

namespace {

// A row word of digits only (empty is row 0); false for anything else.
// A number too long to hold saturates, which is beyond any table.
bool row_number(const char* word, size_t& row) {
    row = 0;
    for (const char* p = word; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        size_t digit = static_cast<size_t>(*p - '0');
        // The test comes before the multiplication, so row cannot wrap: "12" goes 0, 1, 12, and
        // once row is SIZE_MAX further digits leave it there.
        row = row > (SIZE_MAX - digit) / 10 ? SIZE_MAX : row * 10 + digit;
    }
    return true;
}

// Row and column words by the leading-digits rule; false when out of bounds.
bool cell_position(const Table& t, Tcl_Obj* row_word, Tcl_Obj* col_word, size_t& row, size_t& col) {
    long r = znt::leading_long(Tcl_GetString(row_word));
    long c = znt::leading_long(Tcl_GetString(col_word));
    if (r < 0 || c < 0) return false;
    row = static_cast<size_t>(r);
    col = static_cast<size_t>(c);
    // A 2 x 3 grid accepts rows 0 and 1 with columns 0 to 2; an empty grid accepts nothing.
    return row < t.rows.size() && col < t.col_count;
}

}  // namespace

// Checks the row word and splits the data before it touches the table, so those errors leave the
// grid and next_row as they were.
int sub_set_row(Table& t, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 4) return insufficient(interp, objv, " set_row [row number or \"end\" data");
    const char* word = Tcl_GetString(objv[2]);
    const size_t row_count = t.rows.size();
    bool take_next = std::strcmp(word, "end") == 0;
    size_t row = 0;
    if (!take_next) {
        if (!row_number(word, row)) {
            return znt::error(interp, std::string("set_row: row arg not understood: ") + word);
        }
        if (row > row_count) return znt::error(interp, "set_row: row is beyond end of table");
        // A number equal to the row count is handled like "end" and so goes to next_row: with 3
        // rows and next_row 1, set_row 3 fills row 1.
        take_next = row == row_count;
    }
    ObjRefs data;
    if (!data.split(interp, objv[3])) {
        return znt::error(interp, text_of(Tcl_GetObjResult(interp)) + name_of(objv) +
                                      "set_row: data arg is not a list\n");
    }
    if (take_next) {
        // A grid made smaller can leave the next row past its end.
        if (t.next_row > row_count) return znt::error(interp, "set_row: row is beyond end of table");
        // The new row gets col_count absent cells, which keeps the grid rectangular and makes
        // cells[c] below valid.
        if (t.next_row == row_count) t.rows.emplace_back(t.col_count);
        row = t.next_row;
    }
    std::vector<Text>& cells = t.rows[row];
    // Overwrites the whole row: with 3 columns, data of {a b} gives a, b and an absent cell, and a
    // fourth word would be dropped.
    for (size_t c = 0; c < t.col_count; ++c) {
        cells[c] = c < data.size() ? Text{true, text_of(data[c])} : Text{};
    }
    // Numbered rows move the mark too: after set_row 0, set_row end fills row 1.
    t.next_row = row + 1;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int sub_col_headings(Table& t, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return insufficient(interp, objv, " col_headings headings");
    ObjRefs headings;
    if (!headings.split(interp, objv[2])) {
        return znt::error(interp, "col_headings: third arg is not a list\n" + name_of(objv) +
                                      " col_headings: third arg is not a list ");
    }
    size_t n = std::min(t.col_count, headings.size());
    // Grows the headings but does not shrink them, so a shorter list replaces just the front: {a
    // b} after {x y z} leaves a, b, z.
    if (t.headings.size() < n) t.headings.resize(n);
    for (size_t i = 0; i < n; ++i) t.headings[i] = Text{true, text_of(headings[i])};
    // Set for an empty list as well; html_table_generate then writes a non-breaking space for
    // columns without a heading text.
    t.has_headings = true;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int sub_set_cell(Table& t, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 5) return insufficient(interp, objv, " set_cell row col data");
    size_t row = 0, col = 0;
    if (!cell_position(t, objv[2], objv[3], row, col)) {
        return znt::error(interp, name_of(objv) + " set_cell: row/col arg is out of bounds ");
    }
    // The cell counts as present even when the text is empty, so the HTML shows it without a
    // non-breaking space.
    t.rows[row][col] = Text{true, text_of(objv[4])};
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int sub_get_cell(Table& t, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 4) return insufficient(interp, objv, " get_cell row col");
    size_t row = 0, col = 0;
    if (!cell_position(t, objv[2], objv[3], row, col)) {
        return znt::error(interp, name_of(objv) + " get_cell: row/col arg is out of bounds ");
    }
    znt::set_result(interp, t.rows[row][col].text);
    return TCL_OK;
}

int sub_create_grid(Table& t, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 4) return insufficient(interp, objv, " create_grid row col");
    long rows = znt::leading_long(Tcl_GetString(objv[2]));
    long cols = znt::leading_long(Tcl_GetString(objv[3]));
    // Negative sizes have to stop here, since the casts below would turn -1 into the largest
    // size_t. Zero passes. Unlike configure, this replaces a grid that already exists.
    if (rows < 0 || cols < 0) return size_error(interp, text_of(objv[1]), "is negative");
    html_table_create_grid(t, static_cast<size_t>(rows), static_cast<size_t>(cols));
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace htmltable
