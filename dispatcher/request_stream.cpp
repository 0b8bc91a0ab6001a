// The request stream object: web_tx_stream create <name> makes an object
// command (also known as Vek_TheRequest) over one request record that is
// reused for every FastCGI request.
#include <fcntl.h>
#include <malloc.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dispatcher/request_record.h"
#include "platform/replace_file.h"
#include "toolkit/common.h"
#include "toolkit/registration.h"

namespace {

// The kit serves one request per process; this is the record it belongs to.
RequestRecord* g_active = nullptr;
// Set once per process, so the check for plain CGI is made before the first accept and not again.
bool g_accepted = false;

// The streams and parameters belong to the FastCGI library, so they are forgotten here, not freed.
void drop_streams(RequestRecord* rec) {
    rec->in = rec->out = rec->err = nullptr;
    rec->params = nullptr;
    if (g_active == rec) g_active = nullptr;
}

void free_record(char* block) {
    RequestRecord* rec = reinterpret_cast<RequestRecord*>(block);
    // Clears g_active if it points at this record, which would otherwise dangle after the delete.
    drop_streams(rec);
    delete rec;
}

void delete_stream(ClientData cd) {
    RequestRecord* rec = static_cast<RequestRecord*>(cd);
    // The count starts at 2, one for each command name, so the record outlives the deletion of one
    // of them. The free itself waits while a running command has the record preserved.
    if (--rec->references == 0) Tcl_EventuallyFree(rec, free_record);
}

std::string word(Tcl_Obj* obj) { return Tcl_GetString(obj); }

// A body from this size on is large.
constexpr long kLargeRequest = 1L << 20;

// One call of a stream object: the record, the command word as invoked and
// the words.
struct StreamCall {
    Tcl_Interp* interp;
    // Valid for the whole call, because cmd_stream preserves the record around the handler.
    RequestRecord& rec;
    std::string cmd;
    int objc;
    Tcl_Obj* const* objv;
};

int usage(const StreamCall& c, const char* args) {
    return znt::error(c.interp, "wrong # args: should be \"" + c.cmd + " " + args + "\"");
}

// Waits for a request and loads it into the record: the parameters into env, then for a POST the
// content type, length and body, and the part tree if the type starts with "multipart". An error
// after the accept leaves the streams in place, so the script can still write an answer and call
// finish.
int stream_accept(StreamCall& c) {
    Tcl_Interp* interp = c.interp;
    RequestRecord& rec = c.rec;
    const std::string& cmd = c.cmd;
    // The memory a large request took goes back to the system before the
    // wait, so that an idle dispatcher returns to its ordinary size.
    const bool large = rec.content_length >= kLargeRequest;
    // The size of the last body had to be looked at before this, as content_length becomes 0 here.
    rec.clear_request();
    if (large) malloc_trim(0);
    if (!g_accepted) {
        g_accepted = true;
        if (FCGX_IsCGI()) Tcl_Exit(101);
    }
    // Accepting ends the request before it, so its stream pointers are given up first, whichever
    // record holds them.
    if (g_active) drop_streams(g_active);
    if (FCGX_Accept(&rec.in, &rec.out, &rec.err, &rec.params) < 0) {
        drop_streams(&rec);
        return znt::error(interp, cmd + ": accept error");
    }
    // Set before the checks below, so that stream_finish also works for a request that they
    // reject.
    g_active = &rec;
    // Splits at the first "=", so A=b=c gives A the value b=c. An entry without "=" gets an empty
    // value, and of two entries with one name the later wins.
    for (char** p = rec.params; p && *p; ++p) {
        const char* eq = std::strchr(*p, '=');
        std::string name = eq ? std::string(*p, eq - *p) : std::string(*p);
        rec.env[name] = eq ? eq + 1 : "";
    }
    const char* method = FCGX_GetParam("REQUEST_METHOD", rec.params);
    if (!method) return znt::error(interp, cmd + ": no REQUEST_METHOD supplied.");
    // Other methods stop here with success; the body stays null and the length 0, as clear_request
    // left them.
    if (strcasecmp(method, "POST") != 0) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    const char* type = FCGX_GetParam("CONTENT_TYPE", rec.params);
    if (!type) return znt::error(interp, cmd + ": no CONTENT_TYPE supplied.");
    rec.has_content_type = true;
    rec.content_type = type;
    const char* length_text = FCGX_GetParam("CONTENT_LENGTH", rec.params);
    if (!length_text) return znt::error(interp, cmd + ": no CONTENT_LENGTH supplied!");
    std::string length_word = znt::from_bytes(length_text, std::strlen(length_text));
    int length = 0;
    if (Tcl_GetInt(interp, length_word.c_str(), &length) != TCL_OK) {
        // Tcl_GetInt has already left its own message, and this text is added to it.
        Tcl_AppendResult(interp, "Invalid CONTENT_LENGTH: ", length_word.c_str(), nullptr);
        return TCL_ERROR;
    }
    // Must come before the conversion to size_t, which would turn a negative length into a huge
    // one.
    if (length < 0) return znt::error(interp, "Invalid CONTENT_LENGTH: " + length_word);
    rec.content_length = length;
    // The extra byte keeps the request above zero bytes, so a null result always means that memory
    // ran out, even for an empty body.
    rec.body = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!rec.body) return znt::error(interp, "Unable to allocate memory for transaction");
    int got = length ? FCGX_GetStr(rec.body, length, rec.in) : 0;
    // A short read means the input ended early. The partial body is thrown away, so that no parser
    // sees half a form.
    if (got < length) {
        rec.free_body();
        return znt::error(interp, "Couldn't read HTTP query: Expected " + std::to_string(length) +
                                      " bytes, but only got " + std::to_string(got < 0 ? 0 : got) +
                                      " bytes");
    }
    // A failed split is no error of accept: it shows in the status subcommand, and the parts found
    // so far can still be read.
    if (strncasecmp(rec.content_type.c_str(), "multipart", 9) == 0) multipart_split(rec);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// The array is set in the scope of the script that calls the command, so inside a procedure it is
// a local variable.
int stream_parse_contents(StreamCall& c) { return cgi_parse_query(c.interp, c.rec, "Vek_UnmappedFields"); }

int stream_finish(StreamCall& c) {
    // Ends the request only if this record holds it, so a repeated finish, or one without an
    // accepted request, just returns success.
    if (g_active == &c.rec) {
        FCGX_Finish();
        drop_streams(&c.rec);
    }
    Tcl_ResetResult(c.interp);
    return TCL_OK;
}

// Writes len bytes of the current request's output; false when it cannot.
bool put_bytes(RequestRecord& rec, const char* bytes, size_t len) {
    // rec.out is null before the first accept and after finish, so output at those times is
    // reported as a failure.
    return rec.out && FCGX_PutStr(bytes, static_cast<int>(len), rec.out) >= 0;
}

int stream_puts(StreamCall& c) {
    if (c.objc < 3) return usage(c, "puts text");
    // Converted to native bytes first, so what is sent can differ in length from the number of
    // characters in the script's string.
    std::string text = znt::to_bytes(c.objv[2]);
    if (!put_bytes(c.rec, text.data(), text.size()))
        return znt::error(c.interp, c.cmd + ": puts failed (FCGX_PutS)");
    Tcl_ResetResult(c.interp);
    return TCL_OK;
}

int stream_putbytes(StreamCall& c) {
    if (c.objc < 4) return usage(c, "putbytes count text");
    long count = znt::leading_long(Tcl_GetString(c.objv[2]));
    std::string text = znt::to_bytes(c.objv[3]);
    // The count is in converted bytes and is held between 0 and the text's size: a count of 10
    // with a text of 4 bytes writes 4, and a negative count writes none.
    if (count < 0) count = 0;
    if (static_cast<size_t>(count) > text.size()) count = static_cast<long>(text.size());
    if (!put_bytes(c.rec, text.data(), static_cast<size_t>(count)))
        return znt::error(c.interp, c.cmd + ": puts failed (FCGX_PutStr)");
    Tcl_ResetResult(c.interp);
    return TCL_OK;
}

int stream_putfile(StreamCall& c) {
    Tcl_Interp* interp = c.interp;
    if (c.objc < 3) return znt::error(interp, c.cmd + ": putfile insufficient args");
    Tcl_Channel chan = Tcl_OpenFileChannel(interp, Tcl_GetString(c.objv[2]), "r", 0);
    if (!chan) {
        Tcl_AppendResult(interp, c.cmd.c_str(), " putfile failed (open)", nullptr);
        return TCL_ERROR;
    }
    // Binary translation stops Tcl from changing line ends or decoding characters, so the file
    // goes out byte for byte.
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK) {
        // Closed without an interpreter, so the message from the failed option stays in the
        // result.
        Tcl_Close(nullptr, chan);
        return TCL_ERROR;
    }
    long total = 0;
    char buf[1024];
    for (;;) {
        int n = Tcl_Read(chan, buf, sizeof buf);
        // Tcl_Read gives 0 at the end of the file and -1 on an error; both end the copy, and the
        // result is the number of bytes sent up to then.
        if (n <= 0) break;
        if (!put_bytes(c.rec, buf, static_cast<size_t>(n))) {
            Tcl_Close(nullptr, chan);
            return znt::error(interp, c.cmd + ": putfile failed (FCGX_PutStr)");
        }
        total += n;
    }
    Tcl_Close(nullptr, chan);
    znt::set_long(interp, total);
    return TCL_OK;
}

int stream_flush(StreamCall& c) {
    if (!c.rec.out || FCGX_FFlush(c.rec.out) < 0)
        return znt::error(c.interp, c.cmd + ": flush failed (FCGX_FFlush)");
    Tcl_ResetResult(c.interp);
    return TCL_OK;
}

// Answers from the copy of the parameters made at accept, so it still works after finish has
// dropped the streams.
int stream_env(StreamCall& c) {
    Tcl_Interp* interp = c.interp;
    const std::string& cmd = c.cmd;
    if (c.objc < 3) return znt::error(interp, cmd + " env: action missing (get, names, exist)");
    std::string action = word(c.objv[2]);
    if (action == "get" || action == "exists") {
        if (c.objc < 4)
            return znt::error(interp, cmd + " env " + action + ": missing required field name");
        // Keys are stored as native bytes, so the name from the script is converted before the
        // lookup. The two actions share this search and differ in what they do with a missing
        // name.
        auto it = c.rec.env.find(znt::to_bytes(c.objv[3]));
        if (action == "exists") {
            znt::set_bool(interp, it != c.rec.env.end());
            return TCL_OK;
        }
        if (it == c.rec.env.end())
            return znt::error(interp, cmd + " env: " + word(c.objv[3]) + " does not exist");
        znt::set_result_bytes(interp, it->second);
        return TCL_OK;
    }
    if (action == "names") {
        Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
        // The map is unordered, so scripts cannot rely on the order of the names.
        for (const auto& kv : c.rec.env) Tcl_ListObjAppendElement(nullptr, list, znt::bytes_obj(kv.first));
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    return znt::error(interp, cmd + " env: " + action + " isn't a valid option.");
}

int stream_length(StreamCall& c) {
    znt::set_long(c.interp, c.rec.content_length);
    return TCL_OK;
}

int stream_content_type(StreamCall& c) {
    znt::set_result_bytes(c.interp, c.rec.content_type);
    return TCL_OK;
}

// The pair is 0 and an empty message unless the multipart split failed, when it is 1 and the
// reason. Other accept failures are raised as Tcl errors and do not appear here.
int stream_status(StreamCall& c) {
    Tcl_Obj* pair[2] = {Tcl_NewIntObj(c.rec.status), znt::bytes_obj(c.rec.message)};
    Tcl_SetObjResult(c.interp, Tcl_NewListObj(2, pair));
    return TCL_OK;
}

// The new list has no reference yet: the caller must hand it to an owner, such as the result, or
// take and drop a reference itself.
Tcl_Obj* header_list(const RequestRecord& rec, const PartRecord& part) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const std::string& line : rec.header_lines(part))
        Tcl_ListObjAppendElement(nullptr, list, znt::bytes_obj(line));
    return list;
}

int stream_diag_dump(StreamCall& c) {
    RequestRecord& rec = c.rec;
    Tcl_Obj* out = Tcl_NewObj();
    for (long n = 1; n <= rec.part_count(); ++n) {
        std::string num = std::to_string(n);
        const PartRecord* part = rec.find_part(n);
        if (!part) {
            Tcl_AppendStringsToObj(out, "Part ", num.c_str(), " not located.\n", nullptr);
            continue;
        }
        Tcl_Obj* list = header_list(rec, *part);
        // Nothing else owns this list. The reference keeps its string valid for the append below,
        // and dropping it afterwards frees the list.
        Tcl_IncrRefCount(list);
        Tcl_AppendStringsToObj(out, "Part ", num.c_str(), "\n", "   Multipart: ",
                               std::to_string(part->container).c_str(), "\n", "   Length:    ",
                               std::to_string(part->length).c_str(), "\n", "   Metadata:  /",
                               Tcl_GetString(list), "/\n", nullptr);
        Tcl_DecrRefCount(list);
    }
    Tcl_SetObjResult(c.interp, out);
    return TCL_OK;
}

int stream_raw_content(StreamCall& c) {
    // The length is passed explicitly because a body may contain NUL bytes.
    if (c.rec.body)
        znt::set_result_bytes(c.interp, c.rec.body, static_cast<size_t>(c.rec.content_length));
    else
        Tcl_ResetResult(c.interp);
    return TCL_OK;
}

int stream_part_count(StreamCall& c) {
    znt::set_long(c.interp, c.rec.part_count());
    return TCL_OK;
}

// Writes content to path through a new file renamed over it. An upload
// is a temporary copy: it is not worth a sync to disk.
enum class SaveResult { ok, open_failed, write_failed };

// The new file is committed only after the whole content was written, so a failed write does not
// get renamed over path.
SaveResult save_bytes(const std::string& path, const std::string& content) {
    ReplacementFile file(path, Sync::none);
    if (!file.open()) return SaveResult::open_failed;
    if (!file.write(content) || !file.commit()) return SaveResult::write_failed;
    return SaveResult::ok;
}

int part_save_to_file(StreamCall& c, const PartRecord& part, const std::string& n_word) {
    Tcl_Interp* interp = c.interp;
    if (c.objc != 5)
        return znt::error(interp, " wrong # of args: " + c.cmd + " part N save_to_file fileSpec ");
    std::string path = word(c.objv[4]);
    if (part.length <= 0) {
        if (znt::call(interp, {"file", "tail", path.c_str()}) != TCL_OK) return TCL_ERROR;
        std::string tail = Tcl_GetStringResult(interp);
        return znt::error(interp,
                          tail + ": File not found.  Please verify the correct file name was given.");
    }
    std::string where = c.cmd + " part " + n_word + " save_to_file  " + path;
    // The path is converted to native bytes for the file system, while the messages use the
    // script's own text.
    switch (save_bytes(znt::to_bytes(c.objv[4]), c.rec.part_content(part))) {
    case SaveResult::open_failed:
        return znt::error(interp, " unable to open file: " + where);
    case SaveResult::write_failed:
        return znt::error(interp, " failed write: " + where);
    case SaveResult::ok:
        break;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Looks up the part by its 1-based number in document order, then answers for one property.
// Numbers outside the range give a null part and the unknown-part error.
int stream_part(StreamCall& c) {
    Tcl_Interp* interp = c.interp;
    if (c.objc < 4) {
        Tcl_ResetResult(interp);
        return znt::error(interp, c.cmd + " insufficient arguments: " + " part N property ?args? ");
    }
    std::string n_word = word(c.objv[2]);
    const PartRecord* part = c.rec.find_part(znt::leading_long(n_word.c_str()));
    if (!part) return znt::error(interp, " unknown part: " + c.cmd + " part " + n_word);
    std::string prop = word(c.objv[3]);
    if (prop == "metadata") {
        Tcl_SetObjResult(interp, header_list(c.rec, *part));
    } else if (prop == "raw_content") {
        znt::set_result_bytes(interp, c.rec.part_content(*part));
    } else if (prop == "length") {
        // This is -1 for a part whose reading was broken off, for instance by an unusable boundary
        // in its own headers; a part that is merely empty has 0.
        znt::set_long(interp, part->length);
    } else if (prop == "save_to_file") {
        return part_save_to_file(c, *part, n_word);
    } else {
        return znt::error(interp, " unknown part command: " + c.cmd + " part " + n_word + prop);
    }
    return TCL_OK;
}

int stream_structure(StreamCall& c) {
    Tcl_ResetResult(c.interp);
    return TCL_OK;
}

// Serves both islist and markaslist and tells them apart by the word used. Both work on the set
// that FieldSetter::set consults, so a name marked here is treated as a list already when a
// further value arrives.
int stream_list_field(StreamCall& c) {
    Tcl_Interp* interp = c.interp;
    const std::string sub = word(c.objv[1]);
    if (c.objc < 3)
        return znt::error(interp, " insufficient arguments: " + c.cmd + " " + sub + " field_name ");
    std::string name = znt::to_bytes(c.objv[2]);
    if (sub == "islist") {
        znt::set_bool(interp, c.rec.list_fields.count(name) != 0);
        return TCL_OK;
    }
    try {
        // The result is true if the name was new to the set and false if it was already marked.
        znt::set_bool(interp, c.rec.list_fields.insert(name).second);
    } catch (const std::bad_alloc&) {
        return znt::error(interp, " unable to markaslist: " + c.cmd + " internal failure ");
    }
    return TCL_OK;
}

int browser_value(Tcl_Interp* interp, const char* key) {
    const char* value = Tcl_GetVar2(interp, "Vek_Browser", key, TCL_GLOBAL_ONLY);
    // An unset property reads as "no", so scripts get an answer and not an error for a browser
    // that was never described.
    znt::set_result(interp, value ? value : "no");
    return TCL_OK;
}

int stream_browser(StreamCall& c) {
    // Without a property name, the answer is the list of names the array holds.
    if (c.objc < 3) return znt::call(c.interp, {"array", "names", "Vek_Browser"});
    return browser_value(c.interp, Tcl_GetString(c.objv[2]));
}

int stream_upload(StreamCall& c) { return browser_value(c.interp, "upload"); }

// Word counts are checked by each handler, with its own message.
using StreamHandler = int (*)(StreamCall&);
// The minimum of 0 words lets every call through to its handler, so a handler must check objc
// before it uses objv[2] or later words.
const znt::Subcommand<StreamHandler> kStreamSubcommands[] = {
    {"accept", 0, znt::kAnyWords, stream_accept},
    {"parse_contents", 0, znt::kAnyWords, stream_parse_contents},
    {"finish", 0, znt::kAnyWords, stream_finish},
    {"puts", 0, znt::kAnyWords, stream_puts},
    {"putbytes", 0, znt::kAnyWords, stream_putbytes},
    {"putfile", 0, znt::kAnyWords, stream_putfile},
    {"flush", 0, znt::kAnyWords, stream_flush},
    {"env", 0, znt::kAnyWords, stream_env},
    {"length", 0, znt::kAnyWords, stream_length},
    {"content_type", 0, znt::kAnyWords, stream_content_type},
    {"status", 0, znt::kAnyWords, stream_status},
    {"diag_dump", 0, znt::kAnyWords, stream_diag_dump},
    {"raw_content", 0, znt::kAnyWords, stream_raw_content},
    {"part_count", 0, znt::kAnyWords, stream_part_count},
    {"part", 0, znt::kAnyWords, stream_part},
    {"structure", 0, znt::kAnyWords, stream_structure},
    {"islist", 0, znt::kAnyWords, stream_list_field},
    {"markaslist", 0, znt::kAnyWords, stream_list_field},
    {"browser", 0, znt::kAnyWords, stream_browser},
    {"upload", 0, znt::kAnyWords, stream_upload},
};

// Runs for both names of a stream, which share one record. The words are checked and the
// subcommand found in the table before the handler gets the call.
int cmd_stream(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    RequestRecord* rec = static_cast<RequestRecord*>(cd);
    StreamCall c{interp, *rec, word(objv[0]), objc, objv};
    if (objc < 2) return znt::error(interp, c.cmd + " insufficient arguments: " + " function ?args? ");
    const auto* sub = znt::find_subcommand(kStreamSubcommands, Tcl_GetString(objv[1]));
    if (!sub) return znt::error(interp, " unknown function: " + c.cmd + " (part, status, length, etc.) ");
    // A handler can set off Tcl code, such as a variable trace, that deletes both command names.
    // Preserving the record delays its release until the handler has returned.
    Tcl_Preserve(rec);
    int code = sub->run(c);
    Tcl_Release(rec);
    return code;
}

// Creates one record and binds two commands to it, the fixed name Vek_TheRequest and the name the
// script chose, which is also the result.
int cmd_web_tx_stream(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    std::string cmd = word(objv[0]);
    if (objc < 2) return znt::error(interp, cmd + ": wrong # of args");
    std::string sub = word(objv[1]);
    if (sub != "create") return znt::error(interp, cmd + ": unknown command (" + sub + ")");
    if (objc < 3) return znt::error(interp, cmd + " create needs a stream name.");
    RequestRecord* rec = new (std::nothrow) RequestRecord;
    if (!rec) return znt::error(interp, "Insufficient memory available.");
    // Each name holds one of the two references.
    if (znt::create_command(interp, "Vek_TheRequest", cmd_stream, rec, delete_stream) != TCL_OK) {
        // No command refers to the record at this point, so it is deleted directly.
        delete rec;
        return TCL_ERROR;
    }
    if (znt::create_command(interp, Tcl_GetString(objv[2]), cmd_stream, rec, delete_stream) != TCL_OK) {
        // Vek_TheRequest exists already and keeps its reference. This drops the one meant for the
        // second name, so the record goes when that first command is deleted.
        delete_stream(rec);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, objv[2]);
    return TCL_OK;
}

}  // namespace

int register_request_stream_command(Tcl_Interp* interp) {
    return znt::create_command(interp, "web_tx_stream", cmd_web_tx_stream);
}
