// The stream object in process: creation, the shared record and its two
// names, and every subcommand that needs no request.
#include <gtest/gtest.h>

#include <string>

#include "interp.h"
#include "support.h"
#include "toolkit/registration.h"

namespace {

// Every test gets its own interpreter with web_tx_stream registered, so streams, the alias and
// global arrays do not carry over between tests.
class Stream : public ::testing::Test {
protected:
    zt::Interp in;
    void SetUp() override { register_request_stream_command(in.get()); }
};

TEST_F(Stream, CreateMessages) {
    // The failure is checked apart from the text, because eval() hands back the interpreter's
    // result for errors as well.
    EXPECT_FALSE(in.ok("web_tx_stream"));
    EXPECT_EQ(in.eval("web_tx_stream"), "web_tx_stream: wrong # of args");
    EXPECT_EQ(in.eval("web_tx_stream make S"), "web_tx_stream: unknown command (make)");
    EXPECT_EQ(in.eval("web_tx_stream create"), "web_tx_stream create needs a stream name.");
    EXPECT_EQ(in.eval("web_tx_stream create S"), "S");
    // One create makes two commands, the name asked for and the fixed alias.
    EXPECT_EQ(in.eval("list [info commands S] [info commands Vek_TheRequest]"), "S Vek_TheRequest");
}

// The rows run in order on a single stream, and some depend on earlier ones. The first markaslist
// f returns 1 because the name is new and the second returns 0, and the alias then reports f as a
// list because both commands use the same record.
TEST_F(Stream, FreshRecord) {
    in.eval("web_tx_stream create S");
    struct Case {
        const char* script;
        const char* result;
    } cases[] = {
        {"S length", "0"},       {"S content_type", ""}, {"S status", "0 {}"},
        {"S part_count", "0"},   {"S diag_dump", ""},    {"S raw_content", ""},
        {"S structure", ""},     {"S env names", ""},    {"S env exists X", "0"},
        {"S markaslist f", "1"}, {"S markaslist f", "0"}, {"S islist f", "1"},
        {"S islist g", "0"},     {"Vek_TheRequest islist f", "1"},
        {"S finish", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in.eval(c.script), c.result) << c.script;
        EXPECT_EQ(in.code(), TCL_OK) << c.script;
    }
}

// The messages are compared exactly, including their leading and trailing spaces. A part number
// must be numeric as a whole, so "1x" is unknown rather than read as 1, and the text quotes the
// command name that was used, be it S or the alias.
TEST_F(Stream, ErrorMessages) {
    in.eval("web_tx_stream create S");
    zt::TempDir dir;
    // This file exists so that one putfile row gets past opening and fails at the write, while the
    // row with "none" fails at the open.
    zt::write_file(dir / "f", "data");
    struct Case {
        std::string script;
        std::string message;
    } cases[] = {
        {"S", "S insufficient arguments:  function ?args? "},
        {"S bogus", " unknown function: S (part, status, length, etc.) "},
        {"Vek_TheRequest bogus", " unknown function: Vek_TheRequest (part, status, length, etc.) "},
        {"S part 1", "S insufficient arguments:  part N property ?args? "},
        {"S part 0 metadata", " unknown part: S part 0"},
        {"S part 1x length", " unknown part: S part 1x"},
        {"S part abc length", " unknown part: S part abc"},
        {"S env", "S env: action missing (get, names, exist)"},
        {"S env get", "S env get: missing required field name"},
        {"S env exists", "S env exists: missing required field name"},
        {"S env get HOME", "S env: HOME does not exist"},
        {"S env frob", "S env: frob isn't a valid option."},
        {"S islist", " insufficient arguments: S islist field_name "},
        {"S markaslist", " insufficient arguments: S markaslist field_name "},
        {"S putfile", "S: putfile insufficient args"},
        {"S putfile " + dir.path() + "/none",
         "couldn't open \"" + dir.path() + "/none\": no such file or directoryS putfile failed (open)"},
        // Without a current request nothing is written.
        {"S putfile " + dir.path() + "/f", "S: putfile failed (FCGX_PutStr)"},
        {"S puts hi", "S: puts failed (FCGX_PutS)"},
        {"S putbytes 2 hi", "S: puts failed (FCGX_PutStr)"},
        {"S flush", "S: flush failed (FCGX_FFlush)"},
        {"S parse_contents", "cgi_parse_query: Unsupported POST: "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in.eval(c.script), c.message) << c.script;
        EXPECT_EQ(in.code(), TCL_ERROR) << c.script;
    }
}

TEST_F(Stream, Browser) {
    in.eval("web_tx_stream create S");
    // Without the array, asking for the names gives an empty result, while asking for one key, or
    // for upload, falls back to "no".
    EXPECT_EQ(in.eval("S browser"), "");
    EXPECT_EQ(in.eval("S browser k"), "no");
    EXPECT_EQ(in.eval("S upload"), "no");
    in.eval("array set Vek_Browser {k v upload yes}");
    EXPECT_EQ(in.eval("lsort [S browser]"), "k upload");
    EXPECT_EQ(in.eval("S browser k"), "v");
    EXPECT_EQ(in.eval("S browser nokey"), "no");
    EXPECT_EQ(in.eval("S upload"), "yes");
    // Names come from the calling scope, values from the global array.
    in.eval("proc p {} {array set Vek_Browser {local 1}; list [S browser] [S browser k]}");
    EXPECT_EQ(in.eval("p"), "local v");
}

// Creating T points the alias at T's record, while S keeps its own. The record lasts as long as
// one of its commands does: after T is deleted, b is still marked when asked through the alias.
TEST_F(Stream, AliasMovesToTheNewestStream) {
    in.eval("web_tx_stream create S");
    in.eval("S markaslist a");
    in.eval("web_tx_stream create T");
    EXPECT_EQ(in.eval("Vek_TheRequest islist a"), "0");
    EXPECT_EQ(in.eval("S islist a"), "1");
    EXPECT_TRUE(in.ok("rename S {}"));
    EXPECT_EQ(in.eval("T markaslist b; Vek_TheRequest islist b"), "1");
    EXPECT_TRUE(in.ok("rename T {}"));
    EXPECT_EQ(in.eval("Vek_TheRequest islist b"), "1");
    EXPECT_TRUE(in.ok("rename Vek_TheRequest {}"));
    EXPECT_EQ(in.eval("info commands Vek_TheRequest"), "");
}

// Here the requested name and the alias are the same, so a single command holds the record, and
// deleting it must leave nothing behind.
TEST_F(Stream, NameOfTheAliasHoldsTheRecordAlone) {
    EXPECT_EQ(in.eval("web_tx_stream create Vek_TheRequest"), "Vek_TheRequest");
    EXPECT_EQ(in.eval("Vek_TheRequest markaslist x"), "1");
    EXPECT_TRUE(in.ok("rename Vek_TheRequest {}"));
    EXPECT_EQ(in.eval("info commands Vek_TheRequest"), "");
}

// Creating a stream under a name already in use succeeds and replaces the command, whether it was
// a proc or an earlier stream.
TEST_F(Stream, ReplacesAnExistingCommand) {
    in.eval("proc S {} {return proc}");
    in.eval("web_tx_stream create S");
    EXPECT_EQ(in.eval("S status"), "0 {}");
    in.eval("web_tx_stream create S");
    EXPECT_EQ(in.eval("S islist x"), "0");
}

TEST_F(Stream, DeletedWhileRunning) {
    in.eval("web_tx_stream create S");
    in.eval("array set Vek_Browser {k v}");
    // Reading the array fires this trace, which deletes both commands while S browser is still
    // running, so the record must survive until that call returns. The script ends in list because
    // Tcl appends the variable name, index and operation to it, and they would otherwise become
    // extra arguments of rename.
    in.eval("trace add variable ::Vek_Browser read {rename S {}; rename Vek_TheRequest {}; list}");
    EXPECT_EQ(in.eval("S browser k"), "v");
    EXPECT_EQ(in.eval("info commands S"), "");
}

}  // namespace
