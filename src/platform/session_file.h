// Session files: a recorded conversation on the port, one event a line, as text a person can
// read, diff and edit. docs/session-files.md describes the format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wexla::platform {

/// What the recording saw, in order.
struct SessionEvent {
    enum class Kind {
        Recv,   ///< bytes the program received from the port (the far end sent them)
        Send,   ///< bytes the program sent
        Break,  ///< a break the program sent
        End,    ///< the end of the session: the far end hung up or the recording stopped
    };
    Kind kind = Kind::End;
    int64_t ms = 0;     ///< milliseconds since the recording began
    std::string bytes;  ///< the bytes of Recv and Send
    int line = 0;       ///< the event's line in the file it was read from
    /// A Send whose bytes are a secret (a password typed without echo): a replay compares
    /// them and never shows them, only their count.
    bool secret = false;
    /// A secret kept as a check alone, as record writes it: its length and a PBKDF2-HMAC-
    /// SHA-256 of its bytes with a salt of its own; bytes is then empty until a replay has
    /// seen them match. rounds 0: no check, the bytes are in bytes (written by hand).
    struct Check {
        size_t length = 0;
        uint32_t rounds = 0;
        std::string salt, digest;
    };
    Check check{};
};

/// Rounds of the check record writes.
constexpr uint32_t kSecretRounds = 100000;

/// A check of bytes, with a fresh random salt.
SessionEvent::Check make_secret_check(std::string_view bytes, uint32_t rounds = kSecretRounds);
/// True when bytes are those the check was made of.
bool secret_matches(const SessionEvent::Check& check, std::string_view bytes);

/// Gaps between events longer than this are cut to it on replay, unless the header says
/// otherwise.
constexpr int kDefaultMaxGapMs = 100;

/// The first line: the port that was recorded and its settings when the recording began.
struct SessionHeader {
    std::string port;
    uint32_t baud = 9600;  ///< the bit rate
    int charlen = 8, stopbit = 1, parity = 0, flow = 2, dtr = 1, rts = 1;
    /// On replay, each gap is cut to this many milliseconds; -1 keeps the recorded gaps.
    int max_gap_ms = kDefaultMaxGapMs;
};

struct Session {
    SessionHeader header;
    std::vector<SessionEvent> events;  ///< the last one is the End event
};

/// The magic at the start of the header line, with the format's version.
constexpr std::string_view kSessionMagic = "wexla-session 1";

/// The header line, with its line end.
std::string format_session_header(const SessionHeader& h);
/// One event line, with its line end: "12.345 recv \"text\"", "3.100 send secret \"...\"",
/// or for a secret kept as a check "3.100 send secret len=5 pbkdf2-sha256=ROUNDS:SALT:DIGEST"
/// (salt and digest in hexadecimal).
std::string format_session_event(const SessionEvent& e);

/// Reads a whole session file. False with *error "line N: <reason>" when a line is not
/// understood or the file does not end with the end event (it was cut short); the bytes of
/// the file a reason quotes are shown escaped. Lines end in LF, CR LF or CR; a byte-order mark
/// before the first line is passed over.
bool parse_session(std::string_view text, Session* out, std::string* error);

}  // namespace wexla::platform
