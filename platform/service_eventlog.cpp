/*
 * Appends events to a shared log file, one line each. A source is registered first, which opens
 * the file and ties a name and a message table to the handle; report_event then looks up the text,
 * fills in the strings, escapes the result and writes the line. The handle owns its descriptor
 * until deregister_event_source closes it and frees the handle.
 */
#include "platform/service_eventlog.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/service_state.h"

namespace svc {

class EventSource {
public:
    int fd = -1;
    std::string name;
    MessageLookup lookup = nullptr;
};

std::string event_log_path(const std::string& state_dir) {
    return state_dir + "/eventlog/Application.log";
}

EventSource* register_event_source(const std::string& state_dir, const std::string& source,
                                   MessageLookup lookup) {
    std::string dir;
    if (state_subdir(state_dir, "eventlog", dir) != 0) return nullptr;
    // O_APPEND makes each write land at the current end of the file, also when other processes
    // have it open.
    int fd = open(event_log_path(state_dir).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    EventSource* s = new EventSource;
    s->fd = fd;
    s->name = source;
    s->lookup = lookup;
    return s;
}

void deregister_event_source(EventSource* source) {
    if (!source) return;
    close(source->fd);
    delete source;
}

// A percent sign is replaced when a digit 1 to 9 follows: "%1 of %2" with the single string "3"
// gives "3 of ", as a place without a string is dropped. "%10" is read as %1 followed by a 0.
std::string format_message(const char* text, const std::vector<std::string>& strings) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            size_t i = static_cast<size_t>(p[1] - '1');
            if (i < strings.size()) out += strings[i];
            ++p;
        } else {
            out += *p;
        }
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

namespace {

const char* type_word(EventType type) {
    switch (type) {
        case EventType::error: return "error";
        case EventType::warning: return "warning";
        case EventType::information: return "information";
    }
    return "information";
}

}  // namespace

int report_event(EventSource* source, EventType type, unsigned id,
                 const std::vector<std::string>& strings) {
    if (!source) return EBADF;
    const char* text = source->lookup ? source->lookup(id) : nullptr;
    std::string message;
    if (text) {
        message = format_message(text, strings);
    } else {
        // Without a text the strings are still logged, so "a" and "b" give a message ending in
        // "found. a b".
        message = "The description for event " + std::to_string(id) + " cannot be found.";
        for (const std::string& s : strings) message += " " + s;
    }
    // Stays empty if the local time cannot be had; the line keeps its five fields.
    char stamp[32] = "";
    time_t now = time(nullptr);
    struct tm tmv;
    if (localtime_r(&now, &tmv)) strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tmv);
    std::string line = std::string(stamp) + "\t" + escape_line(source->name) + "\t" + type_word(type) +
                       "\t" + std::to_string(id) + "\t" + escape_line(message) + "\n";
    // One write per line, so lines of several writers do not interleave.
    ssize_t n = write(source->fd, line.data(), line.size());
    if (n < 0) return errno;
    return static_cast<size_t>(n) == line.size() ? 0 : EIO;
}

}  // namespace svc
