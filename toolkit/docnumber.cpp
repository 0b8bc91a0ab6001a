// Document-number comparisons and the sort and page commands over entry
// pairs {docId {value docId}}.
#include "toolkit/docnumber.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "toolkit/common.h"

namespace znt {

// Treats a document number as a list of integers that gives a position in a tree, and answers
// order, child and descendant questions about two of them. The script commands split their
// arguments first and pass the integers to these functions, so a malformed list is reported before
// any comparison. Two further commands work on lists that pair a docId with sort data: one
// compares the data as text without regard to case, the other cuts out a page of docIds.
bool split_docnumber(Tcl_Obj* number, std::vector<long>& out) {
    std::vector<Tcl_Obj*> elems;
    if (!split_list(nullptr, number, elems)) return false;
    out.clear();
    for (Tcl_Obj* e : elems) out.push_back(leading_long(Tcl_GetString(e)));
    return true;
}

int compare_docnumbers(const std::vector<long>& a, const std::vector<long>& b) {
    size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Missing elements count as 0, so {1 2} equals {1 2 0} and sorts before {1 2 1}.
        long x = i < a.size() ? a[i] : 0;
        long y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

static bool same_prefix(const std::vector<long>& parent, const std::vector<long>& other) {
    // Reads as many elements of other as parent has, so other must be at least that long. Both
    // callers test the sizes first, and && keeps this from running when the test fails.
    return std::equal(parent.begin(), parent.end(), other.begin());
}

// {1 2 5} is a child of {1 2}; {1 2 5 1} is too deep and {1 3 5} has another prefix.
bool docnumber_is_child(const std::vector<long>& parent, const std::vector<long>& child) {
    return child.size() == parent.size() + 1 && same_prefix(parent, child);
}

// Any greater depth will do, so {1 2 5 1} is a descendant of {1 2}. A number is not its own
// descendant, and an empty parent has every non-empty number below it.
bool docnumber_is_descendant(const std::vector<long>& parent, const std::vector<long>& desc) {
    return desc.size() > parent.size() && same_prefix(parent, desc);
}

}  // namespace znt

namespace {

const char kWrongArgs[] = "wrong number of arguments";

// Splits both document-number arguments; false with the message set.
bool two_docnumbers(Tcl_Interp* interp, Tcl_Obj* left, Tcl_Obj* right, std::vector<long>& a,
                    std::vector<long>& b) {
    // split_docnumber leaves no message, so the failing side is named here.
    if (!znt::split_docnumber(left, a)) {
        znt::error(interp, "Could not split left document number");
        return false;
    }
    if (!znt::split_docnumber(right, b)) {
        znt::error(interp, "Could not split right document number");
        return false;
    }
    return true;
}

// The three comparisons share their argument handling; answer maps the
// two numbers to the result.
template <typename Answer>
int compare_command(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], Answer answer) {
    if (objc != 3) return znt::error(interp, kWrongArgs);
    std::vector<long> a, b;
    if (!two_docnumbers(interp, objv[1], objv[2], a, b)) return TCL_ERROR;
    // The result is -1, 0 or 1 for the ordering, and 0 or 1 for the two tree tests, whose bool
    // converts to a number.
    znt::set_long(interp, answer(a, b));
    return TCL_OK;
}

}  // namespace

int cmd_docNumber_compare(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return compare_command(interp, objc, objv, znt::compare_docnumbers);
}

int cmd_docNumber_child(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return compare_command(interp, objc, objv, znt::docnumber_is_child);
}

int cmd_docNumber_descendant(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return compare_command(interp, objc, objv, znt::docnumber_is_descendant);
}

int cmd_Vek__Sort_DocNumber(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return znt::error(interp, kWrongArgs);
    std::vector<Tcl_Obj*> left, right;
    if (!znt::split_list(nullptr, objv[1], left))
        return znt::error(interp, "Could not split left argument");
    if (!znt::split_list(nullptr, objv[2], right))
        return znt::error(interp, "Could not split right argument");
    // Each argument must be exactly a pair; its second element is the document number and the
    // first is not looked at.
    if (left.size() != 2 || right.size() != 2)
        return znt::error(interp, "Expecting 2 binary lists");
    // Hold the elements: splitting them may shimmer the pair objects.
    Tcl_Obj* l = left[1];
    Tcl_Obj* r = right[1];
    Tcl_IncrRefCount(l);
    Tcl_IncrRefCount(r);
    std::vector<long> a, b;
    bool ok = two_docnumbers(interp, l, r, a, b);
    Tcl_DecrRefCount(l);
    Tcl_DecrRefCount(r);
    if (!ok) return TCL_ERROR;
    // The sign convention is the one lsort -command expects of a comparison command.
    znt::set_long(interp, znt::compare_docnumbers(a, b));
    return TCL_OK;
}

int cmd_Vek__GenericSortX(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) return znt::error(interp, kWrongArgs);
    std::vector<Tcl_Obj*> left, right;
    if (!znt::split_list(nullptr, objv[1], left))
        return znt::error(interp, "join: left string arg is not a list");
    if (!znt::split_list(nullptr, objv[2], right))
        return znt::error(interp, "join: right string arg is not a list");
    // Extra elements are allowed here, unlike in the document-number sort; only the second one is
    // compared.
    if (left.size() < 2 || right.size() < 2)
        return znt::error(interp, "Expecting 2 populated lists");
    std::string a = znt::to_bytes(left[1]);
    std::string b = znt::to_bytes(right[1]);
    size_t n = std::min(a.size(), b.size());
    int diff = 0;
    for (size_t i = 0; i < n && diff == 0; ++i) {
        // The casts matter because tolower is undefined for negative values other than EOF, which
        // a plain char above 127 may become.
        int x = std::tolower(static_cast<unsigned char>(a[i]));
        int y = std::tolower(static_cast<unsigned char>(b[i]));
        // The difference itself is returned, not just its sign: "Apple" against "apply" gives 'e'
        // - 'y', which is -20.
        diff = x - y;
    }
    // When one text begins with the other, the shorter sorts first: "art" before "article".
    if (diff == 0 && a.size() != b.size()) diff = a.size() < b.size() ? -1 : 1;
    znt::set_long(interp, diff);
    return TCL_OK;
}

int cmd_Vek__Slice(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 5) return znt::error(interp, kWrongArgs);
    // pairs borrows its elements from this copy, so the reference is kept until the loop has
    // finished with them.
    Tcl_Obj* list = Tcl_DuplicateObj(objv[1]);
    Tcl_IncrRefCount(list);
    std::vector<Tcl_Obj*> pairs;
    if (!znt::split_list(nullptr, list, pairs)) {
        Tcl_DecrRefCount(list);
        return znt::error(interp, "Could not split id list");
    }
    long n = static_cast<long>(pairs.size());
    bool backwards = std::string(Tcl_GetString(objv[2])) == "-decreasing";
    long start = znt::leading_long(Tcl_GetString(objv[3]));
    long count = znt::leading_long(Tcl_GetString(objv[4]));
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    int code = TCL_OK;
    // An empty list yields an empty result whatever the start is.
    if (n > 0) {
        if (start < 0) start = 0;
        // A start equal to n passes: p becomes n, or -1 when going backwards, and the loop adds
        // nothing.
        if (start > n) {
            code = znt::error(interp, "Start is not valid");
        } else {
            // A negative count means all that remain; the range test on p ends the walk at the
            // edge of the list.
            if (count < 0 || count > n) count = n;
            long step = backwards ? -1 : 1;
            // Start is counted from the end when decreasing. With five pairs, start 1 and count 2,
            // the walk takes indexes 1 and 2 forwards, or 3 and 2 backwards.
            long p = backwards ? n - start - 1 : start;
            while (p >= 0 && p < n) {
                std::vector<Tcl_Obj*> pair;
                if (!znt::split_list(nullptr, pairs[p], pair)) {
                    code = znt::error(interp, "Could not split tmp list");
                    break;
                }
                Tcl_ListObjAppendElement(nullptr, result,
                                         pair.empty() ? Tcl_NewObj() : pair[0]);
                p += step;
                if (--count <= 0) break;
            }
        }
    }
    // result has no reference yet: the interpreter takes the first one, or the decrement frees it
    // on failure.
    if (code == TCL_OK) Tcl_SetObjResult(interp, result);
    else Tcl_DecrRefCount(result);
    Tcl_DecrRefCount(list);
    return code;
}
