#pragma once
// Closing a connection whose request was not read to its end.

namespace feruna {

// The most a lingering close reads and throws away, and how long it waits for the peer.
inline constexpr unsigned long long kLingerMaxBytes = 600ull * 1024 * 1024;
inline constexpr int kLingerIdleSeconds = 2;
inline constexpr int kLingerTotalSeconds = 30;

// Ends the sending side of `socket` and reads what the peer still sends until it closes,
// goes quiet for kLingerIdleSeconds, kLingerTotalSeconds pass or kLingerMaxBytes arrived.
// Closing a socket with unread bytes resets the connection, and a reset can destroy an
// answer the peer has not read yet: a proxy still sending the body of a refused upload
// would report its own 502 instead of the refusal. The caller still closes the socket.
void linger_before_close(int socket);

}  // namespace feruna
