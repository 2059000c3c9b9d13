// Values remembered by file identity: kept while the files stay the same files, never
// for a file changed within the last 2 s. The clock is passed in, so no test waits.
#include "corvane_core/file_memo.h"
#include "support/test_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Checks when a remembered value may be given out again, using real files in a scratch directory
// and a clock passed in as a number. The tests follow one order: write the files, take their
// identities, remember a value under a key with those identities, then look it up with the same or
// newly taken ones. The file change time is read back to work out a "now" that is just late
// enough, so the age rule can be tested from both sides without waiting.
class FileMemoTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return dir_ / name; }
    // The stream is a temporary that closes at the end of the statement, so the bytes and the
    // change time are in place before the caller takes an identity.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    // A time after which the file's last change has settled.
    static std::time_t settled(const fs::path& p) {
        const FileIdentity id = file_identity(p);
        // The division drops the fraction, and the 3 makes up for it: a change at 10.9 s gives 13,
        // which is 2.1 s later. Adding 2 would give 12, only 1.1 s later.
        return static_cast<std::time_t>(id.ctime_ns / 1000000000LL + 3);
    }

    corvane::testsupport::ScratchDir dir_{"file-memo"};
};

TEST_F(FileMemoTest, KeptWhileTheFilesStayTheSameFiles) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;  // after remembering; null: none
        bool still_found;
    };
    const Case cases[] = {
        {"unchanged", nullptr, true},
        {"rewritten in place, new times", [](const fs::path& p) {
             // "other" is as long as "first", so the size cannot give the change away, and the
             // modification time is then set to a fixed past value.
             write(p, "other");
             const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
             ::utimensat(AT_FDCWD, p.c_str(), times, 0);
         }, false},
        {"replaced by a rename, same bytes", [this](const fs::path& p) {
             // The new file has the same name and content as the old one but is a different file
             // on disk.
             write(file("tmp"), "first");
             fs::rename(file("tmp"), p);
         }, false},
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "+"; }, false},
        {"removed", [](const fs::path& p) { fs::remove(p); }, false},
    };
    for (const auto& c : cases) {
        const fs::path p = file("input");
        write(p, "first");
        // The absent file takes part in every case, so a missing input beside a settled one must
        // not keep the value from being remembered.
        const std::vector<fs::path> files{p, file("absent")};
        FileMemo<std::string> memo(4);
        const auto before = file_identities(files);
        memo.remember("k", files, before, "value", settled(p));
        if (c.change) c.change(p);
        // The identities are taken afresh after the change; looking up with the old ones would
        // find the value in every case.
        auto found = memo.find("k", file_identities(files));
        EXPECT_EQ(found != nullptr, c.still_found) << c.name;
        if (found) {
            EXPECT_EQ(*found, "value");
        }
        fs::remove(p);
    }
}

TEST_F(FileMemoTest, NotRememberedWhenChangedRecentlyOrWhileWorking) {
    const fs::path p = file("input");
    write(p, "first");
    const std::vector<fs::path> files{p};
    const auto before = file_identities(files);
    const std::time_t ok = settled(p);
    FileMemo<std::string> memo(4);

    memo.remember("recent", files, before, "v", ok - 1);  // changed 2 s before "now"
    EXPECT_EQ(memo.find("recent", before), nullptr);

    memo.remember("settled", files, before, "v", ok);
    EXPECT_NE(memo.find("settled", before), nullptr);
    EXPECT_EQ(memo.find("other key", before), nullptr);

    // Changed between taking the identities and remembering: the value may be stale.
    std::ofstream(p, std::ios::app) << "more";
    // The late clock rules out the age rule as the reason for refusing. What remains is that the
    // file no longer matches the identities taken before.
    memo.remember("changed", files, before, "v", ok + 100);
    EXPECT_EQ(memo.find("changed", before), nullptr);

    // An absent file is an identity too, with nothing to settle.
    const std::vector<fs::path> absent{file("absent")};
    const auto none = file_identities(absent);
    EXPECT_FALSE(none[0].exists);
    memo.remember("absent", absent, none, "v", 0);
    EXPECT_NE(memo.find("absent", file_identities(absent)), nullptr);
    write(absent[0], "now here");
    EXPECT_EQ(memo.find("absent", file_identities(absent)), nullptr);
}

TEST_F(FileMemoTest, ForgetsEverythingWhenFull) {
    const fs::path p = file("input");
    write(p, "x");
    const std::vector<fs::path> files{p};
    const auto ids = file_identities(files);
    FileMemo<int> memo(2);
    memo.remember("a", files, ids, 1, settled(p));
    memo.remember("b", files, ids, 2, settled(p));
    memo.remember("b", files, ids, 3, settled(p));  // replaces, nothing forgotten
    ASSERT_NE(memo.find("a", ids), nullptr);
    EXPECT_EQ(*memo.find("b", ids), 3);
    // A third key does not fit into a memo of two. Both older entries go, and the new one is
    // stored afterwards, so it alone is found.
    memo.remember("c", files, ids, 4, settled(p));
    EXPECT_EQ(memo.find("a", ids), nullptr);
    EXPECT_EQ(memo.find("b", ids), nullptr);
    EXPECT_EQ(*memo.find("c", ids), 4);
}

}  // namespace
