/*
 * Supplies Tcl source that a test evaluates before calling make_forum to fill a database with a
 * small entry tree.
 */
#include "forum.h"

namespace zt {

const std::string& forum_fixture() {
    // The raw literal hands backslashes to Tcl untouched, so x\\\} in the list becomes the title
    // x\}. Number {1 2} gets the key "C 000001 000002", which sorts after "C 000001 000001 000001"
    // and before "C 000002"; without the zero padding, 10 would sort before 2.
    static const std::string script = R"(
# Number keys: "C" and the numbers zero-padded, so that btree order is
# document-number order with each subtree contiguous.
proc Vek__DocNumberKey {docNumber} {
    set key C
    foreach n $docNumber {
        if {![string is integer -strict $n]} {error "bad document number: $docNumber"}
        append key [format " %06d" $n]
    }
    return $key
}

proc make_forum {forum path} {
    set db Vek_DB.$forum
    bdb_open $db -file $path -mode rwc
    set ::${forum}_info(classAttributes) {docNumber title author}
    set ::${forum}_current_docId ""
    foreach {id number title author} {
        10 {1}     Zebra  ann
        11 {1 1}   apple  bob
        12 {1 1 1} Mango  cy
        13 {1 2}   a{b}   dee
        20 {2}     APPLE  eve
        21 {2 1}   banana fay
        30 {3}     cherry gus
        50 {5}     x\\\}  hal
    } {
        $db put B$id [list $number [pickle $title] $author]
        $db put [Vek__DocNumberKey $number] $id
        $db put [list D [expr {[llength $number] - 1}] $id] $id
    }
    $db put B40 [list 4]
    $db put [Vek__DocNumberKey 4] 40
    $db put [list D 0 40] 40
    $db put AtopDocId 50
    return $db
}
)";
    return script;
}

}  // namespace zt
