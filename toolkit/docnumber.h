// Document numbers: comparison of entry positions in a forum's tree, and
// the list commands that sort and page entry pairs.
#pragma once

#include <tcl.h>

#include <vector>

namespace znt {

// A document number's integers, each element read by the leading-digits
// rule. False (with nothing set in interp) when the text is not a list.
bool split_docnumber(Tcl_Obj* number, std::vector<long>& out);
int compare_docnumbers(const std::vector<long>& a, const std::vector<long>& b);
bool docnumber_is_child(const std::vector<long>& parent, const std::vector<long>& child);
bool docnumber_is_descendant(const std::vector<long>& parent, const std::vector<long>& desc);

}  // namespace znt

// Registered by the utility command table.
int cmd_Vek__Sort_DocNumber(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);
int cmd_docNumber_compare(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);
int cmd_docNumber_child(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);
int cmd_docNumber_descendant(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);

// Registered by the entry family.
int cmd_Vek__GenericSortX(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);
int cmd_Vek__Slice(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]);
