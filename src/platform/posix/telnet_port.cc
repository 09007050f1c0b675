// telnet: port: the protocol state machine on a TCP connection, the port variables mapped to
// com-port commands, and bounded waits for the server's answers.
#include "platform/posix/telnet_port.h"

#include <poll.h>

#include <cerrno>

#include "platform/posix/monotonic.h"

namespace wexla::posix {

namespace {

using namespace platform::telnet;

// Both waits are upper limits: await_answers returns as soon as nothing is pending.
constexpr int kNegotiationWaitMs = 2000;
constexpr int kAnswerWaitMs = 1000;
// send_break blocks its caller for this long when the com-port option is active.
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
    // start leaves the opening requests in the protocol's output, move_output queues them, and
    // await_answers flushes them and reads the replies.
    p->protocol_.start();
    p->move_output();
    p->await_answers(true);
    // Still kAsked means the wait ended without an answer. A refusal was already reported by
    // com_port_changed, and said_local_ keeps the two messages from both appearing. An acceptance
    // that arrives later still takes effect through take_input.
    if (p->protocol_.com_port() == ComPort::kAsked && !p->said_local_ && !p->gone()) {
        p->say("the server did not answer for com-port control: port settings are kept locally");
        p->said_local_ = true;
    }
    return p;
}

void TelnetPort::move_output() {
    std::vector<uint8_t>& out = protocol_.output();
    if (out.empty()) return;
    std::vector<uint8_t> bytes;
    // The swap empties the protocol's buffer before the bytes are queued, so the next call cannot
    // queue them again.
    bytes.swap(out);
    queue_raw(bytes.data(), bytes.size());
}

size_t TelnetPort::take_input(uint8_t* data, size_t n) {
    size_t k = protocol_.receive(data, n);
    // Handled before move_output, so that the commands com_port_changed produces leave together
    // with the protocol's own replies.
    if (protocol_.take_com_port_change()) com_port_changed();
    move_output();
    return k;
}

void TelnetPort::com_port_changed() {
    if (active()) {
        // Values set before the option became active have so far only been kept, so they are sent
        // now. If the program set none, the server's own settings are left alone and merely asked
        // for.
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

// A cell outside its range is skipped, which leaves that setting on the server as it was. Rate 0
// is skipped because a zero in these commands asks for the current value, as request_settings
// does.
void TelnetPort::push_line(const LineBlock& b) {
    if (b.cell[0] != 0) protocol_.send_baudrate(b.cell[0]);
    if (b.cell[1] >= 5 && b.cell[1] <= 8)
        protocol_.send_com_port(kSetDatasize, static_cast<uint8_t>(b.cell[1]));
    if (b.cell[2] >= 1 && b.cell[2] <= 3)
        protocol_.send_com_port(kSetStopsize, swap_stop_code(b.cell[2]));
    // Shifted by one because 0 is the request for the current value: kept 0 to 4 go out as 1 to 5.
    // line_params shifts them back.
    if (b.cell[3] <= 4) protocol_.send_com_port(kSetParity, static_cast<uint8_t>(b.cell[3] + 1));
    if (b.cell[4] <= 2)
        protocol_.send_com_port(kSetControl, static_cast<uint8_t>(kCtlFlowNone + b.cell[4]));
}

void TelnetPort::push_modem_lines() {
    protocol_.send_com_port(kSetControl, (kept_.modem & kDtrBit) ? kCtlDtrOn : kCtlDtrOff);
    protocol_.send_com_port(kSetControl, (kept_.modem & kRtsBit) ? kCtlRtsOn : kCtlRtsOff);
}

void TelnetPort::push_settings() {
    LineBlock b;
    kept_.get_line(b);
    // The rate goes out from kept_.rate in full, since one such as 115200 does not fit a 16-bit
    // cell. Clearing the cell stops push_line from sending a second rate.
    b.cell[0] = 0;
    protocol_.send_baudrate(kept_.rate);
    push_line(b);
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
    // Without the active option nothing counts as pending for a read, so reads on a plain telnet
    // connection return without waiting.
    auto pending = [&] {
        return negotiation ? protocol_.com_port() == ComPort::kAsked
                           : active() && protocol_.outstanding() > 0;
    };
    long deadline = now_ms() + (negotiation ? kNegotiationWaitMs : kAnswerWaitMs);
    while (pending() && fd() >= 0 && !gone()) {
        // Measured against a fixed deadline, so signals and partial answers cannot stretch the
        // total wait.
        long left = deadline - now_ms();
        if (left <= 0) break;
        flush();
        // POLLOUT is asked for only while bytes are queued; a writable socket would otherwise make
        // poll return at once and the loop spin.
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

void TelnetPort::line_params(int op, LineBlock& block) {
    if (op == 1) {
        kept_.set_line(block);
        settings_set_ = true;
        if (active()) {
            push_line(block);
            move_output();
        }
        return;
    }
    if (op != 0) return;
    // Commands sent earlier may still be unanswered, so the read waits for them first. The kept
    // values then form the base, and each value the server has confirmed replaces its cell; a
    // confirmed 0 means there is none.
    await_answers(false);
    kept_.get_line(block);
    if (!active()) return;
    const Confirmed& c = protocol_.confirmed();
    // A rate too large for the cell reads as 0: 9600 stays 9600, but 115200 gives 0. bit_rate
    // returns it in full.
    if (c.baudrate != 0)
        block.cell[0] = c.baudrate <= 0xFFFF ? static_cast<uint16_t>(c.baudrate) : 0;
    if (c.datasize != 0) block.cell[1] = c.datasize;
    if (c.stopsize >= 1 && c.stopsize <= 3) block.cell[2] = swap_stop_code(c.stopsize);
    if (c.parity >= 1 && c.parity <= 5) block.cell[3] = c.parity - 1;
    if (c.flow != 0) block.cell[4] = c.flow - kCtlFlowNone;
}

uint16_t TelnetPort::modem_lines(int op, uint16_t bits) {
    if (op == 1) {
        kept_.modem_lines(1, bits);
        settings_set_ = true;
        if (active()) {
            push_modem_lines();
            move_output();
        }
        // A set returns the kept bits without waiting for the server; only a read waits.
        return kept_.modem;
    }
    await_answers(false);
    uint16_t now = kept_.modem;
    if (!active()) return now;
    const Confirmed& c = protocol_.confirmed();
    // Clears the bit, then sets it again only if the server confirmed it on; with no confirmation
    // the kept bit stands.
    if (c.dtr != 0) now = (now & ~kDtrBit) | (c.dtr == kCtlDtrOn ? kDtrBit : 0);
    if (c.rts != 0) now = (now & ~kRtsBit) | (c.rts == kCtlRtsOn ? kRtsBit : 0);
    return now;
}

uint32_t TelnetPort::bit_rate(int op, uint32_t rate) {
    if (op == 1) {
        kept_.bit_rate(1, rate);
        settings_set_ = true;
        if (active()) {
            protocol_.send_baudrate(rate);
            move_output();
        }
        return rate;
    }
    await_answers(false);
    if (active() && protocol_.confirmed().baudrate != 0) return protocol_.confirmed().baudrate;
    return kept_.rate;
}

void TelnetPort::send_break() {
    if (!active()) {
        protocol_.send_break();
        move_output();
        return;
    }
    protocol_.send_com_port(kSetControl, kCtlBreakOn);
    move_output();
    // Break on has to leave before the pause. If it stayed queued, it could go out together with
    // break off and the line would see hardly any break.
    flush();
    timespec ts{0, kBreakMs * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the remaining time in ts, so the loop
    // sleeps only what is left.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    protocol_.send_com_port(kSetControl, kCtlBreakOff);
    move_output();
}

void TelnetPort::send_byte(uint16_t value) {
    // Only the low eight bits are sent. They pass through the protocol because 255 is telnet's
    // command byte and has to be doubled when it is data.
    protocol_.send_data(static_cast<uint8_t>(value & 0xFF));
    move_output();
}

}  // namespace wexla::posix
