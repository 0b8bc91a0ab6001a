/*
 * Turns result codes into their names through a table indexed by the code itself, so the names
 * must stand in the order of the codes' values.
 */
#include "qsdklib/qdx.h"

namespace hq4 {

namespace {

const char* const kNames[] = {
    "QDX OK",
    "QDX_MALLOC_ERR",
    "QDX_LOCK_ERR",
    "QDX_OPEN_ERR",
    "QDX_DATE_ERR",
    "QDX_PARSE_ERR",
    "QDX_ISRP_ERR",
    "QDX_OVRFLOW_ERR",
    "QDX_ISRAND_ERR",
    "QDX_FIELD_ERR",
    "QDX_GETDATA_ERR",
    "QDX_DOC_NOTFOUND",
    "QDX_DOCLIST_ERR",
    "QDX_STARTDOC_ERR",
    "QDX_DOC_EXISTS",
    "QDX_UPDATE_ERR",
    "QDX_ADDDOC_IO_ERR",
    "QDX_MKSTABLE_IO_ERR",
    "QDX_MKVIS_IO_ERR",
    "QDX_SYNC_ERR",
    "QDX_DOCDATA_ERR",
    "QDX_DOCID_ERR",
    "QDX_NOMORE_WORDS",
    "QDX_COMPACT_IO_ERR",
    "QDX_FILTER_ERR",
    "QDX_DOC_LIMIT_ERR",
    "QDX_RESULTNUM_ERR",
};
// Stops a code from being added without a name; two names swapped would still pass.
static_assert(sizeof kNames / sizeof kNames[0] == QDX_LAST_RESULT + 1);

}  // namespace

const char* qdx_result_name(int code) {
    // A code outside the table gives null, which callers must expect.
    if (code < QDX_OK || code > QDX_LAST_RESULT) return nullptr;
    return kNames[code];
}

}  // namespace hq4
