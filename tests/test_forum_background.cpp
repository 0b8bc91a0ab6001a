// The background service on the sample package: installed and started,
// its periodic job checkpoints the forum and runs the index update through
// butler each round (its log and event log lines show it), then stopped
// and removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/service_eventlog.h"
#include "platform/service_manager.h"
#include "platform/service_state.h"
#include "sample_site.h"

namespace {

using std::string;

const char kServiceName[] = "ZNTBackground";

bool wait_until(const std::function<bool()>& done) { return zt::wait_until(done, 20000); }

int count(const string& text, const string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The service of a sample site, run with one-minute rounds of 100 ms and
// its state in a temporary directory.
struct SiteService {
    zt::TempDir tmp;
    const string state = tmp / "state";
    string program;
    zt::RunOptions opts;

    explicit SiteService(zt::SampleSite& site) {
        program = zt::install_program(site.exe_dir(), "ZNTBackground");
        zt::write_file(site.exe_dir() + "/znt.rc",
                       zt::read_file(site.exe_dir() + "/znt.rc") + "Vek_BackgroundInterval 1\n");
        opts.env = {{"ZNT_SERVICE_DIR", state}, {"ZNT_BACKGROUND_MINUTE_MS", "100"}};
        for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char* old = getenv(var);
            opts.env[var] = string(old ? old : "") + ":log_path=" + tmp / "san";
        }
    }
    zt::RunResult install() { return zt::run({program, "-i"}, opts); }
    // Stops and removes the service and waits until its process is gone.
    zt::RunResult remove() {
        zt::RunResult r = zt::run({program, "-u"}, opts);
        svc::Manager m;
        if (m.open_at(state) == 0 && !wait_until([&] { return m.running_pid(kServiceName) == 0; }))
            kill(m.running_pid(kServiceName), SIGKILL);
        return r;
    }
    string event_log() { return zt::read_file(svc::event_log_path(state)); }
    std::vector<unsigned> event_ids() {
        std::vector<unsigned> ids;
        for (const string& line : svc::split_lines(event_log())) {
            std::vector<string> f;
            std::stringstream fields(line);
            for (string field; std::getline(fields, field, '\t');) f.push_back(field);
            if (f.size() == 5) ids.push_back(static_cast<unsigned>(std::stoul(f[3])));
        }
        return ids;
    }
    // The service's own sanitizer reports, if any (it has no stderr).
    ~SiteService() {
        if (DIR* d = opendir(tmp.path().c_str())) {
            while (struct dirent* e = readdir(d))
                if (strncmp(e->d_name, "san.", 4) == 0) ADD_FAILURE() << zt::read_file(tmp / e->d_name);
            closedir(d);
        }
    }
};

TEST(ForumBackground, PeriodicJobCheckpointsAndRunsTheIndexUpdate) {
    zt::SampleSite site;
    SiteService service(site);
    mkdir((site.base() + "/admin").c_str(), 0700);
    zt::write_file(site.base() + "/admin/update-index.tcl",
                   zt::read_file(zt::source_dir() + "/sample/admin/update-index.tcl"));
    zt::write_file(site.base() + "/in.tsv", "a\t2001-02-03\tAnn\tfirst\tbody\n");
    ASSERT_EQ(site.admin("import.tcl", {"in.tsv"}).status, 0);
    const string journal = site.base() + "/forums/lounge/entries.db.journal";
    const string log = site.base() + "/logs/background.log";
    struct stat st;
    ASSERT_EQ(stat(journal.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 0);

    zt::RunResult r = service.install();
    ASSERT_EQ(r.out, "ZNT Background installed and started\n") << r.err;

    // The first round checkpoints the journal away; a later import gets
    // the next round's checkpoint. Each round runs the index update.
    ASSERT_TRUE(wait_until([&] { return count(zt::read_file(log), "checkpoint of lounge after") == 1; }))
        << zt::read_file(log);
    EXPECT_EQ(stat(journal.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_NE(zt::read_file(journal.substr(0, journal.size() - 8) + ".checkpoint").find("first"), string::npos);
    zt::write_file(site.base() + "/in.tsv", "b\t2001-02-04\tBob\tsecond\tbody\n");
    ASSERT_EQ(site.admin("import.tcl", {"in.tsv"}).status, 0);
    const string update = "update-index.tcl: ";  // indexed, or up to date when round one took both
    ASSERT_TRUE(wait_until([&] {
        string text = zt::read_file(log);
        return count(text, "checkpoint of lounge after") == 2 && count(text.substr(text.rfind("checkpoint")), update);
    })) << zt::read_file(log);
    string text = zt::read_file(log);
    EXPECT_EQ(count(text, "background_init startup: every 1 minutes, forum lounge"), 1) << text;
    EXPECT_EQ(count(text, "service running"), 1);

    r = service.remove();
    EXPECT_EQ(r.out, "ZNT Background stopped\nZNT Background removed\n") << r.err;
    EXPECT_TRUE(wait_until([&] { return count(zt::read_file(log), "service stopping") == 2; }))  // service and -u
        << zt::read_file(log);

    // Installed, started, then stopped and removed (in either order): no
    // failed check.
    std::vector<unsigned> ids = service.event_ids();
    std::sort(ids.begin() + std::min<size_t>(2, ids.size()), ids.end());
    EXPECT_EQ(ids, (std::vector<unsigned>{100, 104, 101, 107})) << service.event_log();
}

// A checkpoint that fails (here of a damaged database) stops the service;
// the job's log says so and points at the recovery.
TEST(ForumBackground, AFailedCheckpointIsLoggedAndStopsTheService) {
    zt::SampleSite site;
    SiteService service(site);
    const string db = site.base() + "/forums/lounge/entries.db";
    zt::write_file(db + ".journal", "P a b\n");
    zt::write_file(db, string(4096, 'x'));
    ASSERT_EQ(service.install().status, 0);
    const string log = site.base() + "/logs/background.log";
    EXPECT_TRUE(wait_until([&] { return count(service.event_log(), "\t108\tCan't check background processes: ") == 1; }))
        << service.event_log();
    EXPECT_NE(zt::read_file(log).find("checkpoint of lounge failed, the service stops: "), string::npos)
        << zt::read_file(log);
    EXPECT_NE(zt::read_file(log).find("(after a crash, butler admin/recover.tcl lounge)"), string::npos);
    service.remove();
}

}  // namespace
