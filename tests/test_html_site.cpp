// Pages of the sample application, built in the response buffer, through
// nginx on loopback: the Content-Length of each page matches its body.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support.h"
#include "web_peers.h"

namespace {

TEST(PagesThroughNginx, ContentLengthMatchesBody) {
    zt::TempDir dir;
    zt::write_file(dir / "zntbase.tpl", zt::read_file(zt::binary_dir() + "/sample/zntbase.tpl"));
    zt::FcgiApp app(zt::install_program(dir.path(), "ZNTDispatcher"), 1, dir.path());
    zt::Nginx web(app.port());

    struct Case {
        std::vector<std::string> args;
        const char* status;
        const char* shows;  // part of the body
    } cases[] = {
        {{web.url("/")}, "503", "<h1>No forum yet</h1>\n"},  // none created here
        {{web.url("/hello")}, "200", "Hello from Zentara\n"},
        {{web.url("/env?x=%C3%A9")}, "200", "x=%C3%A9"},
        // Latin-1 and UTF-8 bytes in the page count as the bytes they are.
        {{"--data-binary", "name=%E9t%E9+%C3%A9%E2%82%AC&topic=a", web.url("/form")}, "200",
         "<td>\xe9t\xe9 \xc3\xa9\xe2\x82\xac</td>"},
        {{web.url("/no/such/page")}, "404", "No page at /no/such/page\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-i"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        zt::RunResult r = zt::curl(args);
        ASSERT_EQ(r.status, 0) << r.err;
        zt::Response resp = zt::split_response(r.out);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(resp.head, m, std::regex("\r\nContent-Length: ([0-9]+)",
                                                               std::regex::icase)))
            << resp.head;
        EXPECT_EQ(std::stoul(m[1]), resp.body.size()) << c.args.back() << "\n" << r.out;
        EXPECT_EQ(resp.head.substr(9, 3), c.status) << resp.head;
        EXPECT_NE(resp.body.find(c.shows), std::string::npos) << resp.body;
    }
}

}  // namespace
