#pragma once

#include <string>

namespace tolva::test {

// A port on 127.0.0.1 that is listened on but where no connection is ever
// accepted. With a full queue, the listening socket's accept queue (backlog
// 0) holds one connection of its own, so the kernel drops every further SYN
// and a client's connect waits until its own timeout. Without, the kernel
// completes the connections alone and nothing ever answers on them: a silent
// server. The sockets close with the value.
class UnacceptingListener {
 public:
  enum class Queue : bool { open, full };
  explicit UnacceptingListener(Queue queue = Queue::full);
  ~UnacceptingListener();
  UnacceptingListener(const UnacceptingListener&) = delete;
  UnacceptingListener& operator=(const UnacceptingListener&) = delete;

  // What could not be set up; empty when the port is ready.
  const std::string& error() const { return error_; }
  // http://127.0.0.1:PORT/path, or https://
  std::string url(const std::string& path, const std::string& scheme = "http") const;

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace tolva::test
