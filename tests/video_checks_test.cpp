// Check points, check frames (PNG files, names, sizes, a full disk) and the
// data check; the --video option of the command-line run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <QImage>

#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_gui/video/backdrop.h"
#include "corvane_gui/video/frames.h"
#include "support/video_frame.h"
#include "corvane_gui/video/video_checks.h"
#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/sample_site.h"
#include "support/test_kit.h"
#include "support/video_settings.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Drives the check-frame and data-check code from hand-made records, down to the files it leaves
// on disk, and then the same features through the command-line program. A record list goes in,
// check points are formed at number thresholds or at years, and the tests compare footers, file
// names, totals and folders with values worked out by hand. Settings and the data directory belong
// to the whole process, so the fixture points them at a scratch directory before each test and its
// guards undo that afterwards. The disk-limit test forks a child, and the command-line test runs a
// separate process with its own data folder.
class VideoChecks : public ::testing::Test {
protected:
    // Runs after the members are built, so settings_ has saved the earlier values before anything
    // here replaces them. The data directory must be set before a test creates output, because the
    // expected paths all lie below scratch_.
    void SetUp() override {
        ensure_video_gui();
        set_deployment(finalize_settings(DeploymentSettings{}));
        set_data_dir(scratch_);
        set_video_asset_dir(fs::path(CORVANE_SOURCE_DIR) / "assets");
    }
    // Members go in reverse order: the scratch directory is deleted first, then the video settings
    // are reset, and the process settings return last.
    testsupport::SettingsGuard settings_;
    testsupport::VideoSettingsGuard video_settings_;
    testsupport::ScratchDir scratch_{"video-checks"};
};

// Numbers run from 1 without gaps and the years are spread evenly by integer division. With 3000
// objects from 1990 over 3 years, number 1000 gives 999 * 3 / 3000 = 0 and stays in 1990, number
// 1001 gives 1 and starts 1991, and number 3000 gives 2, so 1992. Stations, codes and discoverers
// cycle with periods 5, 7 and 3.
std::vector<VideoRecord> records_over_years(int objects, int first_year, int years) {
    std::vector<VideoRecord> out;
    const char* stations[] = {"Kitt Peak", "La Silla", "Palomar", "Nauchnij", "Heidelberg"};
    for (int n = 1; n <= objects; ++n)
        out.emplace_back(n, std::to_string(first_year + (n - 1) * years / objects), stations[n % 5],
                         std::to_string(600 + n % 7), "D" + std::to_string(n % 3),
                         std::vector<std::pair<std::string, double>>{{"D" + std::to_string(n % 3), 1.0}});
    return out;
}

// Counts regular files directly in the folder, not in subfolders. A missing folder throws, so a
// count of 0 also proves that the folder exists.
size_t files_in(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

}  // namespace

TEST_F(VideoChecks, NumberingCheckPointsAndSeveralThresholdsPerRecord) {
    // The first record (number 50) already passes many thresholds of the 60.
    std::vector<VideoRecord> records{VideoRecord(50, "2000", "A", "C", "D"), VideoRecord(100, "2001", "B", "C", "D")};
    std::vector<VideoCheckPoint> points;
    std::vector<double> totals;
    VideoSpec spec = video_spec("station_numbering");
    // The total is read inside the callback because a check point only refers to its counts; the
    // copy kept in points is no snapshot of them.
    for_each_check_point(records, spec, [&](const VideoCheckPoint& p) {
        points.push_back(p);
        totals.push_back(p.counts->total());
    });
    ASSERT_EQ(points.size(), 60u);
    EXPECT_EQ(points[0].footer, "Last number: 50");
    EXPECT_EQ(points[0].file_name, "frame_001_number_50.png");
    EXPECT_EQ(points[29].footer, "Last number: 50");  // threshold 30 = 50
    EXPECT_EQ(totals[29], 1.0);
    // Threshold 31 of 60 is 100 * 31 / 60, about 51.7, which number 50 does not reach, so record
    // 100 has to be counted first.
    EXPECT_EQ(points[30].footer, "Last number: 100");
    EXPECT_EQ(points[59].file_name, "frame_060_number_100.png");
    EXPECT_EQ(totals[59], 2.0);
    // Year video: one point per distinct all-digit year, cumulative.
    records.emplace_back(101, "", "C", "C", "D");
    // Neither the empty year nor "20x1" is all digits, so both records add no point and no count.
    // The 1999 record is appended last yet must come out first, which shows that the points follow
    // the years and not the record order.
    records.emplace_back(102, "20x1", "C", "C", "D");
    records.emplace_back(103, "1999", "C", "C", "D");
    points.clear();
    totals.clear();
    for_each_check_point(records, video_spec("station_year"), [&](const VideoCheckPoint& p) {
        points.push_back(p);
        totals.push_back(p.counts->total());
    });
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].footer, "Year: 1999");
    EXPECT_EQ(points[2].file_name, "year_2001.png");
    EXPECT_EQ(totals, (std::vector<double>{1, 2, 3}));
}

TEST_F(VideoChecks, KeyframesOfAllTenVideos) {
    std::vector<VideoRecord> records = records_over_years(3000, 1990, 3);
    std::vector<ProgressStep> stages;
    long long last_done = 0, last_total = 0;
    const fs::path root = create_video_keyframes_for(records, [&](const ProgressEvent& e) {
        stages.push_back(e.step);
        last_done = e.done;
        last_total = e.total;
    });
    EXPECT_EQ(root, scratch_ / "videos" / "keyframes");
    // Six numbering videos with 60 frames each and four year videos with one frame for each of the
    // 3 years: 360 + 12 = 372 steps.
    EXPECT_EQ(last_total, 6 * 60 + 4 * 3);
    EXPECT_EQ(last_done, last_total);
    for (const auto& spec : video_specs()) {
        // Test videos are part of the list of specs but get no folder among the check frames.
        if (spec.test) {
            EXPECT_FALSE(fs::exists(root / spec.key));
            continue;
        }
        EXPECT_EQ(files_in(root / spec.key), spec.numbering() ? 60u : 3u) << spec.key;
    }
    EXPECT_TRUE(fs::exists(root / "station_numbering" / "frame_060_number_3000.png"));
    EXPECT_TRUE(fs::exists(root / "discoverer_year" / "year_1992.png"));
    EXPECT_TRUE(fs::exists(root / "station_map_year" / "year_1990.png"));
    // The first frame is looked up by its prefix, so the test does not depend on which number the
    // logarithmic video reaches first.
    fs::path first;
    for (const auto& e : fs::directory_iterator(root / "station_code_numbering_log"))
        if (e.path().filename().string().rfind("frame_001_number_", 0) == 0) first = e.path();
    ASSERT_FALSE(first.empty());
    QImage png(QString::fromStdString(first.string()));
    EXPECT_EQ(png.size(), QSize(1920, 1080));
    for (const auto& e : fs::recursive_directory_iterator(root))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();  // no temporary file left
}

TEST_F(VideoChecks, AnEmptyCatalogueGivesEmptyFoldersAndNoReport) {
    const fs::path root = create_video_keyframes_for({});
    size_t folders = 0;
    for (const auto& e : fs::directory_iterator(root)) {
        ++folders;
        EXPECT_EQ(files_in(e.path()), 0u);
    }
    // The folders are made even when there is nothing to draw, one for each video that is not a
    // test video.
    EXPECT_EQ(folders, 10u);
    EXPECT_FALSE(create_video_data_check_report_for({}).has_value());
    EXPECT_FALSE(fs::exists(scratch_ / "videos" / "video_frame_audit.html"));
}

TEST_F(VideoChecks, DataCheckFindsStalledRanges) {
    // Steady data: every check point changes the visible values.
    std::vector<VideoRecord> steady = records_over_years(600, 1990, 4);
    EXPECT_FALSE(create_video_data_check_report_for(steady).has_value());
    // A 16th station below the visible 15 grows over the second half of the numbers:
    // the counts change while the 15 bars stay the same.
    std::vector<VideoRecord> stalled;
    long long n = 1;
    for (int s = 0; s < 15; ++s)
        for (int k = 0; k < 100 - s; ++k) stalled.emplace_back(n++, "2000", "S" + std::to_string(s), "C", "D");
    // The 15 visible stations hold 100 down to 86 records, 1395 together, so "Hidden" with its 60
    // never overtakes the last of them. It fills numbers 1396 to 1455. With 60 check points about
    // 24 numbers apart, the last ones fall near 1407, 1431 and 1455, and between those only the
    // hidden count grows.
    for (int k = 0; k < 60; ++k) stalled.emplace_back(n++, "2001", "Hidden", "C", "D");
    std::vector<std::string> messages;
    auto report = create_video_data_check_report_for(stalled, [&](const ProgressEvent& e) {
        // Other steps report progress through the same callback; only the data check's events
        // carry the video keys compared below.
        if (e.step == ProgressStep::video_data_check) messages.push_back(e.subject);
    });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, scratch_ / "videos" / "video_frame_audit.html");
    const std::string html = read_file(*report);
    EXPECT_NE(html.find("<td>discovery_station_names_numbering_full.mp4</td>"), std::string::npos);
    // A stalled range is written as two footers joined by "bis", the first and the last check
    // point of the stall.
    EXPECT_NE(html.find(" bis Last number: "), std::string::npos);
    EXPECT_EQ(messages.front(), "station_numbering");
    EXPECT_EQ(messages.back(), "station_map_year");
    // One page for the whole check: it names every video it walked, stalled or not.
    EXPECT_NE(html.find("Lauf: Datencheck; gepruefte Videos: "), std::string::npos);
    for (const auto& spec : video_specs())
        if (!spec.test) {
            EXPECT_NE(html.find(spec.output), std::string::npos) << spec.output;
        }

    // A later check that finds nothing takes the stale page away (and leaves the
    // production runs' report alone).
    const fs::path production = video_audit_report_path(VideoAuditRun::production);
    write_file_atomic(production, "production findings");
    EXPECT_FALSE(create_video_data_check_report_for(steady).has_value());
    EXPECT_FALSE(fs::exists(*report));
    EXPECT_EQ(read_file(production), "production findings");
}

TEST_F(VideoChecks, AFullDiskNamesTheFileAndLeavesNoHalfWrittenPng) {
    VideoColorCache colors;
    VideoCounts counts;
    counts.add("Kitt Peak", 5);
    // Drawn before the fork, so the child has only the file left to write.
    QImage frame = testsupport::render_frame("Discovery station names (numbering)", counts, "Last number: 5", 10, colors);
    const fs::path target = scratch_ / "frame_001_number_5.png";
    // In a child: files may grow to 64 KiB only (a frame's PNG is far larger).
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // A write past the limit normally ends the process with SIGXFSZ. With that signal ignored
        // the write fails with EFBIG instead, which is the error the message has to carry. The
        // limit holds for the child alone.
        rlimit limit{65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The exit status tells the parent what happened: 0 for an error naming both path and
        // reason, 1 when the save went through despite the limit, 2 for an error with another
        // text. Leaving by _exit skips the fixture's destructors, which would otherwise delete the
        // scratch directory the parent still uses.
        int code = 3;
        try {
            save_png_atomic(frame, target);
            code = 1;
        } catch (const Error& e) {
            // The path and the system's reason, not "Unknown error".
            const std::string what = e.what();
            code = what.find(target.string()) != std::string::npos && what.find(std::strerror(EFBIG)) != std::string::npos
                       ? 0
                       : 2;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit status means something only after a normal exit; a child killed by a signal stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(target));
    // Nothing else was put into the scratch directory, so any entry, a temporary file included, is
    // a leftover of the failed save.
    for (const auto& e : fs::directory_iterator(scratch_)) ADD_FAILURE() << "left behind: " << e.path();
    // And without the limit it is written whole.
    save_png_atomic(frame, target);
    EXPECT_EQ(QImage(QString::fromStdString(target.string())).size(), QSize(1920, 1080));
}

TEST_F(VideoChecks, CommandLineVideoOption) {
    corvane::testsupport::GeneratorOptions gen;
    gen.objects = 1500;
    gen.lines_per_page = 1000;
    corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    corvane::testsupport::SampleSite site(scratch_ / "site");
    // The site has to be running before its base address is taken, since the environment of the
    // program is built from that address.
    site.start();
    const std::string base = site.base_url();
    const std::map<std::string, std::string> env = corvane::testsupport::sample_site_env(base, scratch_ / "data");
    auto bad = corvane::testsupport::run_corvane({"--no-gui", "--video", "bogus"}, env, scratch_);
    EXPECT_EQ(bad.status, 2);
    // The option is given twice in one run, and the output of both the data check and the check
    // frames is expected below.
    auto r = corvane::testsupport::run_corvane({"--no-gui", "--video", "data-check", "--video", "keyframes"}, env,
                                               scratch_);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = corvane::testsupport::lines_of(r.out);
    // Compares whole lines, not parts of them, so the expected texts must match the program's
    // output exactly.
    auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    EXPECT_TRUE(has("Video-Datencheck: keine Stillstandsbereiche gefunden.")) << r.out;
    const fs::path keyframes = scratch_ / "data" / "videos" / "keyframes";
    EXPECT_TRUE(has("Video-Datei: " + keyframes.string())) << r.out;
    EXPECT_TRUE(has("MPC-Objekte geladen: 1500 1500/1500")) << r.out;
    // The number of years depends on the generated catalogue, so it is taken from the files of one
    // year video. With 3 years the line would end in 1/372.
    EXPECT_TRUE(has("Pruefbilder station_numbering 1/" + std::to_string(6 * 60 + 4 * files_in(keyframes / "station_year"))))
        << r.out;
    EXPECT_EQ(files_in(keyframes / "station_map_year"), files_in(keyframes / "station_year"));
    EXPECT_EQ(files_in(keyframes / "discoverer_numbering"), 60u);
    EXPECT_EQ(r.err.find("QStandardPaths"), std::string::npos) << r.err;
}
