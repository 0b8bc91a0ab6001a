// The background service: its period arithmetic, the service layer, and
// the program run end to end (install, run, controls, stop, removal).
#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include <chrono>
#include <sstream>
#include <functional>
#include <thread>

#include "background/background.h"
#include "platform/service_dispatcher.h"
#include "platform/service_errors.h"
#include "platform/service_events.h"
#include "platform/service_eventlog.h"
#include "platform/service_manager.h"
#include "platform/service_registry.h"
#include "platform/service_state.h"
#include "support/support.h"

namespace {

using zt::wait_until;

// ---- period arithmetic --------------------------------------------------

TEST(BackgroundPeriod, IntervalTimesMinuteAsUnsigned32) {
    // The product is taken modulo 2^32 = 4294967296. An interval of -1 gives 4294967296 - 60000 =
    // 4294907296, and 71583 * 60000 = 4294980000 leaves 12704 after one wrap, so a huge interval
    // can turn into a very short period.
    struct Case {
        int interval;
        uint32_t minute, period;
    } cases[] = {
        {5, 60000, 300000u},
        {1, 60000, 60000u},
        {-1, 60000, 4294907296u},  // about seven weeks
        {-5, 60000, 4294667296u},
        {71583, 60000, 12704u},  // the product wraps
        {3, 100, 300u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(background_period(c.interval, c.minute), c.period) << c.interval << " x " << c.minute;
}

// ---- the service layer ----------------------------------------------------

TEST(ServiceLayer, StopEventIsAutoResetAndTimesOut) {
    // Two sets before a wait count as one: the first wait takes the signal and the next finds
    // nothing. Code that sets the event twice must not expect two wakeups.
    svc::Event event;
    EXPECT_EQ(event.wait(20), svc::WaitResult::timed_out);
    event.set();
    event.set();
    EXPECT_EQ(event.wait(0), svc::WaitResult::signalled);
    EXPECT_EQ(event.wait(0), svc::WaitResult::timed_out);
    // The delay lets the main thread block first, so this covers waking a waiter as well as
    // finding a signal already set. The join keeps event alive until the thread has finished with
    // it.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        event.set();
    });
    EXPECT_EQ(event.wait(svc::kInfinite), svc::WaitResult::signalled);
    setter.join();
}

TEST(ServiceLayer, NamedEventReleasesOneWaiter) {
    zt::TempDir dir;
    // Two objects opened on the same directory and name share one signal, as two processes would.
    // Both sets go through a, yet b's wait uses them up and a then times out.
    svc::NamedEvent a, b;
    ASSERT_EQ(a.open(dir.path(), "ZNTKillEvent"), 0);
    ASSERT_EQ(b.open(dir.path(), "ZNTKillEvent"), 0);
    EXPECT_EQ(b.wait(0), svc::WaitResult::timed_out);
    EXPECT_EQ(a.set(), 0);
    EXPECT_EQ(a.set(), 0);
    EXPECT_EQ(b.wait(100), svc::WaitResult::signalled);
    EXPECT_EQ(a.wait(0), svc::WaitResult::timed_out);
    // A name with a path separator is refused, so an event cannot be created outside its
    // directory.
    EXPECT_NE(a.open(dir.path(), "../escape"), 0);
}

TEST(ServiceLayer, StateDirectoryIsPrivate) {
    zt::TempDir dir;
    std::string out;
    // Missing parents are created along with the last directory, which ends up with access for its
    // owner alone.
    EXPECT_EQ(svc::prepare_state_dir(dir / "a/b/state", out), 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "a/b/state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(out, dir / "a/b/state");
    // Each mode lets the group or others write: 0770 the group, 0702 others, 0777 both. chmod()
    // sets them exactly, whereas a mode given to mkdir() would be cut by the umask. An existing
    // directory that is too open is refused, not corrected.
    for (mode_t mode : {0777, 0770, 0702}) {
        chmod((dir / "a/b/state").c_str(), mode);
        EXPECT_EQ(svc::prepare_state_dir(dir / "a/b/state", out), EACCES) << std::oct << mode;
    }
    zt::write_file(dir / "file", "x");
    EXPECT_EQ(svc::prepare_state_dir(dir / "file", out), ENOTDIR);
}

TEST(ServiceLayer, RegistryKeysAndValues) {
    zt::TempDir dir;
    const std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\X\\ZNTBackground";
    // A value needs an existing key: setting one does not create the key on the way.
    EXPECT_EQ(svc::reg_set_value(dir.path(), key, "v", svc::RegType::sz, "x"), ENOENT);
    ASSERT_EQ(svc::reg_create_key(dir.path(), key), 0);
    ASSERT_EQ(svc::reg_create_key(dir.path(), key), 0);  // opens it
    // The space, line feed and backslash check that data comes back unchanged from a store that
    // has to keep values apart.
    EXPECT_EQ(svc::reg_set_value(dir.path(), key, "EventMessageFile", svc::RegType::sz, "/a b\n\\c"), 0);
    EXPECT_EQ(svc::reg_set_value(dir.path(), key, "TypesSupported", svc::RegType::dword, "7"), 0);
    svc::RegType type;
    std::string data;
    ASSERT_EQ(svc::reg_get_value(dir.path(), key, "EventMessageFile", &type, &data), 0);
    EXPECT_EQ(type, svc::RegType::sz);
    EXPECT_EQ(data, "/a b\n\\c");
    ASSERT_EQ(svc::reg_get_value(dir.path(), key, "TypesSupported", &type, &data), 0);
    EXPECT_EQ(type, svc::RegType::dword);
    EXPECT_EQ(data, "7");
    // A key with a subkey refuses deletion, so removal has to go from the innermost key outwards.
    // After that, deleting the key again and reading a value from it both report ENOENT.
    ASSERT_EQ(svc::reg_create_key(dir.path(), key + "\\Sub"), 0);
    EXPECT_EQ(svc::reg_delete_key(dir.path(), key), ENOTEMPTY);
    EXPECT_EQ(svc::reg_delete_key(dir.path(), key + "\\Sub"), 0);
    EXPECT_EQ(svc::reg_delete_key(dir.path(), key), 0);
    EXPECT_EQ(svc::reg_delete_key(dir.path(), key), ENOENT);
    EXPECT_EQ(svc::reg_get_value(dir.path(), key, "TypesSupported", &type, &data), ENOENT);
}

TEST(ServiceLayer, ServiceDatabaseErrors) {
    zt::TempDir dir;
    svc::Manager m;
    ASSERT_EQ(m.open_at(dir / "state"), 0);
    svc::ServiceStatus st;
    // The database starts empty, and each operation on an unknown service reports that same error
    // before anything else about the request matters.
    EXPECT_EQ(m.open_service("ZNTBackground"), svc::kErrorServiceDoesNotExist);
    EXPECT_EQ(m.start_service("ZNTBackground"), svc::kErrorServiceDoesNotExist);
    EXPECT_EQ(m.control_service("ZNTBackground", svc::kControlStop, &st), svc::kErrorServiceDoesNotExist);
    EXPECT_EQ(m.delete_service("ZNTBackground"), svc::kErrorServiceDoesNotExist);
    svc::ServiceConfig config;
    config.name = "ZNTBackground";
    config.display_name = "ZNT Background";
    config.binary_path = "/nonexistent/ZNTBackground";
    EXPECT_EQ(m.create_service(config), 0);
    EXPECT_EQ(m.create_service(config), svc::kErrorServiceExists);
    svc::ServiceConfig read;
    ASSERT_EQ(m.open_service("ZNTBackground", &read), 0);
    EXPECT_EQ(read.display_name, "ZNT Background");
    EXPECT_EQ(read.binary_path, "/nonexistent/ZNTBackground");
    // start_type and uid were not set in config, so these are the defaults: automatic start, and
    // the user who created the service.
    EXPECT_EQ(read.start_type, "auto");
    EXPECT_EQ(read.uid, geteuid());
    ASSERT_EQ(m.query_service_status("ZNTBackground", &st), 0);
    EXPECT_EQ(st.current_state, svc::kServiceStopped);
    EXPECT_EQ(m.control_service("ZNTBackground", svc::kControlStop, &st), svc::kErrorServiceNotActive);
    // The service process cannot report a failed exec itself, so the error has to come back
    // through start_service() to the caller.
    EXPECT_EQ(m.start_service("ZNTBackground"), ENOENT);  // the exec fails
    config.name = "../x";
    EXPECT_EQ(m.create_service(config), svc::kErrorInvalidName);
    EXPECT_EQ(m.delete_service("ZNTBackground"), 0);
    EXPECT_EQ(m.open_service("ZNTBackground"), svc::kErrorServiceDoesNotExist);
}

// A process that was not started as the service is told so.
TEST(ServiceLayer, DispatcherOutsideTheLayer) {
    // The variable is how the layer marks a process it starts. Clearing it makes sure that an
    // inherited value cannot make this test process look like the service.
    unsetenv(svc::kServiceStartVariable);
    int error = 0;
    EXPECT_FALSE(svc::start_service_ctrl_dispatcher({"ZNTBackground", [](int, char**) {}}, &error));
    EXPECT_EQ(error, svc::kErrorFailedServiceControllerConnect);
    EXPECT_EQ(svc::register_service_ctrl_handler("ZNTBackground", [](unsigned) {}, &error), nullptr);
}

TEST(ServiceLayer, EventLogLines) {
    zt::TempDir dir;
    svc::EventSource* source = svc::register_event_source(dir.path(), "ZNTBackground", background_message);
    ASSERT_NE(source, nullptr);
    // The line feed and tab in the text come out as \n and \t. Fields are separated by tabs and
    // events by line ends, so unescaped text would break the parsing in events().
    EXPECT_EQ(svc::report_event(source, svc::EventType::error, 108, {"line one\nline\ttwo"}), 0);
    EXPECT_EQ(svc::report_event(source, svc::EventType::information, 104, {}), 0);
    // Id 999 has no message of its own; the fallback names the id and appends the strings, so
    // their content is not lost.
    EXPECT_EQ(svc::report_event(source, svc::EventType::warning, 999, {"x"}), 0);
    svc::deregister_event_source(source);
    std::vector<std::string> lines;
    for (const std::string& line : svc::split_lines(zt::read_file(svc::event_log_path(dir.path()))))
        lines.push_back(line.substr(line.find('\t') + 1));  // without the time
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ZNTBackground\terror\t108\tCan't check background processes: line one\\nline\\ttwo");
    EXPECT_EQ(lines[1], "ZNTBackground\tinformation\t104\tThe service was started.");
    EXPECT_EQ(lines[2], "ZNTBackground\twarning\t999\tThe description for event 999 cannot be found. x");
}

// ---- the program, end to end --------------------------------------------

struct Event {
    std::string type;
    unsigned id;
    std::string text;
};

// An executable directory with ZNTBackground and a package whose
// background scripts record each call in calls.log ("service" or the
// option of the run, then the call), and a state directory of its own.
class Background : public ::testing::Test {
protected:
    zt::TempDir tmp;
    // These initializers use tmp, so it must stay declared before them. state is only a path here:
    // the service layer creates the directory itself, with the permissions it demands.
    std::string exe_dir = tmp / "exe";
    std::string state = tmp / "state";
    std::string program;
    // Goes into background_init after the call is recorded and before the interval is set. It
    // takes effect at the next package().
    std::string init_extra;  // more of background_init

    void SetUp() override {
        mkdir(exe_dir.c_str(), 0700);
        program = zt::install_program(exe_dir, "ZNTBackground");
    }

    void TearDown() override {
        // Leave no service running, whatever the test did.
        svc::Manager m;
        // A pid of 0 stands for no running service, and a state directory that cannot be opened is
        // treated the same way.
        pid_t pid = m.open_at(state) == 0 ? m.running_pid(kServiceName) : 0;
        if (pid != 0) {
            svc::ServiceStatus st;
            m.control_service(kServiceName, svc::kControlStop, &st);
            // An orderly stop gets 5 seconds before the kill, so that the service can still write
            // its sanitizer reports. The process must be gone before tmp is removed.
            if (!wait_until([&] { return m.running_pid(kServiceName) == 0; }, 5000)) kill(pid, SIGKILL);
        }
        // The service's own sanitizer reports, if any (it has no stderr).
        if (DIR* d = opendir(tmp.path().c_str())) {
            while (struct dirent* e = readdir(d))
                if (strncmp(e->d_name, "san.", 4) == 0) ADD_FAILURE() << zt::read_file(tmp / e->d_name);
            closedir(d);
        }
    }

    // The environment of every run: the state directory, a short minute,
    // and sanitizer reports to files that TearDown reads.
    std::map<std::string, std::string> env(const std::string& dir, bool short_minute = true) {
        std::map<std::string, std::string> e = {{"ZNT_SERVICE_DIR", dir}};
        // A minute of 100 ms turns interval "1" into a check every 100 ms. Tests that need the
        // first check to stay away pass false.
        if (short_minute) e["ZNT_BACKGROUND_MINUTE_MS"] = "100";
        for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char* old = getenv(var);
            // The caller's options are kept and log_path is added after them. The sanitizers
            // append a pid to the path, which gives the "san." files that TearDown looks for.
            e[var] = std::string(old ? old : "") + ":log_path=" + tmp / "san";
        }
        return e;
    }

    // interval: the text Vek_BackgroundInterval gets (none: left unset).
    void package(const char* interval = "1", const std::string& check = "", const std::string& stop = "",
                 const std::string& toolbox = "") {
        zt::Members m = zt::standard_members();
        // This set is the last command of background_init, so the procedure returns the interval
        // as its result. The case with interval "0" relies on that for its message.
        std::string init = interval ? std::string("set ::Vek_BackgroundInterval {") + interval + "}\n" : "";
        // rec puts the first command-line argument, or "service" without one, before the call: the
        // service logs "service check", an uninstall "-u StopBroker". The check and stop scripts
        // run after the record, so a call that fails is still counted.
        m["background.tcl"] =
            "proc rec {args} {\n"
            "    set who [expr {[llength $::argv] ? [lindex $::argv 0] : \"service\"}]\n"
            "    set f [open [file join $::Vek_BaseDirectory calls.log] a]\n"
            "    puts $f [concat $who $args]\n"
            "    close $f\n"
            "}\n"
            "proc background_init {what} { rec background_init $what\n" + init_extra + init + "}\n"
            "proc Vek_StartBridge {} { rec Vek_StartBridge }\n"
            "proc check_background_processes {} { rec check\n" + check + "}\n";
        m["broker.tcl"] = "proc StopBroker {} { rec StopBroker\n" + stop + "}\n";
        if (!toolbox.empty()) m["toolbox.tcl"] = toolbox;
        zt::make_package(exe_dir + "/zntbase.tpl", m);
    }

    // Each call is a process of its own with the same state directory, so what one leaves behind
    // is what the next one finds. The service it starts outlives it.
    zt::RunResult bg(const std::vector<std::string>& args = {}, const std::string& dir = "") {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        zt::RunOptions opts;
        opts.env = env(dir.empty() ? state : dir);
        opts.timeout_seconds = 40;
        return zt::run(argv, opts);
    }

    // read_file() gives an empty string for a missing log, so before the first call the list is
    // empty.
    std::vector<std::string> calls() { return svc::split_lines(zt::read_file(exe_dir + "/calls.log")); }
    int count_calls(const std::string& call) {
        int n = 0;
        for (const std::string& c : calls()) n += c == call;
        return n;
    }

    std::vector<Event> events() {
        std::vector<Event> out;
        for (const std::string& line : svc::split_lines(zt::read_file(svc::event_log_path(state)))) {
            // time, source, type, id, text (its tabs are escaped)
            std::vector<std::string> f;
            std::stringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
            // Lines of another source or with another number of fields are dropped. From "time,
            // ZNTBackground, error, 108, text" the entry becomes {error, 108, text}.
            if (f.size() == 5 && f[1] == "ZNTBackground")
                out.push_back({f[2], static_cast<unsigned>(std::stoul(f[3])), f[4]});
        }
        return out;
    }
    std::vector<unsigned> event_ids() {
        std::vector<unsigned> ids;
        for (const Event& e : events()) ids.push_back(e.id);
        return ids;
    }
    bool has_event(unsigned id) {
        for (unsigned e : event_ids())
            if (e == id) return true;
        return false;
    }

    // Reads the status file instead of asking the service, so it also works after the process has
    // ended. A failure on the way leaves st as it was constructed.
    svc::ServiceStatus status() {
        svc::Manager m;
        svc::ServiceStatus st;
        std::string text;
        if (m.open_at(state) == 0) {
            svc::ServicePaths paths;
            unsigned long handled;
            if (svc::service_paths(m.dir(), kServiceName, paths) == 0 &&
                svc::read_whole_file(paths.status, text) == 0)
                svc::parse_status_file(text, st, handled);
        }
        return st;
    }
    bool stopped_with(unsigned win32, unsigned specific) {
        svc::ServiceStatus st = status();
        return st.current_state == svc::kServiceStopped && st.win32_exit_code == win32 &&
               st.service_specific_exit_code == specific;
    }
    bool running() { return status().current_state == svc::kServiceRunning; }
    bool process_gone() {
        svc::Manager m;
        // A state directory that cannot be opened counts as not gone, so wait_until() keeps
        // polling instead of passing by mistake.
        return m.open_at(state) == 0 && m.running_pid(kServiceName) == 0;
    }

    bool kill_event_signalled() {
        svc::NamedEvent e;
        // The wait uses the signal up, so a second call gives false unless the event was set again
        // in between. Call it once for each signal expected.
        return e.open(state, kKillEventName) == 0 && e.wait(0) == svc::WaitResult::signalled;
    }
    bool installed() { return zt::file_exists(state + "/services/ZNTBackground"); }
};

TEST_F(Background, InstallRunControlAndRemove) {
    package("1");
    zt::RunResult r = bg({"-i"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ZNT Background installed and started\n");
    // The installer's message does not mean that initialization is over, so the running state is
    // polled for.
    ASSERT_TRUE(wait_until([&] { return running(); }));
    EXPECT_EQ(status().controls_accepted, svc::kAcceptStop);
    EXPECT_EQ(status().wait_hint, 10u);
    // The status file and the event log are separate files, so seeing one change does not show
    // that the other has been written.
    ASSERT_TRUE(wait_until([&] { return has_event(104); }));
    EXPECT_EQ(events()[0].id, 100u);
    EXPECT_EQ(events()[0].type, "information");
    EXPECT_EQ(events()[0].text, "The ZNT Background service was installed.");
    EXPECT_EQ(events()[1].text, "The service was started.");

    // The event source's values name the executable.
    std::string data;
    EXPECT_EQ(svc::reg_get_value(state, kEventSourceKey, "EventMessageFile", nullptr, &data), 0);
    EXPECT_EQ(data, program);
    EXPECT_EQ(svc::reg_get_value(state, kEventSourceKey, "TypesSupported", nullptr, &data), 0);
    EXPECT_EQ(data, "7");

    r = bg({"-i"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ZNT Background is already installed\n");

    // Checks come once a period.
    ASSERT_TRUE(wait_until([&] { return count_calls("service check") >= 3; }));
    std::vector<std::string> c = calls();
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[0], "service background_init startup");
    EXPECT_EQ(c[1], "service Vek_StartBridge");

    // Pause is not supported: event 105, and the service goes on.
    svc::Manager m;
    ASSERT_EQ(m.open_at(state), 0);
    svc::ServiceStatus st;
    EXPECT_EQ(m.control_service(kServiceName, svc::kControlPause, &st), 0);
    EXPECT_EQ(st.current_state, svc::kServiceRunning);
    // Read without waiting: the event must be in the log by the time control_service() returns.
    EXPECT_EQ(event_ids().back(), 105u);
    EXPECT_EQ(events().back().type, "error");
    EXPECT_EQ(m.control_service(kServiceName, svc::kControlInterrogate, &st), 0);
    EXPECT_EQ(st.current_state, svc::kServiceRunning);
    // Taking the count first shows that checks go on after the rejected pause, not merely that
    // some ran before it. Event 105 is still the last one, so neither the interrogation nor the
    // checks log anything.
    int checks = count_calls("service check");
    EXPECT_TRUE(wait_until([&] { return count_calls("service check") > checks; }));
    EXPECT_EQ(event_ids().back(), 105u);

    r = bg({"-u"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ZNT Background stopped\nZNT Background removed\n");
    // StopBroker runs in two processes: once in the uninstaller, logged under "-u", and once in
    // the service as it ends, logged under "service" below.
    EXPECT_EQ(count_calls("-u StopBroker"), 1);
    EXPECT_TRUE(kill_event_signalled());
    // The uninstaller can finish before the service does, so the final status and the service's
    // last calls are looked at only once the process is gone.
    ASSERT_TRUE(wait_until([&] { return process_gone(); }));
    EXPECT_TRUE(stopped_with(0, 0));
    EXPECT_EQ(count_calls("service StopBroker"), 1);
    EXPECT_TRUE(has_event(101));
    EXPECT_TRUE(has_event(107));
    EXPECT_FALSE(installed());
    EXPECT_EQ(svc::reg_get_value(state, kEventSourceKey, "TypesSupported", nullptr, &data), ENOENT);

    r = bg({"-u"});
    EXPECT_EQ(r.out, "ZNT Background is not installed\n");
    EXPECT_EQ(r.status, 0);
}

// A stop, by control or by SIGTERM, ends the service at once, without
// waiting for a check; one that comes while it starts is not lost.
TEST_F(Background, StopEndsTheServiceAtOnce) {
    enum Way { control, sigterm, while_starting };
    for (Way way : {control, sigterm, while_starting}) {
        SCOPED_TRACE(way);
        // The three passes share the fixture, so the log is removed to let the counts start from
        // zero.
        unlink((exe_dir + "/calls.log").c_str());
        // "after 300" holds background_init for 300 ms after its call is recorded. That is the
        // window in which the test sees the start pending and sends the stop.
        init_extra = way == while_starting ? "after 300\n" : "";
        package("5");
        zt::RunOptions opts;
        opts.env = env(state, false);  // real minutes: the first check is 5 minutes away
        opts.timeout_seconds = 40;
        zt::RunResult r = zt::run({program, "-i"}, opts);
        ASSERT_EQ(r.out, "ZNT Background installed and started\n") << r.err;
        svc::Manager m;
        ASSERT_EQ(m.open_at(state), 0);
        if (way == while_starting) {
            ASSERT_TRUE(wait_until([&] { return count_calls("service background_init startup") == 1; }));
            EXPECT_EQ(status().current_state, svc::kServiceStartPending);
        } else {
            ASSERT_TRUE(wait_until([&] { return running(); }));
        }
        auto start = std::chrono::steady_clock::now();
        if (way == sigterm) {
            ASSERT_EQ(kill(m.running_pid(kServiceName), SIGTERM), 0);
        } else {
            svc::ServiceStatus st;
            EXPECT_EQ(m.control_service(kServiceName, svc::kControlStop, &st), 0);
            // The service may already have ended by the time the answer is read, so both states
            // are right.
            EXPECT_TRUE(st.current_state == svc::kServiceStopPending || st.current_state == svc::kServiceStopped)
                << st.current_state;
        }
        ASSERT_TRUE(wait_until([&] { return process_gone(); }));
        // The first check would come after 5 * 60000 ms = 300 seconds. Ending within 20, with no
        // check recorded, shows that the stop interrupted the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(count_calls("service check"), 0);
        EXPECT_EQ(count_calls("service StopBroker"), 1);
        EXPECT_TRUE(stopped_with(0, 0));
        EXPECT_EQ(event_ids().back(), 107u);
        // The service has stopped by now, yet "-u" prints the same two lines. The removal also
        // lets the next pass install afresh.
        r = bg({"-u"});
        EXPECT_EQ(r.out, "ZNT Background stopped\nZNT Background removed\n");
    }
}

// A failing check stops the service with 1066 and 2; "-u" then finds it
// stopped and runs no StopBroker of its own.
TEST_F(Background, FailingCheckStopsTheService) {
    package("1", "error {disk full}", "error {broker gone}");
    zt::RunResult r = bg({"-i"});
    ASSERT_EQ(r.out, "ZNT Background installed and started\n") << r.err;
    // Both conditions are awaited, since the lock on the process and its last status are separate
    // pieces of state.
    ASSERT_TRUE(wait_until([&] { return process_gone() && stopped_with(1066, 2); }));
    EXPECT_EQ(count_calls("service check"), 1);
    std::vector<Event> ev = events();
    std::vector<unsigned> ids = event_ids();
    // The order is the path of a failure: installed, started, check failed, broker failed,
    // stopped. Event 107 at the end shows that an error in StopBroker does not keep the service
    // from finishing its stop.
    EXPECT_EQ(ids, (std::vector<unsigned>{100, 104, 108, 109, 107}));
    EXPECT_EQ(ev[2].text, "Can't check background processes: disk full");
    EXPECT_EQ(ev[3].text, "Can't stop the background Broker: broker gone");
    EXPECT_TRUE(kill_event_signalled());

    r = bg({"-U"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ZNT Background stopped\nZNT Background removed\n");
    EXPECT_EQ(count_calls("-U StopBroker"), 0);
    // The call above took the signal that the failing service had set, so false here shows that
    // removing a stopped service does not set it again.
    EXPECT_FALSE(kill_event_signalled());
    EXPECT_FALSE(installed());
}

// An unusable interval ends the start with event 110, 1066 and 1.
TEST_F(Background, UnusableIntervalStopsAtStart) {
    struct Case {
        const char* interval;  // null: not set
        std::string message;
    } cases[] = {
        {"0", "Can't initialize the background processing: 0"},  // background_init's result
        {"five", "Can't initialize the background processing: expected integer but got \"five\""},
        {nullptr, "Can't initialize the background processing: can't read \"Vek_BackgroundInterval\": no such variable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval ? c.interval : "(missing)");
        unlink((exe_dir + "/calls.log").c_str());
        // The whole list of event ids is compared below, so events from the previous case must not
        // remain.
        unlink(svc::event_log_path(state).c_str());
        package(c.interval);
        zt::RunResult r = bg({"-I"});
        EXPECT_EQ(r.out, "ZNT Background installed and started\n") << r.err;
        ASSERT_TRUE(wait_until([&] { return process_gone() && stopped_with(1066, 1); }));
        EXPECT_EQ(event_ids(), (std::vector<unsigned>{100, 110, 107}));
        EXPECT_EQ(events()[1].text, c.message);
        // An unusable interval is found before Vek_StartBridge, so there is neither that call nor
        // event 104. StopBroker still runs, as it does on the other ways out.
        EXPECT_EQ(calls(), (std::vector<std::string>{"service background_init startup", "service StopBroker"}));
        EXPECT_TRUE(kill_event_signalled());
        r = bg({"-u"});
        EXPECT_EQ(r.out, "ZNT Background stopped\nZNT Background removed\n");
    }
}

TEST_F(Background, CommandLineOutsideTheService) {
    package("1");
    // Without an option the program tries to run as the service. Not having been started by the
    // layer, it ends silently with status 0 and calls none of the scripts.
    zt::RunResult r = bg();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(calls().empty());

    r = bg({"-x"});
    EXPECT_EQ(r.status, 0);
    // An unknown option prints the usage without a line feed at its end, and the status is still
    // 0.
    EXPECT_EQ(r.out, program + ": -i for install/start or -u for stop/uninstall");

    // A state directory that others can write is refused.
    mkdir((tmp / "open").c_str(), 0700);
    chmod((tmp / "open").c_str(), 0777);
    r = bg({"-i"}, tmp / "open");
    EXPECT_EQ(r.status, 0);
    // Error 13 is EACCES, the answer of prepare_state_dir() to a directory that others can write.
    // The failure shows in the text alone, since the exit status stays 0.
    EXPECT_EQ(r.out, "ZNT Background failed to install. Error 13\n");
    EXPECT_FALSE(zt::file_exists(tmp / "open/services"));

    // Another process holds the service's place: installed, not started.
    svc::ServicePaths paths;
    ASSERT_EQ(svc::prepare_state_dir(state, state), 0);
    ASSERT_EQ(svc::service_paths(state, kServiceName, paths), 0);
    int fd = open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Zeroed start and length cover the whole file. Such a lock belongs to the process and is not
    // inherited through fork(), so the program started by bg() meets it as another's. It has to be
    // held until bg() returns; closing fd then releases it.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
    r = bg({"-i"});
    close(fd);
    // 1056 is the Windows code for a service that is already running. The failed start does not
    // undo the installation, so the service entry and event 100 remain.
    EXPECT_EQ(r.out, "ZNT Background installed but not started, Error 1056\n");
    EXPECT_TRUE(installed());
    EXPECT_EQ(event_ids(), (std::vector<unsigned>{100}));
}

TEST_F(Background, FailingToolboxEndsEvenInstall) {
    package("1", "", "", "error {toolbox broken}");
    zt::RunResult r = bg({"-i"});
    // The toolbox is loaded before the option is acted on, so its error ends the program with
    // status 1 and a message on standard error, and nothing is installed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ZNT Internal error 21: toolbox broken\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(installed());
}

}  // namespace
