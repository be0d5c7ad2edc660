// The advisory lock that keeps a second run out of a case folder while one runs there.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.hpp"
#include "runner/sundrel.hpp"

namespace df {

CaseFolderLock::CaseFolderLock(const std::filesystem::path& case_dir) {
    const std::filesystem::path file = case_dir / kCaseLockName;
    // Close-on-exec: a program the run starts (the report's opener) must not keep the lock alive.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) throw Failure("无法锁定算例文件夹：" + case_dir.string() + "（" + reason_text(errno) + "）");
    int rc = 0;
    while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK)
            throw Failure("另一个运行正在使用算例文件夹：" + case_dir.string() + "（请等它结束后再运行）");
        throw Failure("无法锁定算例文件夹：" + case_dir.string() + "（" + reason_text(err) + "）");
    }
}

CaseFolderLock::~CaseFolderLock() {
    // The file stays: removing it could let two runs lock two different files of the same name.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace df
