// Lets a file's permission bits refuse the calling thread, and the threads it starts afterwards, also when the tests
// run as root: root reads a file of mode 000 through its capabilities CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH,
// which this scope takes out of the calling thread's effective set (capabilities are per thread on Linux, and a
// new thread starts with its creator's) and puts back at its end.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testing_support {

class ReadDenied {
public:
    ReadDenied() {
        if (::geteuid() != 0) {
            active_ = true;  // the permission bits already apply
            return;
        }
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;  // the calling thread
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            why_not_ = std::string("capget: ") + std::strerror(errno);
            return;
        }
        __user_cap_data_struct fewer[2] = {saved_[0], saved_[1]};
        fewer[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (::syscall(SYS_capset, &header_, fewer) != 0) {
            why_not_ = std::string("capset: ") + std::strerror(errno);
            return;
        }
        dropped_ = active_ = true;
    }
    ~ReadDenied() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    ReadDenied(const ReadDenied&) = delete;
    ReadDenied& operator=(const ReadDenied&) = delete;

    // Whether a file of mode 000 now refuses this thread; when not, why_not says why.
    bool active() const { return active_; }
    const std::string& why_not() const { return why_not_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
    bool active_ = false;
    std::string why_not_;
};

}  // namespace testing_support
