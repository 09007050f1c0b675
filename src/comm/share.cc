// Sharing the session: the socket's life, the tap on the screen's text, the clients' keys.
#include "comm/share.h"

#include <vector>

#include "comm/terminal.h"
#include "vm/layout.h"
#include "vm/messages.h"

namespace wexla::comm {

using namespace layout;

int share_start(Machine& m, const std::string& path) {
    share_end(m);
    if (!m.open_share) {
        con_printf(m, "share: %s: sharing is not available here\n", path.c_str());
        return -1;
    }
    std::string error;
    std::unique_ptr<platform::ShareServer> s = m.open_share(path, &error);
    if (!s) {
        con_printf(m, "share: %s\n", error.c_str());
        return -1;
    }
    s->keep_keys(m.var(kShareKeys) != 0);
    m.share = s.get();
    comm_state(m).share = std::move(s);
    return 0;
}

void share_end(Machine& m, int timeout_ms) {
    if (!m.comm || !m.comm->share) return;
    flush_pending(m);  // what was received before the end is the clients' too
    std::unique_ptr<platform::ShareServer> s = std::move(m.comm->share);
    m.share = nullptr;
    s->close(timeout_ms);
}

void share_tap(Machine& m, const char* text, size_t n) {
    if (m.share) m.share->broadcast(text, n);
}

void share_serve(Machine& m) {
    platform::ShareServer* s = m.share;
    if (!s) return;
    s->keep_keys(m.var(kShareKeys) != 0);
    // Writes only: typing read here would wait unseen while the program sleeps. The waiter
    // reads it, and wakes the loop that takes it.
    s->flush();
    std::vector<std::string> notes;
    s->take_notes(&notes);
    for (const std::string& line : notes) port_notice(m, line);
}

void share_keys(Machine& m) {
    platform::ShareServer* s = m.share;
    if (!s) return;
    bool on = m.var(kShareKeys) != 0;
    s->keep_keys(on);
    if (!on) return;
    std::string keys;
    s->take_keys(&keys);
    for (char c : keys) send_key(m, static_cast<uint8_t>(c));
}

std::string share_summary(Machine& m) {
    platform::ShareServer* s = m.share;
    if (!s) return "";
    return s->path() + ", " + std::to_string(s->clients()) + " watching";
}

}  // namespace wexla::comm
