#include "loopback_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace hesto {

namespace {

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

}  // namespace

LoopbackPeers::LoopbackPeers(const sockaddr_in& listening) : self_(::geteuid()) {
  fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd_ < 0) {
    unavailable_ = fmt::format("no socket diagnostics: {}", std::generic_category().message(errno));
    return;
  }
  // The listener itself: found by its local address alone, as this user's.
  sockaddr_in nowhere{};
  nowhere.sin_family = AF_INET;
  std::string why;
  const PeerLookup probe = ask(listening, nowhere, &why);
  if (probe.owner != PeerOwner::kThisUser) {
    unavailable_ = why.empty() ? "the socket diagnostics do not find the endpoint's own socket" : why;
    ::close(fd_);
    fd_ = -1;
  }
}

LoopbackPeers::~LoopbackPeers() {
  if (fd_ >= 0) ::close(fd_);
}

PeerLookup LoopbackPeers::owner_of(const sockaddr_in& peer, const sockaddr_in& local) {
  if (fd_ < 0) return {};
  return ask(peer, local, nullptr);
}

PeerLookup LoopbackPeers::ask(const sockaddr_in& peer, const sockaddr_in& local, std::string* why) {
  Request request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = ++sequence_;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  // The socket whose own address is `peer` and whose remote one is `local`;
  // ports and addresses in network order, as the kernel keeps them.
  request.body.id.idiag_sport = peer.sin_port;
  request.body.id.idiag_dport = local.sin_port;
  request.body.id.idiag_src[0] = peer.sin_addr.s_addr;
  request.body.id.idiag_dst[0] = local.sin_addr.s_addr;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd_, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof request)) {
    if (why != nullptr) {
      *why = fmt::format("the socket diagnostics take no request: {}", std::generic_category().message(errno));
    }
    return {};
  }
  // The kernel answers while it takes the request: the answer is there at
  // once. Answers to earlier requests (none are left, but a stale one would
  // carry another number) are passed over.
  alignas(nlmsghdr) char buffer[8192];
  while (true) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (why != nullptr) {
        *why = fmt::format("the socket diagnostics gave no answer: {}",
                           got < 0 ? std::generic_category().message(errno) : "empty");
      }
      return {};
    }
    int left = static_cast<int>(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_seq != request.header.nlmsg_seq) continue;
      if (message->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        // No such socket: the peer closed it between its connect and this question.
        if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT) {
          return {PeerOwner::kGone, 0};
        }
        if (why != nullptr) {
          *why = fmt::format("the socket diagnostics refused: {}",
                             std::generic_category().message(error->error < 0 ? -error->error : EPROTO));
        }
        return {};
      }
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      // A closed socket the kernel keeps for a while (time-wait) answers with
      // no owner of its own: its user has let it go.
      if (found->idiag_state == TCP_TIME_WAIT) return {PeerOwner::kGone, 0};
      const uid_t uid = found->idiag_uid;
      return {uid == self_ ? PeerOwner::kThisUser : PeerOwner::kOtherUser, uid};
    }
  }
}

}  // namespace hesto
