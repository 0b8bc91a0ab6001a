// The utility command table: registered whole, in this order.
#include "toolkit/common.h"
#include "toolkit/misc_commands.h"
#include "toolkit/registration.h"
#include "toolkit/script_utils.h"

namespace {

struct MiscEntry {
    const char* name;
    Tcl_ObjCmdProc* proc;
};

// Commands specified elsewhere are declared in their own family's header.
const MiscEntry kMiscTable[] = {
    // 1  Vek__Sort_DocNumber

    // 2  Vek_getNatLangCode

    {"ISO8859-1_blob_to_lcwords", cmd_ISO8859_1_blob_to_lcwords},

    {"znt_log", cmd_znt_log},

    {"contents_of_file", cmd_contents_of_file},

    // 6  docNumber_compare

    // 7  docNumber_child

    // 8  docNumber_descendant

    {"isnull", cmd_isnull},

    {"llsort", cmd_llsort},

    {"load_array", cmd_load_array},

    {"lreverse", cmd_lreverse},

    {"md5_digest", cmd_md5_digest},

    {"mktemp", cmd_mktemp},

    // 15 nlt

    {"parseargs", cmd_parseargs},

    {"save_array", cmd_save_array},

    {"set_file_contents", cmd_set_file_contents},

    {"strequal", cmd_strequal},

    {"strcollate", cmd_strcollate},

    {"setlocale", cmd_setlocale},

    {"try", cmd_try},

    {nullptr, nullptr},
};

}  // namespace

int register_misc_commands(Tcl_Interp* interp) {
    for (const MiscEntry* e = kMiscTable; e->name; ++e) {
        Tcl_CreateObjCommand(interp, e->name, e->proc, nullptr, nullptr);
    }
    return TCL_OK;
}
