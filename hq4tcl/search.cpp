// The index object's search subcommand: options, the boolean text with
// its date range, and one list element per result.
#include "hq4tcl/daynumber.h"
#include "hq4tcl/hq4tcl.h"

#include "qsdklib/qdx.h"
#include "toolkit/common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace hq4;

namespace {

// Room the boolean text has beside its date range.
constexpr size_t kBooleanRoom = 1000;

// The defaults stand for a search without options: relevance shown, no debug line, and 0 in before
// or after for no bound on that side. has_boolean tells an absent -boolean from an empty one.
struct search_request {
    qdx_search_options options;
    bool debug = false;
    bool relevance = true;
    int32_t before = 0;
    int32_t after = 0;
    bool has_boolean = false;
    std::string boolean;
};

// The options after the query; an option that takes a value but stands
// last is ignored.
int read_options(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], search_request* r) {
    // objv[2] is the query, so the options start at 3.
    for (int i = 3; i < objc; ++i) {
        const char* option = Tcl_GetString(objv[i]);
        bool has_value = i + 1 < objc;
        const char* value = has_value ? Tcl_GetString(objv[i + 1]) : nullptr;
        if (std::strcmp(option, "-debug") == 0) {
            r->debug = true;
        } else if (std::strcmp(option, "-norel") == 0) {
            r->relevance = false;
        } else if (std::strcmp(option, "-multibyte") == 0) {
            r->options.multibyte = 1;
        } else if (std::strcmp(option, "-limit") == 0 || std::strcmp(option, "-minrel") == 0 ||
                   std::strcmp(option, "-before") == 0 || std::strcmp(option, "-after") == 0 ||
                   std::strcmp(option, "-boolean") == 0) {
            if (!has_value) continue;
            // Steps over the value, so that it is not taken for an option on the next turn.
            ++i;
            if (option[1] == 'l') r->options.limit = int32_t(znt::leading_long(value));
            if (option[1] == 'm') r->options.minrel = float(std::atof(value));
            if (option[1] == 'b' && option[2] == 'e') r->before = int32_t(znt::leading_long(value));
            if (option[1] == 'a') r->after = int32_t(znt::leading_long(value));
            // -before and -boolean share their first letter, so the second one decides.
            if (option[1] == 'b' && option[2] == 'o') {
                r->boolean = znt::to_bytes(objv[i]);
                r->has_boolean = true;
            }
        } else {
            return znt::error(interp, std::string("search: unrecognized option ") + option);
        }
    }
    return TCL_OK;
}

// The date range, then the expression grouped after it.
int boolean_text(Tcl_Interp* interp, const search_request& r, std::string* out) {
    // Equal dates pass. The order is tested only with both bounds given, as a missing one is 0 and
    // would compare as a date.
    if (r.before && r.after && r.before < r.after)
        return znt::error(interp, "before-date is less than after-date");
    // Without dates the expression goes out as given, perhaps empty, and the room check below does
    // not apply.
    if (!r.before && !r.after) {
        *out = r.boolean;
        return TCL_OK;
    }
    *out = "[" + daynumber_text(r.after) + " - " + daynumber_text(r.before) + "]";
    if (r.has_boolean) {
        // The 4 counts "& (" and ")": a range of 20 bytes leaves 976 for the expression, since 20
        // + 976 + 4 is just 1000.
        if (out->size() + r.boolean.size() + 4 > kBooleanRoom)
            return znt::error(interp, "date + boolean too big for buffer");
        *out += "& (" + r.boolean + ")";
    }
    return TCL_OK;
}

// {docid {data} date} and the relevance, as a list.
Tcl_Obj* result_element(qdx_result_set* rs, bool relevance) {
    // Reads the result that qdx_getsearchresults last selected in rs, so the caller must select
    // one before each call.
    const char* docid = qdx_result_docid(rs);
    int year = 0, month = 0, day = 0;
    qdx_result_date(rs, &year, &month, &day);
    // The three parts are joined as text that is itself a list; each is quoted on its own, so
    // spaces in the data cannot split it.
    std::string hit = list_element(znt::from_bytes(docid, std::strlen(docid))) + " " +
                      brace_word(znt::from_bytes(qdx_result_docdata(rs), qdx_result_docdata_len(rs))) + " " +
                      list_element(date_text({year, month, day}));
    // hit goes in as one word, so with -norel the element is still a list, of length one.
    Tcl_Obj* words[2] = {Tcl_NewStringObj(hit.data(), int(hit.size())), nullptr};
    if (relevance) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", qdx_result_relevance(rs));
        words[1] = Tcl_NewStringObj(text, -1);
    }
    return Tcl_NewListObj(relevance ? 2 : 1, words);
}

}  // namespace

int index_search_command(mydbinfo* rec, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    search_request r;
    // The defaults come first; set any later, they could overwrite the flag and the caller's
    // options.
    qdx_search_options_init(&r.options);
    r.options.flags |= QDX_SEARCH_MATCH_TERM;
    if (read_options(interp, objc, objv, &r) != TCL_OK) return TCL_ERROR;
    std::string boolean;
    if (boolean_text(interp, r, &boolean) != TCL_OK) return TCL_ERROR;

    std::string query = znt::to_bytes(objv[2]);
    int32_t hits = 0;
    int ndocs = 0, nrankterms = 0;
    qdx_result_set* rs = nullptr;
    int code = qdx_search(rec->handle, query.c_str(), boolean.c_str(), &r.options, &hits, &ndocs, &nrankterms, &rs);
    if (code != QDX_OK) {
        // The message grows in pieces: the prefix, the code's name, then the search's own
        // explanation if it is not empty.
        index_error_result(interp, code, "Error from qdx_search: ");
        const char* why = qdx_search_message(rec->handle);
        if (*why) Tcl_AppendResult(interp, ": ", znt::from_bytes(why, std::strlen(why)).c_str(), nullptr);
        return TCL_ERROR;
    }
    if (r.debug) {
        std::printf("query: %s; boolquery: %s; hits: %d; ndocs: %d; nrankterms: %d \n", query.c_str(),
                    boolean.c_str(), int(hits), ndocs, nrankterms);
        std::fflush(stdout);
    }
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    int status = TCL_OK;
    for (int j = 0; j < ndocs; ++j) {
        code = qdx_getsearchresults(rs, j);
        if (code != QDX_OK) {
            // A failure at j = 2 leaves two results and then this text in the list, which still
            // becomes the interpreter's result, with TCL_ERROR as status.
            std::string message = "Error from qdx_getsearchresults(" + std::to_string(j) + "): " + std::to_string(code);
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(message.c_str(), -1));
            status = TCL_ERROR;
            break;
        }
        Tcl_ListObjAppendElement(nullptr, list, result_element(rs, r.relevance));
    }
    // A break out of the loop arrives here too, so a partial listing also releases rs.
    qdx_releasesearch(rs);
    Tcl_SetObjResult(interp, list);
    return status;
}
