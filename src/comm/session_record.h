// Recording the session: a tap on what the program takes from the port and sends to it,
// written into a session file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/files.h"
#include "platform/session_file.h"
#include "vm/machine.h"

namespace wexla::comm {

/// The recording: a tap on what the program takes from the port and sends to it (the pump
/// and the send path tell it; a transfer, which speaks past them, is no part of the session).
/// Received bytes are recorded when the program first sees them (the pump is lent them).
/// Bytes are written in events of one direction: an event ends at a line end (LF, or a CR not
/// followed by LF), after kEventBytes bytes, at a pause of more than kEventPauseMs, and when
/// the other direction, a break or the end comes. Its time is that of its first byte. The end
/// is written when the far end is found gone or when the recording finishes, and nothing after
/// it.
class SessionRecorder {
  public:
    static constexpr size_t kEventBytes = 64;
    static constexpr int64_t kEventPauseMs = 50;

    SessionRecorder(platform::Files* files, Clock* clock) : files_(files), clock_(clock) {}
    /// A recording not finished leaves the new file (the old one stays in place).
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    /// Opens a new file beside path and writes the header: port names the port, line its
    /// settings. False with *error "<path>: <reason>".
    bool start(const std::string& path, const std::string& port, const LineSettings& line,
               std::string* error);
    /// Writes what is left and the end, then puts the new file in the place of path. False
    /// with *error "<path>: <reason>" when a write or the move failed (the new file is then
    /// removed and what was at path stays).
    bool finish(std::string* error);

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

    /// The driver lent run, the received bytes waiting now: those not seen before are
    /// recorded. An empty run with the far end gone writes the end.
    void seen(std::span<const uint8_t> run, bool far_end_gone);
    /// The program took the first n bytes of what it was lent.
    void taken(size_t n) { seen_ -= std::min(seen_, n); }
    /// Bytes the program took past the recording (handed to a transfer): none is seen any more.
    void forget_seen() { seen_ = 0; }
    /// Bytes the program sent.
    void sent(std::span<const uint8_t> bytes);
    /// A break the program sent.
    void sent_break();

  private:
    using Kind = platform::SessionEvent::Kind;

    int64_t now() const;
    /// Adds bytes of one direction to the event being gathered, ending events as they end.
    void add(Kind kind, const uint8_t* data, size_t n);
    /// Writes the event being gathered, if any.
    void flush_event();
    void write_event(const platform::SessionEvent& e);
    /// Writes the event being gathered and the end, once, at the time now.
    void write_end();
    void write(const std::string& text);
    /// The event being gathered is secret when it holds a password.
    void mark_secret();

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
    size_t provisional_len_ = 0;  ///< the length of that copy
    int64_t last_out_ms_ = 0;     ///< when the stream was last written out
    Secrecy secrecy_;
    /// Received bytes at the front of the driver's buffer that the pump was lent, and so were
    /// recorded, but that the program has not taken yet.
    size_t seen_ = 0;
};

/// record: ends the recording in progress, then records the session into path (nothing for
/// an empty path). Returns 0, or -1 after the message "record: <path>: <reason>".
int start_recording(Machine& m, const std::string& path);
/// end-record, and the end of the program: finishes the recording in progress, if any.
/// Returns 0, or -1 after the message "record: <path>: <reason>".
int end_recording(Machine& m);

}  // namespace wexla::comm
