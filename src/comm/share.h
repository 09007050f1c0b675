// Sharing the session: the clients of a socket see what the screen shows; with share-keys on
// what they type goes to the port as typed keys do.
#pragma once

#include <cstddef>
#include <string>

#include "vm/machine.h"

namespace wexla::comm {

/// Time the end of sharing gives the clients to take what is still theirs.
constexpr int kShareCloseMs = 2000;

/// Shares the session on a socket at path (a share already running ends first). Returns 0,
/// or -1 after "share: <path>: <reason>".
int share_start(Machine& m, const std::string& path);
/// Ends the sharing: the clients get what is theirs (waiting at most timeout_ms while they
/// take it), then the socket and its file go.
void share_end(Machine& m, int timeout_ms = kShareCloseMs);
/// A piece of received text as the screen shows it (or would, with console off), for the
/// clients.
void share_tap(Machine& m, const char* text, size_t n);
/// Writes what waits for the clients as far as they take it, without waiting, and tells the
/// user of a client that was disconnected. Done whenever output is flushed. (New clients and
/// their typing are served by the waiter.)
void share_serve(Machine& m);
/// Sends what the clients typed as typed keys when share-keys is on (thrown away when it is
/// off). The terminal loop takes them where it takes the keyboard's.
void share_keys(Machine& m);
/// "PATH, N watching" while the session is shared, else "".
std::string share_summary(Machine& m);

}  // namespace wexla::comm
