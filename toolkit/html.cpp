// The HTML composition family: registered whole, in this order.
#include "toolkit/common.h"
#include "toolkit/compose_form.h"
#include "toolkit/formobj.h"
#include "toolkit/html_commands.h"
#include "toolkit/registration.h"

namespace {

// Binds the Tcl names of the family to their command procedures in one table, which
// register_html_commands passes on; a command left out of the table is not registered by it.
const znt::CommandEntry kHtmlTable[] = {
    {"Vek_object_to_html", cmd_Vek_object_to_html},
    {"xlate_HREF", cmd_xlate_HREF},
    {"emit", cmd_emit},
    {"emitln", cmd_emitln},
    {"spaces", cmd_spaces},
    {"compose_form", cmd_compose_form},
};

}  // namespace

int register_html_commands(Tcl_Interp* interp) {
    return znt::register_commands(interp, kHtmlTable);
}
