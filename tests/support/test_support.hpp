// Helpers shared by the test programs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/console.hpp"

namespace testsupport {

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Changes the current directory for its lifetime.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir);
    ~ScopedCwd();

private:
    std::filesystem::path previous_;
};

// Captures the console while it lives and leaves what was printed in `out` when it goes, also
// when the call under test throws.
class ConsoleCaptureInto {
public:
    explicit ConsoleCaptureInto(std::string& out) : out_(out) {}
    ~ConsoleCaptureInto() { out_ = capture_.text(); }
    ConsoleCaptureInto(const ConsoleCaptureInto&) = delete;
    ConsoleCaptureInto& operator=(const ConsoleCaptureInto&) = delete;

private:
    df::ConsoleCapture capture_;
    std::string& out_;
};

void write_text(const std::filesystem::path& p, const std::string& text);
std::string read_text(const std::filesystem::path& p);

// The text of a file that another process is writing in the background, once it ends with a whole
// line (the file exists as soon as the writer opens it, before the line is in it). Waits up to a
// minute; returns what is there by then ("" when the file never appeared).
std::string wait_for_whole_line(const std::filesystem::path& p);

// The id of a process that has ended (a child that exited at once and was reaped).
int ended_process();

// ---- a part of a test run as an unprivileged user
// Permission bits do not stop root. What they refuse is tested by running that part in a child
// process as the account "nobody" when the test runs as root, and as the test's own user
// otherwise.

// What the part printed (standard output and error together) and its exit status (-1 when it
// did not exit normally).
struct UnprivilegedRun {
    int status = -1;
    std::string output;
};

// Gives `tree` and everything in it (links themselves, not what they point to) to the
// unprivileged user; does nothing when the test does not run as root.
void hand_to_unprivileged(const std::filesystem::path& tree);

// Why no part can run as the unprivileged user with `place` (a folder handed to it) readable,
// writable and searchable; empty when one can.
std::string unprivileged_unavailable(const std::filesystem::path& place);

// Runs `work` in a child process as the unprivileged user; what `work` returns is the child's
// exit status (125 when it could not become that user).
UnprivilegedRun run_unprivileged(const std::function<int()>& work);

// Gives the owner of every folder of `tree` all rights on it again, so that the test can read
// and remove what it made unreadable or read-only.
void open_up(const std::filesystem::path& tree);

// ---- entries that not even root can delete
// Gives files and folders the immutable or append-only attribute, and mounts small file systems
// (tmpfs) on folders; undoes all of it, the last first, when it goes (also when the test fails),
// so that the temporary folders can be removed. Declare it after the TempDir it works in.
class Undeletable {
public:
    Undeletable() = default;
    ~Undeletable();
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    // Sets `flag` (FS_IMMUTABLE_FL or FS_APPEND_FL of linux/fs.h) on the file or folder `p`
    // through FS_IOC_SETFLAGS. Returns why that cannot be done here (not root, a file system
    // without the attribute), to skip the test with; empty when done. Other failures throw.
    std::string set_attribute(const std::filesystem::path& p, int flag);
    // Mounts an empty tmpfs on the folder `p`. Returns why that cannot be done here (not root,
    // mounting refused), to skip the test with; empty when done. Other failures throw.
    std::string mount_tmpfs(const std::filesystem::path& p);

private:
    struct Undo {
        std::filesystem::path path;
        int flag = 0;  // the attribute set; 0 for a mount
    };
    std::vector<Undo> undo_;
};

}  // namespace testsupport
