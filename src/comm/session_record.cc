// The recording tap and the start and end of a recording.
#include "comm/session_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "comm/comm_state.h"
#include "text/escape.h"
#include "vm/layout.h"
#include "vm/messages.h"

namespace wexla::comm {

SessionRecorder::~SessionRecorder() {
    if (file_) std::fclose(file_);
}

// Without a clock the time is always 0, so no pause ever splits an event.
int64_t SessionRecorder::now() const { return clock_ ? clock_->monotonic_ms() - start_ms_ : 0; }

void SessionRecorder::write(const std::string& text) {
    // The first failure is kept: later writes do nothing, and finish reports that errno.
    if (!file_ || write_errno_ != 0) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        // A short fwrite may leave errno at 0, which would read as no failure here, so EIO stands
        // in.
        write_errno_ = errno != 0 ? errno : EIO;
        return;
    }
    // Written out at least every second, even while the program never blocks.
    int64_t t = clock_ ? clock_->monotonic_ms() : 0;
    if (t - last_out_ms_ >= 1000) {
        last_out_ms_ = t;
        if (std::fflush(file_) != 0) write_errno_ = errno != 0 ? errno : EIO;
    }
}

void SessionRecorder::write_out() {
    if (!file_ || ended_ || write_errno_ != 0) return;
    // The password check comes before the copy is made, so an event already known to hold one is
    // not written out in plain bytes.
    if (!event_.bytes.empty()) mark_secret();
    if (!event_.bytes.empty() && !event_.secret) {  // a secret is written once, at its end
        // The event may still grow: written now where it starts, and written again over the
        // same place when it ends. A stream that cannot go back (a device) waits.
        if (provisional_at_ < 0) {
            provisional_at_ = std::ftell(file_);
        } else if (std::fseek(file_, provisional_at_, SEEK_SET) != 0) {
            // With -1 the block below writes no copy this time.
            provisional_at_ = -1;
        }
        if (provisional_at_ >= 0) {
            std::string line = platform::format_session_event(event_);
            provisional_len_ = line.size();
            write(line);
        }
    }
    // Restarts the one-second interval that write measures.
    last_out_ms_ = clock_ ? clock_->monotonic_ms() : 0;
    if (std::fflush(file_) != 0 && write_errno_ == 0) write_errno_ = errno != 0 ? errno : EIO;
}

// The flag is only ever turned on here. Once write_out has set it, the next byte sent with echo on
// differs from it in add and starts a new event.
void SessionRecorder::mark_secret() {
    if (event_.kind == Kind::Send && !event_.secret && secrecy_.holds_password &&
        secrecy_.holds_password(event_.bytes))
        event_.secret = true;
}

bool SessionRecorder::start(const std::string& path, const std::string& port,
                            const LineSettings& line, std::string* error) {
    path_ = path;
    file_ = files_ ? files_->create_beside(path, &made_) : nullptr;
    if (!file_) {
        *error = path + ": " + std::strerror(errno != 0 ? errno : EACCES);
        return false;
    }
    start_ms_ = clock_ ? clock_->monotonic_ms() : 0;
    // Counting from the start, write first flushes by itself once a second has passed.
    last_out_ms_ = start_ms_;
    platform::SessionHeader h;
    h.port = port;
    h.baud = line.rate;
    h.charlen = line.data_bits;
    h.stopbit = line.stop_code;
    h.parity = line.parity;
    h.flow = line.flow;
    h.dtr = line.dtr ? 1 : 0;
    h.rts = line.rts ? 1 : 0;
    write(
        "# A session recorded by wexla: one event a line, the seconds since the start,\n"
        "# recv (the port received) or send (the program sent), the bytes. Replay it as the\n"
        "# far end with WEXLA_PORT=replay:FILE; maxgap=none keeps the recorded pauses.\n");
    // A failed header write does not make start return false; it stays in write_errno_ until
    // finish.
    write(platform::format_session_header(h));
    return true;
}

void SessionRecorder::write_event(const platform::SessionEvent& e) {
    write(platform::format_session_event(e));
}

void SessionRecorder::flush_event() {
    if (event_.bytes.empty()) return;
    mark_secret();
    // A secret goes in as its check alone, never as its bytes.
    if (event_.secret) event_.check = platform::make_secret_check(event_.bytes);
    std::string line = platform::format_session_event(event_);
    // event_ is reused, so the check must not carry over into the next event.
    event_.check = {};
    if (provisional_at_ >= 0) {
        // Over its own copy written out before: a line shorter than the copy (a secret's
        // check) is filled out with blanks before its end.
        if (std::fseek(file_, provisional_at_, SEEK_SET) != 0 && write_errno_ == 0)
            write_errno_ = errno != 0 ? errno : EIO;
        // With a copy of 40 characters and a line of 30, 10 blanks go in at index 29, before the
        // last character. The new line then ends where the copy did and no tail of it remains.
        if (line.size() < provisional_len_)
            line.insert(line.size() - 1, provisional_len_ - line.size(), ' ');
    }
    provisional_at_ = -1;
    write(line);
    // Empty bytes mean no event is being gathered; add sets kind, time and secrecy again with the
    // next first byte.
    event_.bytes.clear();
}

void SessionRecorder::add(Kind kind, const uint8_t* data, size_t n) {
    if (ended_ || !file_) return;
    // Read once for the whole call, so a pause can end an event only between calls, never inside
    // one run.
    int64_t t = now();
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = data[i];
        bool secret = kind == Kind::Send && secrecy_.echo_off && secrecy_.echo_off();
        if (!event_.bytes.empty()) {
            // A CR cannot end its event until the next byte is known: "a\r" followed by "\n" stays
            // one event, while "a\rb" gives "a\r" and then "b".
            char last = event_.bytes.back();
            if (event_.kind != kind || event_.secret != secret ||
                t - last_byte_ms_ > kEventPauseMs || (last == '\r' && c != '\n'))
                flush_event();
        }
        if (event_.bytes.empty()) {
            event_.kind = kind;
            event_.ms = t;
            event_.secret = secret;
        }
        event_.bytes += static_cast<char>(c);
        last_byte_ms_ = t;
        // A run of 150 bytes without line ends, begun with no event open, gives two events of 64
        // and leaves 22 being gathered.
        if (c == '\n' || event_.bytes.size() >= kEventBytes) flush_event();
    }
}

// Both seen and finish come here; ended_ keeps the second call from writing another end.
void SessionRecorder::write_end() {
    if (ended_ || !file_) return;
    flush_event();
    platform::SessionEvent end;
    end.kind = Kind::End;
    end.ms = now();
    write_event(end);
    ended_ = true;
}

bool SessionRecorder::finish(std::string* error) {
    if (!file_) return true;
    write_end();
    if (std::fflush(file_) != 0 && write_errno_ == 0) write_errno_ = errno != 0 ? errno : EIO;
    // Closed even after an earlier failure, and file_ is cleared next so the destructor does not
    // close it again.
    int closed = std::fclose(file_);
    if (closed != 0 && write_errno_ == 0) write_errno_ = errno != 0 ? errno : EIO;
    file_ = nullptr;
    // The move waits for the close, since buffered bytes can still fail to reach the disk until
    // then.
    if (write_errno_ == 0 && !files_->put_in_place(made_, path_))
        write_errno_ = errno != 0 ? errno : EIO;
    if (write_errno_ != 0) {
        // When both names are the same there is no separate new file, and removing it would take
        // what is at path.
        if (made_ != path_) files_->remove(made_);
        *error = path_ + ": " + std::strerror(write_errno_);
        return false;
    }
    return true;
}

void SessionRecorder::sent(std::span<const uint8_t> bytes) {
    add(Kind::Send, bytes.data(), bytes.size());
}

void SessionRecorder::sent_break() {
    if (ended_ || !file_) return;
    // The bytes gathered so far were sent before the break and must stand before it in the file.
    flush_event();
    platform::SessionEvent e;
    e.kind = Kind::Break;
    e.ms = now();
    write_event(e);
}

void SessionRecorder::seen(std::span<const uint8_t> run, bool far_end_gone) {
    if (run.empty()) {
        if (far_end_gone) write_end();
        return;
    }
    // Recorded when first seen, which is when they arrived: the far end said them before
    // whatever the program sends while they wait to be taken.
    if (run.size() > seen_) {
        // With seen_ at 10 and a run of 14, only the last 4 bytes are added. If taken(6) follows,
        // seen_ drops to 8, matching the 8 bytes still waiting, so none is recorded twice.
        add(Kind::Recv, run.data() + seen_, run.size() - seen_);
        seen_ = run.size();
    }
}

int start_recording(Machine& m, const std::string& path) {
    // The old recording is finished first, even for an empty path. Its failure is still returned
    // when the new one starts well.
    int rc = end_recording(m);
    if (path.empty() || !m.driver) return rc;
    auto rec = std::make_unique<SessionRecorder>(m.files, m.clock);
    Machine* mp = &m;
    SessionRecorder::Secrecy secrecy;
    // The callbacks hold a plain pointer to the machine, so it must outlive the recorder.
    secrecy.holds_password = [mp](std::string_view bytes) {
        for (const std::string& p : mp->lib.secret_lines)
            if (bytes.find(p) != std::string_view::npos) return true;
        return false;
    };
    // Read at each call, so a change of echo during the recording counts from the next byte sent.
    secrecy.echo_off = [mp] { return mp->var(layout::kVarEchomode) == 0; };
    rec->set_secrecy(std::move(secrecy));
    std::optional<std::string> port = m.files ? m.files->env("WEXLA_PORT") : std::nullopt;
    std::string error;
    if (!rec->start(path, port.value_or(""), m.driver->settings(), &error)) {
        con_printf(m, "record: %s\n", text::shown(error).c_str());
        return -1;
    }
    // Installed only after start succeeded, so the send path never meets a recorder without an
    // open file.
    comm_state(m).recorder = std::move(rec);
    return rc;
}

int end_recording(Machine& m) {
    CommState& s = comm_state(m);
    if (!s.recorder) return 0;
    // Taken out of the shared state first: whether finish succeeds or not, no recorder is left
    // there and this one is destroyed on return.
    std::unique_ptr<SessionRecorder> rec = std::move(s.recorder);
    std::string error;
    if (!rec->finish(&error)) {
        con_printf(m, "record: %s\n", text::shown(error).c_str());
        return -1;
    }
    return 0;
}

}  // namespace wexla::comm
