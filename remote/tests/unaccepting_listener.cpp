#include "unaccepting_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolva::test {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int connect_to(int port, int flags) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

UnacceptingListener::UnacceptingListener(Queue queue) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, queue == Queue::full ? 0 : 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error_ = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  if (queue == Queue::open) return;
  // The one connection that fills the queue: the kernel completes it alone.
  filler_ = connect_to(port_, 0);
  if (filler_ < 0) {
    error_ = std::string("cannot fill the accept queue: ") + std::strerror(errno);
    return;
  }
  // A further connection must now stay unanswered; on loopback one that is
  // let in completes in microseconds.
  const int probe = connect_to(port_, SOCK_NONBLOCK);
  if (probe < 0) {
    error_ = std::string("cannot probe the full queue: ") + std::strerror(errno);
    return;
  }
  pollfd wait{.fd = probe, .events = POLLOUT, .revents = 0};
  if (::poll(&wait, 1, 200) != 0) error_ = "this kernel lets a connection into a full accept queue";
  ::close(probe);
}

UnacceptingListener::~UnacceptingListener() {
  if (filler_ >= 0) ::close(filler_);
  if (listener_ >= 0) ::close(listener_);
}

std::string UnacceptingListener::url(const std::string& path, const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

}  // namespace tolva::test
