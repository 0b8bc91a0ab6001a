// Fuzzes the multipart splitter, the boundary reader and the form-field
// parser. Input: a content type line, then the body.
#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dispatcher/request_record.h"

namespace {

Tcl_Interp* interp() {
    static Tcl_Interp* in = [] {
        Tcl_FindExecutable(nullptr);
        Tcl_Interp* i = Tcl_CreateInterp();
        Tcl_SetSystemEncoding(nullptr, "iso8859-1");
        return i;
    }();
    return in;
}

// Depth-first walk of the tree; it must meet the parts in number order.
void walk(const RequestRecord& rec, const PartRecord* p, long& expect) {
    for (; p; p = rec.next_of(*p)) {
        if (rec.number_of(*p) != expect++) abort();
        walk(rec, rec.child_of(*p), expect);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t nl = input.find('\n');
    if (nl == std::string::npos) return 0;
    RequestRecord rec;
    rec.has_content_type = true;
    rec.content_type = input.substr(0, nl);
    std::string body = input.substr(nl + 1);
    // An exact-size heap copy, so reads past the body are caught.
    if (!rec.set_body(body.data(), body.size())) return 0;
    multipart_split(rec);

    if (rec.status != 0 && rec.message.empty()) abort();
    long expect = 1;
    if (rec.part_count()) walk(rec, rec.find_part(1), expect);
    if (expect != rec.part_count() + 1) abort();
    for (long n = 1; n <= rec.part_count(); ++n) {
        const PartRecord* p = rec.find_part(n);
        if (p->length >= 0 && p->data + static_cast<size_t>(p->length) > body.size()) abort();
        rec.part_content(*p);
        rec.header_lines(*p);
    }
    std::string b;
    boundary_parameter(rec.content_type, b);
    url_unescape(body);
    if (cgi_parse_query(interp(), rec, "F") != TCL_OK) Tcl_ResetResult(interp());
    Tcl_UnsetVar(interp(), "F", 0);
    return 0;
}
