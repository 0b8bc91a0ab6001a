// The request stream object: web_tx_stream create <name> makes an object
// command (also known as Vek_TheRequest) over one request record that is
// reused for every FastCGI request.
#include <fcntl.h>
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
bool g_accepted = false;

void drop_streams(RequestRecord* rec) {
    rec->in = rec->out = rec->err = nullptr;
    rec->params = nullptr;
    if (g_active == rec) g_active = nullptr;
}

void free_record(char* block) {
    RequestRecord* rec = reinterpret_cast<RequestRecord*>(block);
    drop_streams(rec);
    delete rec;
}

void delete_stream(ClientData cd) {
    RequestRecord* rec = static_cast<RequestRecord*>(cd);
    if (--rec->references == 0) Tcl_EventuallyFree(rec, free_record);
}

std::string word(Tcl_Obj* obj) { return Tcl_GetString(obj); }

int usage(Tcl_Interp* interp, const std::string& cmd, const char* args) {
    return znt::error(interp, "wrong # args: should be \"" + cmd + " " + args + "\"");
}

int stream_accept(Tcl_Interp* interp, RequestRecord& rec, const std::string& cmd) {
    rec.clear_request();
    if (!g_accepted) {
        g_accepted = true;
        if (FCGX_IsCGI()) Tcl_Exit(101);
    }
    if (g_active) drop_streams(g_active);
    if (FCGX_Accept(&rec.in, &rec.out, &rec.err, &rec.params) < 0) {
        drop_streams(&rec);
        return znt::error(interp, cmd + ": accept error");
    }
    g_active = &rec;
    for (char** p = rec.params; p && *p; ++p) {
        const char* eq = std::strchr(*p, '=');
        std::string name = eq ? std::string(*p, eq - *p) : std::string(*p);
        rec.env[name] = eq ? eq + 1 : "";
    }
    const char* method = FCGX_GetParam("REQUEST_METHOD", rec.params);
    if (!method) return znt::error(interp, cmd + ": no REQUEST_METHOD supplied.");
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
        Tcl_AppendResult(interp, "Invalid CONTENT_LENGTH: ", length_word.c_str(), nullptr);
        return TCL_ERROR;
    }
    if (length < 0) return znt::error(interp, "Invalid CONTENT_LENGTH: " + length_word);
    rec.content_length = length;
    rec.body = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!rec.body) return znt::error(interp, "Unable to allocate memory for transaction");
    int got = length ? FCGX_GetStr(rec.body, length, rec.in) : 0;
    if (got < length) {
        rec.free_body();
        return znt::error(interp, "Couldn't read HTTP query: Expected " + std::to_string(length) +
                                      " bytes, but only got " + std::to_string(got < 0 ? 0 : got) +
                                      " bytes");
    }
    if (strncasecmp(rec.content_type.c_str(), "multipart", 9) == 0) multipart_split(rec);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int stream_putfile(Tcl_Interp* interp, RequestRecord& rec, const std::string& cmd, int objc,
                   Tcl_Obj* const objv[]) {
    if (objc < 3) return znt::error(interp, cmd + ": putfile insufficient args");
    Tcl_Channel chan = Tcl_OpenFileChannel(interp, Tcl_GetString(objv[2]), "r", 0);
    if (!chan) {
        Tcl_AppendResult(interp, cmd.c_str(), " putfile failed (open)", nullptr);
        return TCL_ERROR;
    }
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK) {
        Tcl_Close(nullptr, chan);
        return TCL_ERROR;
    }
    long total = 0;
    char buf[1024];
    for (;;) {
        int n = Tcl_Read(chan, buf, sizeof buf);
        if (n <= 0) break;
        if (!rec.out || FCGX_PutStr(buf, n, rec.out) < 0) {
            Tcl_Close(nullptr, chan);
            return znt::error(interp, cmd + ": putfile failed (FCGX_PutStr)");
        }
        total += n;
    }
    Tcl_Close(nullptr, chan);
    znt::set_long(interp, total);
    return TCL_OK;
}

int stream_env(Tcl_Interp* interp, RequestRecord& rec, const std::string& cmd, int objc,
               Tcl_Obj* const objv[]) {
    if (objc < 3) return znt::error(interp, cmd + " env: action missing (get, names, exist)");
    std::string action = word(objv[2]);
    if (action == "get" || action == "exists") {
        if (objc < 4)
            return znt::error(interp, cmd + " env " + action + ": missing required field name");
        auto it = rec.env.find(znt::to_bytes(objv[3]));
        if (action == "exists") {
            znt::set_bool(interp, it != rec.env.end());
            return TCL_OK;
        }
        if (it == rec.env.end())
            return znt::error(interp, cmd + " env: " + word(objv[3]) + " does not exist");
        znt::set_result_bytes(interp, it->second);
        return TCL_OK;
    }
    if (action == "names") {
        Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
        for (const auto& kv : rec.env) Tcl_ListObjAppendElement(nullptr, list, znt::bytes_obj(kv.first));
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    return znt::error(interp, cmd + " env: " + action + " isn't a valid option.");
}

Tcl_Obj* header_list(const PartRecord& part) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const std::string& line : part.headers)
        Tcl_ListObjAppendElement(nullptr, list, znt::bytes_obj(line));
    return list;
}

int stream_diag_dump(Tcl_Interp* interp, RequestRecord& rec) {
    Tcl_Obj* out = Tcl_NewObj();
    for (long n = 1; n <= rec.part_count(); ++n) {
        std::string num = std::to_string(n);
        const PartRecord* part = rec.find_part(n);
        if (!part) {
            Tcl_AppendStringsToObj(out, "Part ", num.c_str(), " not located.\n", nullptr);
            continue;
        }
        Tcl_Obj* list = header_list(*part);
        Tcl_IncrRefCount(list);
        Tcl_AppendStringsToObj(out, "Part ", num.c_str(), "\n", "   Multipart: ",
                               std::to_string(part->container).c_str(), "\n", "   Length:    ",
                               std::to_string(part->length).c_str(), "\n", "   Metadata:  /",
                               Tcl_GetString(list), "/\n", nullptr);
        Tcl_DecrRefCount(list);
    }
    Tcl_SetObjResult(interp, out);
    return TCL_OK;
}

// Writes content to path through a new file renamed over it. An upload
// is a temporary copy: it is not worth a sync to disk.
enum class SaveResult { ok, open_failed, write_failed };

SaveResult save_bytes(const std::string& path, const std::string& content) {
    ReplacementFile file(path, Sync::none);
    if (!file.open()) return SaveResult::open_failed;
    if (!file.write(content) || !file.commit()) return SaveResult::write_failed;
    return SaveResult::ok;
}

int stream_part(Tcl_Interp* interp, RequestRecord& rec, const std::string& cmd, int objc,
                Tcl_Obj* const objv[]) {
    if (objc < 4) {
        Tcl_ResetResult(interp);
        return znt::error(interp, cmd + " insufficient arguments: " + " part N property ?args? ");
    }
    std::string n_word = word(objv[2]);
    const PartRecord* part = rec.find_part(znt::leading_long(n_word.c_str()));
    if (!part) return znt::error(interp, " unknown part: " + cmd + " part " + n_word);
    std::string prop = word(objv[3]);
    if (prop == "metadata") {
        Tcl_SetObjResult(interp, header_list(*part));
    } else if (prop == "raw_content") {
        znt::set_result_bytes(interp, rec.part_content(*part));
    } else if (prop == "length") {
        znt::set_long(interp, part->length);
    } else if (prop == "save_to_file") {
        if (objc != 5)
            return znt::error(interp, " wrong # of args: " + cmd + " part N save_to_file fileSpec ");
        std::string path = word(objv[4]);
        if (part->length <= 0) {
            if (znt::call(interp, {"file", "tail", path.c_str()}) != TCL_OK) return TCL_ERROR;
            std::string tail = Tcl_GetStringResult(interp);
            return znt::error(
                interp, tail + ": File not found.  Please verify the correct file name was given.");
        }
        std::string where = cmd + " part " + n_word + " save_to_file  " + path;
        switch (save_bytes(znt::to_bytes(objv[4]), rec.part_content(*part))) {
        case SaveResult::open_failed:
            return znt::error(interp, " unable to open file: " + where);
        case SaveResult::write_failed:
            return znt::error(interp, " failed write: " + where);
        case SaveResult::ok:
            break;
        }
        Tcl_ResetResult(interp);
    } else {
        return znt::error(interp, " unknown part command: " + cmd + " part " + n_word + prop);
    }
    return TCL_OK;
}

int stream_list_field(Tcl_Interp* interp, RequestRecord& rec, const std::string& cmd,
                      const std::string& sub, int objc, Tcl_Obj* const objv[]) {
    if (objc < 3)
        return znt::error(interp, " insufficient arguments: " + cmd + " " + sub + " field_name ");
    std::string name = znt::to_bytes(objv[2]);
    if (sub == "islist") {
        znt::set_bool(interp, rec.list_fields.count(name) != 0);
        return TCL_OK;
    }
    try {
        znt::set_bool(interp, rec.list_fields.insert(name).second);
    } catch (const std::bad_alloc&) {
        return znt::error(interp, " unable to markaslist: " + cmd + " internal failure ");
    }
    return TCL_OK;
}

int browser_value(Tcl_Interp* interp, const char* key) {
    const char* value = Tcl_GetVar2(interp, "Vek_Browser", key, TCL_GLOBAL_ONLY);
    znt::set_result(interp, value ? value : "no");
    return TCL_OK;
}

int stream_dispatch(Tcl_Interp* interp, RequestRecord& rec, int objc, Tcl_Obj* const objv[]) {
    std::string cmd = word(objv[0]);
    if (objc < 2) return znt::error(interp, cmd + " insufficient arguments: " + " function ?args? ");
    std::string sub = word(objv[1]);
    if (sub == "accept") return stream_accept(interp, rec, cmd);
    if (sub == "parse_contents") return cgi_parse_query(interp, rec, "Vek_UnmappedFields");
    if (sub == "finish") {
        if (g_active == &rec) {
            FCGX_Finish();
            drop_streams(&rec);
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (sub == "puts") {
        if (objc < 3) return usage(interp, cmd, "puts text");
        std::string text = znt::to_bytes(objv[2]);
        if (!rec.out || FCGX_PutStr(text.data(), static_cast<int>(text.size()), rec.out) < 0)
            return znt::error(interp, cmd + ": puts failed (FCGX_PutS)");
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (sub == "putbytes") {
        if (objc < 4) return usage(interp, cmd, "putbytes count text");
        long count = znt::leading_long(Tcl_GetString(objv[2]));
        std::string text = znt::to_bytes(objv[3]);
        if (count < 0) count = 0;
        if (static_cast<size_t>(count) > text.size()) count = static_cast<long>(text.size());
        if (!rec.out || FCGX_PutStr(text.data(), static_cast<int>(count), rec.out) < 0)
            return znt::error(interp, cmd + ": puts failed (FCGX_PutStr)");
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (sub == "putfile") return stream_putfile(interp, rec, cmd, objc, objv);
    if (sub == "flush") {
        if (!rec.out || FCGX_FFlush(rec.out) < 0)
            return znt::error(interp, cmd + ": flush failed (FCGX_FFlush)");
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (sub == "env") return stream_env(interp, rec, cmd, objc, objv);
    if (sub == "length") {
        znt::set_long(interp, rec.content_length);
        return TCL_OK;
    }
    if (sub == "content_type") {
        znt::set_result_bytes(interp, rec.content_type);
        return TCL_OK;
    }
    if (sub == "status") {
        Tcl_Obj* pair[2] = {Tcl_NewIntObj(rec.status), znt::bytes_obj(rec.message)};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
        return TCL_OK;
    }
    if (sub == "diag_dump") return stream_diag_dump(interp, rec);
    if (sub == "raw_content") {
        if (rec.body)
            znt::set_result_bytes(interp, rec.body, static_cast<size_t>(rec.content_length));
        else
            Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (sub == "part_count") {
        znt::set_long(interp, rec.part_count());
        return TCL_OK;
    }
    if (sub == "part") return stream_part(interp, rec, cmd, objc, objv);
    if (sub == "structure") {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (sub == "islist" || sub == "markaslist")
        return stream_list_field(interp, rec, cmd, sub, objc, objv);
    if (sub == "browser") {
        if (objc < 3) return znt::call(interp, {"array", "names", "Vek_Browser"});
        return browser_value(interp, Tcl_GetString(objv[2]));
    }
    if (sub == "upload") return browser_value(interp, "upload");
    return znt::error(interp, " unknown function: " + cmd + " (part, status, length, etc.) ");
}

int cmd_stream(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    RequestRecord* rec = static_cast<RequestRecord*>(cd);
    Tcl_Preserve(rec);
    int code = stream_dispatch(interp, *rec, objc, objv);
    Tcl_Release(rec);
    return code;
}

int cmd_web_tx_stream(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    std::string cmd = word(objv[0]);
    if (objc < 2) return znt::error(interp, cmd + ": wrong # of args");
    std::string sub = word(objv[1]);
    if (sub != "create") return znt::error(interp, cmd + ": unknown command (" + sub + ")");
    if (objc < 3) return znt::error(interp, cmd + " create needs a stream name.");
    RequestRecord* rec = new (std::nothrow) RequestRecord;
    if (!rec) return znt::error(interp, "Insufficient memory available.");
    Tcl_CreateObjCommand(interp, "Vek_TheRequest", cmd_stream, rec, delete_stream);
    Tcl_CreateObjCommand(interp, Tcl_GetString(objv[2]), cmd_stream, rec, delete_stream);
    Tcl_SetObjResult(interp, objv[2]);
    return TCL_OK;
}

}  // namespace

int register_request_stream_command(Tcl_Interp* interp) {
    Tcl_CreateObjCommand(interp, "web_tx_stream", cmd_web_tx_stream, nullptr, nullptr);
    return TCL_OK;
}
