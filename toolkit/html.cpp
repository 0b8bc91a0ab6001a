// The HTML composition family: registered whole, in this order.
#include "toolkit/compose_form.h"
#include "toolkit/formobj.h"
#include "toolkit/html_commands.h"
#include "toolkit/registration.h"

namespace {

struct HtmlEntry {
    const char* name;
    Tcl_ObjCmdProc* proc;
};

const HtmlEntry kHtmlTable[] = {
    {"Vek_object_to_html", cmd_Vek_object_to_html},

    {"xlate_HREF", cmd_xlate_HREF},
    {"emit", cmd_emit},
    {"emitln", cmd_emitln},
    {"spaces", cmd_spaces},

    {"compose_form", cmd_compose_form},

    {nullptr, nullptr},
};

}  // namespace

int register_html_commands(Tcl_Interp* interp) {
    for (const HtmlEntry* e = kHtmlTable; e->name; ++e) {
        Tcl_CreateObjCommand(interp, e->name, e->proc, nullptr, nullptr);
    }
    return TCL_OK;
}
