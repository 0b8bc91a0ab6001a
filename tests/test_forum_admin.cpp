// The sample's admin scripts run through butler on a temporary forum:
// create, import (JSON lines and tab-separated), checkpoint, a writer
// killed during an import, recover, and every acknowledged entry is there;
// then the index scripts and the ranked search page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sample_site.h"

namespace {

using std::string;

// Each entry as "title|author|body" (bytes), by docId, read by butler.
std::map<int, string> entries(zt::SampleSite& site, int* numbers = nullptr) {
    // Puts each entry on one line as its id and a hex string. Bodies hold newlines and bytes
    // beyond ASCII, and in hex these can neither split a line nor be changed by the output
    // channel.
    zt::RunResult r = site.butler(R"(
sample::with_db lounge r {
    foreach id [Vek__Gather Vek_DB.lounge docId] {
        set e [sample::read_entry lounge $id]
        puts "$id [binary encode hex [dict get $e title]|[dict get $e author]|[dict get $e body]]"
    }
    puts "numbers [llength [Vek__Gather Vek_DB.lounge docNumber]]"
}
)");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::map<int, string> out;
    std::istringstream lines(r.out);
    for (string line; std::getline(lines, line);) {
        size_t sp = line.find(' ');
        // Has to be tested before the id is parsed, because std::stoi throws on a word that is not
        // a number. The count goes out just when the caller passed a place for it.
        if (line.compare(0, 8, "numbers ") == 0) {
            if (numbers) *numbers = std::stoi(line.substr(8));
            continue;
        }
        string hex = line.substr(sp + 1), bytes;
        // Two hex digits make one byte, so 436166 becomes Caf. The bound i + 1 keeps a stray last
        // digit from being read as a pair.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        out[std::stoi(line.substr(0, sp))] = bytes;
    }
    return out;
}

// The order of the steps matters: three entries from two imports, a checkpoint, an import killed
// halfway, the recovery, then one more import. Each stage is compared with what the earlier ones
// printed or stored.
TEST(ForumAdmin, ImportCheckpointKilledWriterRecover) {
    zt::SampleSite site;
    // The file starts with a byte order mark, and the first object uses the JSON escapes. The
    // second line holds a nested object and is skipped; the third has empty fields and no source,
    // and comes back as (no title) by anonymous with an empty body.
    zt::write_file(site.base() + "/in.jsonl",
                   "\xef\xbb\xbf{\"docid\": \"a-1\", \"date\": \"2001-02-03\", \"title\": \"Caf\\u00e9 \\\"x\\\" {y}\", "
                   "\"body\": \"line\\nnext\\t\\\\ end \\u20ac\", \"author\": \"Ann\", \"source\": \"gnu\"}\n"
                   "{\"title\": {\"nested\": 1}}\n"
                   "{\"docid\": \"a-2\", \"date\": \"1999-12-31\", \"title\": \"\", \"body\": \"\", \"author\": \"\"}\n");
    // Just t-1 is well formed. The others have month 13, four fields instead of five, and February
    // 30, a date that has the right form but does not exist.
    zt::write_file(site.base() + "/in.tsv",
                   "t-1\t2020-01-05\tBob\tsome title words\tbody words\n"
                   "t-2\t2020-13-05\tBob\tbad date\tx\n"
                   "t-3\t2020-01-06\tCy\tanother\n"
                   "t-4\t2020-02-30\tDi\tno such day\tx\n");
    zt::RunResult r = site.admin("import.tcl", {"in.jsonl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "imported 2 entries into lounge (1 lines skipped)\n");
    EXPECT_EQ(r.err, "in.jsonl:2: skipped: not a JSON object of plain values\n");
    r = site.admin("import.tcl", {"-v", "in.tsv", "lounge"});
    // With -v each stored entry is listed as its new id and its docid. The id is 3 because the
    // JSON import took 1 and 2. The killed writer below is judged by these same lines.
    EXPECT_EQ(r.out, "3 t-1\nimported 1 entries into lounge (3 lines skipped)\n") << r.err;
    EXPECT_NE(r.err.find("in.tsv:4: skipped: bad date \"2020-02-30\": there is no such day"), string::npos) << r.err;
    EXPECT_NE(r.err.find("in.tsv:2: skipped: bad date \"2020-13-05\""), string::npos) << r.err;
    EXPECT_NE(r.err.find("in.tsv:3: skipped: expected 5 tab-separated fields, found 4"), string::npos);
    std::map<int, string> before = entries(site);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[1], "Caf\xc3\xa9 \"x\" {y}|Ann|line\nnext\t\\ end \xe2\x82\xac");
    EXPECT_EQ(before[2], "(no title)|anonymous|");
    EXPECT_EQ(before[3], "some title words|Bob|body words");
    // Comes between the first three entries and the killed import, so the recovery has to bring
    // back entries from both sides of a checkpoint.
    EXPECT_EQ(site.admin("checkpoint.tcl").out, "checkpoint of lounge written\n");

    // A writer killed while it imports: what it listed was written.
    string big;
    // Enough lines that the import is still busy when 300 of them have been listed. Each body ends
    // in a backslash and the digits 012, which must come back as those four characters and not as
    // a newline.
    for (int i = 0; i < 20000; ++i)
        big += "k-" + std::to_string(i) + "\t2021-03-04\tKim\ttitle " + std::to_string(i) + "\tbody {" +
               std::to_string(i) + "} \\012\n";
    zt::write_file(site.base() + "/big.tsv", big);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Starts butler directly, so that the test holds its process id and can kill it in the middle.
    // The child sends its output into the pipe and changes directory, because big.tsv is a
    // relative name. It leaves through _exit, so a failed start does not run the test program's
    // own exit handlers.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        if (chdir(site.base().c_str()) != 0) _exit(126);
        string script = zt::source_dir() + "/sample/admin/import.tcl";
        execl((site.exe_dir() + "/butler").c_str(), "butler", script.c_str(), "-v", "big.tsv",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent's copy of the writing end has to go, or the reading loop after the kill would
    // wait for an end of file that cannot come.
    close(out[1]);
    string listed;
    char buf[4096];
    size_t lines = 0;
    while (lines < 300) {
        // A read may stop in the middle of a line, so the text is collected and its newlines
        // counted afresh. Zero or an error here means that the writer stopped by itself, and then
        // the kill would prove nothing.
        ssize_t k = read(out[0], buf, sizeof buf);
        ASSERT_GT(k, 0) << "the import ended early";
        listed.append(buf, k);
        lines = std::count(listed.begin(), listed.end(), '\n');
    }
    // SIGKILL cannot be caught, so the writer gets no chance to close its database.
    kill(pid, SIGKILL);
    // Waits until the process is really gone, so that recover.tcl does not start beside a live
    // writer.
    waitpid(pid, nullptr, 0);
    // Empties the pipe without keeping the text: entries listed after the last counted read are
    // not checked one by one.
    while (read(out[0], buf, sizeof buf) > 0) {
    }
    close(out[0]);

    r = site.admin("recover.tcl");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.compare(0, 17, "recovered lounge:"), 0) << r.out;
    int numbers = 0;
    std::map<int, string> after = entries(site, &numbers);
    EXPECT_EQ(numbers, static_cast<int>(after.size()));  // every record has its number key
    // A missing id yields an empty string here and so fails the comparison. Indexing also adds
    // that id to the map, which is why the size is compared with the number keys first.
    for (const auto& e : before) EXPECT_EQ(after[e.first], e.second);
    // Cuts at the last newline, which drops a line that was read halfway. At least 300 newlines
    // were counted, so at least 300 whole lines remain.
    std::istringstream acked(listed.substr(0, listed.rfind('\n')));
    size_t checked = 0;
    for (string line; std::getline(acked, line); ++checked) {
        // In a line such as 4 k-0 the number ends at the blank, giving id 4, and the text after k-
        // gives 0, from which the title and body are built again.
        int id = std::stoi(line);
        string n = line.substr(line.find(" k-") + 3);
        EXPECT_EQ(after[id], "title " + n + "|Kim|body {" + n + "} \\012") << line;
    }
    EXPECT_GE(checked, 300u);
    // The recovered forum takes new entries after the last one (an id
    // that the killed writer took but never used may be skipped).
    r = site.admin("import.tcl", {"-v", "in.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The listing starts with the new id, and std::stoi stops at the blank after it.
    int next = std::stoi(r.out);
    EXPECT_TRUE(next == after.rbegin()->first + 1 || next == after.rbegin()->first + 2) << r.out;
    EXPECT_EQ(entries(site)[next], "some title words|Bob|body words");
}

// Each row must end with status 1 and a message that says what is wrong.
TEST(ForumAdmin, RefusalsAreClearErrors) {
    zt::SampleSite site;
    // A good import file, so that the rows naming it fail for their other argument: the unknown
    // option -x or the forum that does not exist.
    zt::write_file(site.base() + "/in.tsv", "t-1\t2020-01-05\tBob\ttitle\tbody\n");
    struct Case {
        const char* script;
        std::vector<string> args;
        const char* says;
    } cases[] = {
        {"create-forum.tcl", {}, "the forum lounge exists already"},
        {"create-forum.tcl", {"Bad Name"}, "bad forum name \"Bad Name\""},
        {"import.tcl", {}, "usage: butler admin/import.tcl ?-v? file ?forum?"},
        {"import.tcl", {"-x", "in.tsv"}, "usage: butler admin/import.tcl ?-v? file ?forum?"},
        {"import.tcl", {"missing.tsv"}, "couldn't open \"missing.tsv\""},
        {"import.tcl", {"in.tsv", "other"}, "there is no forum other in "},
        {"recover.tcl", {"other"}, "there is no forum other in "},
        {"checkpoint.tcl", {"other"}, "there is no forum other in "},
        {"update-index.tcl", {"other"}, "; butler admin/create-forum.tcl other creates it"},
    };
    for (const Case& c : cases) {
        zt::RunResult r = site.admin(c.script, c.args);
        EXPECT_EQ(r.status, 1) << c.script;
        EXPECT_NE(r.err.find(c.says), string::npos) << c.script << ": " << r.err;
    }
    // Comes after the loop because four of the rows need the forum other to be absent.
    EXPECT_EQ(site.admin("create-forum.tcl", {"other", "Another one"}).out,
              "created the forum other (Another one) in " + site.base() + "/forums/other\n");
}

// The quick start names the site in bin/znt.rc on every run and keeps the
// settings an administrator added there.
TEST(ForumAdmin, QuickStartKeepsTheSettingsOfZntRc) {
    zt::TempDir tmp;
    const string rc = tmp / "znt.rc";
    // Loads site.sh into bash and calls its function. The lone dash passed after the script fills
    // $0, so the file becomes $1 and the site $2.
    const string write = ". " + zt::source_dir() + "/tools/site.sh && site_write_rc \"$1\" \"$2\"";
    ASSERT_EQ(zt::run({"/bin/bash", "-c", write, "-", rc, "/first"}).status, 0);
    // Adds a setting, a comment and a second Vek_BaseDirectory with a blank before it. The next
    // run has to drop both old directory lines, keep the other two lines, and write its heading
    // once.
    zt::write_file(rc, zt::read_file(rc) + "Vek_BackgroundInterval 1\n# mine\n Vek_BaseDirectory /stale\n");
    ASSERT_EQ(zt::run({"/bin/bash", "-c", write, "-", rc, "/second"}).status, 0);
    EXPECT_EQ(zt::read_file(rc),
              "# Boot settings of the programs in this directory: one global a line.\n"
              "Vek_BaseDirectory /second\nVek_BackgroundInterval 1\n# mine\n");
}

// The words of the entry that a search answers with: its docId, title,
// date text and relevance, by butler on the forum's index.
const char kSearchScript[] = R"(
foreach {q bool} $argv {
    puts [sample::index_search lounge $q $bool 50]
}
)";

TEST(ForumAdmin, IndexScriptsAndTheRankedSearchPage) {
    zt::SampleSite site;
    // A forum without entries: nothing to index.
    EXPECT_EQ(site.admin("update-index.tcl").out, "no entries in lounge to index\n");
    // Forty filler words push tcl far back in the third entry's body, which gives it the lower
    // score of 0.2 against 1.0 for the others.
    string deep;
    for (int i = 0; i < 40; ++i) deep += "w" + std::to_string(i) + " ";
    zt::write_file(site.base() + "/in.tsv",
                   "a\t2001-02-03\tAnn\tCaf\xc3\xa9 tcl & more\tfirst body\n"
                   "b\t1960-01-01\tBob\tsecond\tmore tcl\n"
                   "c\t2001-02-04\tCy\tthird\t" + deep + "tcl\n");
    ASSERT_EQ(site.admin("import.tcl", {"in.tsv"}).status, 0);

    zt::RunResult r = site.admin("rebuild-index.tcl");
    EXPECT_EQ(r.out, "indexed entries 1 to 3\n") << r.err;
    EXPECT_EQ(site.admin("update-index.tcl").out, "the index of lounge is up to date (entries 1 to 3)\n");
    // Ranked: tcl early in the second entry and the first (equal scores,
    // the later first), deep in the third. A date the index cannot hold
    // leaves the day the entry was indexed.
    r = site.butler(string("set argv {tcl {} tcl more -second {} {title:more} {}}\n") + kSearchScript);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    string line;
    std::getline(lines, line);
    // Just the start of the line is compared, because the second entry's date is the day of the
    // run.
    EXPECT_EQ(line.find("{2 second "), 0u) << line;
    EXPECT_NE(line.find(" 1.000000} {1 {Caf\xc3\xa9 tcl & more} 3/feb/2001 1.000000} {3 third 4/feb/2001 0.200000}"),
              string::npos) << line;
    std::getline(lines, line);
    EXPECT_EQ(line.find("{2 second "), 0u) << line;
    EXPECT_NE(line.find("} {1 {Caf\xc3\xa9 tcl & more} 3/feb/2001 "), string::npos) << line;
    std::getline(lines, line);
    // A query that merely excludes a word has nothing to rank by, so both remaining entries have
    // relevance 0.
    EXPECT_EQ(line, "{1 {Caf\xc3\xa9 tcl & more} 3/feb/2001 0.000000} {3 third 4/feb/2001 0.000000}");
    std::getline(lines, line);
    // The word more is also in the second entry, but in its body, so a search limited to titles
    // finds the first entry alone.
    EXPECT_EQ(line, "{1 {Caf\xc3\xa9 tcl & more} 3/feb/2001 1.000000}");

    site.start_web(1);
    zt::RunResult page = zt::curl({site.url("/search?q=tcl&bool=")});
    size_t second = page.out.find("<li><a href=\"/entry?id=2\">second</a>");
    size_t first = page.out.find("<li><a href=\"/entry?id=1\">Caf\xc3\xa9 tcl &amp; more</a>");
    size_t third = page.out.find("<li><a href=\"/entry?id=3\">third</a>");
    // A link that is not found has the position npos, the largest value. The two order checks
    // therefore fail if the second or first entry is missing, but a missing third would pass them
    // and needs the check that follows.
    EXPECT_LT(second, first) << page.out;
    EXPECT_LT(first, third) << page.out;
    EXPECT_NE(third, string::npos) << page.out;
    page = zt::curl({site.url("/search?q=tcl&bool=first")});
    EXPECT_NE(page.out.find("/entry?id=1\""), string::npos) << page.out;
    EXPECT_EQ(page.out.find("/entry?id=2\""), string::npos) << page.out;
    // The query is decoded to zebra <b> and has to come back escaped in the search field.
    page = zt::curl({site.url("/search?q=zebra+%3Cb%3E")});
    EXPECT_NE(page.out.find("value=\"zebra &lt;b&gt;\""), string::npos);
    EXPECT_NE(page.out.find("<p>Nothing found.</p>"), string::npos) << page.out;
    // The bool expression ends after AND, so the index refuses it, and the page shows that error
    // in place of results.
    page = zt::curl({site.url("/search?q=tcl&bool=tcl+AND")});
    EXPECT_NE(page.out.find("<p class=\"error\">Error from qdx_search: QDX_PARSE_ERR: Syntax error(bad query)</p>"),
              string::npos)
        << page.out;
}

}  // namespace
