// Real web peers for request tests: dispatcher processes on a loopback
// FastCGI socket, requests through libfcgi's cgi-fcgi, and nginx on
// loopback driven with curl.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace zt {

// A site: an executable directory holding ZNTDispatcher and a package
// built from members, whose base directory is the same directory.
std::string make_site(const TempDir& dir, const Members& members);

// FastCGI application processes sharing one listening loopback socket.
class FcgiApp {
public:
    FcgiApp(const std::string& program, int processes, const std::string& cwd);
    ~FcgiApp();
    FcgiApp(const FcgiApp&) = delete;
    FcgiApp& operator=(const FcgiApp&) = delete;
    int port() const { return port_; }
    const std::vector<pid_t>& pids() const { return pids_; }
    // Exit status of the first process once it ends (waits up to seconds).
    int wait_first(int seconds);
private:
    int port_ = 0;
    std::vector<pid_t> pids_;
};

// One request through cgi-fcgi: params become its environment, body its
// standard input.
RunResult fcgi_request(int port, const std::map<std::string, std::string>& params,
                       const std::string& body = "");

// nginx on a free loopback port, passing every request to a FastCGI port.
class Nginx {
public:
    explicit Nginx(int fcgi_port);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;
    int port() const { return port_; }
    std::string url(const std::string& path) const;
private:
    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A socket connected to a loopback port, or -1.
int connect_loopback(int port);

// Runs curl with the arguments (silent, failing on no HTTP error).
RunResult curl(const std::vector<std::string>& args, const std::string& input = "");

// Splits a response into its header block and body.
struct Response {
    std::string head;
    std::string body;
};
Response split_response(const std::string& raw);

// Text of a line-feed separated "name value" dump from the test script.
std::map<std::string, std::string> parse_dump(const std::string& body);

}  // namespace zt
