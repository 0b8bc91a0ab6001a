// HTML table objects: a grid of cell texts with optional headings, a
// caption and border settings, written out as an HTML table.
#pragma once

#include <tcl.h>

#include <string>
#include <vector>

// Makes the table object command: words name ?-rows n? ?-cols n?
// (objv[0] is the name). The result is the name.
int html_table_create(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

namespace htmltable {

// A cell or a heading: a text (Tcl text as it stands) or none.
struct Text {
    bool present = false;
    std::string text;
};

struct Table {
    Tcl_Interp* interp = nullptr;
    Tcl_Command token = nullptr;
    // Row count is rows.size(); every row holds col_count cells.
    std::vector<std::vector<Text>> rows;
    size_t col_count = 0;
    bool border = true;
    long border_width = 0;  // 0: none given
    long width = 0;         // percent; 0: none given
    Text caption;
    bool has_headings = false;  // set by the first col_headings
    std::vector<Text> headings;  // by column; may be shorter than col_count
    size_t next_row = 0;        // the row "set_row end" fills next
};

// A subcommand: objv[0] is the object name, objv[1] the subcommand word.
using Subcommand = int (*)(Table& t, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

int sub_set_row(Table&, Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_col_headings(Table&, Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_set_cell(Table&, Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_get_cell(Table&, Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_create_grid(Table&, Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_configure(Table&, Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_toggle_border(Table&, Tcl_Interp*, int, Tcl_Obj* const[]);
int sub_set_title(Table&, Tcl_Interp*, int, Tcl_Obj* const[]);

// Drops the old cells and makes an empty rows x cols grid; headings,
// caption, border settings and the next row stay.
void html_table_create_grid(Table& t, size_t rows, size_t cols);

// The HTML text of the table.
std::string html_table_generate(const Table& t);

// Shared by the subcommands.
std::string text_of(Tcl_Obj* obj);
std::string name_of(Tcl_Obj* const objv[]);
int insufficient(Tcl_Interp* interp, Tcl_Obj* const objv[], const char* usage);
// Message for a size that cannot be built.
int size_error(Tcl_Interp* interp, const std::string& word, const char* what);

}  // namespace htmltable
