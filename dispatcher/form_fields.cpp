// Form fields: URL-encoded bodies and form-data parts into an array of the
// calling scope; a repeated name becomes a list.
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>

#include "dispatcher/request_record.h"
#include "toolkit/common.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Folds ASCII letters only, so the locale has no influence and bytes above 127 stay as they are.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Only s is folded, so word must be given in lower case. This is a prefix test: text may follow
// the word, such as parameters after a content type.
bool word_at(const std::string& s, size_t at, const char* word) {
    size_t n = std::strlen(word);
    // The first test keeps the subtraction from wrapping when at lies past the end.
    if (at > s.size() || s.size() - at < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(s[at + i]) != static_cast<unsigned char>(word[i])) return false;
    return true;
}

// Matches blanks, then each word followed by blanks, in any case; returns
// the position after the match or npos.
size_t match_words(const std::string& s, std::initializer_list<const char*> words) {
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    // Blanks between words are optional, so "Content-Type:" and "content-type :" both match.
    // Nothing is demanded after the last word, and the caller gets the position where the rest
    // begins.
    for (const char* w : words) {
        if (!word_at(s, i, w)) return std::string::npos;
        i += std::strlen(w);
        while (i < s.size() && is_blank(s[i])) ++i;
    }
    return i;
}

bool is_urlencoded_line(const std::string& line) {
    return match_words(line, {"content-type", ":", "application/x-www-form-urlencoded"}) !=
           std::string::npos;
}

// The parameter text of a form-data disposition line, or npos.
size_t disposition_params(const std::string& line) {
    // For Content-Disposition: form-data; name="a" this is the position of the n in name. A line
    // without the semicolon does not match.
    return match_words(line, {"content-disposition", ":", "form-data", ";"});
}

// Takes the low four bits and adds 9 for letters: "7" is 0x37 and gives 7, while "A" (0x41) and
// "a" (0x61) both give 1 + 9 = 10.
unsigned hex_high(unsigned char c) {
    unsigned h = c & 0x0F;
    if (c >= 0x41 && c <= 0x7F) h += 9;
    return h % 16;
}

unsigned hex_low(unsigned char c) {
    // Clearing bit 0x20 folds lower case to upper, so "a" becomes 0x41, and 0x41 - 0x37 = 10.
    // Digits subtract 0x30 instead.
    if (c >= 0x41 && c <= 0x7F) return (c & ~0x20u) - 0x37;
    return c - 0x30u;
}

}  // namespace

namespace {

// "+" becomes a blank first, then each "%" and the two characters after it
// one byte; appends to out.
void append_unescaped(std::string_view text, std::string& out) {
    // Maps "+" at the moment of reading, so the input needs no changed copy.
    auto plain = [&](size_t i) { return text[i] == '+' ? ' ' : text[i]; };
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign; one cut short by the end of the
        // text is copied literally. In "a%20b" the digits give 2 * 16 + 0 = 32, a blank, and the
        // index skips both.
        if (text[i] == '%' && i + 2 < text.size()) {
            unsigned byte = hex_high(plain(i + 1)) * 16 + hex_low(plain(i + 2));
            out.push_back(static_cast<char>(byte & 0xFF));
            i += 2;
        } else {
            out.push_back(plain(i));
        }
    }
}

}  // namespace

std::string url_unescape(const std::string& text) {
    std::string out;
    // Decoding never lengthens the text, so this one reservation is enough.
    out.reserve(text.size());
    append_unescaped(text, out);
    return out;
}

// Tries each place where "name" occurs, in any case. A candidate counts if "=" and a non-empty
// quoted string follow, blanks allowed between, and then a semicolon or the end; otherwise the
// scan goes on. The output name is written only on success.
bool disposition_field_name(const std::string& params, std::string& name) {
    for (size_t i = 0; i + 4 <= params.size(); ++i) {
        if (!word_at(params, i, "name")) continue;
        size_t j = i + 4;
        while (j < params.size() && is_blank(params[j])) ++j;
        if (j >= params.size() || params[j] != '=') continue;
        ++j;
        while (j < params.size() && is_blank(params[j])) ++j;
        if (j >= params.size() || params[j] != '"') continue;
        size_t close = params.find('"', j + 1);
        if (close == std::string::npos || close == j + 1) continue;
        size_t k = close + 1;
        while (k < params.size() && is_blank(params[k])) ++k;
        if (k < params.size() && params[k] != ';') continue;
        name = params.substr(j + 1, close - j - 1);
        return true;
    }
    return false;
}

FieldSetter::FieldSetter(Tcl_Interp* interp, RequestRecord& rec, const char* array)
    : interp_(interp), rec_(rec), array_(Tcl_NewStringObj(array, -1)) {
    // The setter's own reference keeps the name object alive through many variable calls; the
    // destructor gives it back.
    Tcl_IncrRefCount(array_);
}

FieldSetter::~FieldSetter() {
    if (last_value_) Tcl_DecrRefCount(last_value_);
    Tcl_DecrRefCount(array_);
}

// Identical values in a row share one object: a body of many fields with
// one small value then costs one object, not one per field.
Tcl_Obj* FieldSetter::value_obj(const std::string& value) {
    // The null test matters for a first value that is empty: it equals the initial last_bytes_,
    // yet no object exists.
    if (!last_value_ || value != last_bytes_) {
        // This drops the setter's reference only; a variable that holds the old object keeps it
        // alive by its own.
        if (last_value_) Tcl_DecrRefCount(last_value_);
        last_value_ = znt::bytes_obj(value);
        Tcl_IncrRefCount(last_value_);
        last_bytes_ = value;
    }
    return last_value_;
}

// A first value is stored as it is. On the second, the stored value is wrapped as a one-element
// list, the name is noted in list_fields, and the new value is appended as an element; later ones
// are just appended. So "x y" followed by "z" becomes {x y} z.
int FieldSetter::set(const std::string& name, const std::string& value) {
    Tcl_Obj* key = znt::bytes_obj(name);
    Tcl_IncrRefCount(key);
    Tcl_Obj* val = value_obj(value);
    int code = TCL_OK;
    Tcl_Obj* current = Tcl_ObjGetVar2(interp_, array_, key, 0);
    if (!current) {
        if (!Tcl_ObjSetVar2(interp_, array_, key, val, TCL_LEAVE_ERR_MSG)) code = TCL_ERROR;
    } else {
        if (!rec_.list_fields.count(name)) {
            // Without this wrapping, a stored "x y" would count as two elements once something is
            // appended.
            Tcl_Obj* one = Tcl_NewListObj(1, &current);
            if (!Tcl_ObjSetVar2(interp_, array_, key, one, TCL_LEAVE_ERR_MSG)) code = TCL_ERROR;
            if (code == TCL_OK) {
                try {
                    // Noted only after the wrap has succeeded, so that later values skip it and do
                    // not nest the list again.
                    rec_.list_fields.insert(name);
                } catch (const std::bad_alloc&) {
                    code = znt::error(interp_, "Insufficient Memory");
                }
            }
        }
        if (code == TCL_OK &&
            !Tcl_ObjSetVar2(interp_, array_, key, val,
                            TCL_APPEND_VALUE | TCL_LIST_ELEMENT | TCL_LEAVE_ERR_MSG))
            code = TCL_ERROR;
    }
    Tcl_DecrRefCount(key);
    return code;
}

int set_form_field(Tcl_Interp* interp, RequestRecord& rec, const char* array,
                   const std::string& name, const std::string& value) {
    FieldSetter fields(interp, rec, array);
    return fields.set(name, value);
}

// Walks name=value pairs separated by "&". Pairs before a faulty one have already been set when
// the error returns.
static int url_decode_fields(FieldSetter& fields, const char* text, size_t len) {
    // A record without a body passes null here, which counts as empty text whatever length came
    // with it.
    if (!text) len = 0;
    if (const void* nul = len ? std::memchr(text, '\0', len) : nullptr)
        len = static_cast<const char*>(nul) - text;
    std::string name, value;
    size_t pos = 0;
    while (pos < len) {
        const void* eq = std::memchr(text + pos, '=', len - pos);
        if (!eq) {
            Tcl_ResetResult(fields.interp());
            return znt::error(fields.interp(), "Missing \"=\" in query ");
        }
        size_t eq_at = static_cast<const char*>(eq) - text;
        // The search for "&" starts after the "=", so in "a&b=1" the whole "a&b" is the name.
        const void* amp = std::memchr(text + eq_at + 1, '&', len - eq_at - 1);
        size_t end = amp ? static_cast<const char*>(amp) - text : len;
        name.clear();
        value.clear();
        append_unescaped(std::string_view(text + pos, eq_at - pos), name);
        append_unescaped(std::string_view(text + eq_at + 1, end - eq_at - 1), value);
        if (fields.set(name, value) != TCL_OK) return TCL_ERROR;
        // A trailing "&" puts pos at len, which ends the loop without an error.
        pos = amp ? end + 1 : len;
    }
    return TCL_OK;
}

int url_decode_fields(Tcl_Interp* interp, RequestRecord& rec, const char* array,
                      const char* text, size_t len) {
    FieldSetter fields(interp, rec, array);
    return url_decode_fields(fields, text, len);
}

// Chooses the decoder by content type. Form-data parts are read from the tree that multipart_split
// built, so that must have run before. The array is unset first, so that no field of an earlier
// request stays in it.
int cgi_parse_query(Tcl_Interp* interp, RequestRecord& rec, const char* array) {
    Tcl_UnsetVar(interp, array, 0);
    FieldSetter fields(interp, rec, array);
    const std::string& type = rec.content_type;
    if (word_at(type, 0, "application/x-www-form-urlencoded")) {
        if (url_decode_fields(fields, rec.body, static_cast<size_t>(rec.content_length)) != TCL_OK)
            return TCL_ERROR;
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (!word_at(type, 0, "multipart/form-data")) {
        Tcl_ResetResult(interp);
        return znt::error(interp, "cgi_parse_query: Unsupported POST: " + znt::from_bytes(type));
    }
    if (rec.part_count() == 0) return znt::error(interp, "cgi_parse_query: multipart has no parts");
    for (long n = 1; n <= rec.part_count(); ++n) {
        const PartRecord* part = rec.find_part(n);
        if (!part) continue;
        for (const std::string& line : rec.header_lines(*part)) {
            if (is_urlencoded_line(line)) {
                std::string content = rec.part_content(*part);
                // A part that is itself URL-encoded is decoded into fields of its own, and its
                // remaining header lines are skipped.
                if (url_decode_fields(fields, content.data(), content.size()) != TCL_OK)
                    return TCL_ERROR;
                break;
            }
            size_t at = disposition_params(line);
            if (at == std::string::npos) continue;
            std::string params = line.substr(at);
            std::string name;
            if (!disposition_field_name(params, name)) {
                Tcl_ResetResult(interp);
                return znt::error(interp, "cgi_parse_query: name=value failed, query is " +
                                              znt::from_bytes(params));
            }
            std::string value = rec.part_content(*part);
            size_t nul = value.find('\0');
            // The field's value ends at the first NUL, so a binary upload shows up shortened here;
            // the record still holds the part's full content.
            if (nul != std::string::npos) value.resize(nul);
            if (fields.set(name, value) != TCL_OK) return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}
