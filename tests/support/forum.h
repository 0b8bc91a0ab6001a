// A forum database for the entry tests: a script that opens it as
// Vek_DB.<forum> and writes a three-level entry tree with its keys.
#pragma once

#include <string>

namespace zt {

// Tcl text defining `Vek__DocNumberKey` and `make_forum forum path`.
// make_forum creates the database file and writes, for the class
// attributes {docNumber title author}:
//   10 {1} Zebra    11 {1 1} apple    12 {1 1 1} Mango    13 {1 2} a{b}
//   20 {2} APPLE    21 {2 1} banana   30 {3} cherry       50 {5} x\}
//   40 {4}, whose record holds the document number only,
// each with its record, number and level keys, and the top id 50.
const std::string& forum_fixture();

}  // namespace zt
