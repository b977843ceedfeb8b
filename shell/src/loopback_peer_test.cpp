/*
 * Checks how LoopbackPeers tells whose socket is at the far end of a loopback connection, using
 * real connections to a listener opened for the test. The tests pass the listener's address to
 * LoopbackPeers, have a client connect, take that connection to learn the client's address, and
 * look up the pair of addresses. The expected answers are this user, another user, gone or
 * unknown. The lookups depend on live kernel state, so the listener and the connection it took
 * stay open while the questions are asked.
 */
#include "loopback_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "endpoint_crowd_test.h"

namespace hesto {
namespace {

// A listener of this test on a free port of 127.0.0.1.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port; getsockname below then overwrites address_ with the
    // port picked, so address() and port() are only meaningful after it.
    address_ = loopback_address(0);
    socklen_t length = sizeof address_;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
      ADD_FAILURE() << "no listener: " << std::strerror(errno);
    }
  }
  ~Listener() {
    for (int fd : taken_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would hold the same descriptors, and both destructors would close them.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const sockaddr_in& address() const { return address_; }
  int port() const { return ntohs(address_.sin_port); }
  // The next connection's peer address, waiting up to 30 s; none past that.
  std::optional<sockaddr_in> take() {
    // The listening socket is blocking, so the poll is what bounds the wait: accept4 alone would
    // hang the test if no client came.
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, 30000) <= 0) return std::nullopt;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Held until the destructor, so that the server's end is still open while a test looks up the
    // peer.
    taken_.push_back(fd);
    return peer;
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
  std::vector<int> taken_;
};

TEST(LoopbackPeers, TellsThisUsersConnectionFromOneWhosePeerIsGone) {
  Listener listener;
  LoopbackPeers peers(listener.address());
  ASSERT_EQ(peers.unavailable(), "") << "this kernel answers no socket diagnostics (inet_diag), which this test needs";
  const int client = connect_to_loopback(listener.port());
  ASSERT_GE(client, 0);
  const std::optional<sockaddr_in> peer = listener.take();
  ASSERT_TRUE(peer);
  const PeerLookup mine = peers.owner_of(*peer, listener.address());
  EXPECT_EQ(mine.owner, PeerOwner::kThisUser);
  EXPECT_EQ(mine.uid, ::geteuid());

  // Its peer reset and closed: the kernel keeps no socket for it.
  const linger at_once{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  ::close(client);
  PeerOwner owner = PeerOwner::kThisUser;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The lookup comes before the clock check, so it runs at least once, and owner keeps the last
  // answer for the expectation below.
  while ((owner = peers.owner_of(*peer, listener.address()).owner) != PeerOwner::kGone &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(owner, PeerOwner::kGone) << "the closed peer was still told as a user's after 10 s";

  // No socket at all at that address.
  sockaddr_in nobody_there = *peer;
  nobody_there.sin_port = htons(1);
  EXPECT_EQ(peers.owner_of(nobody_there, listener.address()).owner, PeerOwner::kGone);
}

TEST(LoopbackPeers, TellsAnotherUsersConnection) {
  if (const std::string denied = denied_acting_as("nobody"); !denied.empty()) GTEST_SKIP() << denied;
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "there is no user nobody";
  // Copied out at once, because getpwnam's result may lie in static storage that a later call
  // overwrites.
  const uid_t nobody_uid = nobody->pw_uid;
  Listener listener;
  LoopbackPeers peers(listener.address());
  ASSERT_EQ(peers.unavailable(), "") << "this kernel answers no socket diagnostics (inet_diag), which this test needs";
  Crowd other(listener.port(), 1, 0, "nobody");
  const std::optional<sockaddr_in> peer = listener.take();
  ASSERT_TRUE(peer) << "no connection of the other user";
  const PeerLookup lookup = peers.owner_of(*peer, listener.address());
  EXPECT_EQ(lookup.owner, PeerOwner::kOtherUser);
  EXPECT_EQ(lookup.uid, nobody_uid);
}

// Where the kernel does not find the listener given as this user's, it is
// not asked at all: every connection is of an unknown owner.
TEST(LoopbackPeers, AnswersUnknownWhereItCannotFindItsOwnListener) {
  Listener listener;
  sockaddr_in elsewhere = listener.address();
  {
    // Closed at the end of this block, which leaves elsewhere with a port that was just bound but
    // has no listener of this test.
    Listener closed_again;
    elsewhere.sin_port = closed_again.address().sin_port;
  }
  LoopbackPeers peers(elsewhere);
  EXPECT_NE(peers.unavailable(), "");
  const int client = connect_to_loopback(listener.port());
  ASSERT_GE(client, 0);
  const std::optional<sockaddr_in> peer = listener.take();
  ASSERT_TRUE(peer);
  // The client is this process's own, yet the answer is not kThisUser: a failed check of the
  // listener outweighs what the connection itself would show.
  EXPECT_EQ(peers.owner_of(*peer, listener.address()).owner, PeerOwner::kUnknown);
  ::close(client);
}

}  // namespace
}  // namespace hesto
