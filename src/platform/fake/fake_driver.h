// A port driver for tests: records the settings calls, hands out scripted received bytes and
// keeps what was sent.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "platform/driver.h"
#include "platform/fake/fake_clock.h"

namespace wexla::fake {

class FakeDriver : public Driver {
  public:
    /// Bytes handed out by peek are taken from the clock when one is given: a byte fed with
    /// feed_at becomes available once the clock reaches its time.
    explicit FakeDriver(FakeClock* clock = nullptr) : clock_(clock) {}

    /// Queues received bytes, available at once.
    void feed(const std::string& bytes) { feed_at(-1, bytes); }
    /// Queues received bytes that become available at monotonic time at_ms.
    void feed_at(int64_t at_ms, const std::string& bytes) {
        for (unsigned char c : bytes) inbound_.push_back({c, at_ms});
    }
    /// Makes the next peek answer "nothing waiting" once, whatever is queued.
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

    LineSettings settings() override {
        calls.push_back("settings() = " + describe(line));
        return line;
    }
    void apply(const LineSettings& s) override {
        calls.push_back("apply(" + describe(s) + ")");
        uint32_t keep = line.rate;
        // Notes the pacing in sent, as "{char_ms/line_ms}", where it took effect.
        if (s.char_ms != line.char_ms || s.line_ms != line.line_ms)
            sent += "{" + std::to_string(s.char_ms) + "/" + std::to_string(s.line_ms) + "}";
        line = s;
        if (s.rate == 0) line.rate = keep;
    }
    void send_break() override {
        calls.push_back("send_break()");
        if (hold_sends) flush();  // as a port does: the break follows what was queued
        sent += "<break>";
    }
    /// A run is the bytes available now up to the next gap, at most max_run; a gap at the
    /// front is taken as one peek that finds nothing.
    std::span<const uint8_t> peek() override {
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
        return lent_;
    }
    void consume(size_t n) override {
        if (n > lent_.size()) {
            std::fprintf(stderr, "FakeDriver: consumed %zu of %zu lent\n", n, lent_.size());
            std::abort();
        }
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
        lent_.erase(lent_.begin(), lent_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void send(std::span<const uint8_t> bytes) override {
        ++send_calls;
        for (uint8_t b : bytes) (hold_sends ? held : sent).push_back(static_cast<char>(b));
    }
    void flush() override {
        ++send_flushes;
        sent += held;
        held.clear();
    }
    Readiness readiness() const override {
        Readiness r;
        for (const Inbound& b : inbound_) {
            if (b.byte < 0 || (b.at_ms >= 0 && (!clock_ || clock_->monotonic_ms() < b.at_ms)))
                break;
            ++r.buffered;
        }
        return r;
    }
    void on_ready(unsigned events) override {
        if (events & Readiness::kClosing) calls.push_back("closing");
    }
    PortStatus status(bool = false) override {
        PortStatus st;
        st.gone = st.lost = hung_up_ && inbound_.empty();
        st.send_stopped = sending_gone_at_ >= 0 && now() >= sending_gone_at_;
        st.queued = st.send_stopped ? 0 : unsent_ - sent_by(now());
        st.dropped = st.send_stopped ? unsent_ - sent_by(sending_gone_at_) : 0;
        st.faults = faults;
        st.peer = peer;
        return st;
    }
    int lend_line(int) override { return -1; }

    /// The calls other than the byte stream, one line each, for comparing in tests:
    /// "settings() = 9600 8 1 0 2 dtr rts", "apply(115200 8 1 0 2 dtr)", "send_break()".
    std::vector<std::string> calls_text() const { return calls; }
    /// rate, data bits, stop code, parity, flow, then dtr and rts when on.
    static std::string describe(const LineSettings& s) {
        std::string t = std::to_string(s.rate) + " " + std::to_string(s.data_bits) + " " +
                        std::to_string(s.stop_code) + " " + std::to_string(s.parity) + " " +
                        std::to_string(s.flow);
        if (s.dtr) t += " dtr";
        if (s.rts) t += " rts";
        return t;
    }
    /// How many calls of calls_text begin with prefix.
    int count_calls(const std::string& prefix) const {
        int n = 0;
        for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }

    // What the driver reports and keeps; tests set them before the calls.
    /// The line settings reported by settings(); all 0 and off until a test or apply sets them.
    LineSettings line{0, 0, 0, 0, 0, false, false};
    uint32_t faults = 0;  ///< faults the far end found, as status reports them
    int peer = -1;        ///< the far end's status, as status reports it

    std::vector<std::string> calls;
    std::string sent;         ///< every byte sent, in order, with "<break>" for a break
    bool hold_sends = false;  ///< keep sent bytes in held until flush (a port's queue)
    std::string held;         ///< bytes queued and not yet flushed (hold_sends)
    long send_flushes = 0;
    long send_calls = 0;
    int max_run = 1 << 20;  ///< the longest run lent
    long peek_calls = 0;

  private:
    struct Inbound {
        int byte;
        int64_t at_ms;
    };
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
