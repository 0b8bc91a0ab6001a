// The multipart splitter, the boundary reader, the URL decoder and the
// form-field parser, in process on tables of bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatcher/request_record.h"
#include "interp.h"
#include "support.h"

namespace {

using std::string;

// Clears the record first, so one record can serve several bodies. The outcome of the split is
// left in rec.status and rec.message for the caller to check, and the returned pointer is the
// caller's own record.
RequestRecord* split(RequestRecord& rec, const string& type, const string& body) {
    rec.clear_request();
    rec.has_content_type = true;
    rec.content_type = type;
    EXPECT_TRUE(rec.set_body(body.data(), body.size()));
    multipart_split(rec);
    return &rec;
}

// A bare value ends at white space but not at a semicolon, while a quoted one may hold spaces and
// must be closed. The limit of 74 characters acts differently on the two: a quoted value of 75 is
// refused, but a bare one of 100 is cut to 74. The keyword is matched in all lower or all upper
// case, not as "Boundary".
TEST(BoundaryParameter, Table) {
    struct Case {
        string text;
        bool found;
        string boundary;
    } cases[] = {
        {"multipart/form-data; boundary=abc", true, "abc"},
        {"multipart/form-data;boundary=abc def", true, "abc"},
        {"multipart/form-data,\t BOUNDARY=\"q q\"", true, "q q"},
        {"multipart/form-data; charset=x; boundary=abc", true, "abc"},
        {"multipart/form-data; boundary=ab;c=d", true, "ab;c=d"},
        {"multipart/form-data; Boundary=abc", false, ""},
        {"multipart/form-data", false, ""},
        {"multipart/form-data; ", false, ""},
        {"multipart/form-data; boundary=\"open", false, ""},
        {"multipart/form-data; boundary=\"" + string(74, 'q') + "\"", true, string(74, 'q')},
        {"multipart/form-data; boundary=\"" + string(75, 'q') + "\"", false, ""},
        {"multipart/form-data; boundary=" + string(100, 'b'), true, string(74, 'b')},
        {"multipart/form-data; boundary=", true, ""},
        {"Content-Type: multipart/mixed; boundary=inner", true, "inner"},
    };
    for (const Case& c : cases) {
        // The starting value tells a boundary that was set to empty from one that was not written:
        // the row ending in "boundary=" expects true and "", and would fail if b were left alone.
        string b = "unset";
        bool found = boundary_parameter(c.text, b);
        EXPECT_EQ(found, c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(b, c.boundary) << c.text;
        }
    }
}

// The expected state of one part. Numbers start at 1 in the order the parts appear, nested ones
// included, which leaves 0 free to mean no parent.
struct Part {
    long number;
    int container;
    // The CRLF in front of a delimiter is not counted, so "one" has length 3. It is -1 for a
    // multipart container whose inner boundary could not be found.
    long length;
    string content;
    long parent;  // 0: none
    size_t headers;
};

// One body and what the splitter must make of it. Rows that expect an error still list the parts
// recorded before it, since those stay in the record.
struct SplitCase {
    const char* name;
    string type;
    string body;
    int status;
    string message;
    std::vector<Part> parts;
};

const string kType = "multipart/form-data; boundary=XX";
// Each of these is a complete header line with its CRLF, so a body adds one more "\r\n" to end the
// headers before the content starts.
const string kDispA = "Content-Disposition: form-data; name=\"a\"\r\n";
const string kDispB = "Content-Disposition: form-data; name=\"b\"\r\n";

TEST(MultipartSplit, Table) {
    // The length is passed because the bytes begin with a NUL. The nine bytes run through \xff and
    // include "--X" at the start of a line, which is only a prefix of the delimiter "--XX" and
    // must stay content.
    const string binary("\0\r\n--X\r\n\xff\0", 9);
    // Truncated bodies are accepted with status 0, but an unfinished last line is dropped: in "no
    // end tag" the content is "line1\r\nline2", 5 + 2 + 5 = 12 bytes, without "last". Text after
    // the closing tag is an error once a part has been read, yet "end tag first" gives no parts
    // and no error. In "nested mixed" the container is part 2, its children are 3 and 4 with
    // parent 2, and the outer level resumes with 5.
    SplitCase cases[] = {
        {"two parts", kType,
         "--XX\r\n" + kDispA + "\r\none\r\n--XX\r\n" + kDispB + "\r\ntwo\r\n--XX--\r\n", 0, "",
         {{1, 0, 3, "one", 0, 1}, {2, 0, 3, "two", 0, 1}}},
        {"no boundary", "multipart/form-data", "--XX\r\n", 1, "Could not locate boundary tag", {}},
        {"boundary of 71", "multipart/form-data; boundary=" + string(71, 'b'), "--b\r\n", 1,
         "Unsupported/illegal boundary tag", {}},
        {"boundary of 70", "multipart/form-data; boundary=" + string(70, 'b'),
         "--" + string(70, 'b') + "\r\n" + kDispA + "\r\nv\r\n--" + string(70, 'b') + "--\r\n", 0,
         "", {{1, 0, 1, "v", 0, 1}}},
        {"quoted boundary", "multipart/form-data; boundary=\"a b\"",
         "--a b\r\n" + kDispA + "\r\nv\r\n--a b--\r\n", 0, "", {{1, 0, 1, "v", 0, 1}}},
        {"semicolon in bare boundary", "multipart/form-data; boundary=XX;x=1",
         "--XX;x=1\r\n" + kDispA + "\r\nv\r\n--XX;x=1--\r\n", 0, "", {{1, 0, 1, "v", 0, 1}}},
        {"preamble", kType, "junk\r\nmore\r\n--XX\r\n" + kDispA + "\r\nv\r\n--XX--\r\n", 0, "",
         {{1, 0, 1, "v", 0, 1}}},
        {"binary content", kType, "--XX\r\n" + kDispA + "\r\n" + binary + "\r\n--XX--\r\n", 0, "",
         {{1, 0, 9, binary, 0, 1}}},
        {"empty content", kType, "--XX\r\n" + kDispA + "\r\n\r\n--XX--\r\n", 0, "",
         {{1, 0, 0, "", 0, 1}}},
        {"nested mixed", kType,
         "--XX\r\n" + kDispA + "\r\nv\r\n--XX\r\n" + kDispB +
             "Content-Type: multipart/mixed; boundary=IN\r\n\r\n--IN\r\nH: 1\r\n\r\nf1\r\n"
             "--IN\r\nH: 2\r\n\r\nf2\r\n--IN--\r\n--XX\r\n" + kDispA + "\r\nw\r\n--XX--\r\n",
         0, "",
         {{1, 0, 1, "v", 0, 1}, {2, 0, 0, "", 0, 2}, {3, 0, 2, "f1", 2, 1}, {4, 0, 2, "f2", 2, 1},
          {5, 0, 1, "w", 0, 1}}},
        {"no end tag", kType, "--XX\r\n" + kDispA + "\r\nline1\r\nline2\r\nlast", 0, "",
         {{1, 0, 12, "line1\r\nline2", 0, 1}}},
        {"ends after content", kType, "--XX\r\n" + kDispA + "\r\nline1\r\n", 0, "",
         {{1, 0, 5, "line1", 0, 1}}},
        {"epilogue", kType, "--XX\r\n" + kDispA + "\r\nv\r\n--XX--\r\nafter\r\nmore", 1,
         "Can't find a boundary tag", {{1, 0, 1, "v", 0, 1}}},
        {"bad end tag", kType, "--XX\r\n" + kDispA + "\r\nv\r\n--XX--\r\n--YY--\r\nx\r\n", 1,
         "Message syntax error: bad end tag", {{1, 0, 1, "v", 0, 1}}},
        {"end tag shaped delimiter", kType, "--XX----\r\n" + kDispA, 1,
         "Message syntax error: bad end tag", {}},
        {"nested without boundary", kType,
         "--XX\r\nContent-Type: multipart/mixed\r\n\r\n--IN\r\n", 1, "Could not locate boundary tag",
         {{1, 1, -1, "", 0, 1}}},
        {"truncated in headers", kType, "--XX\r\n" + kDispA, 0, "", {{1, 0, 0, "", 0, 1}}},
        {"truncated after delimiter", kType, "--XX\r\n" + kDispA + "\r\nv\r\n--XX\r\n", 0, "",
         {{1, 0, 1, "v", 0, 1}}},
        {"not a delimiter", kType, "\r\n--XX\r\n", 1, "Can't find a boundary tag", {}},
        {"empty body", kType, "", 0, "", {}},
        {"end tag first", kType, "--XX--\r\nrest\r\n", 0, "", {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        RequestRecord rec;
        split(rec, c.type, c.body);
        EXPECT_EQ(rec.status, c.status);
        EXPECT_EQ(rec.message, c.message);
        // Checked fatally, so that a wrong count ends the test before parts are looked up by
        // number.
        ASSERT_EQ(rec.part_count(), static_cast<long>(c.parts.size()));
        for (const Part& want : c.parts) {
            const PartRecord* got = rec.find_part(want.number);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(rec.number_of(*got), want.number);
            EXPECT_EQ(got->container, want.container);
            EXPECT_EQ(got->length, want.length);
            EXPECT_EQ(rec.part_content(*got), want.content);
            EXPECT_EQ(got->parent, want.parent);
            EXPECT_EQ(rec.header_lines(*got).size(), want.headers);
        }
        // The valid numbers run from 1 to part_count(), and both neighbours of that range must
        // give a null pointer.
        EXPECT_EQ(rec.find_part(0), nullptr);
        EXPECT_EQ(rec.find_part(rec.part_count() + 1), nullptr);
    }
}

// The body makes part 1 a container with children 2 and 3, followed by part 4 at the top level.
// Children are reached through the first child and then along the next links, and the last child
// leads back to the container through its parent.
TEST(MultipartSplit, NestedTreeLinks) {
    RequestRecord rec;
    split(rec, kType,
          "--XX\r\nContent-Type: multipart/mixed; boundary=IN\r\n\r\n--IN\r\n\r\na\r\n--IN\r\n\r\nb"
          "\r\n--IN--\r\n--XX\r\n\r\nc\r\n--XX--\r\n");
    // The lookups below are dereferenced without a check, so the test must stop here if any part
    // is missing.
    ASSERT_EQ(rec.part_count(), 4);
    const PartRecord* root = rec.find_part(1);
    EXPECT_EQ(rec.child_of(*root), rec.find_part(2));
    EXPECT_EQ(rec.next_of(*rec.find_part(2)), rec.find_part(3));
    EXPECT_EQ(rec.parent_of(*rec.find_part(3)), root);
    EXPECT_EQ(rec.next_of(*root), rec.find_part(4));
    // This is the boundary that delimits the part, not the one its header declares: the container
    // answers "XX" although it names "IN" for its children.
    EXPECT_EQ(rec.boundary_of(*root), "XX");
    EXPECT_EQ(rec.boundary_of(*rec.find_part(2)), "IN");
    EXPECT_EQ(rec.header_lines(*root), std::vector<string>{"Content-Type: multipart/mixed; boundary=IN"});
}

// Escapes are not checked for hex digits, and the expected values follow from plain arithmetic.
// With z counted as 35, "%zz" is 35 * 16 + 35 = 595, which is 83 modulo 256, the letter S. In
// "%%41" the second % counts as -11, so -11 * 16 + 4 = -172 becomes 84, the letter T, and the 1 is
// left over. An escape with fewer than two characters after it stays as it is.
TEST(UrlUnescape, Table) {
    struct Case {
        string in, out;
    } cases[] = {
        {"x+y%21", "x y!"},      {"%2B", "+"},   {"+%2b+", " + "},  {"%41%42", "AB"},
        {"%e9", "\xe9"},         {"%zz", "S"},   {"%4", "%4"},      {"%", "%"},
        {"a%", "a%"},            {"%%41", "T1"}, {"%00", string(1, '\0')},
        {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(url_unescape(c.in), c.out) << c.in;
}

// The interpreter and the record last for a whole test, so a second parse() runs with the array F
// of the first still present. Several tests use this to show that old fields are gone afterwards.
class FormFields : public ::testing::Test {
protected:
    zt::Interp in;
    RequestRecord rec;

    // Runs a body through the steps in the order they depend on: a multipart body has to be split
    // before cgi_parse_query can walk its parts. An empty type stands for a request without a
    // Content-Type header. The prefix test here is case-sensitive, so a multipart type must be
    // written in lower case.
    int parse(const string& type, const string& body) {
        rec.clear_request();
        rec.has_content_type = !type.empty();
        rec.content_type = type;
        rec.set_body(body.data(), body.size());
        if (type.compare(0, 9, "multipart") == 0) multipart_split(rec);
        return cgi_parse_query(in.get(), rec, "F");
    }
    string result() { return Tcl_GetStringResult(in.get()); }
};

TEST_F(FormFields, UrlEncodedRepeatedNamesBecomeLists) {
    ASSERT_EQ(parse("application/x-www-form-urlencoded", "a=1&b=x+y%21&a=2"), TCL_OK);
    EXPECT_EQ(in.eval("set F(a)"), "1 2");
    EXPECT_EQ(in.eval("set F(b)"), "x y!");
    // The names whose value has become a list are kept in the record. A name seen once is not
    // among them, and its value stays a plain string.
    EXPECT_EQ(rec.list_fields.count("a"), 1u);
    EXPECT_EQ(rec.list_fields.count("b"), 0u);
    // The type is matched without regard to case and with its parameters ignored. The first value
    // of v contains a space, so it must become a single list element when the second arrives: "a
    // b", "{" and "c" make a length of 3, not 4.
    ASSERT_EQ(parse("Application/X-WWW-Form-Urlencoded; charset=x", "v=a+b&v=%7B&v=c"), TCL_OK);
    // Field a from the previous parse is gone, so each parse starts with a fresh array.
    EXPECT_EQ(in.eval("array names F"), "v");
    EXPECT_EQ(in.eval("lindex $F(v) 1"), "{");
    EXPECT_EQ(in.eval("llength $F(v)"), "3");
}

// Fields with the same value share it; changing one leaves the others.
TEST_F(FormFields, EqualValuesStayIndependent) {
    ASSERT_EQ(parse("application/x-www-form-urlencoded", "a=x&b=x&c=x&c=x&d=y&e=x"), TCL_OK);
    EXPECT_EQ(in.eval("append F(a) 1; lappend F(c) 2; list $F(a) $F(b) $F(c) $F(d) $F(e)"),
              "x1 x {x x 2} y x");
}

TEST_F(FormFields, UrlEncodedOddPairs) {
    // A pair may have an empty name or an empty value, and only the first = divides it, so d gets
    // "x=y". After "a=1&" the second & is not skipped but begins the next name, giving "&b".
    ASSERT_EQ(parse("application/x-www-form-urlencoded", "=v&a=1&&b=2&c=&d=x=y"), TCL_OK);
    EXPECT_EQ(in.eval("lsort [array names F]"), "{} &b a c d");
    EXPECT_EQ(in.eval("set F()"), "v");
    EXPECT_EQ(in.eval("set F(d)"), "x=y");
    // The body is seven bytes long, but decoding stops at the NUL, so b is not set.
    ASSERT_EQ(parse("application/x-www-form-urlencoded", string("a=1\0b=2", 7)), TCL_OK);
    EXPECT_EQ(in.eval("array names F"), "a");
    ASSERT_EQ(parse("application/x-www-form-urlencoded", ""), TCL_OK);
    // With no pairs the array is not created at all, and the one from the previous parse has been
    // removed.
    EXPECT_EQ(in.eval("array exists F"), "0");
}

// An error leaves the fields set before it in place, as F(a) shows after the pair without "=" and
// after the part without a name. An unsupported type, in contrast, leaves no array, since the old
// one is removed and nothing is set.
TEST_F(FormFields, Errors) {
    EXPECT_EQ(parse("application/x-www-form-urlencoded", "a=1&b"), TCL_ERROR);
    EXPECT_EQ(result(), "Missing \"=\" in query ");
    EXPECT_EQ(in.eval("set F(a)"), "1");
    EXPECT_EQ(parse("text/plain", "x"), TCL_ERROR);
    EXPECT_EQ(result(), "cgi_parse_query: Unsupported POST: text/plain");
    EXPECT_EQ(in.eval("info exists F"), "0");
    EXPECT_EQ(parse("", ""), TCL_ERROR);
    EXPECT_EQ(result(), "cgi_parse_query: Unsupported POST: ");
    // The splitter accepts this body with status 0 and no parts, so the error comes from the form
    // parser.
    EXPECT_EQ(parse(kType, "--XX--\r\n"), TCL_ERROR);
    EXPECT_EQ(result(), "cgi_parse_query: multipart has no parts");
    EXPECT_EQ(parse(kType, "--XX\r\n" + kDispA + "\r\n1\r\n--XX\r\nContent-Disposition: form-data; "
                           "filename=x\r\n\r\n2\r\n--XX--\r\n"),
              TCL_ERROR);
    EXPECT_EQ(result(), "cgi_parse_query: name=value failed, query is filename=x");
    EXPECT_EQ(in.eval("set F(a)"), "1");
}

// Covers the ways a part can reach the array. A form-data disposition sets one field, with the
// header name in any case and spaces around the colon and semicolon allowed. A part typed as
// URL-encoded contributes the pairs in its content, here u twice. A part with another disposition,
// such as attachment, is passed over.
TEST_F(FormFields, MultipartFields) {
    string body = "--XX\r\n" + kDispA + "\r\none\r\n--XX\r\n" + kDispA + "\r\ntwo\r\n--XX\r\n" +
                  kDispA + "\r\nthree\r\n"
                  "--XX\r\ncontent-disposition :form-data ; filename=\"f.bin\"; name=\"up\"\r\n\r\n" +
                  string("ab\0cd", 5) +
                  "\r\n--XX\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n"
                  "--XX\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\nu=1&u=2\r\n"
                  "--XX\r\nContent-Disposition: attachment; name=\"skip\"\r\n\r\nno\r\n--XX--\r\n";
    ASSERT_EQ(parse(kType, body), TCL_OK) << result();
    EXPECT_EQ(in.eval("lsort [array names F]"), "a e f.bin u");
    EXPECT_EQ(in.eval("set F(a)"), "one two three");
    EXPECT_EQ(rec.list_fields.count("a"), 1u);
    // The field is keyed by the filename, which comes first in that header, and its value ends at
    // the NUL, so the five bytes "ab\0cd" read as "ab".
    EXPECT_EQ(in.eval("set F(f.bin)"), "ab");
    EXPECT_EQ(in.eval("set F(e)"), "");
    EXPECT_EQ(in.eval("set F(u)"), "1 2");
}

// The inner part has the disposition "file", so it adds no field. F(b) comes from the container
// itself, which has no content of its own.
TEST_F(FormFields, NestedPartsSetNothing) {
    string body = "--XX\r\n" + kDispA + "\r\nv\r\n--XX\r\n" + kDispB +
                  "Content-Type: multipart/mixed; boundary=IN\r\n\r\n--IN\r\n"
                  "Content-Disposition: file; filename=\"f1\"\r\n\r\nx\r\n--IN--\r\n--XX--\r\n";
    ASSERT_EQ(parse(kType, body), TCL_OK) << result();
    // The container carries a form-data disposition with its own content.
    EXPECT_EQ(in.eval("lsort [array names F]"), "a b");
    EXPECT_EQ(in.eval("set F(b)"), "");
}

// The name is marked as a list before any value arrives, so the second value finds the mark and
// skips turning the first into one element. The list then has three elements, x, y and z, instead
// of "x y" and z. The record is filled by hand because parse() would clear it first.
TEST_F(FormFields, MarkedNameAppendsWithoutConversion) {
    rec.list_fields.insert("a");
    rec.has_content_type = true;
    rec.content_type = "application/x-www-form-urlencoded";
    rec.set_body("a=x+y&a=z", 9);
    ASSERT_EQ(url_decode_fields(in.get(), rec, "F", rec.body, 9), TCL_OK);
    // The first value was set as it stands, so the second is appended to it.
    EXPECT_EQ(in.eval("set F(a)"), "x y z");
}

}  // namespace
