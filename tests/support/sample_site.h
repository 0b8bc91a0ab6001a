// The sample forum as a site: butler and ZNTDispatcher in one directory
// with the sample package, the forum created with the admin scripts, and
// dispatcher processes behind nginx on loopback when asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "butler.h"
#include "support.h"
#include "web_peers.h"

namespace zt {

// The members of the sample package, read from the source tree.
Members sample_members();

class SampleSite {
public:
    // create_forum: run admin/create-forum.tcl for the site's forum.
    explicit SampleSite(bool create_forum = true);
    const std::string& base() const { return home_.base_dir(); }
    const std::string& exe_dir() const { return home_.exe_dir(); }

    // butler <source>/sample/admin/<script> <args...>
    RunResult admin(const std::string& script, const std::vector<std::string>& args = {},
                    const RunOptions& opts = {});
    // A script of the test's own, run by butler with the sample loaded.
    RunResult butler(const std::string& script, const std::vector<std::string>& args = {});

    // Starts dispatchers behind nginx; url() then names a page.
    void start_web(int dispatchers);
    std::string url(const std::string& path) const { return web_->url(path); }
    int web_port() const { return web_->port(); }
    FcgiApp& app() { return *app_; }

private:
    ButlerHome home_;
    std::unique_ptr<FcgiApp> app_;
    std::unique_ptr<Nginx> web_;
};

}  // namespace zt
