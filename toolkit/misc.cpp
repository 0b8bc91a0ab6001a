// The utility command table: registered whole, in this order.
#include "toolkit/common.h"
#include "toolkit/docnumber.h"
#include "toolkit/nlt.h"
#include "toolkit/registration.h"

namespace {

struct MiscEntry {
    const char* name;
    Tcl_ObjCmdProc* proc;
};

// Commands specified elsewhere are declared in their own family's header.
const MiscEntry kMiscTable[] = {
    {"Vek__Sort_DocNumber", cmd_Vek__Sort_DocNumber},

    {"Vek_getNatLangCode", cmd_Vek_getNatLangCode},

    // 3  ISO8859-1_blob_to_lcwords

    // 4  znt_log

    // 5  contents_of_file

    {"docNumber_compare", cmd_docNumber_compare},

    {"docNumber_child", cmd_docNumber_child},

    {"docNumber_descendant", cmd_docNumber_descendant},

    // 9  isnull

    // 10 llsort

    // 11 load_array

    // 12 lreverse

    // 13 md5_digest

    // 14 mktemp

    {"nlt", cmd_nlt},

    // 16 parseargs

    // 17 save_array

    // 18 set_file_contents

    // 19 strequal

    // 20 strcollate

    // 21 setlocale

    // 22 try

    {nullptr, nullptr},
};

}  // namespace

int register_misc_commands(Tcl_Interp* interp) {
    for (const MiscEntry* e = kMiscTable; e->name; ++e) {
        Tcl_CreateObjCommand(interp, e->name, e->proc, nullptr, nullptr);
    }
    return TCL_OK;
}
