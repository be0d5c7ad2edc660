// What a failed write says, and the clean-up of temporaries that a killed writer left.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "support/small_disk.hpp"
#include "support/test_support.hpp"

using namespace df;
namespace fs = std::filesystem;

namespace {

// Counts the entries directly in dir, without recursing into sub-folders.
std::size_t entries(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

// Returns the IoError message from write_file_atomic, or "(no error)" if the write succeeds; other
// exceptions propagate to the test.
std::string message_of(const fs::path& target, const std::string& content) {
    try {
        write_file_atomic(target, content);
    } catch (const IoError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(ReasonText, AFullDiskReadsAsSuch) {
    // ENOSPC gets "磁盘已满" and EDQUOT gets "磁盘配额已满", each followed by strerror's text in full-width
    // parentheses. Other codes give strerror alone, and an error_code gives the same text as its
    // bare int.
    EXPECT_EQ(reason_text(ENOSPC), std::string("磁盘已满（") + std::strerror(ENOSPC) + "）");
    EXPECT_EQ(reason_text(EDQUOT), std::string("磁盘配额已满（") + std::strerror(EDQUOT) + "）");
    EXPECT_EQ(reason_text(EACCES), std::strerror(EACCES));
    EXPECT_EQ(reason_text(std::error_code(ENOSPC, std::generic_category())), reason_text(ENOSPC));
}

// The rename's own reason is shown, not the clean-up's ("Success").
TEST(WriteFailure, AFailedRenameNamesItsReason) {
    testsupport::TempDir dir;
    const fs::path target = dir / "out.txt";
    // A non-empty folder at the target path makes the final step fail with EISDIR, which the test
    // expects in the message.
    fs::create_directories(target / "inside");  // a folder with content stands where the file goes
    const std::string msg = message_of(target, "text");
    EXPECT_NE(msg.find("无法写入文件：" + target.string()), std::string::npos) << msg;
    EXPECT_NE(msg.find(std::strerror(EISDIR)), std::string::npos) << msg;
    // strerror(0) is the "Success" text; its absence shows that a later clean-up did not overwrite
    // the reason.
    EXPECT_EQ(msg.find(std::strerror(0)), std::string::npos) << msg;
    // Only the blocking folder may remain in dir.
    EXPECT_EQ(entries(dir.path()), 1u) << "the temporary must go";
}

TEST(WriteFailure, AFullDiskSaysSoAndKeepsTheEarlierFile) {
    testsupport::SmallDisk disk(64 * 1024);
    if (!disk.available()) GTEST_SKIP() << "no tmpfs: " << disk.why_not();
    const fs::path target = disk / "table.csv";
    // The first write fits on the 64 KiB disk; the next one, at 256 KiB, cannot.
    write_file_atomic(target, "earlier\n");
    const std::string msg = message_of(target, std::string(256 * 1024, 'x'));
    EXPECT_NE(msg.find("无法写入文件：" + target.string()), std::string::npos) << msg;
    EXPECT_NE(msg.find("磁盘已满"), std::string::npos) << msg;
    // The failed write leaves the earlier content of the target unchanged.
    EXPECT_EQ(testsupport::read_text(target), "earlier\n");
    // Only table.csv may remain; a second entry would be a leftover temporary.
    EXPECT_EQ(disk.entries(), 1u) << "the temporary must go";
}

// Libraries that write for us (cairo, GDAL, libgd) do not always keep errno: the full disk is
// found on the file system, and the library's own words follow.
TEST(WriteFailure, ALibraryWriteOnAFullDiskSaysSo) {
    testsupport::SmallDisk disk(32 * 1024);
    if (!disk.available()) GTEST_SKIP() << "no tmpfs: " << disk.why_not();
    const fs::path file = disk / "frame.png";
    // Before the disk fills: with errno 0 the library text is returned as is, a nonzero errno
    // gives strerror, and neither gives "原因未知".
    EXPECT_EQ(write_failure_reason(file, 0, "error while writing to output stream"),
              "error while writing to output stream");
    EXPECT_EQ(write_failure_reason(file, EACCES), std::strerror(EACCES));
    EXPECT_EQ(write_failure_reason(file, 0), "原因未知");
    disk.fill();
    const std::string why = write_failure_reason(file, 0, "error while writing to output stream");
    // Once the disk is full, the file system check makes the reason start with "磁盘已满", and the
    // library's words are kept after it.
    EXPECT_EQ(why.rfind("磁盘已满", 0), 0u) << why;
    EXPECT_NE(why.find("error while writing to output stream"), std::string::npos) << why;
}

TEST(StaleTemporaries, OnlyOursFromEndedProcessesGo) {
    testsupport::TempDir dir;
    // dead is the pid of a process that has ended; alive (the parent) and self are running, so
    // their temporaries must stay.
    const std::string dead = std::to_string(testsupport::ended_process());
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    struct Entry {
        std::string name;
        bool goes;
    };
    // A removable name is a dot, the target name, ".tmp", a dead pid, "_" and one or more digits.
    // A missing "_", an empty or non-digit suffix, no leading dot or no pid keeps the file.
    const Entry cases[] = {
        {".parameters.txt.tmp" + dead + "_0", true},
        {".h_0012.asc.tmp" + dead + "_17", true},
        {".parameters.txt.tmp" + alive + "_0", false},  // its writer may still be at work
        {".parameters.txt.tmp" + self + "_3", false},
        {"parameters.txt.tmp" + dead + "_0", false},  // not hidden: not a name of ours
        {".parameters.txt.tmp" + dead, false},
        {".parameters.txt.tmp" + dead + "_", false},
        {".parameters.txt.tmp" + dead + "_1x", false},
        {".notes.tmp", false},
        {"parameters.txt", false},
    };
    for (const auto& c : cases) testsupport::write_text(dir / c.name, "x");
    fs::create_directories(dir / "Results" / "Data");
    testsupport::write_text(dir / "Results" / "Data" / (".history.csv.tmp" + dead + "_2"), "x");

    // With false, only dir itself is swept: the two dead-process names go and the nested one
    // stays. The second call, with true, recurses and removes exactly that nested one.
    EXPECT_EQ(remove_stale_temporaries(dir.path(), false), 2u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.goes) << c.name;
    EXPECT_TRUE(fs::exists(dir / "Results" / "Data" / (".history.csv.tmp" + dead + "_2")));
    EXPECT_EQ(remove_stale_temporaries(dir.path(), true), 1u);
    EXPECT_FALSE(fs::exists(dir / "Results" / "Data" / (".history.csv.tmp" + dead + "_2")));
}

TEST(StaleTemporaries, ATargetNameNarrowsTheSweep) {
    testsupport::TempDir dir;
    const std::string dead = std::to_string(testsupport::ended_process());
    testsupport::write_text(dir / (".parameters.txt.tmp" + dead + "_0"), "x");
    testsupport::write_text(dir / (".z.txt.tmp" + dead + "_0"), "x");
    // The third argument restricts the sweep to temporaries of that target name, so ".z.txt"
    // stays.
    EXPECT_EQ(remove_stale_temporaries(dir.path(), false, "parameters.txt"), 1u);
    EXPECT_TRUE(fs::exists(dir / (".z.txt.tmp" + dead + "_0")));
}
