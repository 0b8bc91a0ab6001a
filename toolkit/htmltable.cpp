// The table object: its creation, the object command and its deletion.
#include "toolkit/htmltable.h"

#include <cstring>
#include <exception>

#include "toolkit/common.h"

namespace htmltable {

// Gives each HTML table its own Tcl command. html_table_create reads the size options, allocates a
// Table and registers table_object_command with that record as client data; later calls pick a
// handler from kSubcommands by their second word. The command owns the record, and deleting the
// command leads to html_table_free. The dispatcher preserves the record during a call, so a
// handler may delete its own command.
std::string text_of(Tcl_Obj* obj) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(obj, &len);
    return std::string(s, static_cast<size_t>(len));
}

std::string name_of(Tcl_Obj* const objv[]) { return text_of(objv[0]); }

int insufficient(Tcl_Interp* interp, Tcl_Obj* const objv[], const char* usage) {
    return znt::error(interp, " insufficient arguments: " + name_of(objv) + usage);
}

int size_error(Tcl_Interp* interp, const std::string& word, const char* what) {
    return znt::error(interp, " Creation Error: " + word + " table size " + what);
}

void html_table_create_grid(Table& t, size_t rows, size_t cols) {
    // The new grid is built apart and swapped in afterwards, so a failed allocation leaves the
    // table as it was. On success the former cells are dropped.
    std::vector<std::vector<Text>> grid(rows, std::vector<Text>(cols));
    t.rows.swap(grid);
    t.col_count = cols;
}

namespace {

int sub_generate_html(Table& t, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    znt::set_result(interp, html_table_generate(t));
    return TCL_OK;
}

int sub_destroy(Table& t, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    // This runs the delete procedure at once, while the dispatcher still holds the record, so t
    // outlives the call. The token finds the command even after a rename.
    Tcl_DeleteCommandFromToken(interp, t.token);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

struct Entry {
    const char* name;
    Subcommand run;
};

const Entry kSubcommands[] = {
    {"set_row", sub_set_row},
    {"col_headings", sub_col_headings},
    {"toggle_border", sub_toggle_border},
    {"set_cell", sub_set_cell},
    {"create_grid", sub_create_grid},
    {"generate_html", sub_generate_html},
    {"set_title", sub_set_title},
    {"configure", sub_configure},
    {"get_cell", sub_get_cell},
    {"destroy", sub_destroy},
};

// Tcl passes a char pointer; the cast back to Table is needed for its destructor to run.
void free_table(char* data) { delete reinterpret_cast<Table*>(data); }

// Delete procedure: the record goes once no running subcommand holds it.
void html_table_free(ClientData data) {
    Tcl_EventuallyFree(data, free_table);
}

int table_object_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2) return insufficient(interp, objv, " function ?arg ...?");
    const char* word = Tcl_GetString(objv[1]);
    for (const Entry& e : kSubcommands) {
        if (std::strcmp(e.name, word) != 0) continue;
        Table* t = static_cast<Table*>(data);
        Tcl_Preserve(t);
        int code;
        // Exceptions must stop here, because the caller is Tcl's C code.
        try {
            code = e.run(*t, interp, objc, objv);
        } catch (const std::exception&) {  // a grid beyond memory
            code = size_error(interp, word, "is too large");
        }
        // The last use of t: after destroy, the record is freed here unless an outer call on the
        // same table still holds it.
        Tcl_Release(t);
        return code;
    }
    return znt::error(interp, std::string(" unknown function: ") + word);
}

}  // namespace

}  // namespace htmltable

int html_table_create(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    using namespace htmltable;
    long rows = 0, cols = 0;
    // objv[0] is the table's name and options follow in pairs; a repeated option keeps its last
    // value.
    for (int i = 1; i < objc; i += 2) {
        const char* option = Tcl_GetString(objv[i]);
        long* target = std::strcmp(option, "-rows") == 0   ? &rows
                       : std::strcmp(option, "-cols") == 0 ? &cols
                                                           : nullptr;
        if (target == nullptr) {
            return znt::error(interp, std::string(" unknown configuration option: ") + option);
        }
        if (i + 1 >= objc) return insufficient(interp, objv, " ?-rows n? ?-cols n?");
        *target = znt::leading_long(Tcl_GetString(objv[i + 1]));
    }
    // Must precede the casts to size_t below, which would turn a negative count into a huge one.
    if (rows < 0 || cols < 0) return size_error(interp, name_of(objv), "is negative");

    // Declared outside the try block so that the handler can delete it; it is still null if the
    // allocation itself throws.
    Table* t = nullptr;
    try {
        t = new Table;
        if (rows != 0 && cols != 0) {
            html_table_create_grid(*t, static_cast<size_t>(rows), static_cast<size_t>(cols));
        } else if (rows != 0) {
            // A row count alone: rows without columns until a grid is made.
            t->rows.resize(static_cast<size_t>(rows));
        } else {
            // Also reached when both counts are zero, which gives a table with no rows and no
            // columns.
            t->col_count = static_cast<size_t>(cols);
        }
    } catch (const std::exception&) {  // a grid beyond memory
        delete t;
        return size_error(interp, name_of(objv), "is too large");
    }
    t->interp = interp;
    const char* name = Tcl_GetString(objv[0]);
    // From here the command owns t. An existing command of this name is deleted first, so an
    // earlier table under it goes away.
    t->token = Tcl_CreateObjCommand(interp, name, table_object_command, t, html_table_free);
    if (t->token == nullptr) {
        // No command was made, so its delete procedure will not run and the record has to be freed
        // here.
        delete t;
        return znt::error(interp, std::string("cannot create table command ") + name);
    }
    Tcl_SetObjResult(interp, objv[0]);
    return TCL_OK;
}
