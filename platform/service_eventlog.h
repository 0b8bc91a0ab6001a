// The event log: an append-only file <state>/eventlog/Application.log of
// one line per event: time, source, type, identifier and the message text
// (tab-separated, the text escaped to one line).
#pragma once

#include <string>
#include <vector>

namespace svc {

enum class EventType { error = 1, warning = 2, information = 4 };

// Message text of an identifier, with %1..%9 insertion places; null when
// the table has none.
using MessageLookup = const char* (*)(unsigned id);

class EventSource;

// Registers an event source; null when the log cannot be opened.
EventSource* register_event_source(const std::string& state_dir, const std::string& source,
                                   MessageLookup lookup);
void deregister_event_source(EventSource* source);

// Writes one event; returns 0 or errno.
int report_event(EventSource* source, EventType type, unsigned id,
                 const std::vector<std::string>& strings);

// The message text with its insertion strings, without the final line end.
std::string format_message(const char* text, const std::vector<std::string>& strings);

// Path of the event log file in a state directory.
std::string event_log_path(const std::string& state_dir);

}  // namespace svc
