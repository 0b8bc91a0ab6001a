// The utility command table: registered whole, in this order.
#include "toolkit/common.h"
#include "toolkit/docnumber.h"
#include "toolkit/misc_commands.h"
#include "toolkit/nlt.h"
#include "toolkit/registration.h"
#include "toolkit/script_utils.h"

namespace {

// Commands specified elsewhere are declared in their own family's header.
const znt::CommandEntry kMiscTable[] = {
    {"Vek__Sort_DocNumber", cmd_Vek__Sort_DocNumber},
    {"Vek_getNatLangCode", cmd_Vek_getNatLangCode},
    {"ISO8859-1_blob_to_lcwords", cmd_ISO8859_1_blob_to_lcwords},
    {"znt_log", cmd_znt_log},
    {"contents_of_file", cmd_contents_of_file},
    {"docNumber_compare", cmd_docNumber_compare},
    {"docNumber_child", cmd_docNumber_child},
    {"docNumber_descendant", cmd_docNumber_descendant},
    {"isnull", cmd_isnull},
    {"llsort", cmd_llsort},
    {"load_array", cmd_load_array},
    {"lreverse", cmd_lreverse},
    {"md5_digest", cmd_md5_digest},
    {"mktemp", cmd_mktemp},
    {"nlt", cmd_nlt},
    {"parseargs", cmd_parseargs},
    {"save_array", cmd_save_array},
    {"set_file_contents", cmd_set_file_contents},
    {"strequal", cmd_strequal},
    {"strcollate", cmd_strcollate},
    {"setlocale", cmd_setlocale},
    {"try", cmd_try},
};

}  // namespace

// Hands the whole table to znt::register_commands and returns its result unchanged. Each entry
// pairs the name a script uses with the procedure that runs for it, so a new command needs an
// entry above and a declaration in one of the included headers. The two names may differ: the
// script name ISO8859-1_blob_to_lcwords holds a hyphen, which a C++ identifier cannot.
int register_misc_commands(Tcl_Interp* interp) {
    return znt::register_commands(interp, kMiscTable);
}
