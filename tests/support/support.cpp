/*
 * Finds and runs built programs and prepares the files and packages they need. run() is the
 * centre: it forks a child, serves its three pipes from one poll loop and turns the outcome into a
 * RunResult. make_package() uses it to drive the packaging script over a TempDir, and
 * install_program() gets its source from program(). A child that fails is reported through its
 * status rather than by an exception.
 */
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>


extern char** environ;

namespace zt {

std::string source_dir() { return ZNT_SOURCE_DIR; }
std::string binary_dir() { return ZNT_BINARY_DIR; }

// Tries the build root, then butler and background, and accepts only an executable regular file,
// so a directory of the same name is passed over. Without a match the root path is returned, and
// the failure shows where that path is used.
std::string program(const std::string& name) {
    for (const char* sub : {"", "/butler", "/background"}) {
        std::string p = binary_dir() + sub + "/" + name;
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0) return p;
    }
    return binary_dir() + "/" + name;
}

// A file that cannot be opened reads as an empty string, so absence and emptiness look the same to
// callers; Nginx's constructor tests for it.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TempDir::TempDir(Where where) {
    struct stat st;
    bool shm = where == in_memory && stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) &&
               access("/dev/shm", W_OK) == 0;
    std::string tmpl = std::string(shm ? "/dev/shm" : "/tmp") + "/znt-test-XXXXXX";
    // mkdtemp() replaces the X's in the buffer itself, so path_ is taken from it only afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    if (getenv("ZNT_KEEP_TMP")) return;
    // The modes are restored first, because rm cannot empty a directory whose owner permissions a
    // test has taken away.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {}
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& opts,
              const std::string& exec_name) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec drops the original pipe ends at exec while the dup2 copies on 0 to 2 survive.
    // Otherwise the child would hold the write end of its own input and never see its end.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
        for (const auto& kv : opts.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char*> args;
        std::string shown = exec_name.empty() ? argv[0] : exec_name;
        args.push_back(const_cast<char*>(shown.c_str()));
        for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
        args.push_back(nullptr);
        execv(argv[0].c_str(), args.data());
        _exit(127);
    }
    // With the parent's copies of the write ends left open, the reads below would never reach end
    // of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A child may exit without reading its input; the write then fails with an error that closes
    // in_fd instead of ending the test process.
    signal(SIGPIPE, SIG_IGN);
    RunResult r;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (opts.input.empty()) { close(in_fd); in_fd = -1; }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds);
    bool killed = false;
    int outs[2] = {out_pipe[0], err_pipe[0]};
    // Both outputs are polled together, so a child that fills one is not stuck while the parent
    // waits for the other. A descriptor set to -1 is finished.
    while (outs[0] >= 0 || outs[1] >= 0 || in_fd >= 0) {
        struct pollfd fds[3];
        int who[3];
        int n = 0;
        for (int i = 0; i < 2; ++i)
            if (outs[i] >= 0) { fds[n] = {outs[i], POLLIN, 0}; who[n++] = i; }
        if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; who[n++] = 2; }
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, n, left) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int j = 0; j < n; ++j) {
            if (!fds[j].revents) continue;
            int i = who[j];
            if (i < 2) {
                char buf[65536];
                ssize_t k = read(outs[i], buf, sizeof buf);
                if (k > 0) (i == 0 ? r.out : r.err).append(buf, k);
                else { close(outs[i]); outs[i] = -1; }
            } else {
                ssize_t k = write(in_fd, opts.input.data() + written, opts.input.size() - written);
                if (k > 0) written += k;
                if (k <= 0 || written == opts.input.size()) { close(in_fd); in_fd = -1; }
            }
        }
    }
    out_pipe[0] = outs[0];
    err_pipe[0] = outs[1];
    if (in_fd >= 0) close(in_fd);
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    if (err_pipe[0] >= 0) close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A timeout gives -2, an exit its own code and a signal 128 plus its number, so SIGTERM (15)
    // gives 143. From the child branch above, 126 means that chdir failed and 127 that exec did.
    if (killed) r.status = -2;
    else if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.status = 128 + WTERMSIG(status);
    return r;
}

bool wait_until(const std::function<bool()>& done, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        usleep(20 * 1000);
    }
    // One more look after the deadline catches a condition that came true during the last sleep;
    // with ms at 0 it is the only call.
    return done();
}

Members standard_members() {
    Members m;
    for (const char* name :
         {"version.dat", "forum.tcl", "olm.tcl", "userprop.tcl", "html-mgr.tcl", "platform-nt.tcl",
          "toolbox.tcl", "text-index.tcl", "acl-mgr.tcl", "init.tcl", "background.tcl",
          "userprofile.tcl", "web.tcl", "butler-i18n.tcl", "vek-butler.tcl", "archive.tcl",
          "broker.tcl"}) {
        m[name] = std::string("lappend ::loaded ") + name + "\n";
    }
    m["vek-dispatcher.tcl"] = "lappend ::loaded vek-dispatcher.tcl\n";
    return m;
}

void make_package(const std::string& tpl_path, const Members& members) {
    TempDir dir;
    for (const auto& kv : members) write_file(dir / kv.first, kv.second);
    RunResult r = run({ZNT_TCLSH, source_dir() + "/tools/mkpkg.tcl", dir.path(), tpl_path});
    if (r.status != 0) throw std::runtime_error("mkpkg failed: " + r.err);
}

std::string install_program(const std::string& dir, const std::string& name,
                            const std::string& as_name) {
    std::string target = dir + "/" + (as_name.empty() ? name : as_name);
    std::string src = program(name);
    // A hard link cannot cross file systems, as from the build tree to /dev/shm, so a failed link
    // falls back to a copy.
    if (link(src.c_str(), target.c_str()) != 0) {
        std::string cmd = "cp '" + src + "' '" + target + "'";
        if (system(cmd.c_str()) != 0) throw std::runtime_error("cannot copy " + src);
    }
    return target;
}

}  // namespace zt
