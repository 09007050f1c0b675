// Replaying a session file as the far end.
#include "platform/posix/replay_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/posix/monotonic.h"
#include "text/escape.h"

namespace wexla::posix {

namespace {

using Kind = platform::SessionEvent::Kind;

// Items shown at most after a mismatch at an event that expects none (the end).
constexpr size_t kShownAfterEnd = 64;

// The most a session file may hold: far more than any recording, and a bound on what a file
// that never ends (a device) could take.
constexpr off_t kMaxSessionBytes = 64 << 20;

/// Reads the session file at path: a regular file, at most kMaxSessionBytes. False with *why.
bool read_session_file(const std::string& path, std::string* text, std::string* why) {
    // Not held up at the open by a FIFO that nobody writes.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "a directory, not a session file"
                                   : "not a regular file (a session file is one)";
        ::close(fd);
        return false;
    }
    if (st.st_size > kMaxSessionBytes) {
        *why = "more than " + std::to_string(kMaxSessionBytes >> 20) +
               " MB, too long for a session file";
        ::close(fd);
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text->append(buf, static_cast<size_t>(n));
        if (text->size() > static_cast<size_t>(kMaxSessionBytes)) {  // it grew while read
            *why = "more than " + std::to_string(kMaxSessionBytes >> 20) +
                   " MB, too long for a session file";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

/// Items that are a secret's, or that may be: their count only.
std::string describe_hidden(const std::vector<int>& items) {
    size_t bytes = 0, breaks = 0;
    for (int item : items) (item >= 0 ? bytes : breaks)++;
    if (bytes == 0 && breaks == 0) return "nothing";
    std::string out;
    if (bytes > 0) out = std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (breaks > 0) out += std::string(out.empty() ? "" : " and ") + "break";
    return out + " (not shown)";
}

/// The items as the message shows them: runs of bytes quoted and escaped, a break as break.
std::string describe_items(const std::vector<int>& items) {
    std::string out, run;
    bool in_run = false;
    auto close_run = [&] {
        if (!in_run) return;
        if (!out.empty()) out += ' ';
        out += '"';
        out += text::escape(run);
        out += '"';
        run.clear();
        in_run = false;
    };
    for (int item : items) {
        if (item >= 0) {
            run += static_cast<char>(item);
            in_run = true;
            continue;
        }
        close_run();
        if (!out.empty()) out += ' ';
        out += "break";
    }
    close_run();
    return out.empty() ? "nothing" : out;
}

/// The bytes a sent event expects: those of its text, or the length of a secret kept as a
/// check.
size_t send_length(const platform::SessionEvent& e) {
    return e.check.rounds > 0 && e.bytes.empty() ? e.check.length : e.bytes.size();
}

}  // namespace

std::unique_ptr<ReplayPort> ReplayPort::open(const std::string& name, const std::string& path,
                                             std::string* error, platform::PortReporter report) {
    if (path.empty()) {
        *error = name + ": no session file named (replay:FILE)";
        return nullptr;
    }
    std::string text, why;
    if (!read_session_file(path, &text, &why)) {
        *error = text::shown(name) + ": " + why;
        return nullptr;
    }
    platform::Session session;
    if (!platform::parse_session(text, &session, &why)) {
        *error = text::shown(name) + ": " + why;
        return nullptr;
    }
    return std::make_unique<ReplayPort>(name, std::move(session), std::move(report));
}

ReplayPort::ReplayPort(std::string name, platform::Session session, platform::PortReporter report,
                       Now now)
    : name_(std::move(name)),
      shown_name_(text::shown(name_)),
      session_(std::move(session)),
      report_(std::move(report)),
      now_(now ? std::move(now) : Now([] { return static_cast<int64_t>(now_ms()); })) {
    const platform::SessionHeader& h = session_.header;
    kept_.rate = h.baud;
    kept_.data_bits = static_cast<uint16_t>(h.charlen);
    kept_.stop_code = static_cast<uint16_t>(h.stopbit);
    kept_.parity = static_cast<uint16_t>(h.parity);
    kept_.flow = static_cast<uint16_t>(h.flow);
    kept_.dtr = h.dtr != 0;
    kept_.rts = h.rts != 0;
    last_done_ = now_();
}

void ReplayPort::closing() {
    if (!gone_ && !diverged_ && cursor_ < session_.events.size()) {
        // The program is done: a recorded send or break it has not made, wholly, is a
        // mismatch as much as a different one.
        const platform::SessionEvent& e = session_.events[cursor_];
        if (e.kind == Kind::Send || e.kind == Kind::Break) {
            diverged_ = true;
            diverged_event_ = cursor_;
            came_.clear();
            for (size_t i = 0; i < matched_; ++i)
                came_.push_back(e.kind == Kind::Send ? static_cast<uint8_t>(e.bytes[i]) : kBreak);
            came_.insert(came_.end(), sent_.begin(), sent_.end());
            sent_.clear();
        }
    }
    if (diverged_) report_mismatch();
}

void ReplayPort::apply(const LineSettings& s) {
    uint32_t rate = s.rate != 0 ? s.rate : kept_.rate;
    kept_ = s;
    kept_.rate = rate;
}

// The gap is the difference of two recorded times, never below 0, and a max_gap_ms below 0 leaves
// it uncut. With events at 50 and 10000 ms and a maximum of 100, the gap of 9950 becomes 100, and
// the second is due at last_done_ + 100.
int64_t ReplayPort::due_ms() const {
    if (gone_ || diverged_ || cursor_ >= session_.events.size()) return -1;
    const platform::SessionEvent& e = session_.events[cursor_];
    if (e.kind != Kind::Recv && e.kind != Kind::End) return -1;
    int64_t before = cursor_ == 0 ? 0 : session_.events[cursor_ - 1].ms;
    int64_t gap = std::max<int64_t>(0, e.ms - before);
    int max_gap = session_.header.max_gap_ms;
    if (max_gap >= 0) gap = std::min<int64_t>(gap, max_gap);
    return last_done_ + gap;
}

bool ReplayPort::match_sent() {
    platform::SessionEvent& e = session_.events[cursor_];
    if (e.kind == Kind::Send && e.check.rounds > 0 && e.bytes.empty()) {
        // A secret kept as a check: its bytes are known once as many came and match it.
        size_t n = e.check.length;
        size_t breaks = 0;
        for (size_t i = 0; i < std::min(n, sent_.size()); ++i) breaks += sent_[i] == kBreak;
        if (sent_.size() < n && breaks == 0) return true;  // waits for the rest
        std::string bytes;
        for (size_t i = 0; breaks == 0 && i < n; ++i) bytes += static_cast<char>(sent_[i]);
        if (breaks == 0 && platform::secret_matches(e.check, bytes)) {
            e.bytes = bytes;  // from now on matched as any other event
        } else {
            diverged_ = true;
            diverged_event_ = cursor_;
            came_ = std::move(sent_);
            sent_.clear();
            return false;
        }
    }
    size_t want = e.kind == Kind::Send ? e.bytes.size() : e.kind == Kind::Break ? 1 : 0;
    size_t used = 0;
    while (matched_ < want && used < sent_.size()) {
        int expected = e.kind == Kind::Send ? static_cast<uint8_t>(e.bytes[matched_]) : kBreak;
        if (sent_[used] != expected) break;
        ++used;
        ++matched_;
    }
    if (matched_ == want || used == sent_.size()) {
        sent_.erase(sent_.begin(), sent_.begin() + static_cast<std::ptrdiff_t>(used));
        return true;
    }
    // Something else came: what the event got so far, then everything sent after it.
    diverged_ = true;
    diverged_event_ = cursor_;
    came_.clear();
    for (size_t i = 0; i < matched_; ++i)
        came_.push_back(e.kind == Kind::Send ? static_cast<uint8_t>(e.bytes[i]) : kBreak);
    came_.insert(came_.end(), sent_.begin() + static_cast<std::ptrdiff_t>(used), sent_.end());
    sent_.clear();
    return false;
}

void ReplayPort::advance() {
    while (!gone_ && !diverged_ && cursor_ < session_.events.size()) {
        const platform::SessionEvent& e = session_.events[cursor_];
        if (e.kind == Kind::Send || e.kind == Kind::Break) {
            if (!match_sent()) break;
            size_t want = e.kind == Kind::Send ? send_length(e) : 1;
            if (matched_ < want) return;  // waits for the rest
            matched_ = 0;
            ++cursor_;
            last_done_ = now_();
            continue;
        }
        if (e.kind == Kind::End && !sent_.empty()) {
            // The recorded far end heard nothing more before it hung up.
            diverged_ = true;
            diverged_event_ = cursor_;
            came_ = std::move(sent_);
            sent_.clear();
            break;
        }
        int64_t due = due_ms();
        if (now_() < due) return;
        last_done_ = due;
        ++cursor_;
        if (e.kind == Kind::End) {
            ended_at_end_ = true;
            hang_up();
            return;
        }
        if (rx_pos_ == rx_.size()) {
            rx_.clear();
            rx_pos_ = 0;
        }
        rx_.insert(rx_.end(), e.bytes.begin(), e.bytes.end());
    }
    if (diverged_) report_mismatch();
}

std::string ReplayPort::describe_expected() const {
    const platform::SessionEvent& e = session_.events[diverged_event_];
    switch (e.kind) {
        case Kind::Send:
            if (e.secret)
                return "a secret of " + std::to_string(send_length(e)) +
                       (send_length(e) == 1 ? " byte" : " bytes");
            return std::string(1, '"').append(text::escape(e.bytes)).append(1, '"');
        case Kind::Break:
            return "break";
        default:
            return "the end (nothing more)";
    }
}

void ReplayPort::report_mismatch() {
    diverged_ = false;
    if (gone_) extra_said_ = true;
    const platform::SessionEvent& e = session_.events[diverged_event_];
    if (report_)
        report_(shown_name_ + ": line " + std::to_string(e.line) + ": expected " +
                describe_expected() + ", came " +
                (e.secret ? describe_hidden(came_) : describe_items(came_)));
    came_.clear();
    ++faults_;
    hang_up();
}

void ReplayPort::hang_up() {
    if (gone_) return;
    gone_ = true;
    sent_.clear();
    if (report_) report_(shown_name_ + ": port closed: hung up");
}

bool ReplayPort::extra_after_end(int item) {
    if (!gone_) return false;
    // After the recorded end the far end heard nothing: what the program sends then is a
    // mismatch too, said once (after a mismatch nobody listens any more).
    if (!ended_at_end_ || extra_said_) return true;
    if (!diverged_) {
        diverged_ = true;
        diverged_event_ = session_.events.size() - 1;
        came_.clear();
    }
    came_.push_back(item);
    if (came_.size() >= kShownAfterEnd) report_mismatch();
    return true;
}

void ReplayPort::send_break() {
    if (extra_after_end(kBreak)) return;
    if (diverged_) {
        came_.push_back(kBreak);
    } else {
        sent_.push_back(kBreak);
        advance();
    }
}

void ReplayPort::send(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) send_byte(b);
}

void ReplayPort::send_byte(uint8_t b) {
    if (extra_after_end(b)) return;
    if (!diverged_) {
        sent_.push_back(b);
        if (cursor_ < session_.events.size()) {
            Kind k = session_.events[cursor_].kind;
            if (k == Kind::Send || k == Kind::Break) {
                if (match_sent()) {
                    advance();  // a completed event lets the next ones go on
                    return;
                }
            } else {
                return;  // sent ahead of what the far end has still to say
            }
        }
    } else {
        came_.push_back(b);
    }
    // A mismatch is said once it shows as much as the event expected.
    const platform::SessionEvent& e = session_.events[diverged_event_];
    size_t shown = e.kind == Kind::Send    ? std::max<size_t>(send_length(e), 1)
                   : e.kind == Kind::Break ? 1
                                           : kShownAfterEnd;
    if (came_.size() >= shown) report_mismatch();
}

std::span<const uint8_t> ReplayPort::peek() {
    advance();
    return {rx_.data() + rx_pos_, std::min<size_t>(rx_.size() - rx_pos_, 64 * 1024)};
}

void ReplayPort::consume(size_t n) { rx_pos_ = std::min(rx_.size(), rx_pos_ + n); }

void ReplayPort::on_ready(unsigned events) {
    if (events & Readiness::kClosing)
        closing();
    else
        advance();
}

Readiness ReplayPort::readiness() const {
    Readiness r;
    r.timeout_ms = work_timer_ms();
    r.buffered = rx_.size() - rx_pos_;
    return r;
}

PortStatus ReplayPort::status(bool) {
    PortStatus s;
    s.gone = s.lost = gone_ && rx_pos_ == rx_.size();
    s.send_stopped = gone_;
    s.faults = faults_;
    return s;
}

int ReplayPort::work_timer_ms() const {
    if (diverged_) return 0;  // a mismatch to say
    int64_t due = due_ms();
    if (due < 0) return -1;
    int64_t left = due - now_();
    // The limit keeps a long gap within int; waking early is harmless, as advance() checks the
    // clock again.
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

}  // namespace wexla::posix
