// The request record behind a stream object, its parts, and the two body
// parsers (multipart splitter, form fields). Bodies, header lines,
// parameters and field names are native bytes here.
#pragma once

#include <fcgiapp.h>
#include <tcl.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct PartRecord {
    long number = 0;                   // 1-based, document order
    int container = 0;                 // nested multipart awaiting its first child
    std::vector<std::string> headers;  // header lines, in order
    size_t data = 0;                   // content offset in the body
    long length = -1;                  // content length; -1 until known
    PartRecord* next = nullptr;
    PartRecord* child = nullptr;
    PartRecord* parent = nullptr;
    std::string boundary;              // boundary in force for the siblings
};

struct RequestRecord {
    int references = 2;
    FCGX_Stream* in = nullptr;
    FCGX_Stream* out = nullptr;
    FCGX_Stream* err = nullptr;
    FCGX_ParamArray params = nullptr;
    // Parts in creation order, which is the depth-first order of the tree;
    // parts[0] is the root.
    std::vector<std::unique_ptr<PartRecord>> parts;
    char* body = nullptr;              // content_length bytes (+1 allocated)
    long content_length = 0;
    bool has_content_type = false;
    std::string content_type;
    int status = 0;
    std::string message;
    std::set<std::string> list_fields;
    std::unordered_map<std::string, std::string> env;

    RequestRecord() = default;
    RequestRecord(const RequestRecord&) = delete;
    RequestRecord& operator=(const RequestRecord&) = delete;
    ~RequestRecord();

    // Per-request state back to empty (streams are left alone).
    void clear_request();
    // Replaces the body with a copy of len bytes; false when out of memory.
    bool set_body(const char* bytes, size_t len);
    void free_body();
    long part_count() const { return static_cast<long>(parts.size()); }
    // Part n (1-based), or null.
    PartRecord* find_part(long n) const;
    // Header lines of a part, in order.
    const std::vector<std::string>& header_lines(const PartRecord& part) const { return part.headers; }
    // Content bytes of a part (empty when it has none).
    std::string part_content(const PartRecord& part) const;
};

// Reads the boundary parameter of a content type or header line; false
// when there is none. At most 74 characters are taken.
bool boundary_parameter(const std::string& text, std::string& boundary);

// Splits a multipart body into the record's part tree; failures only set
// the record's status and message.
void multipart_split(RequestRecord& rec);

// Decodes "+" and "%XY" escapes of one name or value.
std::string url_unescape(const std::string& text);

// Finds the field name in a disposition's parameter text.
bool disposition_field_name(const std::string& params, std::string& name);

// Sets or appends a form field of the array in the calling scope.
int set_form_field(Tcl_Interp* interp, RequestRecord& rec, const char* array,
                   const std::string& name, const std::string& value);

// Decodes an URL-encoded text (up to its first NUL) into the array.
int url_decode_fields(Tcl_Interp* interp, RequestRecord& rec, const char* array,
                      const char* text, size_t len);

// Fills the array from the record's body (URL-encoded or form-data parts).
int cgi_parse_query(Tcl_Interp* interp, RequestRecord& rec, const char* array);
