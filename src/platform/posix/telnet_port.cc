// telnet: port: the protocol state machine on a TCP connection, the port variables mapped to
// com-port commands, and bounded waits for the server's answers.
#include "platform/posix/telnet_port.h"

#include <poll.h>

#include <cerrno>

#include "platform/posix/monotonic.h"

namespace wexla::posix {

namespace {

using namespace platform::telnet;

constexpr int kNegotiationWaitMs = 2000;
constexpr int kAnswerWaitMs = 1000;
constexpr int kBreakMs = 250;

// Stop-bit codes: ours 1 one, 2 one and a half, 3 two; the server's 1 one, 2 two, 3 one and
// a half. The map is its own inverse.
uint8_t swap_stop_code(uint16_t code) { return code == 2 ? 3 : code == 3 ? 2 : 1; }

}  // namespace

std::unique_ptr<TelnetPort> TelnetPort::open(const std::string& name, const std::string& address,
                                             std::string* error, platform::PortReporter report) {
    int fd = connect_address(name, address, error);
    if (fd < 0) return nullptr;
    std::unique_ptr<TelnetPort> p(new TelnetPort(name, std::move(report)));
    p->attach(fd);
    // Needs the descriptor from attach: the opening offers are made here, queued by move_output
    // and sent while await_answers runs.
    p->protocol_.start();
    p->move_output();
    p->await_answers(true);
    // Still kAsked means the wait ended without a yes or no. A port that is already gone skips the
    // message, and said_local_ keeps a late refusal from saying it again.
    if (p->protocol_.com_port() == ComPort::kAsked && !p->said_local_ && !p->gone()) {
        p->say("the server did not answer for com-port control: port settings are kept locally");
        p->said_local_ = true;
    }
    return p;
}

void TelnetPort::move_output() {
    std::vector<uint8_t>& out = protocol_.output();
    if (out.empty()) return;
    // The bytes are taken out before they are queued, so the protocol's buffer is empty again and
    // nothing can be queued twice.
    std::vector<uint8_t> bytes;
    bytes.swap(out);
    queue_raw(bytes.data(), bytes.size());
}

size_t TelnetPort::take_input(uint8_t* data, size_t n) {
    size_t k = protocol_.receive(data, n);
    // Answers may be produced here and in com_port_changed, so move_output comes last and sends
    // both.
    if (protocol_.take_com_port_change()) com_port_changed();
    move_output();
    return k;
}

void TelnetPort::com_port_changed() {
    // Values the program has set win over the server's; if it has set none, the server is asked
    // for its own.
    if (active()) {
        if (settings_set_)
            push_settings();
        else
            request_settings();
        return;
    }
    if (protocol_.com_port() == ComPort::kRefused && !said_local_) {
        say("the server has no com-port control: port settings are kept locally");
        said_local_ = true;
    }
}

// Values out of range are left out, so the server keeps what it has. A rate of 0 must not be sent,
// as request_settings uses 0 to ask for the current value. Parity is moved up by one for the same
// reason: 2 goes out as 3, and read_line turns 3 back into 2.
void TelnetPort::push_line(const LineSettings& s) {
    if (s.rate != 0) protocol_.send_baudrate(s.rate);
    if (s.data_bits >= 5 && s.data_bits <= 8)
        protocol_.send_com_port(kSetDatasize, static_cast<uint8_t>(s.data_bits));
    if (s.stop_code >= 1 && s.stop_code <= 3)
        protocol_.send_com_port(kSetStopsize, swap_stop_code(s.stop_code));
    if (s.parity <= 4) protocol_.send_com_port(kSetParity, static_cast<uint8_t>(s.parity + 1));
    if (s.flow <= 2)
        protocol_.send_com_port(kSetControl, static_cast<uint8_t>(kCtlFlowNone + s.flow));
}

void TelnetPort::push_modem_lines() {
    protocol_.send_com_port(kSetControl, kept().dtr ? kCtlDtrOn : kCtlDtrOff);
    protocol_.send_com_port(kSetControl, kept().rts ? kCtlRtsOn : kCtlRtsOff);
}

void TelnetPort::push_settings() {
    push_line(kept());
    push_modem_lines();
}

void TelnetPort::request_settings() {
    protocol_.send_baudrate(0);
    protocol_.send_com_port(kSetDatasize, 0);
    protocol_.send_com_port(kSetParity, 0);
    protocol_.send_com_port(kSetStopsize, 0);
    protocol_.send_com_port(kSetControl, kCtlFlowRequest);
    protocol_.send_com_port(kSetControl, kCtlDtrRequest);
    protocol_.send_com_port(kSetControl, kCtlRtsRequest);
}

void TelnetPort::await_answers(bool negotiation) {
    // Without negotiation this is false at once on a plain telnet connection, so reading the
    // settings there does not wait.
    auto pending = [&] {
        return negotiation ? protocol_.com_port() == ComPort::kAsked
                           : active() && protocol_.outstanding() > 0;
    };
    // Fixed once, so that steady data from the line cannot stretch the wait.
    long deadline = now_ms() + (negotiation ? kNegotiationWaitMs : kAnswerWaitMs);
    while (pending() && fd() >= 0 && !gone()) {
        long left = deadline - now_ms();
        if (left <= 0) break;
        // The questions may still be in the queue, and no answer comes to a command that has not
        // left.
        flush();
        // POLLOUT is asked for only while bytes wait; an idle socket is nearly always writable,
        // and poll would return at once, over and over.
        pollfd p{fd(), static_cast<short>(POLLIN | (queued() > 0 ? POLLOUT : 0)), 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) break;
        // Data bytes that arrive meanwhile wait behind those not yet taken; when that backlog
        // is full, stop waiting rather than drop any.
        if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) && !fill(true)) break;
    }
    // A server that leaves a command unanswered must not make every later read wait.
    if (!negotiation && pending()) protocol_.forget_outstanding();
}

void TelnetPort::write_line(const LineSettings& s) {
    // Set even when the option is not active: if it becomes active later, com_port_changed then
    // sends the kept values instead of asking.
    settings_set_ = true;
    if (!active()) return;
    push_line(s);
    push_modem_lines();
    move_output();
}

LineSettings TelnetPort::read_line() {
    await_answers(false);
    LineSettings now = kept();
    // Asked after the wait, during which the option may have changed or the connection ended.
    if (!active()) return now;
    const Confirmed& c = protocol_.confirmed();
    // Zero in a confirmed field means the server has given no value, so the kept one stays. A
    // confirmed stop size of 2 reads as code 3, two stop bits.
    if (c.baudrate != 0) now.rate = c.baudrate;
    if (c.datasize != 0) now.data_bits = c.datasize;
    if (c.stopsize >= 1 && c.stopsize <= 3) now.stop_code = swap_stop_code(c.stopsize);
    if (c.parity >= 1 && c.parity <= 5) now.parity = static_cast<uint16_t>(c.parity - 1);
    if (c.flow != 0) now.flow = static_cast<uint16_t>(c.flow - kCtlFlowNone);
    if (c.dtr != 0) now.dtr = c.dtr == kCtlDtrOn;
    if (c.rts != 0) now.rts = c.rts == kCtlRtsOn;
    return now;
}

void TelnetPort::send_break() {
    if (!active()) {
        protocol_.send_break();
        move_output();
        return;
    }
    protocol_.send_com_port(kSetControl, kCtlBreakOn);
    move_output();
    // Break on has to leave before the pause; if it stayed queued beside break off, the break
    // would have almost no length.
    flush();
    timespec ts{0, kBreakMs * 1000000L};
    // An interrupted nanosleep leaves the remaining time in ts, so a signal neither shortens the
    // 250 ms nor starts them again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    protocol_.send_com_port(kSetControl, kCtlBreakOff);
    move_output();
}

void TelnetPort::send(std::span<const uint8_t> bytes) {
    take_back();
    // Data goes through the protocol because some bytes need escaping: outside binary mode "a",
    // CR, 255 leaves as "a", CR, NUL, 255, 255.
    for (uint8_t b : bytes) protocol_.send_data(b);
    move_output();
}

}  // namespace wexla::posix
