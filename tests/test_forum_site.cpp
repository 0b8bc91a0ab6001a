// The sample forum through nginx on loopback with several dispatchers:
// posts and replies come back byte for byte and escaped, bad posts are
// refused, concurrent writers all land, uploads show their name and size
// only, and slow readers do not stall the site.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sample_site.h"

namespace {

using std::string;

// Builds the body of a form post. Bytes other than letters, digits, "-", "_" and "." go as % and
// two hex digits, a space thus as %20 and not "+". The separator is added only when something is
// already there, and even an empty first field leaves its "=".
string form_encode(const std::vector<std::pair<string, string>>& fields) {
    static const char hex[] = "0123456789ABCDEF";
    string out;
    for (const auto& f : fields) {
        if (!out.empty()) out += '&';
        for (const string* s : {&f.first, &f.second}) {
            // The unsigned type matters: a byte such as \xe9 held in a signed char would be
            // negative, and so would the index from the shift. Here it gives E and 9, that is %E9.
            for (unsigned char c : *s) {
                if (isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
                else out += string("%") + hex[c >> 4] + hex[c & 15];
            }
            if (s == &f.first) out += '=';
        }
    }
    return out;
}

// Lower case digits, to match what Tcl's binary encode hex prints in dump_forum.
string hex_of(const string& bytes) {
    static const char hex[] = "0123456789abcdef";
    string out;
    for (unsigned char c : bytes) out += string(1, hex[c >> 4]) + hex[c & 15];
    return out;
}

// The forum's entries as butler reads them: docId -> "docNumber|title|
// author|body" with the texts in hex, and the number of number keys.
struct Dump {
    std::map<string, string> entries;
    // Stays -1 if butler never printed its numbers line, so no real count can match by accident.
    int numbers = -1;
};

// Reads the stored entries directly rather than through the web pages, so the tests can compare
// the exact bytes kept. Hex leaves no line break, space or bar in the texts, which keeps each
// entry on one line that can be split.
Dump dump_forum(zt::SampleSite& site) {
    zt::RunResult r = site.butler(R"(
sample::with_db lounge r {
    foreach id [Vek__Gather Vek_DB.lounge docId] {
        set e [sample::read_entry lounge $id]
        set texts {}
        foreach a {title author body} { lappend texts [binary encode hex [dict get $e $a]] }
        puts "$id [join [concat [list [dict get $e docNumber]] $texts] |]"
    }
    puts "numbers [llength [Vek__Gather Vek_DB.lounge docNumber]]"
}
)");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Dump d;
    std::istringstream lines(r.out);
    for (string line; std::getline(lines, line);) {
        // Splits at the first space only, since a document number may hold spaces itself: "2 1
        // 1|..." is entry 2 with the number "1 1". The numbers line has a space as well, so it
        // must be tested for first or it would be stored as an entry.
        size_t sp = line.find(' ');
        if (line.compare(0, 8, "numbers ") == 0) d.numbers = std::stoi(line.substr(8));
        else if (sp != string::npos) d.entries[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return d;
}

// Each test starts a site of its own with four dispatchers, so entry ids begin at 1 and the tests
// can expect exact addresses.
class ForumSite : public ::testing::Test {
protected:
    zt::SampleSite site;
    void SetUp() override { site.start_web(4); }

    // POSTs the fields to /post; returns "<code> <Location>".
    string post(const std::vector<std::pair<string, string>>& fields) {
        // The body goes through standard input and --data-binary, which leaves line breaks and
        // other bytes as they are. The page itself is thrown away; only the -w text is returned.
        // Redirects are not followed, so the 303 and its target can be seen.
        zt::RunResult r = zt::curl({"-o", "/dev/null", "-w", "%{http_code} %header{location}",
                                    "--data-binary", "@-", site.url("/post")},
                                   form_encode(fields));
        // This is curl's own exit status, which is 0 for a refused post too; callers must look at
        // the code in the returned text.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // The extra arguments go before the address. With -o /dev/null and -w the result is the status
    // code instead of the page, with -i the headers come first.
    string get(const string& path, const std::vector<string>& more = {}) {
        std::vector<string> args = more;
        args.push_back(site.url(path));
        zt::RunResult r = zt::curl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

TEST_F(ForumSite, PostsAndRepliesComeBackByteForByteEscaped) {
    const string title = "Caf\xe9 <b>&amp; \xc3\xa9\xe2\x82\xac \"q\"";  // Latin-1, UTF-8, markup
    // The string is split after \xdf because a hex escape takes every hex digit that follows, and
    // the letter e would be read as part of it.
    const string body = "Line one <script>alert(1)</script>\r\nGr\xfc\xdf" "e \xe6\x97\xa5\xe6\x9c\xac\r\n";
    EXPECT_EQ(post({{"title", title}, {"author", "Ann"}, {"body", body}, {"parent", ""}}),
              "303 /entry?id=1#e1");
    // The address names the thread's first entry and the fragment the new one. The reply to entry
    // 2 below still goes to id=1, with #e3.
    EXPECT_EQ(post({{"title", "Re: it"}, {"author", ""}, {"body", "A <reply>"}, {"parent", "1"}}),
              "303 /entry?id=1#e2");
    EXPECT_EQ(post({{"title", "Deeper"}, {"author", "Cy"}, {"body", "x"}, {"parent", "2"}}),
              "303 /entry?id=1#e3");

    // The title already holds the text "&amp;", so its ampersand must be escaped once more to
    // "&amp;amp;". The Latin-1 byte and the UTF-8 sequences pass through unchanged.
    const string shown_title = "Caf\xe9 &lt;b&gt;&amp;amp; \xc3\xa9\xe2\x82\xac &quot;q&quot;";
    string list = get("/");
    EXPECT_NE(list.find("<TR><TD><a href=\"/entry?id=1\">" + shown_title + "</a><TD>Ann<TD>2<TD>"),
              string::npos) << list;
    string page = get("/entry?id=1");
    EXPECT_NE(page.find("<h2>" + shown_title + "</h2>"), string::npos) << page;
    EXPECT_NE(page.find("<div class=\"body\">Line one &lt;script&gt;alert(1)&lt;/script&gt;\r\nGr\xfc\xdf"
                        "e \xe6\x97\xa5\xe6\x9c\xac\r\n</div>"),
              string::npos) << page;
    EXPECT_NE(page.find("<div class=\"body\">A &lt;reply&gt;</div>"), string::npos);
    // Entry 2 was posted with an empty author.
    EXPECT_NE(page.find("anonymous, "), string::npos);
    EXPECT_EQ(page.find("<script>"), string::npos);
    EXPECT_EQ(page.find("<reply>"), string::npos);
    // Replies in tree order, indented by depth.
    size_t e1 = page.find("id=\"e1\" style=\"margin-left:0em\"");
    size_t e2 = page.find("id=\"e2\" style=\"margin-left:2em\"");
    size_t e3 = page.find("id=\"e3\" style=\"margin-left:4em\"");
    // npos is the largest size_t, so the rising order and the check of e3 together prove that all
    // three were found.
    EXPECT_TRUE(e1 < e2 && e2 < e3 && e3 != string::npos) << page;
    // A reply's own page names its thread.
    EXPECT_NE(get("/entry?id=3").find("In the thread <a href=\"/entry?id=1\">" + shown_title + "</a>"),
              string::npos);

    Dump d = dump_forum(site);
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries["1"], "1|" + hex_of(title) + "|" + hex_of("Ann") + "|" + hex_of(body));
    // The number is the path down the tree: 1, then 1 1, then 1 1 1. Including the bar in the
    // comparison keeps a longer number from passing for a shorter one.
    EXPECT_EQ(d.entries["2"].substr(0, 4), "1 1|");
    EXPECT_EQ(d.entries["3"].substr(0, 6), "1 1 1|");
    EXPECT_EQ(d.numbers, 3);
}

// One good entry is stored first; the refusals after it must not use up an id or add an entry. The
// next good post therefore gets id 2, and the dump at the end finds two entries.
TEST_F(ForumSite, BadRequestsAreRefusedAndStoreNothing) {
    ASSERT_EQ(post({{"title", "First"}, {"body", "b"}}), "303 /entry?id=1#e1");
    struct Case {
        string body;  // the form body posted
        const char* code;
        const char* shows;
    } cases[] = {
        {form_encode({{"title", "  "}, {"body", "b"}}), "400", "Give the entry a title."},
        {form_encode({{"title", "t"}, {"body", " \r\n"}}), "400", "Write a message."},
        {form_encode({{"title", string(201, 'x')}, {"body", "b"}}), "400", "The title is longer than 200 bytes."},
        {form_encode({{"title", "t"}, {"body", string("a\0b", 3)}}), "400", "The message holds a NUL byte."},
        {form_encode({{"title", "t"}, {"body", "b"}, {"parent", "1x"}}), "400", "is not a number"},
        {form_encode({{"title", "t"}, {"body", "b"}, {"parent", "99"}}), "404", "no entry 99 to reply to"},
        {"title=a&title=b&body=c", "400", "The field title was sent more than once"},
        {"title", "400", "Missing \"=\" in query "},
    };
    // The -w text puts the status code on a line of its own after the page, so the last three
    // bytes are the code and the page can be searched in the same answer.
    for (const Case& c : cases) {
        zt::RunResult r = zt::curl({"-w", "\n%{http_code}", "--data-binary", "@-", site.url("/post")}, c.body);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(r.out.size() - 3), c.code) << c.body;
        EXPECT_NE(r.out.find(c.shows), string::npos) << c.body << "\n" << r.out;
    }
    // A reply's title starts as "Re: " and the parent's, within the limit.
    ASSERT_EQ(post({{"title", string(198, 'x') + "\xc3\xa9"}, {"body", "b"}}), "303 /entry?id=2#e2");
    // The parent's title has 198 + 2 = 200 bytes, just within the limit. "Re: " takes 4 of the
    // 200, leaving room for 196 letters, so the last two letters and the accented one are cut.
    EXPECT_NE(get("/entry?id=2").find("value=\"Re: " + string(196, 'x') + "\""), string::npos);
    EXPECT_NE(get("/post?parent=1").find("value=\"Re: First\""), string::npos);
    // A refused post shows the form again with what was typed.
    string again = zt::curl({"--data-binary", "title=%3Ckept%3E+%26&body=", site.url("/post")}).out;
    // In the typed data "+" stands for a space and %3C, %3E and %26 for markup characters. The
    // form puts the title back in escaped, here with numeric entities for the angle brackets.
    EXPECT_NE(again.find("name=\"title\" size=60 value=\"&#60;kept&#62; &amp;\""), string::npos) << again;

    struct Get {
        const char* path;
        const char* code;
    } gets[] = {
        {"/entry?id=abc", "404"}, {"/entry?id=3", "404"}, {"/entry", "404"},
        {"/threads?from=x", "400"}, {"/post?parent=7", "404"}, {"/nothing", "404"},
    };
    for (const Get& g : gets)
        EXPECT_EQ(get(g.path, {"-o", "/dev/null", "-w", "%{http_code}"}), g.code) << g.path;
    // A known path with a method it does not take gives 405, not the 404 of an unknown path.
    EXPECT_EQ(get("/post", {"-X", "PUT", "-o", "/dev/null", "-w", "%{http_code}"}), "405");
    EXPECT_EQ(dump_forum(site).entries.size(), 2u);
}

// Every write holds the forum's lock: posts from many clients at once
// through four dispatchers all land, with a consistent tree.
TEST_F(ForumSite, ConcurrentPostsAllLand) {
    ASSERT_EQ(post({{"title", "Thread"}, {"body", "b"}}), "303 /entry?id=1#e1");
    const int clients = 8, each = 6;
    std::vector<std::thread> threads;
    std::vector<string> answers(clients * each);
    for (int c = 0; c < clients; ++c) {
        // The client number is captured by value because the loop goes on changing c while the
        // threads run. The rest is shared by reference and outlives them, as they are joined
        // below.
        threads.emplace_back([&, c] {
            for (int i = 0; i < each; ++i) {
                string t = "post " + std::to_string(c) + "-" + std::to_string(i);
                // Each client writes only its own slots, client 2's third post for example to 2 *
                // 6 + 2 = 14. The vector has its full size from the start, so no lock is needed.
                // Odd clients reply to entry 1, even ones open new threads.
                answers[c * each + i] = post({{"title", t}, {"body", t}, {"parent", c % 2 ? "1" : ""}});
            }
        });
    }
    for (auto& t : threads) t.join();
    // Only the code is compared, since the ids depend on which post got the lock first.
    for (const string& a : answers) EXPECT_EQ(a.substr(0, 4), "303 ") << a;

    Dump d = dump_forum(site);
    // 1 + 8 * 6 = 49 entries. The number keys are counted separately below, so an entry stored
    // without its number key would show.
    ASSERT_EQ(d.entries.size(), 1u + clients * each);
    EXPECT_EQ(d.numbers, 1 + clients * each);
    std::set<string> titles, numbers;
    for (const auto& e : d.entries) {
        numbers.insert(e.second.substr(0, e.second.find('|')));
        titles.insert(e.second.substr(e.second.find('|') + 1, e.second.find('|', e.second.find('|') + 1)));
    }
    EXPECT_EQ(titles.size(), d.entries.size());
    EXPECT_EQ(numbers.size(), d.entries.size());  // no document number twice
    string page = get("/entry?id=1");
    size_t replies = 0;
    for (size_t at = page.find("class=\"entry\""); at != string::npos; at = page.find("class=\"entry\"", at + 1))
        ++replies;
    // The first entry and the replies of the four odd clients: 1 + 4 * 6 = 25. The threads opened
    // by the even clients are not on this page.
    EXPECT_EQ(replies, 1u + clients / 2 * each);
}

TEST_F(ForumSite, UploadShowsNameAndSizeAndDownloadKeepsTheName) {
    zt::TempDir tmp;
    // 13 + 1000 = 1013 bytes, the size the page must show. The marker at the front makes it easy
    // to see whether any of the content got onto the page.
    const string content = "SECRET-BYTES-" + string(1000, 'z');
    zt::write_file(tmp / "f", content);
    // The name as a browser sends it: with a path, some markup and UTF-8.
    zt::RunResult r = zt::curl({"-F", "note=n", "-F", "file=@" + tmp.path() + "/f;filename=x\\my <notes> & \xc3\xa9.txt",
                                site.url("/upload")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The part up to the backslash is dropped from the name and the rest is escaped.
    EXPECT_NE(r.out.find("my &lt;notes&gt; &amp; \xc3\xa9.txt: 1013 bytes."), string::npos) << r.out;
    EXPECT_EQ(r.out.find("SECRET-BYTES"), string::npos);
    EXPECT_NE(r.out.find("<tr><td>note</td><td>n</td></tr>"), string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("href=\"(/download\\?id=[0-9-]+)\"")));
    zt::Response got = zt::split_response(get(m[1], {"-i"}));
    EXPECT_EQ(got.body, content);
    // The name is sent twice. The plain form has an underscore for each of the two bytes of the
    // accented letter; the filename* form keeps the letter as percent-encoded UTF-8.
    EXPECT_NE(got.head.find("Content-Disposition: attachment; filename=\"my <notes> & __.txt\"; "
                            "filename*=UTF-8''my%20%3Cnotes%3E%20%26%20%C3%A9.txt"),
              string::npos) << got.head;

    // A file field with no file chosen (as a browser sends it) is no upload.
    zt::write_file(tmp / "empty", "");
    r = zt::curl({"-F", "note=n", "-F", "file=@" + tmp.path() + "/empty;filename=", site.url("/upload")});
    EXPECT_NE(r.out.find("<h1>Nothing uploaded</h1>"), string::npos) << r.out;
    EXPECT_EQ(r.out.find("<td>file</td>"), string::npos) << r.out;
}

// nginx takes whole answers into its buffers and temporary files, so
// clients that never read a large download hold no dispatcher.
TEST_F(ForumSite, SlowReadersDoNotStallTheSite) {
    zt::TempDir tmp;
    zt::write_file(tmp / "big", string(15 << 20, 'b'));
    string page = zt::curl({"-F", "file=@" + tmp.path() + "/big", site.url("/upload")}).out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex("href=\"(/download\\?id=[0-9-]+)\""))) << page;
    // Written by hand and sent over a bare socket because curl would read the answer. HTTP/1.1
    // without a Connection header leaves the connection open.
    string request = "GET " + string(m[1]) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<int> socks;
    // Six clients against four dispatchers: if each unread download held one, none would be left
    // for the requests below.
    for (int i = 0; i < 6; ++i) {
        int fd = zt::connect_loopback(site.web_port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        socks.push_back(fd);
    }
    // Gives the downloads time to get under way, so that the rounds measure a site already busy
    // with them.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int round = 0; round < 8; ++round) {
        auto start = std::chrono::steady_clock::now();
        // The time limit turns a stalled site into a failed round with an empty or partial answer
        // instead of a test that hangs.
        zt::RunResult r = zt::curl({"--max-time", "3", site.url("/hello")});
        EXPECT_EQ(r.out, "Hello from Zentara\n") << "round " << round << ": " << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    // Closed only after the last round; closing earlier would end the unread downloads the rounds
    // are meant to run against.
    for (int fd : socks) close(fd);
}

}  // namespace
