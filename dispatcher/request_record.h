// The request record behind a stream object, its parts, and the two body
// parsers (multipart splitter, form fields). Bodies, header lines,
// parameters and field names are native bytes here.
#pragma once

#include <fcgiapp.h>
#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A part of a multipart body. A body of a few bytes per part can hold very
// many parts, so a part is small: its header lines stay in the body (they
// follow each other there), its links are part numbers and its boundary is
// an index into the request's boundaries. Bodies are below 2 GB.
struct PartRecord {
    uint32_t headers_at = 0;    // where its first header line begins in the body
    uint32_t header_count = 0;
    uint32_t data = 0;          // content offset in the body
    int32_t length = -1;        // content length; -1 until known
    uint32_t next = 0;          // part numbers (1-based, document order); 0: none
    uint32_t child = 0;
    uint32_t parent = 0;
    uint32_t boundary = 0;      // boundary in force for the siblings
    uint8_t container = 0;      // nested multipart awaiting its first child
};

// The body read as CR LF lines: a line runs to the next CR LF that lies
// wholly within the body, or to its end; at or past the end it is empty.
struct BodyLines {
    const char* body;
    size_t size;
    size_t cursor = 0;

    struct Line {
        size_t start;
        std::string_view text;
        bool reaches_end;  // no CR LF ends it inside the body
    };
    Line next();
};

struct RequestRecord {
    int references = 2;
    FCGX_Stream* in = nullptr;
    FCGX_Stream* out = nullptr;
    FCGX_Stream* err = nullptr;
    FCGX_ParamArray params = nullptr;
    // Parts in creation order, which is the depth-first order of the tree;
    // parts[0] is the root. boundaries[0] is the content type's.
    std::vector<PartRecord> parts;
    std::vector<std::string> boundaries;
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
    const PartRecord* find_part(long n) const;
    // Parts linked to a part, or null.
    const PartRecord* next_of(const PartRecord& part) const { return find_part(part.next); }
    const PartRecord* child_of(const PartRecord& part) const { return find_part(part.child); }
    const PartRecord* parent_of(const PartRecord& part) const { return find_part(part.parent); }
    long number_of(const PartRecord& part) const { return &part - parts.data() + 1; }
    const std::string& boundary_of(const PartRecord& part) const { return boundaries[part.boundary]; }
    // Header lines of a part, in order.
    std::vector<std::string> header_lines(const PartRecord& part) const;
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

// Sets form fields of an array in the calling scope: a field set again
// becomes a list of its values.
class FieldSetter {
public:
    FieldSetter(Tcl_Interp* interp, RequestRecord& rec, const char* array);
    ~FieldSetter();
    FieldSetter(const FieldSetter&) = delete;
    FieldSetter& operator=(const FieldSetter&) = delete;
    // Name and value are bytes; the Tcl code, with the message on failure.
    int set(const std::string& name, const std::string& value);
    Tcl_Interp* interp() const { return interp_; }

private:
    Tcl_Obj* value_obj(const std::string& value);
    Tcl_Interp* interp_;
    RequestRecord& rec_;
    Tcl_Obj* array_;
    Tcl_Obj* last_value_ = nullptr;
    std::string last_bytes_;
};

// Sets or appends a form field of the array in the calling scope.
int set_form_field(Tcl_Interp* interp, RequestRecord& rec, const char* array,
                   const std::string& name, const std::string& value);

// Decodes an URL-encoded text (up to its first NUL) into the array.
int url_decode_fields(Tcl_Interp* interp, RequestRecord& rec, const char* array,
                      const char* text, size_t len);

// Fills the array from the record's body (URL-encoded or form-data parts).
int cgi_parse_query(Tcl_Interp* interp, RequestRecord& rec, const char* array);
