/*
 * Keeps registry keys and values in one text file that is read afresh on every call, so no state
 * lives in memory between calls. The reg_ functions each pass a lambda to with_hive, which locks,
 * parses the file into a Hive, runs the lambda and, for the calls that change something, writes
 * the result back. Keys form a flat list of full paths, and nesting is only a shared path prefix.
 * A key must be created before a value can be set in it.
 */
#include "platform/service_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "platform/service_state.h"

namespace svc {

namespace {

struct Value {
    std::string name;
    RegType type;
    std::string data;
};

struct Key {
    std::string path;
    std::vector<Value> values;
};

using Hive = std::vector<Key>;

// parse_hive compares against the same word, so the two must change together.
const char* type_word(RegType t) { return t == RegType::dword ? "REG_DWORD" : "REG_SZ"; }

Hive parse_hive(const std::string& text) {
    Hive hive;
    for (const std::string& line : split_lines(text)) {
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            hive.push_back({unescape_line(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        // Tabs inside a name or data are escaped, so the first two raw tabs separate the fields:
        // "Start<TAB>REG_DWORD<TAB>2" gives t1 = 5 and t2 = 15. A type word other than REG_DWORD
        // reads as sz.
        size_t t1 = line.find('\t');
        size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        // A value belongs to the key line above it; one before any key, or with fewer than two
        // tabs, is dropped and is gone after the next write.
        if (hive.empty() || t2 == std::string::npos) continue;
        Value v{unescape_line(line.substr(0, t1)),
                line.substr(t1 + 1, t2 - t1 - 1) == "REG_DWORD" ? RegType::dword : RegType::sz,
                unescape_line(line.substr(t2 + 1))};
        hive.back().values.push_back(v);
    }
    return hive;
}

std::string format_hive(const Hive& hive) {
    std::string out;
    for (const Key& k : hive) {
        out += "[" + escape_line(k.path) + "]\n";
        for (const Value& v : k.values)
            out += escape_line(v.name) + "\t" + type_word(v.type) + "\t" + escape_line(v.data) + "\n";
    }
    return out;
}

// Runs change on the hive under the registry lock and writes it back when
// change answers 0 and asks for it.
int with_hive(const std::string& state_dir, bool write_back, const std::function<int(Hive&)>& change) {
    std::string path = state_dir + "/registry";
    // The lock is a separate file because replace_file renames a new file over the registry, and a
    // lock on the old one would not stop a process that opens the new one.
    int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return errno;
    while (flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int e = errno;
            close(lock);
            return e;
        }
    }
    std::string text;
    int e = read_whole_file(path, text);
    // A registry not yet written counts as an empty hive, which lets the first reg_create_key
    // create it.
    if (e == ENOENT) e = 0;
    if (e == 0) {
        Hive hive = parse_hive(text);
        e = change(hive);
        if (e == 0 && write_back) e = replace_file(path, format_hive(hive));
    }
    // Closing the descriptor releases the lock, so it comes after the write.
    close(lock);
    return e;
}

// The pointer is into the hive's vector and holds only until a key is added or erased.
Key* find_key(Hive& hive, const std::string& path) {
    for (Key& k : hive)
        if (k.path == path) return &k;
    return nullptr;
}

bool valid_key(const std::string& key) {
    return !key.empty() && key.find('\n') == std::string::npos && key.front() != '\\' &&
           key.back() != '\\';
}

}  // namespace

int reg_create_key(const std::string& state_dir, const std::string& key) {
    if (!valid_key(key)) return EINVAL;
    return with_hive(state_dir, true, [&](Hive& hive) {
        if (!find_key(hive, key)) hive.push_back({key, {}});
        return 0;
    });
}

int reg_set_value(const std::string& state_dir, const std::string& key, const std::string& name,
                  RegType type, const std::string& data) {
    return with_hive(state_dir, true, [&](Hive& hive) {
        Key* k = find_key(hive, key);
        if (!k) return ENOENT;
        for (Value& v : k->values) {
            if (v.name == name) {
                v.type = type;
                v.data = data;
                return 0;
            }
        }
        k->values.push_back({name, type, data});
        return 0;
    });
}

int reg_get_value(const std::string& state_dir, const std::string& key, const std::string& name,
                  RegType* type, std::string* data) {
    return with_hive(state_dir, false, [&](Hive& hive) {
        Key* k = find_key(hive, key);
        if (!k) return ENOENT;
        for (const Value& v : k->values) {
            if (v.name != name) continue;
            if (type) *type = v.type;
            if (data) *data = v.data;
            return 0;
        }
        return ENOENT;
    });
}

int reg_delete_key(const std::string& state_dir, const std::string& key) {
    return with_hive(state_dir, true, [&](Hive& hive) {
        // The trailing backslash limits the match to subkeys: deleting "A" is refused for "A\B"
        // but not for "AB".
        std::string prefix = key + "\\";
        for (const Key& k : hive)
            if (k.path.compare(0, prefix.size(), prefix) == 0) return ENOTEMPTY;
        for (size_t i = 0; i < hive.size(); ++i) {
            if (hive[i].path == key) {
                hive.erase(hive.begin() + static_cast<long>(i));
                return 0;
            }
        }
        return ENOENT;
    });
}

}  // namespace svc
