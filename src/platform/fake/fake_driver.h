// A port driver for tests: records every entry call, hands out scripted received bytes and
// keeps what was sent.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/driver.h"
#include "platform/fake/fake_clock.h"

namespace wexla::fake {

class FakeDriver : public Driver {
  public:
    /// One entry call with what the program passed (and, for op 0, what the driver returned).
    struct Call {
        int entry = 0;  ///< 1, 2, 6, 7 or 15
        int op = 0;
        LineBlock line;
        uint16_t bits = 0;
        uint32_t rate = 0;
        BufferBlock buffers;
    };

    /// Bytes handed out by recv_byte are taken from the clock when one is given: a byte fed
    /// with feed_at becomes available once the clock reaches its time.
    explicit FakeDriver(FakeClock* clock = nullptr) : clock_(clock) {
        own_buffers.area[0] = {1024, 0x0100, 0x9000};
        own_buffers.area[1] = {1024, 0x0500, 0x9000};
        current_buffers = own_buffers;
    }

    /// Queues received bytes, available at once.
    void feed(const std::string& bytes) { feed_at(-1, bytes); }
    /// Queues received bytes that become available at monotonic time at_ms.
    void feed_at(int64_t at_ms, const std::string& bytes) {
        for (unsigned char c : bytes) inbound_.push_back({c, at_ms});
    }
    /// Makes the next recv_byte answer "nothing waiting" once, whatever is queued.
    void gap() { inbound_.push_back({-1, -1}); }
    size_t inbound_left() const { return inbound_.size(); }
    /// Makes the far end go for good once the bytes queued so far are taken.
    void hang_up() { hung_up_ = true; }
    /// A send queue of n bytes as the close sees it: one byte goes out every ms_per_byte
    /// milliseconds of the clock (never with 0); at gone_at_ms (-1: never) the far end goes
    /// and what is left is dropped.
    void queue_unsent(size_t n, int64_t ms_per_byte, int64_t gone_at_ms = -1) {
        unsent_ = n;
        ms_per_byte_ = ms_per_byte;
        queued_at_ = now();
        sending_gone_at_ = gone_at_ms;
    }
    size_t send_queued() const override {
        if (send_stopped()) return 0;
        return unsent_ - sent_by(now());
    }
    bool send_stopped() const override {
        return sending_gone_at_ >= 0 && now() >= sending_gone_at_;
    }
    uint64_t send_dropped() const override {
        return send_stopped() ? unsent_ - sent_by(sending_gone_at_) : 0;
    }

    // ---- the seven entries
    void line_params(int op, LineBlock& block) override {
        if (op == 0) {
            for (int i = 0; i < 5; ++i) block.cell[i] = settings.cell[i];
        } else {
            settings = block;
        }
        record(1, op).line = block;
    }
    uint16_t modem_lines(int op, uint16_t bits) override {
        if (op != 0) modem = bits;
        record(2, op).bits = op == 0 ? modem : bits;
        return modem;
    }
    void send_break() override {
        record(6, 1);
        if (hold_sends) send_flush();  // as a port does: the break follows what was queued
        sent += "<break>";
    }
    void buffer_config(int op, BufferBlock& block) override {
        if (op == 0) {
            block = current_buffers;
        } else {
            current_buffers = block;
        }
        record(7, op).buffers = block;
    }
    int recv_byte() override {
        ++recv_calls;
        if (inbound_.empty()) return -1;
        Inbound b = inbound_.front();
        if (b.at_ms >= 0 && (!clock_ || clock_->monotonic_ms() < b.at_ms)) return -1;
        inbound_.pop_front();
        return b.byte;
    }
    /// Lends runs only when lend_runs is set (else the default: nothing lent). A run is the
    /// bytes available now up to the next gap, at most max_run; a gap at the front is taken
    /// as one poll that finds nothing.
    int recv_peek(const uint8_t** data) override {
        if (!lend_runs) return Driver::recv_peek(data);
        ++peek_calls;
        lent_.clear();
        if (!inbound_.empty() && inbound_.front().byte < 0) {
            inbound_.pop_front();
        } else {
            for (const Inbound& b : inbound_) {
                if (b.byte < 0 || static_cast<int>(lent_.size()) >= max_run) break;
                if (b.at_ms >= 0 && (!clock_ || clock_->monotonic_ms() < b.at_ms)) break;
                lent_.push_back(static_cast<uint8_t>(b.byte));
            }
        }
        *data = lent_.data();
        return static_cast<int>(lent_.size());
    }
    void recv_consume(int n) override {
        if (n < 0 || static_cast<size_t>(n) > lent_.size()) {
            std::fprintf(stderr, "FakeDriver: consumed %d of %zu lent\n", n, lent_.size());
            std::abort();
        }
        inbound_.erase(inbound_.begin(), inbound_.begin() + n);
        lent_.erase(lent_.begin(), lent_.begin() + n);
    }
    void send_byte(uint16_t value) override {
        sent_values.push_back(value);
        if (hold_sends)
            held.push_back(static_cast<char>(value & 0xFF));
        else
            sent.push_back(static_cast<char>(value & 0xFF));
    }
    void send_flush() override {
        ++send_flushes;
        sent += held;
        held.clear();
    }
    /// Notes the pacing in sent, as "{char_ms/line_ms}", where it took effect.
    void set_pacing(int char_ms, int line_ms) override {
        sent += "{" + std::to_string(char_ms) + "/" + std::to_string(line_ms) + "}";
    }
    bool far_end_gone() const override { return hung_up_ && inbound_.empty(); }
    void set_fault_hook(std::function<void()> hook) override { fault_hook = std::move(hook); }
    uint32_t bit_rate(int op, uint32_t r) override {
        if (op != 0) rate = r;
        record(15, op).rate = op == 0 ? rate : r;
        return rate;
    }

    /// The calls other than recv_byte and send_byte, one line each, for comparing in tests:
    /// "line_params(1, 9600 8 1 0 2 0)", "modem_lines(0) = 0x22", "bit_rate(1, 115200)",
    /// "buffer_config(1, 2048@2C17:0000 4096@1C17:0000)", "send_break()".
    std::vector<std::string> calls_text() const {
        std::vector<std::string> out;
        char buf[128];
        for (const Call& c : calls) {
            const uint16_t* l = c.line.cell;
            switch (c.entry) {
                case 1:
                    std::snprintf(buf, sizeof buf, "line_params(%d, %u %u %u %u %u %u)", c.op, l[0],
                                  l[1], l[2], l[3], l[4], l[5]);
                    break;
                case 2:
                    if (c.op == 0)
                        std::snprintf(buf, sizeof buf, "modem_lines(0) = 0x%02X", c.bits);
                    else
                        std::snprintf(buf, sizeof buf, "modem_lines(%d, 0x%02X)", c.op, c.bits);
                    break;
                case 6:
                    std::snprintf(buf, sizeof buf, "send_break()");
                    break;
                case 7: {
                    const auto& a = c.buffers.area;
                    std::snprintf(buf, sizeof buf, "buffer_config(%d, %u@%04X:%04X %u@%04X:%04X)",
                                  c.op, a[0].length, a[0].offset, a[0].segment, a[1].length,
                                  a[1].offset, a[1].segment);
                    break;
                }
                case 15:
                    if (c.op == 0)
                        std::snprintf(buf, sizeof buf, "bit_rate(0) = %u", c.rate);
                    else
                        std::snprintf(buf, sizeof buf, "bit_rate(%d, %u)", c.op, c.rate);
                    break;
                default:
                    std::snprintf(buf, sizeof buf, "entry%d(%d)", c.entry, c.op);
            }
            out.push_back(buf);
        }
        return out;
    }

    // What the driver reports and keeps; tests set them before the calls.
    LineBlock settings;           ///< the line settings reported on op 0 (cells 0 to 4)
    uint16_t modem = 0;           ///< the modem-line bits
    uint32_t rate = 0;            ///< the 32-bit line rate
    BufferBlock own_buffers;      ///< the driver's own buffer block
    BufferBlock current_buffers;  ///< the block in use

    std::vector<Call> calls;
    std::string sent;  ///< low bytes of every send_byte, in order, with "<break>" for entry 6
    bool hold_sends = false;  ///< keep sent bytes in held until send_flush (a port's queue)
    std::string held;         ///< bytes queued and not yet flushed (hold_sends)
    long send_flushes = 0;
    std::vector<uint16_t> sent_values;  ///< the whole values passed to send_byte
    long recv_calls = 0;
    bool lend_runs = false;  ///< lend received bytes in runs through recv_peek
    int max_run = 1 << 20;   ///< the longest run lent
    long peek_calls = 0;
    std::function<void()> fault_hook;  ///< what the program set to hear of faults

  private:
    struct Inbound {
        int byte;
        int64_t at_ms;
    };
    Call& record(int entry, int op) {
        calls.push_back(Call{});
        calls.back().entry = entry;
        calls.back().op = op;
        return calls.back();
    }

    int64_t now() const { return clock_ ? clock_->monotonic_ms() : 0; }
    size_t sent_by(int64_t t) const {
        if (ms_per_byte_ <= 0) return 0;
        int64_t n = (t - queued_at_) / ms_per_byte_;
        return n >= static_cast<int64_t>(unsent_) ? unsent_ : static_cast<size_t>(n);
    }

    FakeClock* clock_;
    size_t unsent_ = 0;
    int64_t ms_per_byte_ = 0, queued_at_ = 0, sending_gone_at_ = -1;
    std::deque<Inbound> inbound_;
    std::vector<uint8_t> lent_;
    bool hung_up_ = false;
};

}  // namespace wexla::fake
