// Table settings: size, border, width and caption.
#include <cstring>

#include "toolkit/common.h"
#include "toolkit/htmltable.h"

namespace htmltable {

int sub_toggle_border(Table& t, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return insufficient(interp, objv, " toggle_border");
    // Turning the border off hides border_width and width too, because html_table_generate writes
    // both inside the border branch; the values stay and return with the next toggle.
    t.border = !t.border;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int sub_set_title(Table& t, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return insufficient(interp, objv, " set_title title");
    // An empty title still counts as present, so the output then has a caption element with no
    // text.
    t.caption = Text{true, text_of(objv[2])};
    Tcl_ResetResult(interp);
    return TCL_OK;
}

namespace {

int configure_usage(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
    return znt::error(interp, " insufficient arguments " + name_of(objv) +
                                  " configure ?-rows r? ?-cols c? ?-borderwidth n? ?-width n?");
}

}  // namespace

// Nothing is applied until every pair has been read and the size checked.
int sub_configure(Table& t, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 3) return configure_usage(interp, objv);
    long rows = 0, cols = 0, border_width = 0, width = 0;
    // Words are read in option and value pairs from objv[2]; a repeated option keeps its last
    // value.
    for (int i = 2; i < objc; i += 2) {
        const char* option = Tcl_GetString(objv[i]);
        long* target = std::strcmp(option, "-rows") == 0          ? &rows
                       : std::strcmp(option, "-cols") == 0        ? &cols
                       : std::strcmp(option, "-borderwidth") == 0 ? &border_width
                       : std::strcmp(option, "-width") == 0       ? &width
                                                                  : nullptr;
        if (target == nullptr) {
            return znt::error(interp, std::string(" unknown configuration option: ") + option);
        }
        if (i + 1 >= objc) return configure_usage(interp, objv);
        *target = znt::leading_long(Tcl_GetString(objv[i + 1]));
    }
    const std::string word = text_of(objv[1]);
    // Zero stands for not given, so a size needs both numbers: -rows 3 alone leaves the grid as it
    // is and raises no error.
    bool sized = rows != 0 && cols != 0;
    if (sized) {
        if (rows < 0 || cols < 0) return size_error(interp, word, "is negative");
        // A size is accepted while the grid is still empty; a later one fails before the border
        // width and width are stored, so the call changes nothing.
        if (!t.rows.empty() || t.col_count != 0) {
            return size_error(interp, word, "already configured");
        }
        html_table_create_grid(t, static_cast<size_t>(rows), static_cast<size_t>(cols));
    }
    // A zero leaves the earlier value in place, so configure cannot clear either setting.
    if (border_width != 0) t.border_width = border_width;
    if (width != 0) t.width = width;
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace htmltable
