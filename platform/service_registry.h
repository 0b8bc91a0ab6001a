// Registry keys and values, kept in <state>/registry: a line "[key]" per
// key (its full path with backslashes, as given), then one line
// "name<TAB>type<TAB>data" per value, data escaped to one line.
#pragma once

#include <string>

namespace svc {

enum class RegType { sz, dword };

// Each returns 0 or an error number (ENOENT for a missing key or value,
// ENOTEMPTY when a key to delete has subkeys).
int reg_create_key(const std::string& state_dir, const std::string& key);
int reg_set_value(const std::string& state_dir, const std::string& key, const std::string& name,
                  RegType type, const std::string& data);
int reg_get_value(const std::string& state_dir, const std::string& key, const std::string& name,
                  RegType* type, std::string* data);
int reg_delete_key(const std::string& state_dir, const std::string& key);

}  // namespace svc
