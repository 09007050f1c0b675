// Recording the session: a driver that stands in front of the port's driver, passes every
// call on, and writes what the port received and what was sent to it into a session file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/files.h"
#include "platform/session_file.h"
#include "vm/machine.h"

namespace wexla::comm {

/// The recording decorator. Every entry of Driver is passed on to the port's driver (a new
/// entry of Driver needs its line here too). Received bytes are recorded when the program first
/// sees them (a peek lends them, or a receive takes them). Bytes are written in events of one
/// direction: an event ends at a line end (LF, or a CR not followed by LF), after kEventBytes
/// bytes, at a pause of more than kEventPauseMs, and when the other direction, a break or the end
/// comes. Its time is that of its first byte. The end is written when the far end is found gone or
/// when the recording finishes, and nothing after it.
class SessionRecorder : public Driver {
  public:
    static constexpr size_t kEventBytes = 64;
    static constexpr int64_t kEventPauseMs = 50;

    SessionRecorder(Driver* inner, platform::Files* files, Clock* clock)
        : inner_(inner), files_(files), clock_(clock) {}
    /// A recording not finished leaves the new file (the old one stays in place).
    ~SessionRecorder() override;
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    /// Opens a new file beside path and writes the header: port names the port, the
    /// settings come from the driver. False with *error "<path>: <reason>".
    bool start(const std::string& path, const std::string& port, std::string* error);
    /// Writes what is left and the end, then puts the new file in the place of path. False
    /// with *error "<path>: <reason>" when a write or the move failed (the new file is then
    /// removed and what was at path stays).
    bool finish(std::string* error);
    /// The driver recorded.
    Driver* inner() const { return inner_; }

    /// What the program tells of secrets: whether bytes hold a password read without echo,
    /// and whether echo is off now. A sent event holding such a password is written as
    /// secret, and so is every byte sent while echo is off.
    struct Secrecy {
        std::function<bool(std::string_view bytes)> holds_password;
        std::function<bool()> echo_off;
    };
    void set_secrecy(Secrecy secrecy) { secrecy_ = std::move(secrecy); }
    /// Writes out what the file does not hold yet, the event still being gathered too (to be
    /// written over as it grows), so that a program killed at once leaves all of it but what
    /// came since. Called whenever the program is about to block.
    void write_out();

    void line_params(int op, LineBlock& block) override { inner_->line_params(op, block); }
    uint16_t modem_lines(int op, uint16_t bits) override { return inner_->modem_lines(op, bits); }
    void send_break() override;
    void buffer_config(int op, BufferBlock& block) override { inner_->buffer_config(op, block); }
    int recv_byte() override;
    int recv_peek(const uint8_t** data) override;
    void recv_consume(int n) override;
    void send_byte(uint16_t value) override;
    void send_flush() override { inner_->send_flush(); }
    uint32_t bit_rate(int op, uint32_t rate) override { return inner_->bit_rate(op, rate); }
    int poll_fd() const override { return inner_->poll_fd(); }
    bool wants_write() const override { return inner_->wants_write(); }
    void on_ready(bool readable, bool writable) override { inner_->on_ready(readable, writable); }
    bool far_end_gone() const override { return inner_->far_end_gone(); }
    bool far_end_lost() const override { return inner_->far_end_lost(); }
    int peer_status() override { return inner_->peer_status(); }
    int next_timer_ms() const override { return inner_->next_timer_ms(); }
    int work_timer_ms() const override { return inner_->work_timer_ms(); }
    bool received_waiting() const override { return inner_->received_waiting(); }
    size_t send_queued() const override { return inner_->send_queued(); }
    bool send_stopped() const override { return inner_->send_stopped(); }
    uint64_t send_dropped() const override { return inner_->send_dropped(); }
    void set_fault_hook(std::function<void()> hook) override {
        inner_->set_fault_hook(std::move(hook));
    }
    void closing() override { inner_->closing(); }
    // A transfer goes past the recording: its bytes are no part of the session.
    Driver* transfer_line() override { return inner_->transfer_line(); }
    void set_pacing(int char_ms, int line_ms) override { inner_->set_pacing(char_ms, line_ms); }
    void window_size(int rows, int cols) override { inner_->window_size(rows, cols); }
    int next_send_ms() const override { return inner_->next_send_ms(); }

  private:
    using Kind = platform::SessionEvent::Kind;

    int64_t now() const;
    /// Adds bytes of one direction to the event being gathered, ending events as they end.
    void add(Kind kind, const uint8_t* data, size_t n);
    /// Writes the event being gathered, if any.
    void flush_event();
    void write_event(const platform::SessionEvent& e);
    /// After a receive that found nothing: writes the end once the far end is gone.
    void check_end();
    /// Writes the event being gathered and the end, once, at the time now.
    void write_end();
    void write(const std::string& text);
    /// The event being gathered is secret when it holds a password.
    void mark_secret();

    Driver* inner_;
    platform::Files* files_;
    Clock* clock_;
    std::string path_, made_;
    std::FILE* file_ = nullptr;
    int64_t start_ms_ = 0;
    bool ended_ = false;            ///< the end event is written; nothing more is
    int write_errno_ = 0;           ///< the first failed write's errno
    platform::SessionEvent event_;  ///< the event being gathered (its bytes empty: none)
    int64_t last_byte_ms_ = 0;
    /// Where the event being gathered was written out before it ended (write_out), or -1.
    long provisional_at_ = -1;
    int64_t last_out_ms_ = 0;  ///< when the stream was last written out
    Secrecy secrecy_;
    /// Received bytes at the front of the driver's buffer that a peek lent, and so were
    /// recorded, but that the program has not taken yet.
    size_t seen_ = 0;
};

/// record: ends the recording in progress, then records the session into path (nothing for
/// an empty path). Returns 0, or -1 after the message "record: <path>: <reason>".
int start_recording(Machine& m, const std::string& path);
/// end-record, and the end of the program: finishes the recording in progress, if any, and
/// puts the driver back. Returns 0, or -1 after the message "record: <path>: <reason>".
int end_recording(Machine& m);

}  // namespace wexla::comm
