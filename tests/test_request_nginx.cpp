// The sample application through nginx on loopback, with several
// dispatcher processes behind it, driven by curl.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support.h"
#include "web_peers.h"

namespace {

using std::string;

// The members are destroyed in reverse order, so nginx goes first, then the dispatcher processes,
// then the directory, which therefore outlives both.
class Site : public ::testing::Test {
protected:
    zt::TempDir dir;
    std::unique_ptr<zt::FcgiApp> app;
    std::unique_ptr<zt::Nginx> web;

    void SetUp() override {
        zt::write_file(dir / "zntbase.tpl", zt::read_file(zt::binary_dir() + "/sample/zntbase.tpl"));
        // The template and the program are put into the directory before the processes start, and
        // nginx comes last because it needs the port the application got.
        string program = zt::install_program(dir.path(), "ZNTDispatcher");
        app = std::make_unique<zt::FcgiApp>(program, 3, dir.path());
        web = std::make_unique<zt::Nginx>(app->port());
    }

    // A failed curl run is recorded but does not stop the test, so the caller still gets whatever
    // was printed. Curl exits with 0 for HTTP error pages too, which is why the tests of error
    // texts can use this helper.
    string fetch(const std::vector<string>& args, const string& input = "") {
        zt::RunResult r = zt::curl(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

TEST_F(Site, PagesAndParameters) {
    EXPECT_EQ(fetch({web->url("/hello")}), "Hello from Zentara\n");
    string env = fetch({web->url("/env?one=1&two=%3Cb%3E")});
    // The query string is shown undecoded: %3C stays as sent, and only the raw & is escaped for
    // HTML.
    EXPECT_NE(env.find("<tr><td>QUERY_STRING</td><td>one=1&amp;two=%3Cb%3E</td></tr>"), string::npos)
        << env;
    EXPECT_NE(env.find("<tr><td>REQUEST_METHOD</td><td>GET</td></tr>"), string::npos);
    EXPECT_NE(fetch({web->url("/")}).find("href=\"/upload\""), string::npos);
    // The body is thrown away and -w prints the status code, so the string returned is just the
    // three digits.
    EXPECT_EQ(fetch({"-o", "/dev/null", "-w", "%{http_code}", web->url("/nothing")}), "404");
}

TEST_F(Site, UrlEncodedFormWithRepeatedNames) {
    // With --data-binary curl sends a POST typed application/x-www-form-urlencoded. The name
    // decodes to "A & B" and is then escaped for the page.
    string page = fetch({"--data-binary", "name=A+%26+B&topic=tcl&topic=c%2B%2B", web->url("/form")});
    EXPECT_NE(page.find("<tr><td>name</td><td>A &amp; B</td></tr>"), string::npos) << page;
    EXPECT_NE(page.find("<tr><td>topic</td><td>tcl, c++ <i>(list of 2)</i></td></tr>"), string::npos)
        << page;
    // A GET of the same page after the POST shows the empty form again.
    EXPECT_NE(fetch({web->url("/form")}).find("<form method=\"post\""), string::npos);
}

TEST_F(Site, BinaryUploadIsSavedAndOfferedBack) {
    string file;
    for (int round = 0; round < 200; ++round)
        for (int i = 0; i < 256; ++i) file.push_back(static_cast<char>(i));
    // The tail looks like a delimiter followed by a blank line. The NUL is pushed separately
    // because appending a literal stops at one. The size is 200 * 256 + 8 + 1 = 51209 bytes.
    file += "\r\n--\r\n\r\n";
    file.push_back('\0');
    zt::write_file(dir / "in.bin", file);
    string page = fetch({"-F", "note=hi there", "-F", "file=@" + dir.path() + "/in.bin",
                         web->url("/upload")});
    EXPECT_NE(page.find("in.bin: " + std::to_string(file.size()) + " bytes."), string::npos) << page;
    EXPECT_NE(page.find("<tr><td>note</td><td>hi there</td></tr>"), string::npos);
    std::smatch m;
    // The match holds iterators into page, so m[1] has to be used before page is assigned again.
    ASSERT_TRUE(std::regex_search(page, m, std::regex("href=\"(/download\\?id=[0-9-]+)\"")));
    EXPECT_EQ(fetch({web->url(m[1])}), file);

    // An empty file (which the stream will not save) is saved empty.
    zt::write_file(dir / "empty.bin", "");
    page = fetch({"-F", "file=@" + dir.path() + "/empty.bin", web->url("/upload")});
    EXPECT_NE(page.find("empty.bin: 0 bytes."), string::npos) << page;
    ASSERT_TRUE(std::regex_search(page, m, std::regex("href=\"(/download\\?id=[0-9-]+)\"")));
    EXPECT_EQ(fetch({web->url(m[1])}), "");
}

TEST_F(Site, BrokenBodiesGetTheirErrors) {
    // The explicit header replaces curl's default type, and 71 characters is one more than the
    // longest boundary accepted.
    string page = fetch({"-H", "Content-Type: multipart/form-data; boundary=" + string(71, 'b'),
                         "--data-binary", "--b\r\n\r\nx\r\n", web->url("/upload")});
    EXPECT_EQ(page, "Bad upload: Unsupported/illegal boundary tag\n");
    page = fetch({"-H", "Content-Type: text/plain", "--data-binary", "x", web->url("/form")});
    EXPECT_EQ(page, "cgi_parse_query: Unsupported POST: text/plain\n");
}

}  // namespace
