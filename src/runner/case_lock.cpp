// The advisory lock that keeps a second run out of a case folder while one runs there.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/errors.hpp"
#include "runner/sundrel.hpp"

namespace df {

std::string lock_failure_reason(int err) {
    switch (err) {
        case EACCES:
        case EPERM: return "没有权限：算例文件夹不可写，或锁文件不可读写";
        case EROFS: return "算例文件夹所在的文件系统为只读";
        case ENOENT: return "算例文件夹不存在";
        case ENOTDIR: return "算例文件夹的路径中有一段不是文件夹";
        case ELOOP: return "锁文件是一个符号链接，不会跟随它加锁";
        case EISDIR: return "锁文件的位置上是一个文件夹";
        case ENOSPC: return "磁盘已满，无法创建锁文件";
#ifdef EDQUOT
        case EDQUOT: return "磁盘配额已满，无法创建锁文件";
#endif
        case EMFILE:
        case ENFILE: return "打开的文件过多";
        case ENOLCK: return "系统无法再分配文件锁";
        case ENAMETOOLONG: return "路径过长";
        case EOPNOTSUPP: return "该文件系统不支持文件锁";
        default: return "系统错误（错误码 " + std::to_string(err) + "）";
    }
}

CaseFolderLock::CaseFolderLock(const std::filesystem::path& case_dir) {
    const std::filesystem::path file = case_dir / kCaseLockName;
    const auto refuse = [&](int err) {
        return Failure("无法锁定算例文件夹：锁文件 " + file.string() + " 无法使用（" + lock_failure_reason(err) + "）");
    };
    // Close-on-exec: a program the run starts (the report's opener) must not keep the lock alive.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) throw refuse(errno);
    int rc = 0;
    while ((rc = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK)
            throw Failure("另一个运行正在使用算例文件夹：" + case_dir.string() + "（请等它结束后再运行）");
        throw refuse(err);
    }
}

CaseFolderLock::~CaseFolderLock() {
    // The file stays: removing it could let two runs lock two different files of the same name.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace df
