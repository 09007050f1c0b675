// Fuzz target: any bytes as a session file. What the reader takes must write back as a file
// that reads as the same session: every byte of every event, the times, the header.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/session_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wexla::platform;
    Session s;
    std::string error;
    if (!parse_session(std::string_view(reinterpret_cast<const char*>(data), size), &s, &error)) {
        if (error.rfind("line ", 0) != 0) {
            std::fprintf(stderr, "fuzz_session: a refusal without its line: %s\n", error.c_str());
            std::abort();
        }
        return 0;
    }
    std::string text = format_session_header(s.header);
    for (const SessionEvent& e : s.events) text += format_session_event(e);
    Session again;
    if (!parse_session(text, &again, &error)) {
        std::fprintf(stderr, "fuzz_session: the written file is refused: %s\n", error.c_str());
        std::abort();
    }
    bool same = again.events.size() == s.events.size() && again.header.port == s.header.port &&
                again.header.baud == s.header.baud &&
                again.header.max_gap_ms == s.header.max_gap_ms;
    for (size_t i = 0; same && i < s.events.size(); ++i)
        same = again.events[i].kind == s.events[i].kind && again.events[i].ms == s.events[i].ms &&
               again.events[i].bytes == s.events[i].bytes &&
               again.events[i].secret == s.events[i].secret;
    if (!same) {
        std::fprintf(stderr, "fuzz_session: the session changed on the way through a file\n");
        std::abort();
    }
    return 0;
}
