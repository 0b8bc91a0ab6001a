#include <cstdlib>
#include <cstring>

#include "dispatcher/request_record.h"

RequestRecord::~RequestRecord() { free_body(); }

void RequestRecord::clear_request() {
    env.clear();
    list_fields.clear();
    parts.clear();
    status = 0;
    message.clear();
    free_body();
    content_length = 0;
    has_content_type = false;
    content_type.clear();
}

void RequestRecord::free_body() {
    std::free(body);
    body = nullptr;
}

bool RequestRecord::set_body(const char* bytes, size_t len) {
    free_body();
    body = static_cast<char*>(std::malloc(len + 1));
    if (!body) return false;
    if (len) std::memcpy(body, bytes, len);
    content_length = static_cast<long>(len);
    return true;
}

PartRecord* RequestRecord::find_part(long n) const {
    if (n < 1 || n > part_count()) return nullptr;
    return parts[n - 1].get();
}

std::string RequestRecord::part_content(const PartRecord& part) const {
    if (!body || part.length <= 0) return std::string();
    size_t size = static_cast<size_t>(content_length);
    if (part.data >= size) return std::string();
    size_t len = static_cast<size_t>(part.length);
    if (len > size - part.data) len = size - part.data;
    return std::string(body + part.data, len);
}
