#pragma once

#include <string>

namespace tolva::test {

// A port on 127.0.0.1 that is listened on but never takes a connection: the
// listening socket's accept queue (backlog 0) holds one connection of its own
// that is never accepted, so the kernel drops every further SYN and a client's
// connect waits until its own timeout. Both sockets close with the value.
class UnacceptingListener {
 public:
  UnacceptingListener();
  ~UnacceptingListener();
  UnacceptingListener(const UnacceptingListener&) = delete;
  UnacceptingListener& operator=(const UnacceptingListener&) = delete;

  // What could not be set up; empty when the port is ready.
  const std::string& error() const { return error_; }
  // http://127.0.0.1:PORT/path
  std::string url(const std::string& path) const;

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace tolva::test
