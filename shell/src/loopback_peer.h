// Who holds the other end of a TCP connection taken on the loopback address.
//
// Both ends of a loopback connection are sockets of this machine, and the
// kernel records which user made each. Linux answers that for one socket,
// named by its four addresses, through its socket diagnostics
// (NETLINK_SOCK_DIAG with inet_diag, as `ss` reads it): no privilege is
// needed, and the answer costs one message to the kernel and one back.
// Kernels built without inet_diag answer nothing; the class then says so once
// (`unavailable`) and answers kUnknown.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <string>

namespace hesto {

enum class PeerOwner {
  kThisUser,   // a socket made by this process's effective user
  kOtherUser,  // a socket made by another user
  kGone,       // no such socket (the peer reset it), or one closed and kept only in time-wait
  kUnknown,    // the kernel could not be asked
};

struct PeerLookup {
  PeerOwner owner = PeerOwner::kUnknown;
  uid_t uid = 0;  // the owner's user id, for kThisUser and kOtherUser
};

// Not thread-safe: one thread asks at a time (the endpoint's serving thread).
class LoopbackPeers {
 public:
  // Opens the diagnostics socket and checks it on `listening`, the address of
  // a socket of this process listening on the loopback address: when the
  // kernel does not find that one as this user's, every question answers kUnknown.
  explicit LoopbackPeers(const sockaddr_in& listening);
  ~LoopbackPeers();
  LoopbackPeers(const LoopbackPeers&) = delete;
  LoopbackPeers& operator=(const LoopbackPeers&) = delete;

  // The owner of the socket at `peer` that is connected to `local`.
  PeerLookup owner_of(const sockaddr_in& peer, const sockaddr_in& local);
  // Why the kernel cannot be asked; empty when it can.
  const std::string& unavailable() const { return unavailable_; }

 private:
  // The kernel's answer; kUnknown when there is none, and then why in `why`
  // unless it is null (only the check at construction keeps it).
  PeerLookup ask(const sockaddr_in& peer, const sockaddr_in& local, std::string* why);

  int fd_ = -1;
  uid_t self_;
  unsigned sequence_ = 0;
  std::string unavailable_;
};

}  // namespace hesto
