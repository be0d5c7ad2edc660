/*
 * Implements the shared test helpers: scoped temporary folders and working directories, whole-file
 * text I/O, polling for a line a background writer finishes, and running part of a test in a
 * forked child as the account "nobody" when the test is root. Undeletable records each attribute
 * it sets and each tmpfs it mounts in undo_, and its destructor reverses them last first, so that
 * TempDir can then remove the tree. hand_to_unprivileged and open_up walk a tree without following
 * links.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "runout_test_XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder, so each TempDir gets a distinct
    // one.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restores owner rights on the top folder so remove_all can enter it; deeper folders a test
    // locked need open_up first. Errors go to ec rather than throwing from a destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out << text;
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string wait_for_whole_line(const std::filesystem::path& p) {
    std::string text;
    for (int i = 0; i < 12000; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(p, ec)) text = read_text(p);
        // 12000 polls 5 ms apart bound the wait to about a minute; a file holding only half a line
        // keeps it polling.
        if (!text.empty() && text.back() == '\n') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return text;
}

int ended_process() {
    const pid_t pid = ::fork();
    // The child exits at once and waitpid reaps it, so the returned pid names a process that has
    // ended.
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

namespace {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    bool found = false;
};

// The unprivileged account: "nobody" with its own group.
Account unprivileged_account() {
    Account a;
    if (const passwd* pw = ::getpwnam("nobody")) {
        a.uid = pw->pw_uid;
        a.gid = pw->pw_gid;
        a.found = true;
    }
    return a;
}

}  // namespace

void hand_to_unprivileged(const std::filesystem::path& tree) {
    if (::geteuid() != 0) return;
    const Account a = unprivileged_account();
    if (!a.found) return;
    auto give = [&](const std::filesystem::path& p) {
        if (::lchown(p.c_str(), a.uid, a.gid) != 0) throw std::runtime_error("cannot hand over " + p.string());
    };
    give(tree);
    // symlink_status keeps a link to a folder from being walked; the recursive iterator does not
    // follow folder links by default either.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(tree))) return;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) give(e.path());
}

UnprivilegedRun run_unprivileged(const std::function<int()>& work) {
    UnprivilegedRun out;
    const bool root = ::geteuid() == 0;
    const Account a = unprivileged_account();
    if (root && !a.found) {
        out.output = "no account \"nobody\"";
        out.status = 125;
        return out;
    }
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Flushing before fork keeps buffered output from being printed by both processes.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
        // Groups and gid are dropped while still root; after setresuid to nobody the process could
        // no longer change them.
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(a.gid, a.gid, a.gid) != 0 ||
                     ::setresuid(a.uid, a.uid, a.uid) != 0)) {
            const char msg[] = "cannot become the user nobody\n";
            [[maybe_unused]] const ssize_t n = ::write(2, msg, sizeof msg - 1);
            ::_exit(125);
        }
        const int status = work();
        // _exit skips atexit handlers and destructors, so buffered output is flushed by hand
        // first.
        std::cout.flush();
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    // read returns 0 only once every write end is closed, which needs the parent's copy closed
    // just above as well as the child's exit.
    while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string unprivileged_unavailable(const std::filesystem::path& place) {
    const UnprivilegedRun probe =
        run_unprivileged([&] { return ::access(place.c_str(), R_OK | W_OK | X_OK) == 0 ? 0 : 3; });
    if (probe.status == 0) return {};
    if (probe.status == 3) return "the unprivileged user cannot reach " + place.string();
    return "cannot run as an unprivileged user: " + probe.output;
}

void open_up(const std::filesystem::path& tree) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(tree, ec))) return;
    fs::permissions(tree, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) open_up(it->path());
}

namespace {

// Sets (`on`) or clears `flag` among the attributes of `p`; errno of the failure, 0 when done.
int change_attribute(const std::filesystem::path& p, int flag, bool on) {
    // O_NOFOLLOW refuses to act on a link, and O_NONBLOCK keeps a FIFO or device from blocking the
    // open.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = 0;
    int err = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        err = errno;
    } else {
        // Read-modify-write leaves the other attribute flags as they were.
        flags = on ? (flags | flag) : (flags & ~flag);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) err = errno;
    }
    ::close(fd);
    return err;
}

}  // namespace

Undeletable::~Undeletable() {
    // Last first, so that, e.g., an attribute set inside a mounted tmpfs is cleared before that
    // mount goes; MNT_DETACH unmounts lazily even while something there is open.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        if (it->flag != 0)
            change_attribute(it->path, it->flag, false);
        else
            ::umount2(it->path.c_str(), MNT_DETACH);
    }
}

std::string Undeletable::set_attribute(const std::filesystem::path& p, int flag) {
    if (::geteuid() != 0) return "only root may set the immutable or append-only attribute";
    const int err = change_attribute(p, flag, true);
    // ENOTTY or EOPNOTSUPP means the file system lacks the attribute ioctl, which becomes a skip
    // reason rather than an exception.
    if (err == EOPNOTSUPP || err == ENOTTY) return "the file system of " + p.string() + " has no such attribute";
    if (err != 0) throw std::runtime_error("cannot set an attribute of " + p.string() + ": " + std::strerror(err));
    // Recorded only after success, so the destructor clears only attributes this object set.
    undo_.push_back({p, flag});
    return {};
}

std::string Undeletable::mount_tmpfs(const std::filesystem::path& p) {
    if (::geteuid() != 0) return "only root may mount a file system";
    if (::mount("tmpfs", p.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0) {
        const int err = errno;
        if (err == EPERM) return "mounting is refused here";
        throw std::runtime_error("cannot mount tmpfs on " + p.string() + ": " + std::strerror(err));
    }
    undo_.push_back({p, 0});
    return {};
}

}  // namespace testsupport
