// Tcl objects kept alive for as long as a command needs them, whatever the
// scripts it runs meanwhile do to the values they came from.
#pragma once

#include <tcl.h>

#include <utility>
#include <vector>

class ObjRefs {
public:
    ObjRefs() = default;
    ~ObjRefs() { clear(); }
    ObjRefs(const ObjRefs&) = delete;
    ObjRefs& operator=(const ObjRefs&) = delete;
    ObjRefs(ObjRefs&& other) noexcept : objs_(std::move(other.objs_)) { other.objs_.clear(); }

    // Holds the elements of a list; false with the list error in interp.
    bool split(Tcl_Interp* interp, Tcl_Obj* list) {
        int objc = 0;
        Tcl_Obj** objv = nullptr;
        if (Tcl_ListObjGetElements(interp, list, &objc, &objv) != TCL_OK) return false;
        clear();
        objs_.reserve(objc);
        for (int i = 0; i < objc; ++i) push(objv[i]);
        return true;
    }
    void push(Tcl_Obj* obj) {
        Tcl_IncrRefCount(obj);
        objs_.push_back(obj);
    }
    void clear() {
        for (Tcl_Obj* o : objs_) Tcl_DecrRefCount(o);
        objs_.clear();
    }
    size_t size() const { return objs_.size(); }
    Tcl_Obj* operator[](size_t i) const { return objs_[i]; }
    Tcl_Obj** data() { return objs_.data(); }
    const std::vector<Tcl_Obj*>& objs() const { return objs_; }

private:
    std::vector<Tcl_Obj*> objs_;
};
