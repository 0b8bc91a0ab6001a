/*
 * Assembles a forum directory from the sample package and runs scripts and web processes against
 * it. Construction loads the members, makes the logs directory and, on request, runs the creation
 * script through admin(). start_web() has to come before url(), web_port() and app(), which
 * dereference the pointers it fills.
 */
#include "sample_site.h"

#include <dirent.h>
#include <sys/stat.h>

#include <stdexcept>

namespace zt {

Members sample_members() {
    Members m;
    std::string dir = source_dir() + "/sample/members";
    DIR* d = opendir(dir.c_str());
    if (!d) throw std::runtime_error("no " + dir);
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") m[name] = read_file(dir + "/" + name);
    }
    closedir(d);
    return m;
}

SampleSite::SampleSite(bool create_forum) : home_(sample_members()) {
    mkdir((base() + "/logs").c_str(), 0770);
    if (create_forum) {
        RunResult r = admin("create-forum.tcl");
        if (r.status != 0) throw std::runtime_error("create-forum failed: " + r.out + r.err);
    }
}

RunResult SampleSite::admin(const std::string& script, const std::vector<std::string>& args,
                            const RunOptions& opts) {
    std::vector<std::string> argv = {home_.program(), source_dir() + "/sample/admin/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o = opts;
    if (o.cwd.empty()) o.cwd = base();
    return run(argv, o);
}

RunResult SampleSite::butler(const std::string& script, const std::vector<std::string>& args) {
    return home_.run(script, args);
}

void SampleSite::start_web(int dispatchers) {
    std::string program = install_program(exe_dir(), "ZNTDispatcher");
    app_ = std::make_unique<FcgiApp>(program, dispatchers, base());
    // nginx is configured with the dispatchers' port, so they start first. Members are destroyed
    // in reverse order: nginx stops before the dispatchers, and both before home_.
    web_ = std::make_unique<Nginx>(app_->port());
}

}  // namespace zt
