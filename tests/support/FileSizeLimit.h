#pragma once
// A real write failure for tests: past the limit, write(2) fails with EFBIG
// as on a full disk.

#include <csignal>
#include <sys/resource.h>

namespace velmora::test {

/// Limits the size of any file this process writes while it lives. Writes
/// past the limit fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }
  bool Ok() const { return ok_; }

private:
  rlimit old_{};
  void (*previous_)(int) = nullptr;
  bool ok_ = false;
};

}  // namespace velmora::test
