// The message table and event reports of the service.
#include <mutex>
#include <string>

#include "background/background.h"
#include "platform/service_state.h"
#include "toolkit/common.h"

namespace {

// Holds the numbered event texts and writes events through one source, registered at the first
// report and then kept in g_source. The text lookup is handed over at registration, so a new event
// id needs a row in the table. The interpreter form of the report converts its result to bytes and
// passes them to the plain form, which does the writing.
struct Message {
    unsigned id;
    const char* text;
};

const Message kMessages[] = {
    {100, "The %1 service was installed.\r\n"},
    {101, "The %1 service was removed.\r\n"},
    {102, "The %1 service could not be removed.\r\n"},
    {103, "The control handler could not be installed.\r\n"},
    {104, "The service was started.\r\n"},
    {105, "The service received an unsupported request.\r\n"},
    {106, "Debug: %1\r\n"},
    {107, "The service was stopped.\r\n"},
    {108, "Can't check background processes: %1\r\n"},
    {109, "Can't stop the background Broker: %1\r\n"},
    {110, "Can't initialize the background processing: %1\r\n"},
};

std::mutex g_source_mu;
svc::EventSource* g_source = nullptr;

}  // namespace

const char* background_message(unsigned id) {
    for (const Message& m : kMessages)
        if (m.id == id) return m.text;
    return nullptr;
}

void report_service_event(svc::EventType type, unsigned id, const char* insertion) {
    // Held over both registration and writing, so two threads reporting at once cannot register
    // two sources.
    std::lock_guard<std::mutex> lock(g_source_mu);
    if (!g_source) {
        std::string dir;
        // A failure leaves g_source null, so the next report tries again.
        if (svc::prepare_state_dir(svc::default_state_dir(), dir) != 0) return;
        g_source = svc::register_event_source(dir, kServiceName, background_message);
        if (!g_source) return;
    }
    std::vector<std::string> strings;
    if (insertion) strings.push_back(insertion);
    svc::report_event(g_source, type, id, strings);
}

void report_service_event(svc::EventType type, unsigned id, Tcl_Interp* interp) {
    std::string result = znt::to_bytes(Tcl_GetStringResult(interp));
    report_service_event(type, id, result.c_str());
}
