// An owned file descriptor: closed when its owner goes, on every path out.
#pragma once

namespace base {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  // The descriptor; -1 when there is none.
  int get() const { return fd_; }
  // Closes the descriptor now, if there is one, and owns none after.
  void reset();

 private:
  int fd_;
};

}  // namespace base
