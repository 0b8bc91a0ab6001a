// llsort: the list sort with a sort key (-index) and case-blind comparison
// (-nocase). One sort runs at a time in the process.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/common.h"
#include "toolkit/obj_refs.h"
#include "toolkit/script_utils.h"

namespace {

enum class SortMode { ascii, integer, real, command };

struct LlsortState {
    SortMode mode = SortMode::ascii;
    bool decreasing = false;
    bool nocase = false;
    Tcl_Obj* index = nullptr;    // the index text
    Tcl_Obj* command = nullptr;  // command mode only
    Tcl_Interp* interp = nullptr;
    bool failed = false;
    // An index that is a plain integer is taken without calling lindex.
    bool plain_index = false;
    int index_value = 0;
};

// The interpreter running a sort: the recursion guard of the whole process.
std::atomic<Tcl_Interp*> running{nullptr};
// Touched only by the thread whose interpreter holds the guard.
LlsortState state;

int fail(Tcl_Interp* interp, std::initializer_list<const char*> parts) {
    Tcl_Obj* msg = Tcl_NewObj();
    for (const char* p : parts) Tcl_AppendToObj(msg, p, -1);
    Tcl_SetObjResult(interp, msg);
    return TCL_ERROR;
}

// The key of an element: its element at the index text, as lindex selects
// it. The result holds a reference that the caller releases.
Tcl_Obj* sort_key(Tcl_Obj* element) {
    Tcl_Interp* interp = state.interp;
    Tcl_Obj* key = nullptr;
    if (state.plain_index) {
        if (Tcl_ListObjIndex(interp, element, state.index_value, &key) != TCL_OK) return nullptr;
        if (key == nullptr) key = Tcl_NewObj();
    } else {
        std::vector<Tcl_Obj*> words = {Tcl_NewStringObj("::lindex", -1), element, state.index};
        if (znt::call(interp, words) != TCL_OK) return nullptr;
        key = Tcl_GetObjResult(interp);
    }
    Tcl_IncrRefCount(key);
    return key;
}

// Character-wise comparison of two Tcl texts; every character stands for one
// byte, so this is the unsigned byte order. nocase folds ASCII letters.
int compare_text(Tcl_Obj* a, Tcl_Obj* b, bool nocase) {
    int alen = 0, blen = 0;
    const char* pa = Tcl_GetStringFromObj(a, &alen);
    const char* pb = Tcl_GetStringFromObj(b, &blen);
    const char* ea = pa + alen;
    const char* eb = pb + blen;
    while (pa < ea && pb < eb) {
        Tcl_UniChar ca = 0, cb = 0;
        pa += Tcl_UtfToUniChar(pa, &ca);
        pb += Tcl_UtfToUniChar(pb, &cb);
        if (nocase) {
            if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
            if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        }
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (pa < ea) return 1;
    if (pb < eb) return -1;
    return 0;
}

// Both keys read as numbers of the mode; a failure fails the sort.
template <typename T, int (*read)(Tcl_Interp*, Tcl_Obj*, T*)>
int compare_numbers(Tcl_Obj* a, Tcl_Obj* b, const char* kind) {
    T x{}, y{};
    if (read(state.interp, a, &x) != TCL_OK || read(state.interp, b, &y) != TCL_OK) {
        std::string info = std::string("\n    (converting list element from string to ") + kind + ")";
        Tcl_AddErrorInfo(state.interp, info.c_str());
        state.failed = true;
        return 0;
    }
    return x > y ? 1 : (x < y ? -1 : 0);
}

int compare_keys(Tcl_Obj* a, Tcl_Obj* b) {
    Tcl_Interp* interp = state.interp;
    switch (state.mode) {
    case SortMode::ascii:
        return compare_text(a, b, state.nocase);
    case SortMode::integer:
        return compare_numbers<Tcl_WideInt, Tcl_GetWideIntFromObj>(a, b, "integer");
    case SortMode::real:
        return compare_numbers<double, Tcl_GetDoubleFromObj>(a, b, "real");
    case SortMode::command: {
        // The command's words with the two keys as two more words.
        ObjRefs prefix;
        if (!prefix.split(interp, state.command)) {
            state.failed = true;
            return 0;
        }
        std::vector<Tcl_Obj*> words(prefix.objs());
        words.push_back(a);
        words.push_back(b);
        if (znt::call(interp, words) != TCL_OK) {
            Tcl_AddErrorInfo(interp, "\n    (user-defined comparison command)");
            state.failed = true;
            return 0;
        }
        const char* text = Tcl_GetStringResult(interp);
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(text, &end, 0);
        if (end == text || *end != '\0') {
            fail(interp, {"comparison command returned non-numeric result"});
            state.failed = true;
            return 0;
        }
        return v > 0 ? 1 : (v < 0 ? -1 : 0);
    }
    }
    return 0;
}

}  // namespace

// qsort's comparison of two elements by their keys.
static int llsort_compare(const void* first, const void* second) {
    if (state.failed) return 0;
    Tcl_Obj* a = sort_key(*static_cast<Tcl_Obj* const*>(first));
    if (a == nullptr) {
        state.failed = true;
        return 0;
    }
    Tcl_Obj* b = sort_key(*static_cast<Tcl_Obj* const*>(second));
    if (b == nullptr) {
        Tcl_DecrRefCount(a);
        state.failed = true;
        return 0;
    }
    int order = compare_keys(a, b);
    Tcl_DecrRefCount(a);
    Tcl_DecrRefCount(b);
    return state.decreasing ? -order : order;
}

namespace {

// Clears the running mark and what the state holds, however the sort ends.
struct RunningSort {
    Tcl_Interp* interp;
    explicit RunningSort(Tcl_Interp* i) : interp(i) { Tcl_Preserve(interp); }
    ~RunningSort() {
        if (state.index) Tcl_DecrRefCount(state.index);
        if (state.command) Tcl_DecrRefCount(state.command);
        state = LlsortState();
        running.store(nullptr);
        Tcl_Release(interp);
    }
};

void hold(Tcl_Obj*& slot, Tcl_Obj* value) {
    Tcl_IncrRefCount(value);
    if (slot) Tcl_DecrRefCount(slot);
    slot = value;
}

// Whether word is a prefix of the switch name of at least min characters.
bool abbreviates(const char* word, size_t len, const char* name, size_t min) {
    return len >= min && std::strncmp(word, name, len) == 0 && len <= std::strlen(name);
}

}  // namespace

int cmd_llsort(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2) {
        return fail(interp, {"wrong # args: should be \"", Tcl_GetString(objv[0]),
                             " ?-ascii? ?-integer? ?-real? ?-increasing? ?-decreasing?",
                             " ?-index N? ?-nocase?", " ?-command string? list\""});
    }
    Tcl_Interp* idle = nullptr;
    if (!running.compare_exchange_strong(idle, interp)) {
        return fail(interp, {"can't invoke \"", "llsort", "\" recursively"});
    }
    RunningSort guard(interp);
    state.interp = interp;
    hold(state.index, Tcl_NewStringObj("0", 1));

    for (int i = 1; i < objc - 1; ++i) {
        int len = 0;
        const char* word = Tcl_GetStringFromObj(objv[i], &len);
        size_t n = static_cast<size_t>(len);
        char c = len >= 2 ? word[1] : '\0';
        if (c == 'a' && abbreviates(word, n, "-ascii", 2)) {
            state.mode = SortMode::ascii;
        } else if (c == 'i' && abbreviates(word, n, "-integer", 4)) {
            state.mode = SortMode::integer;
        } else if (c == 'i' && abbreviates(word, n, "-increasing", 4)) {
            state.decreasing = false;
        } else if (c == 'r' && abbreviates(word, n, "-real", 2)) {
            state.mode = SortMode::real;
        } else if (c == 'd' && abbreviates(word, n, "-decreasing", 2)) {
            state.decreasing = true;
        } else if (c == 'n' && abbreviates(word, n, "-nocase", 2)) {
            state.nocase = true;
        } else if (c == 'c' && abbreviates(word, n, "-command", 2)) {
            if (i == objc - 2) {
                return fail(interp, {"\"", "-command", "\"", " must be",
                                     " followed by comparison command"});
            }
            state.mode = SortMode::command;
            hold(state.command, objv[++i]);
        } else if (c == 'i' && (abbreviates(word, n, "-index", 2))) {
            if (i == objc - 2) {
                return fail(interp, {"\"", "-index", "\"", " must be", " followed by index number"});
            }
            hold(state.index, objv[++i]);
        } else {
            return fail(interp, {"bad switch \"", word, "\": must be -ascii, -integer, -real, -increasing",
                                 " -decreasing, or -command"});
        }
    }

    // A plain decimal index is the same for lindex and for the list itself.
    {
        int len = 0;
        const char* text = Tcl_GetStringFromObj(state.index, &len);
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(text, &end, 10);
        state.plain_index = len > 0 && text[0] >= '0' && text[0] <= '9' && *end == '\0' &&
                            errno == 0 && v <= INT_MAX && !(text[0] == '0' && len > 1);
        state.index_value = state.plain_index ? static_cast<int>(v) : 0;
    }

    ObjRefs elements;
    if (!elements.split(interp, objv[objc - 1])) return TCL_ERROR;
    if (elements.size() > 1) {
        std::qsort(elements.data(), elements.size(), sizeof(Tcl_Obj*), llsort_compare);
    }
    if (state.failed) return TCL_ERROR;
    Tcl_SetObjResult(interp, Tcl_NewListObj(static_cast<int>(elements.size()), elements.data()));
    return TCL_OK;
}
