// Another program sharing a file: its own open of the file, its own byte-range locks and its
// sharing mode, taken directly from the system so that no engine state is shared with the test.
#pragma once

#include <cstdint>
#include <string>

class OtherProgram {
  public:
    explicit OtherProgram(const std::string& path);
    ~OtherProgram();
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    bool lock(int64_t first, int64_t length);  // without waiting; false when refused
    void unlock(int64_t first, int64_t length);
    // Takes the sharing mode of an open as an xBase runtime on Linux does: exclusive (any deny
    // mode) or deny-none, without waiting; false when another open's mode refuses it.
    bool share(bool exclusive);

  private:
    int fd_;
};
