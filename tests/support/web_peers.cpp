/*
 * Starts dispatcher processes and an nginx in front of them on loopback, and sends them requests.
 * FcgiApp opens a listening socket that its children inherit; Nginx takes that port, fills in its
 * configuration template and waits until it accepts connections. Both destructors end their
 * processes through stop_process(). Requests go out through run(), and split_response() and
 * parse_dump() take the answers apart.
 */
#include "web_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace zt {

namespace {

int loopback_socket(int& port, bool listening) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname() then reports back through
    // port.
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind failed");
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    if (listening && listen(fd, 128) != 0) throw std::runtime_error("listen failed");
    return fd;
}

bool can_connect(int port) {
    int fd = connect_loopback(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// Sends SIGTERM, polls up to 200 times 10 ms, about 2 seconds, then kills and reaps. The early
// return matters: kill() with 0 or -1 would signal a whole group or every process it may, and
// wait_first() leaves -1 for a process already reaped.
void stop_process(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not replaced again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

int connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string make_site(const TempDir& dir, const Members& members) {
    make_package(dir / "zntbase.tpl", members);
    // An existing logs directory makes this throw, so a directory can be made a site once.
    if (mkdir((dir / "logs").c_str(), 0770) != 0) throw std::runtime_error("mkdir logs");
    return install_program(dir.path(), "ZNTDispatcher");
}

FcgiApp::FcgiApp(const std::string& program, int processes, const std::string& cwd) {
    int sock = loopback_socket(port_, true);
    for (int i = 0; i < processes; ++i) {
        pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            // A FastCGI application expects its listening socket as descriptor 0. The children
            // share the one socket, and whichever accepts first takes the request.
            dup2(sock, 0);
            if (sock != 0) close(sock);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2) close(null);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        pids_.push_back(pid);
    }
    // The children hold their own copies; keeping this one would leave the port open after they
    // have all ended.
    close(sock);
}

FcgiApp::~FcgiApp() {
    for (pid_t pid : pids_) stop_process(pid);
}

// Polls every 10 ms and returns -1 when time runs out. A reaped pid is replaced by -1 so that the
// destructor cannot signal a process that has since been given the same number. At least one
// process must have been started.
int FcgiApp::wait_first(int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (waitpid(pids_[0], &status, WNOHANG) == pids_[0]) {
            pids_[0] = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

RunResult fcgi_request(int port, const std::map<std::string, std::string>& params,
                       const std::string& body) {
    RunOptions opts;
    opts.env = params;
    opts.input = body;
    opts.timeout_seconds = 20;
    return run({"/usr/bin/cgi-fcgi", "-bind", "-connect", "127.0.0.1:" + std::to_string(port)},
               opts);
}

Nginx::Nginx(int fcgi_port) {
    int fd = loopback_socket(port_, false);
    // The socket served only to find a free port and is closed so that nginx can bind it.
    close(fd);
    std::string conf = read_file(source_dir() + "/sample/nginx.conf.in");
    if (conf.empty()) throw std::runtime_error("no nginx.conf.in");
    conf = replace_all(conf, "@PREFIX@", dir_.path());
    conf = replace_all(conf, "@PORT@", std::to_string(port_));
    conf = replace_all(conf, "@FCGI_PORT@", std::to_string(fcgi_port));
    write_file(dir_ / "nginx.conf", conf);
    // nginx's workers (nobody, when it is started as root) keep their
    // temporary files of large bodies and answers below this directory.
    chmod(dir_.path().c_str(), 0755);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // With "daemon off;" nginx stays in the foreground, so pid_ is the master process that
        // stop_process() signals and reaps.
        execl("/usr/sbin/nginx", "nginx", "-p", dir_.path().c_str(), "-c",
              (dir_ / "nginx.conf").c_str(), "-e", (dir_ / "error.log").c_str(), "-g",
              "daemon off;", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Waits up to 500 times 10 ms, about 5 seconds, so that a constructed Nginx can be used at
    // once.
    for (int i = 0; i < 500 && !can_connect(port_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!can_connect(port_)) throw std::runtime_error("nginx did not start: " + read_file(dir_ / "error.log"));
}

Nginx::~Nginx() { stop_process(pid_); }

std::string Nginx::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

RunResult curl(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--max-time", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions opts;
    opts.input = input;
    // Longer than curl's own limit of 20 seconds, so curl gets to report a timeout itself before
    // run() kills it.
    opts.timeout_seconds = 30;
    return run(argv, opts);
}

Response split_response(const std::string& raw) {
    size_t at = raw.find("\r\n\r\n");
    // Without a blank line the whole text counts as the header block and the body is empty.
    if (at == std::string::npos) return {raw, ""};
    return {raw.substr(0, at), raw.substr(at + 4)};
}

std::map<std::string, std::string> parse_dump(const std::string& body) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t nl = body.find('\n', pos);
        if (nl == std::string::npos) nl = body.size();
        std::string line = body.substr(pos, nl - pos);
        pos = nl + 1;
        size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        std::string value;
        // Values are pairs of lower-case hex digits. In "name 6162", 6 * 16 + 1 = 97 gives "a" and
        // 98 gives "b", so the entry is name -> "ab". A name followed by just a space gets an
        // empty value.
        for (size_t i = sp + 1; i + 1 < line.size(); i += 2)
            value.push_back(static_cast<char>(hex_digit(line[i]) * 16 + hex_digit(line[i + 1])));
        out[line.substr(0, sp)] = value;
    }
    return out;
}

}  // namespace zt
