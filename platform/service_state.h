// The state directory of the service layer and the small file helpers
// its parts share.
#pragma once

#include <string>
#include <vector>

namespace svc {

// Environment settings of the layer.
inline constexpr const char* kStateDirVariable = "ZNT_SERVICE_DIR";

// The state directory: $ZNT_SERVICE_DIR, else /var/lib/zentara for root
// and $XDG_STATE_HOME/zentara (or ~/.local/state/zentara) for others.
std::string default_state_dir();

// Makes sure dir exists (created 0700 with missing parents) and that only
// its owner, this user, can write it; answers its absolute path in out.
// Returns 0 or an error number.
int prepare_state_dir(const std::string& dir, std::string& out);

// A subdirectory of the state directory, created 0700 when missing.
int state_subdir(const std::string& state_dir, const char* name, std::string& out);

// True when name can be a file name in the state directory.
bool valid_name(const std::string& name);

// Replaces path's content through a new file renamed over it (mode 0600
// when new), synced to disk. Returns 0 or errno.
int replace_file(const std::string& path, const std::string& content);
// Reads a whole file; returns 0 or errno.
int read_whole_file(const std::string& path, std::string& out);

// One-line form of a text: backslash, line feed, carriage return and tab
// escaped; unescape_line reverses it.
std::string escape_line(const std::string& text);
std::string unescape_line(const std::string& text);

// The lines of a text, without their line feeds.
std::vector<std::string> split_lines(const std::string& text);

// "key value" lines (value escaped) <-> pairs.
std::string format_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);
std::vector<std::pair<std::string, std::string>> parse_pairs(const std::string& text);
std::string pair_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                       const std::string& key);

}  // namespace svc

namespace svc {

// Set in the environment of a service process that the layer started:
// the service name, and the descriptor on which it reports that it has
// connected.
inline constexpr const char* kServiceStartVariable = "ZNT_SERVICE_START";
inline constexpr const char* kServiceNotifyVariable = "ZNT_SERVICE_NOTIFY_FD";

// Files of a service in the state directory: its record, the lock its
// running process holds, its last status report and its control FIFO.
struct ServicePaths {
    std::string record, lock, status, control;
};
int service_paths(const std::string& state_dir, const std::string& name, ServicePaths& out);

}  // namespace svc
