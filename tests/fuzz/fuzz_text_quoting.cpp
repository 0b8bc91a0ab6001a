// Quoting of outside text: an array saved to a file reads back unchanged,
// and a value inserted into a URL pattern cannot end the href attribute.
#include <tcl.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "toolkit/common.h"
#include "toolkit/registration.h"

namespace {

// Set once by interp_once(). It is constructed before the exit handler is registered, so it is
// still alive when remove_dir() reads it.
std::string g_dir;

void remove_dir() {
    unlink((g_dir + "/arr").c_str());
    rmdir(g_dir.c_str());
}

Tcl_Interp* interp_once() {
    static Tcl_Interp* interp = [] {
        Tcl_FindExecutable(nullptr);
        Tcl_Interp* in = Tcl_CreateInterp();
        Tcl_SetSystemEncoding(nullptr, "iso8859-1");
        if (install_command_families(in, nullptr, nullptr) != TCL_OK) abort();
        char dir[] = "/tmp/znt-fuzz-XXXXXX";
        if (mkdtemp(dir) == nullptr) abort();
        g_dir = dir;
        atexit(remove_dir);
        Tcl_SetVar2(in, "file", nullptr, (std::string(dir) + "/arr").c_str(), TCL_GLOBAL_ONLY);
        Tcl_Eval(in,
                 "set Vek_CurrentForum f; set Vek_AnonDispatcherPath /d; set Vek_BasePath /b;"
                 "set Vek_FilePathA /a; set Vek_FilePathB /v; set Vek_PlatformId x");
        return in;
    }();
    return interp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Tcl_Interp* in = interp_once();
    std::string input(reinterpret_cast<const char*>(data), size);
    // The first 0xff byte parts name from value: "k\xffv\xffw" gives "k" and "v\xffw". With none,
    // the whole input is the name and the value is empty.
    size_t cut = input.find('\xff');
    std::string name = input.substr(0, cut);
    std::string value = cut == std::string::npos ? "" : input.substr(cut + 1);

    // The interpreter is reused for the next input, so elements left in a would be saved again
    // with the new one, and an old b could hide a load that set nothing.
    Tcl_UnsetVar(in, "a", TCL_GLOBAL_ONLY);
    Tcl_UnsetVar(in, "b", TCL_GLOBAL_ONLY);
    Tcl_Obj* key = znt::bytes_obj(name);
    // This reference keeps key alive from the store to the lookup after the reload.
    Tcl_IncrRefCount(key);
    Tcl_ObjSetVar2(in, Tcl_NewStringObj("a", -1), key, znt::bytes_obj(value), TCL_GLOBAL_ONLY);
    if (Tcl_Eval(in, "save_array a $file; load_array b $file") != TCL_OK) abort();
    Tcl_Obj* back = Tcl_ObjGetVar2(in, Tcl_NewStringObj("b", -1), key, TCL_GLOBAL_ONLY);
    if (back == nullptr || znt::to_bytes(back) != value) abort();
    Tcl_DecrRefCount(key);

    Tcl_SetVar2Ex(in, "v", nullptr, znt::bytes_obj(input), TCL_GLOBAL_ONLY);
    if (Tcl_Eval(in, "xlate_HREF %1 $v") != TCL_OK) abort();
    // The bytes are taken as unsigned: where char is signed, those from 0x80 up would be negative
    // and trip the c <= 0x20 test.
    for (unsigned char c : znt::to_bytes(Tcl_GetObjResult(in))) {
        if (c == '"' || c == '<' || c == '>' || c <= 0x20 || c == 0x7f) abort();
    }
    return 0;
}
