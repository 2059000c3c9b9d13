// Frame items, gliding ranks, the numbering progression, signatures and the frame
// audit; and the video definitions that need no database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_gui/video/video_model.h"
#include "corvane_gui/video/video_records.h"
#include "support/test_kit.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// Pairs are added in list order, and that order later breaks ties between equal values, so
// reordering a list can change ranks. A pair with value 0 is not a no-op: it registers its label.
VideoCounts counts_of(std::initializer_list<std::pair<const char*, double>> list) {
    VideoCounts c;
    for (const auto& [label, value] : list) c.add(std::string_view(label), value);
    return c;
}

// Rows run from 0 to 14, so -100 can't pass for a real row: a label missing from the items fails
// the comparison in the caller.
double row_of(const FrameItems& items, const std::string& label) {
    for (const auto& i : items)
        if (*i.label == label) return i.row;
    return -100;
}

// Counts whose top 15 puts `label` at `rank`, all other labels fixed.
VideoCounts ranked(const std::string& label, int rank) {
    VideoCounts c;
    // Values fall 1000, 990, ... 860. The label takes the place of "L<rank>", which is then
    // absent: rank 5 has no L5, rank 3 has no L3. Between those two L4 stays on row 4, so X is the
    // only label that moves from one row to another.
    for (int i = 0; i < 15; ++i) {
        if (i == rank) c.add(std::string_view(label), 1000.0 - i * 10);
        else c.add("L" + std::to_string(i), 1000.0 - i * 10);
    }
    return c;
}

}  // namespace

TEST(VideoModel, SmoothstepIsTheQuinticEaseClamped) {
    EXPECT_DOUBLE_EQ(smoothstep(0), 0);
    EXPECT_DOUBLE_EQ(smoothstep(1), 1);
    EXPECT_DOUBLE_EQ(smoothstep(-3), 0);
    EXPECT_DOUBLE_EQ(smoothstep(7), 1);
    EXPECT_DOUBLE_EQ(smoothstep(0.5), 0.5);
}

TEST(VideoModel, ExactItemsAreTheTop15WithFirstCountedWinningTies) {
    VideoCounts c;
    // Values rise with the order of counting, so sorting has to reverse it: S19 with 119 gets row
    // 0, S5 with 105 gets row 14, and S0 to S4 fall outside the top 15.
    for (int i = 0; i < 20; ++i) c.add("S" + std::to_string(i), 100 + i);
    FrameItems items = exact_video_histogram_items(c);
    ASSERT_EQ(items.size(), 15u);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].text(), "S" + std::to_string(19 - i));
        EXPECT_DOUBLE_EQ(items[i].row, static_cast<double>(i));
        EXPECT_DOUBLE_EQ(items[i].value, 119.0 - i);
    }
    // The zero count gives "second" its place in the counting order before "first" exists. Raising
    // it to 5 later keeps that place, which decides the tie.
    VideoCounts tie = counts_of({{"second", 0}, {"first", 5}});
    tie.add("second", 5);  // "second" was counted first, so it ranks higher
    items = exact_video_histogram_items(tie);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text(), "second");
    EXPECT_EQ(items[1].text(), "first");
}

TEST(VideoModel, GlideFromRow5ToRow3TakesSixFrames) {
    VideoRankMotion motion;
    // With an empty motion there is no earlier row to glide from, so this call puts X on row 5 at
    // once. The next call repeats the target and must not start a glide.
    animated_video_histogram_items(ranked("X", 5), motion, 6);
    EXPECT_DOUBLE_EQ(row_of(animated_video_histogram_items(ranked("X", 5), motion, 6), "X"), 5.0);
    // Row at step k is 5 - 2 * smoothstep(k / 6) for k = 1 to 6. The frame that brings the new
    // target is already step 1: smoothstep(1/6) is about 0.0355, so the row is 4.929 and not 5.
    // Step 3 is the midpoint, 4.0.
    const double expected[] = {4.929, 4.580, 4.0, 3.420, 3.071, 3.0};
    for (double e : expected) {
        FrameItems items = animated_video_histogram_items(ranked("X", 3), motion, 6);
        EXPECT_NEAR(row_of(items, "X"), e, 0.0005);
        // Values are never interpolated.
        for (const auto& i : items) EXPECT_DOUBLE_EQ(i.value, ranked("X", 3).value(i.label));
    }
    // A seventh frame stays on the target instead of running past it, and the finished glide
    // leaves no pending entry behind.
    EXPECT_DOUBLE_EQ(row_of(animated_video_histogram_items(ranked("X", 3), motion, 6), "X"), 3.0);
    EXPECT_TRUE(motion.swap_indices.empty());
}

TEST(VideoModel, ANewTargetDuringAGlideStartsFromTheRowShown) {
    VideoRankMotion motion;
    animated_video_histogram_items(ranked("X", 5), motion, 6);
    EXPECT_NEAR(row_of(animated_video_histogram_items(ranked("X", 3), motion, 6), "X"), 4.929, 0.0005);
    EXPECT_NEAR(row_of(animated_video_histogram_items(ranked("X", 3), motion, 6), "X"), 4.580, 0.0005);
    // Third frame: the target becomes 2; a new six-frame glide starts from 4.580.
    const double start = 5 - 2 * smoothstep(2.0 / 6);  // 4.580
    const double r = row_of(animated_video_histogram_items(ranked("X", 2), motion, 6), "X");
    // The new glide begins at the 4.580 shown last, so its first step gives 4.580 - 2.580 *
    // 0.0355, about 4.489. Starting from the old row 5 would give about 4.89 and make the bar jump
    // back.
    EXPECT_NEAR(r, start + (2 - start) * smoothstep(1.0 / 6), 1e-6);
    EXPECT_NEAR(motion.row_starts.at(intern_video_label("X")), start, 1e-3);
    // The call above was step 1 of the new glide; these five are steps 2 to 6, which end exactly
    // on row 2.
    for (int i = 0; i < 5; ++i) animated_video_histogram_items(ranked("X", 2), motion, 6);
    EXPECT_DOUBLE_EQ(motion.row_positions.at(intern_video_label("X")), 2.0);
}

TEST(VideoModel, EnteringLabelsAppearAtTheirRowAndLeaversForgetTheirGlide) {
    VideoRankMotion motion;
    VideoCounts c;
    for (int i = 0; i < 15; ++i) c.add("L" + std::to_string(i), 1000.0 - i * 10);
    animated_video_histogram_items(c, motion, 6);
    // "New" enters at rank 7.
    VideoCounts d = c;
    // 935 lies between L6 (940) and L7 (930), which gives rank 7. L7 to L13 move down one place,
    // and L14 with 860 becomes the sixteenth and leaves the items.
    d.add("New", 935);
    FrameItems items = animated_video_histogram_items(d, motion, 6);
    EXPECT_DOUBLE_EQ(row_of(items, "New"), 7.0);
    EXPECT_EQ(motion.row_positions.count(intern_video_label("L14")), 0u);  // dropped out: forgotten
    EXPECT_EQ(motion.row_steps.count(intern_video_label("L14")), 0u);
    // L14 comes back at rank 14 (its old row) and starts without a remembered glide.
    items = animated_video_histogram_items(c, motion, 6);
    EXPECT_DOUBLE_EQ(row_of(items, "L14"), 14.0);
    // The entry frame itself counts as step 1. A larger number here would mean that state from
    // before L14 dropped out had survived.
    EXPECT_EQ(motion.row_steps.at(intern_video_label("L14")), 1);
}

TEST(VideoModel, EmptyCountsGiveNoItemsAndResetTheMotion) {
    VideoRankMotion motion;
    animated_video_histogram_items(ranked("X", 5), motion, 6);
    // Moving the target from 5 to 3 leaves the motion in the middle of a glide, so the checks
    // after the empty call see filled state being cleared. The next line confirms that
    // precondition.
    animated_video_histogram_items(ranked("X", 3), motion, 6);
    EXPECT_FALSE(motion.swap_indices.empty());
    EXPECT_TRUE(animated_video_histogram_items(VideoCounts{}, motion, 6).empty());
    EXPECT_TRUE(motion.order.empty());
    EXPECT_TRUE(motion.swap_indices.empty());
    EXPECT_TRUE(motion.row_positions.empty());
    EXPECT_TRUE(motion.row_starts.empty());
    EXPECT_TRUE(motion.row_targets.empty());
    EXPECT_TRUE(motion.row_steps.empty());
    EXPECT_EQ(motion.swap_step, 0);
}

TEST(VideoModel, NumberingLimitsLinearAndLogarithmic) {
    std::vector<VideoRecord> records;
    // Numbers run from 1 to 1000 without gaps, so the limits below are not shifted by a missing
    // number.
    for (int n = 1; n <= 1000; ++n) records.emplace_back(n, "2000", "S", "C", "D");
    const long long frames[] = {1, 25, 50, 75, 99};
    // The log scale spends more frames on low numbers: at frame 50 of 100 it has reached 77, where
    // the linear one is at 1000 * 50 / 100 = 500. Both arrive at 1000 on the last frame.
    const long long log_limits[] = {2, 18, 77, 283, 951};
    const long long linear_limits[] = {10, 250, 500, 750, 990};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(numbering_frame_limit(records, 1000, frames[i], 100, "log"), log_limits[i]) << frames[i];
        EXPECT_EQ(numbering_frame_limit(records, 1000, frames[i], 100, "linear"), linear_limits[i]) << frames[i];
    }
    EXPECT_EQ(numbering_frame_limit(records, 1000, 100, 100, "log"), 1000);
    // Frame 250 of 100 lies past the end, and the limit stays at the highest number, 987.
    EXPECT_EQ(numbering_frame_limit(records, 987, 250, 100, "linear"), 987);
    // Without records and with a highest number of 0, the limit is still 1 on both scales.
    EXPECT_EQ(numbering_frame_limit({}, 0, 5, 100, "linear"), 1);
    EXPECT_EQ(numbering_frame_limit({}, 0, 5, 100, "log"), 1);
    // At least the first number.
    std::vector<VideoRecord> late{VideoRecord(500, "2000", "S", "C", "D"), VideoRecord(1000, "2000", "S", "C", "D")};
    // The linear share would be 1000 * 1 / 100 = 10, below the lowest number, so the first frame
    // would count nothing. The limit is raised to 500.
    EXPECT_EQ(numbering_frame_limit(late, 1000, 1, 100, "linear"), 500);
}

TEST(VideoModel, SignaturesRoundHalvesToEvenAndTopTextUsesTheCountFormat) {
    VideoCounts c = counts_of({{"A", 2.5}, {"B", 1.0 / 3}});
    // Signatures hold rows and values as whole thousandths. Row 0.0005 becomes 0.5, a tie that
    // goes to the even 0, while rounding away from zero would give 1. The value 2.5 becomes 2500
    // and 1/3 becomes 333.
    FrameItems items{{intern_video_label("A"), 0.0005, 2.5}, {intern_video_label("B"), 1.0, 1.0 / 3}};
    FrameSignature sig = video_frame_signature(c, {}, 1.0, &items);
    ASSERT_EQ(sig.size(), 2u);
    EXPECT_EQ(std::get<1>(sig[0]), 0);  // 0.5 rounds to even
    EXPECT_EQ(std::get<2>(sig[0]), 2500);
    EXPECT_EQ(std::get<2>(sig[1]), 333);
    EXPECT_EQ(video_top_text(sig), "A: 2.5; B: 0.33");
    EXPECT_EQ(video_top_text(sig, 1), "A: 2.5");
    // Without items: the exact items of the counts.
    EXPECT_EQ(video_frame_signature(c, {}, 1.0).size(), 2u);
}

TEST(VideoModel, AuditFindsStallsAndMergesConsecutiveOnes) {
    VideoFrameAudit audit;
    // The same visible top values although a 16th label keeps growing.
    VideoCounts base;
    // The visible values are 1000 down to 986. The hidden label never exceeds 9 in this test, so
    // it changes the counts and their total but never reaches the top 15.
    for (int i = 0; i < 15; ++i) base.add("T" + std::to_string(i), 1000.0 - i);
    auto frame = [&](double hidden) {
        VideoCounts c = base;
        c.add("hidden", hidden);
        return c;
    };
    VideoCounts prev;
    // Hands the audit the counts of the frame before and stores the new ones only afterwards.
    // Updating prev first would compare each frame with itself, and no change would show.
    auto check = [&](long long n, const VideoCounts& c) {
        FrameItems items = exact_video_histogram_items(c);
        bool stall = audit.check("v.mp4", n, "Last number: " + std::to_string(n), c, prev, 1.0, &items);
        prev = c;
        return stall;
    };
    EXPECT_FALSE(check(1, frame(1)));  // the first frame is never a stall
    EXPECT_TRUE(check(2, frame(2)));
    EXPECT_TRUE(check(3, frame(3)));
    ASSERT_EQ(audit.issues.size(), 1u);
    // The issue starts at frame 2, the first one that repeats the picture, while previous_label
    // names frame 1, the last before it. Frame 3 extends the issue instead of adding another.
    EXPECT_EQ(audit.issues[0].start_frame, 2);
    EXPECT_EQ(audit.issues[0].end_frame, 3);
    EXPECT_EQ(audit.issues[0].frame_count, 2);
    EXPECT_EQ(audit.issues[0].previous_label, "Last number: 1");
    EXPECT_EQ(audit.issues[0].first_label, "Last number: 2");
    EXPECT_EQ(audit.issues[0].last_label, "Last number: 3");
    EXPECT_EQ(audit.issues[0].max_changed_labels, 1);
    EXPECT_DOUBLE_EQ(audit.issues[0].total_after, base.total() + 3);
    // Unchanged counts: not a stall, and the next stall opens a new issue.
    EXPECT_FALSE(check(4, frame(3)));
    EXPECT_TRUE(check(5, frame(4)));
    ASSERT_EQ(audit.issues.size(), 2u);
    // A frame with a different signature ends the active issue.
    VideoCounts changed = frame(4);
    // T0 keeps row 0 but goes from 1000 to 1005, and the changed value alone is enough to make the
    // signature differ.
    changed.add("T0", 5);
    EXPECT_FALSE(check(6, changed));
    EXPECT_TRUE(audit.active_by_video.empty());
    // Other videos are kept apart.
    VideoCounts other = frame(9);
    FrameItems items = exact_video_histogram_items(other);
    // State is kept per file name, so the first frame of w.mp4 is no stall, whatever v.mp4 showed
    // before.
    EXPECT_FALSE(audit.check("w.mp4", 1, "Year: 2000", other, VideoCounts{}, 1.0, &items));
}

TEST(VideoModel, AuditReportOnlyWhenThereIsAnIssue) {
    const testsupport::SettingsGuard settings;
    const testsupport::ScratchDir dir("video-audit");
    set_data_dir(dir);
    VideoFrameAudit audit;
    EXPECT_FALSE(write_video_audit_report(audit).has_value());
    EXPECT_FALSE(fs::exists(dir / "videos" / "video_frame_audit.html"));
    VideoAuditIssue issue;
    // The angle brackets check that text is escaped before it goes into the HTML table.
    issue.video = "a<b>.mp4";
    issue.start_frame = 3;
    issue.end_frame = 5;
    issue.frame_count = 3;
    issue.previous_label = "Last number: 10";
    issue.first_label = "Last number: 20";
    issue.last_label = "Last number: 40";
    issue.total_before = 1234;
    issue.total_after = 1234.5;
    issue.max_changed_labels = 2;
    issue.top_text = "A: 1";
    audit.issues.push_back(issue);
    auto path = write_video_audit_report(audit);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, dir / "videos" / "video_frame_audit.html");
    const std::string html = read_file(*path);
    EXPECT_NE(html.find("<html lang=\"de\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Corvane Suche - Video-Frame-Pruefbericht</title>"), std::string::npos);
    EXPECT_NE(html.find("<table id=\"audit\">"), std::string::npos);
    // One row joins several fields: frames 3 and 5 as a range, the first and last label with
    // "bis", and the totals with an escaped arrow. The whole total 1234 is written as 1234.0.
    EXPECT_NE(html.find("<td>a&lt;b&gt;.mp4</td><td>3-5</td><td>3</td><td>Last number: 10</td>"
                        "<td>Last number: 20 bis Last number: 40</td><td>1234.0 -&gt; 1234.5</td><td>2</td>"
                        "<td>A: 1</td>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("addEventListener('click'"), std::string::npos);
}

TEST(VideoModel, PythonFloatText) {
    EXPECT_EQ(python_float_text(1234.0), "1234.0");
    // The text is the shortest that reads back as the same double, so the sum's rounding error
    // stays visible instead of becoming 0.3. Whole numbers keep a ".0".
    EXPECT_EQ(python_float_text(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(python_float_text(2.5), "2.5");
}

TEST(VideoSpecs, TableSelectionsAndUnits) {
    std::vector<VideoSpec> specs = video_specs();
    // The checks below address the specs by position, so inserting or reordering one means
    // adjusting the indices here.
    ASSERT_EQ(specs.size(), 11u);
    EXPECT_EQ(specs[0].key, "station_numbering");
    EXPECT_EQ(specs[0].smooth_frames, 6);
    EXPECT_EQ(specs[1].number_scale, "log");
    EXPECT_EQ(specs[2].kind, "year");
    EXPECT_EQ(specs[2].smooth_frames, 10);
    EXPECT_EQ(specs[9].key, "station_map_year");
    EXPECT_TRUE(specs[9].map());
    EXPECT_FALSE(specs[9].numbering());
    EXPECT_EQ(specs[9].label_key, "station_code");
    EXPECT_EQ(specs[10].key, "test_station_100k");
    EXPECT_TRUE(specs[10].test);
    EXPECT_EQ(*specs[10].max_number, 100000);
    // "all" leaves out the test video, which runs only when named by its key. An unknown selection
    // gives the same ten instead of an error.
    const std::vector<std::string> ten = selected_video_keys("all");
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(ten.back(), "station_map_year");
    EXPECT_EQ(selected_video_keys("gallery"), ten);
    EXPECT_EQ(selected_video_keys("whatever"), ten);
    EXPECT_EQ(selected_video_keys("test_station_100k"), std::vector<std::string>{"test_station_100k"});
    EXPECT_EQ(selected_video_keys("discoverer_year"), std::vector<std::string>{"discoverer_year"});
    EXPECT_EQ(selected_video_keys("station_map_year"), std::vector<std::string>{"station_map_year"});
    EXPECT_EQ(numbering_units_for_spec(specs[0]), 1680);
    EXPECT_EQ(numbering_units_for_spec(specs[10]), 720);
    VideoSpec zero = specs[0];
    zero.seconds = 0;
    // Zero seconds yields the same units as the unchanged spec, so it stands for the default
    // length and not for an empty video.
    EXPECT_EQ(numbering_units_for_spec(zero), 1680);
    // Two line breaks mean that each description has exactly three lines.
    for (const auto& s : specs) EXPECT_EQ(std::count(s.description.begin(), s.description.end(), '\n'), 2) << s.key;
}

TEST(VideoRecords, LabelsCountsAndLabelLength) {
    VideoRecord r(7, "2001", "", "", "", {{"A. Smith", 0.5}, {"B. Jones", 0.5}});
    EXPECT_EQ(r.station(), "Unknown");
    EXPECT_EQ(r.station_code(), "Unknown");
    EXPECT_EQ(r.discoverer(), "Unknown");
    auto d = labels_for_record(r, "discoverer");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_DOUBLE_EQ(d[0].second, 0.5);
    EXPECT_EQ(*labels_for_record(r, "station")[0].first, "Unknown");
    EXPECT_EQ(*labels_for_record(r, "other")[0].first, "Unknown");
    VideoRecord no_credits(8, "2001", "S", "C", "D");
    // The record has the discoverer text "D" but no credits. Labels for this key come from the
    // credits, so the result is "Unknown".
    EXPECT_EQ(*labels_for_record(no_credits, "discoverer")[0].first, "Unknown");
    VideoCounts c;
    count_record(c, r, "discoverer");
    count_record(c, r, "discoverer");
    // Each pass adds the credit share of 0.5, so two passes give 1.0 per person. The shares of one
    // record sum to 1, which makes the total 2.0.
    EXPECT_DOUBLE_EQ(c.value("A. Smith"), 1.0);
    EXPECT_DOUBLE_EQ(c.total(), 2.0);
    c.add("", 1);
    EXPECT_DOUBLE_EQ(c.value("Unknown"), 1.0);

    std::vector<VideoRecord> short_labels{VideoRecord(1, "2000", "Abc", "C", "D")};
    // The length is kept between 10 and 38: three characters are raised to 10, and sixty are cut
    // to 38 below.
    EXPECT_EQ(max_label_length(short_labels, "station"), 10);
    std::vector<VideoRecord> long_labels{VideoRecord(1, "2000", std::string(60, 'x'), "C", "D")};
    EXPECT_EQ(max_label_length(long_labels, "station"), 38);
    std::vector<VideoRecord> twenty{VideoRecord(1, "2000", "Observatorio de Sóñar", "C", "D")};
    // The two accented letters take two bytes each in UTF-8, so counting bytes would give 23.
    EXPECT_EQ(max_label_length(twenty, "station"), 21);  // code points, not bytes
    // Records are compact: a number and five pointers.
    EXPECT_LE(sizeof(VideoRecord), 48u);
}
