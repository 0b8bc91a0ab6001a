// HTTP load for the request-rate benchmark: keeps several keep-alive
// connections to a loopback web server busy with GETs of one path for a
// while and prints the completed requests per second.
//   bench_request_rate <port> <path> <seconds> <connections>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The caller owns the returned socket; on -1 it is already closed. TCP_NODELAY sends each small
// request at once.
int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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

// Reads one response with a Content-Length; false on a closed or bad one.
bool read_response(int fd, std::string& buf) {
    // buf outlives the call, so bytes left over from the previous response are searched before
    // more are read.
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        char tmp[8192];
        ssize_t k = read(fd, tmp, sizeof tmp);
        if (k <= 0) return false;
        buf.append(tmp, k);
    }
    if (buf.compare(0, 12, "HTTP/1.1 200") != 0) return false;
    size_t at = buf.find("Content-Length: ");
    // A match beyond the blank line would lie in the body, so it counts as a missing header.
    if (at == std::string::npos || at > head_end) return false;
    // The header name with its colon and space takes 16 characters, so the number starts at at +
    // 16; the 4 covers the CR LF CR LF. With head_end 60 and a length of 19, total is 60 + 4 + 19
    // = 83.
    size_t total = head_end + 4 + std::strtoul(buf.c_str() + at + 16, nullptr, 10);
    while (buf.size() < total) {
        char tmp[8192];
        ssize_t k = read(fd, tmp, sizeof tmp);
        if (k <= 0) return false;
        buf.append(tmp, k);
    }
    buf.erase(0, total);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s port path seconds connections\n", argv[0]);
        return 2;
    }
    int port = std::atoi(argv[1]);
    std::string request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    double seconds = std::atof(argv[3]);
    int connections = std::atoi(argv[4]);
    std::atomic<long> done{0}, failed{0};
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(seconds));
    std::vector<std::thread> workers;
    auto start = Clock::now();
    for (int i = 0; i < connections; ++i) {
        // The threads share what they capture by reference: the counters are atomic, and the joins
        // below keep the other locals alive long enough.
        workers.emplace_back([&] {
            int fd = -1;
            std::string buf;
            while (Clock::now() < deadline) {
                if (fd < 0 && (fd = connect_to(port)) < 0) {
                    ++failed;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                // A short write counts as a failed exchange too. Failures with buf empty, where no
                // response byte is held, stay out of the failed count.
                if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
                    !read_response(fd, buf)) {
                    // A kept connection that the server closed is just reopened.
                    if (!buf.empty()) ++failed;
                    close(fd);
                    fd = -1;
                    // Bytes from the old connection must not be parsed as the start of the next
                    // response.
                    buf.clear();
                    continue;
                }
                ++done;
            }
            if (fd >= 0) close(fd);
        });
    }
    for (auto& t : workers) t.join();
    // Taken after the joins, because a request begun before the deadline may finish after it and
    // still counts in done.
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.0f\n", done / elapsed);
    if (failed) std::fprintf(stderr, "%ld failed requests\n", failed.load());
    return done ? 0 : 1;
}
