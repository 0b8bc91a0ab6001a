// Requests end to end through a real FastCGI peer: the built dispatcher
// listens on a loopback socket and libfcgi's cgi-fcgi sends the requests.
// The dispatcher script here reports everything the stream object saw.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "support.h"
#include "web_peers.h"

namespace {

using std::string;
using Params = std::map<string, string>;

// Drives the request stream over a real FastCGI connection and compares what the script reports
// with what was sent. The script loops over accept, answers two special URIs with raw output, and
// otherwise dumps each observation as a key and a hex value, so binary data and newlines survive
// on one line. An accept failure is dumped like any other result; only a message ending in "accept
// error" leaves the loop. The fixture starts a new application for each test, while requests
// within a test share it, which lets the tests look for state carried from one request to the
// next.
const char* const kDumpScript = R"TCL(
web_tx_stream create S
proc hex {s} { binary encode hex $s }
proc out {key value} { append ::dump "$key [hex $value]\n" }
set ::late {}
while 1 {
    set code [catch {S accept} msg]
    if {$code && [string match "*: accept error" $msg]} break
    set uri [expr {[S env exists DOCUMENT_URI] ? [S env get DOCUMENT_URI] : ""}]
    if {$uri eq "/putbytes"} {
        S puts "Content-Type: application/octet-stream\r\n\r\n"
        S putbytes 4 "ab\0cdef"
        S putbytes 99 "XY"
        S putbytes -3 "zz"
        S putbytes 2x "\r\nQQ"
        S puts "\0\xe9"
        S flush
        S finish
        set ::late [list [catch {S puts x} m] $m [catch {S flush} m] $m]
        continue
    }
    if {$uri eq "/putfile"} {
        S puts "Content-Type: application/octet-stream\r\n\r\n"
        set n [S putfile [file join $Vek_BaseDirectory fixture.bin]]
        S puts "\n$n"
        S finish
        continue
    }
    set ::dump ""
    out accept [list $code $msg]
    out late $::late
    out marked [list [S islist marked] [S markaslist marked] [S markaslist marked] [S islist marked]]
    out length [S length]
    out content_type [S content_type]
    out status [S status]
    out part_count [S part_count]
    out raw [S raw_content]
    out diag [S diag_dump]
    for {set n 1} {$n <= [S part_count]} {incr n} {
        out part$n.length [S part $n length]
        out part$n.content [S part $n raw_content]
        out part$n.metadata [S part $n metadata]
        set c [catch {S part $n save_to_file [file join $Vek_BaseDirectory saved part$n]} m]
        out part$n.save [list $c $m]
    }
    set c [catch {S parse_contents} m]
    out parse [list $c $m]
    foreach name [lsort [array names Vek_UnmappedFields]] {
        out field.$name $Vek_UnmappedFields($name)
        out islist.$name [S islist $name]
    }
    S puts "Content-Type: text/plain\r\n\r\n$::dump"
    S finish
}
)TCL";

class Fcgi : public ::testing::Test {
protected:
    zt::TempDir dir;
    // Declared after dir, so it is destroyed first and the application goes before its directory
    // does.
    std::unique_ptr<zt::FcgiApp> app;

    void SetUp() override {
        zt::Members members = zt::standard_members();
        // Replaces the standard dispatcher, so the site runs the dump script.
        members["vek-dispatcher.tcl"] = kDumpScript;
        string program = zt::make_site(dir, members);
        // The script saves each part into this directory, so it must exist before the first
        // request.
        mkdir((dir / "saved").c_str(), 0770);
        app = std::make_unique<zt::FcgiApp>(program, 1, dir.path());
    }

    // Sends one request and drops the response headers. The exit status is checked with EXPECT, so
    // the body is still returned and the caller's own checks run as well.
    string raw(const Params& params, const string& body = "") {
        zt::RunResult r = zt::fcgi_request(app->port(), params, body);
        EXPECT_EQ(r.status, 0) << r.err;
        return zt::split_response(r.out).body;
    }

    // CONTENT_LENGTH is the real body size unless a length is given; an empty length counts as not
    // given.
    std::map<string, string> post(const string& type, const string& body,
                                  const string& length = "") {
        Params p = {{"REQUEST_METHOD", "POST"},
                    {"CONTENT_TYPE", type},
                    {"CONTENT_LENGTH", length.empty() ? std::to_string(body.size()) : length}};
        return zt::parse_dump(raw(p, body));
    }

    std::map<string, string> get() { return zt::parse_dump(raw({{"REQUEST_METHOD", "GET"}})); }
};

// With this boundary, delimiter lines in the bodies read --XX and the closing one --XX--.
const string kType = "multipart/form-data; boundary=XX";

// Checks several entries of a dump at once.
void expect_dump(std::map<string, string>& d, const std::map<string, string>& want) {
    // operator[] adds an empty entry for a key the dump lacks, which is why d is not const and why
    // absence has to be tested with count.
    for (const auto& kv : want) EXPECT_EQ(d[kv.first], kv.second) << kv.first;
}

TEST_F(Fcgi, GetAfterPostAndRepeatedNames) {
    // The repeated a becomes the list "1 2", while b stays a plain value with + decoded to a space
    // and %21 to an exclamation mark. The marked entry records islist, two markaslist calls and
    // islist again: only the first marking returns 1.
    auto d = post("application/x-www-form-urlencoded", "a=1&b=x+y%21&a=2");
    expect_dump(d, {{"accept", "0 {}"},
                    {"status", "0 {}"},
                    {"length", "16"},
                    {"raw", "a=1&b=x+y%21&a=2"},
                    {"content_type", "application/x-www-form-urlencoded"},
                    {"parse", "0 {}"},
                    {"field.a", "1 2"},
                    {"islist.a", "1"},
                    {"field.b", "x y!"},
                    {"islist.b", "0"},
                    {"marked", "0 1 0 1"}});

    // Sent to the same application, so body, type, fields and list marks of the POST must all be
    // gone; marked starts from 0 again.
    d = get();
    expect_dump(d, {{"accept", "0 {}"},
                    {"length", "0"},
                    {"raw", ""},
                    {"content_type", ""},
                    {"part_count", "0"},
                    {"marked", "0 1 0 1"},
                    {"parse", "1 {cgi_parse_query: Unsupported POST: }"}});
    EXPECT_EQ(d.count("field.a"), 0u);
}

TEST_F(Fcgi, MultipartUploadOfABinaryFile) {
    string file;
    for (int i = 0; i < 256; ++i) file.push_back(static_cast<char>(i));
    // Near misses of the delimiter: --XY, --XXa and --X must all stay data. The explicit length 25
    // keeps the embedded NUL, and the right-hand side is built before the append, so the file
    // becomes 256 + 25 + 256 = 537 bytes.
    file += string("\r\n--XY\r\n--XXa\r\n\0\r\n\r\n--X\r\n", 25) + file;
    string body = "preamble\r\n--XX\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
                  "--XX\r\nContent-Disposition: form-data; name=\"up\"; filename=\"b.bin\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n" + file + "\r\n--XX--\r\n";
    auto d = post(kType, body);
    // The preamble stays in raw but does not count as a part. The upload starts with byte 0, so
    // its form field is empty although the part itself holds all 537 bytes.
    expect_dump(d, {{"accept", "0 {}"},
                    {"status", "0 {}"},
                    {"part_count", "2"},
                    {"raw", body},
                    {"part2.length", std::to_string(file.size())},
                    {"part2.content", file},
                    {"part2.metadata",
                     "{Content-Disposition: form-data; name=\"up\"; filename=\"b.bin\"} "
                     "{Content-Type: application/octet-stream}"},
                    {"part2.save", "0 {}"},
                    {"field.note", "hello"},
                    // A form field's value ends at its first NUL byte.
                    {"field.up", ""}});
    EXPECT_EQ(zt::read_file(dir / "saved/part2"), file);
    struct stat st;
    ASSERT_EQ(stat((dir / "saved/part2").c_str(), &st), 0);
    // Users outside the owner and group get no permission bits on a saved upload.
    EXPECT_EQ(st.st_mode & 0007, 0u);
    EXPECT_EQ(zt::read_file(dir / "saved/part1"), "hello");
}

TEST_F(Fcgi, NestedMixedAndDiagDump) {
    // Parts are numbered in document order, nested ones included: a is 1, the container 2, f1 and
    // f2 are 3 and 4, and b is 5. The container counts as a part of length 0, its headers kept as
    // metadata.
    string body = "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n"
                  "--XX\r\nContent-Disposition: form-data; name=\"files\"\r\n"
                  "Content-Type: multipart/mixed; boundary=IN\r\n\r\n"
                  "--IN\r\nContent-Disposition: file; filename=\"f1\"\r\n\r\none\r\n"
                  "--IN\r\nContent-Disposition: file; filename=\"f2\"\r\n\r\ntwo!\r\n--IN--\r\n"
                  "--XX\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nw\r\n--XX--\r\n";
    auto d = post(kType, body);
    EXPECT_EQ(d["status"], "0 {}");
    EXPECT_EQ(d["part_count"], "5");
    EXPECT_EQ(d["diag"],
              "Part 1\n   Multipart: 0\n   Length:    1\n"
              "   Metadata:  /{Content-Disposition: form-data; name=\"a\"}/\n"
              "Part 2\n   Multipart: 0\n   Length:    0\n"
              "   Metadata:  /{Content-Disposition: form-data; name=\"files\"} "
              "{Content-Type: multipart/mixed; boundary=IN}/\n"
              "Part 3\n   Multipart: 0\n   Length:    3\n"
              "   Metadata:  /{Content-Disposition: file; filename=\"f1\"}/\n"
              "Part 4\n   Multipart: 0\n   Length:    4\n"
              "   Metadata:  /{Content-Disposition: file; filename=\"f2\"}/\n"
              "Part 5\n   Multipart: 0\n   Length:    1\n"
              "   Metadata:  /{Content-Disposition: form-data; name=\"b\"}/\n");
    EXPECT_EQ(d["part4.content"], "two!");
    EXPECT_EQ(d["parse"], "0 {}");
    EXPECT_EQ(d["field.a"], "v");
    EXPECT_EQ(d["field.files"], "");
    EXPECT_EQ(d["field.b"], "w");
    // The container and a part of length 0 cannot be saved.
    EXPECT_EQ(d["part2.save"],
              "1 {part2: File not found.  Please verify the correct file name was given.}");
    EXPECT_FALSE(zt::file_exists(dir / "saved/part2"));
    EXPECT_EQ(zt::read_file(dir / "saved/part3"), "one");
}

TEST_F(Fcgi, SaveToFileOfAnEmptyPart) {
    // The CRLF right after the blank line already belongs to the delimiter, which leaves no
    // content bytes.
    auto d = post(kType, "--XX\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n--XX--\r\n");
    EXPECT_EQ(d["part1.length"], "0");
    // The script passes a full path, yet the message names only its last component.
    EXPECT_EQ(d["part1.save"],
              "1 {part1: File not found.  Please verify the correct file name was given.}");
    EXPECT_EQ(d["field.e"], "");
}

// Each case breaks one requirement of accept. The spellings "post" and "Post" still reach the POST
// checks, so the method is compared without regard to case. In the first case the integer parser's
// message runs straight into the stream's own, with no separator.
TEST_F(Fcgi, AcceptErrors) {
    struct Case {
        Params params;
        string body;
        string message;
    } cases[] = {
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "text/plain"}, {"CONTENT_LENGTH", "abc"}}, "",
         "expected integer but got \"abc\"Invalid CONTENT_LENGTH: abc"},
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "text/plain"}, {"CONTENT_LENGTH", "-5"}}, "",
         "Invalid CONTENT_LENGTH: -5"},
        {{{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "text/plain"}, {"CONTENT_LENGTH", "10"}},
         "abcd", "Couldn't read HTTP query: Expected 10 bytes, but only got 4 bytes"},
        {{{"REQUEST_METHOD", "post"}, {"CONTENT_LENGTH", "0"}}, "", "S: no CONTENT_TYPE supplied."},
        {{{"REQUEST_METHOD", "Post"}, {"CONTENT_TYPE", "text/plain"}}, "",
         "S: no CONTENT_LENGTH supplied!"},
        {{{"CONTENT_TYPE", "text/plain"}}, "", "S: no REQUEST_METHOD supplied."},
    };
    // All cases go to one application, so every failed accept must leave it able to serve the next
    // request.
    for (const Case& c : cases) {
        auto d = zt::parse_dump(raw(c.params, c.body));
        // The dump holds a Tcl list of the catch code and the message; the braces are there
        // because the message contains spaces.
        EXPECT_EQ(d["accept"], "1 {" + c.message + "}");
        EXPECT_EQ(d["raw"], "");
        EXPECT_EQ(d["part_count"], "0");
    }
    // The short body keeps the announced length; the next request is whole.
    auto d = zt::parse_dump(raw(cases[2].params, cases[2].body));
    EXPECT_EQ(d["length"], "10");
    EXPECT_EQ(d["content_type"], "text/plain");
    d = post("application/x-www-form-urlencoded", "k=v");
    EXPECT_EQ(d["accept"], "0 {}");
    EXPECT_EQ(d["field.k"], "v");
}

TEST_F(Fcgi, StatusAfterASplitFailure) {
    // RFC 2046 allows at most 70 characters in a boundary, and this one has 71. Accept itself
    // succeeds; the split failure appears only in status, and parsing then finds no parts.
    auto d = post("multipart/form-data; boundary=" + string(71, 'b'), "--b\r\n\r\nx\r\n--b--\r\n");
    EXPECT_EQ(d["accept"], "0 {}");
    EXPECT_EQ(d["status"], "1 {Unsupported/illegal boundary tag}");
    EXPECT_EQ(d["part_count"], "0");
    EXPECT_EQ(d["parse"], "1 {cgi_parse_query: multipart has no parts}");

    // Text after the closing delimiter sets an error status, but the part split before it is kept
    // and still parses into field a.
    d = post(kType, "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--XX--\r\n"
                    "epilogue\r\nmore");
    EXPECT_EQ(d["status"], "1 {Can't find a boundary tag}");
    EXPECT_EQ(d["part_count"], "1");
    EXPECT_EQ(d["parse"], "0 {}");
    EXPECT_EQ(d["field.a"], "v");

    d = post("multipart/form-data", "--XX\r\n");
    EXPECT_EQ(d["status"], "1 {Could not locate boundary tag}");
    // A request without a body starts with a clean status, not the failure of the one before.
    d = get();
    EXPECT_EQ(d["status"], "0 {}");
}

TEST_F(Fcgi, PutbytesAndPutfileSendExactBytes) {
    string body = raw({{"REQUEST_METHOD", "GET"}, {"DOCUMENT_URI", "/putbytes"}});
    // The count limits each putbytes: 4 takes ab, NUL and c; 99 stops at the end of XY; -3 writes
    // nothing; 2x counts as 2 and takes the CRLF. With the two bytes from puts that makes 4 + 2 +
    // 2 + 2 = 10, and the NUL bytes need the explicit length here.
    EXPECT_EQ(body, string("ab\0cXY\r\n\0\xe9", 10));
    // Output after finish fails and does not reach the next request.
    auto d = get();
    EXPECT_EQ(d["late"], "1 {S: puts failed (FCGX_PutS)} 1 {S: flush failed (FCGX_FFlush)}");

    string file;
    // Since 7 and 256 share no factor, the pattern runs through all 256 byte values before
    // repeating, NUL and line ends included.
    for (int i = 0; i < 3000; ++i) file.push_back(static_cast<char>((i * 7) & 0xFF));
    zt::write_file(dir / "fixture.bin", file);
    body = raw({{"REQUEST_METHOD", "GET"}, {"DOCUMENT_URI", "/putfile"}});
    // The 3000 after the newline is the return value of putfile, which must equal the number of
    // bytes sent.
    EXPECT_EQ(body, file + "\n3000");
}

// Runs the program directly, without the fixture's FastCGI application.
TEST(FcgiOutside, FirstAcceptOutsideAFastCgiServerExits101) {
    zt::TempDir dir;
    zt::Members members = zt::standard_members();
    // Had accept returned normally, the script would exit with 7; status 101 shows that the
    // process ended before reaching that line.
    members["vek-dispatcher.tcl"] = "web_tx_stream create S\nS accept\nexit 7\n";
    string program = zt::make_site(dir, members);
    zt::RunOptions opts;
    opts.input = "x";
    zt::RunResult r = zt::run({program}, opts);
    EXPECT_EQ(r.status, 101);
}

}  // namespace
