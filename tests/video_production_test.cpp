// Encoding and production runs: the ffmpeg child and its failures (stand-in scripts on
// the search path), the frame structure of short videos, the run driver, previews and
// the gallery page in headless Chromium. Videos here are a few seconds long; the full
// lengths are measured in bench/.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <QImage>
#include <QPainter>

#include "corvane_core/executor.h"
#include "corvane_core/json_io.h"
#include "corvane_core/paths.h"
#include "corvane_core/settings.h"
#include "corvane_gui/video/backdrop.h"
#include "corvane_gui/video/encoder.h"
#include "corvane_gui/video/frames.h"
#include "corvane_gui/video/gallery.h"
#include "corvane_gui/video/production.h"
#include "support/browser.h"
#include "support/catalogue_generator.h"
#include "support/corvane_process.h"
#include "support/sample_site.h"
#include "support/test_kit.h"
#include "support/video_settings.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

// The frame count starts at -1, so a missing ffprobe or an unreadable file cannot be mistaken for
// a video with 0 frames.
struct Probe {
    long long frames = -1;
    int width = 0, height = 0;
    std::string codec, pix_fmt, rate;
    double duration = 0;
};

// ffprobe of the first video stream, frames counted by decoding.
Probe probe(const fs::path& file) {
    Probe p;
    const auto ffprobe = find_program_on_path("ffprobe");
    if (!ffprobe) return p;
    // With -count_frames the stream is decoded, so nb_read_frames is the number of frames really
    // present, not one claimed by the file's header. The output is plain key=value lines.
    const ProgramOutput out =
        run_program(*ffprobe, {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                               "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames:format=duration",
                               "-of", "default=noprint_wrappers=1", file.string()});
    std::istringstream lines(out.out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // Lines without an equals sign carry no value and are skipped. Keys that do not appear
        // leave their default, which then fails the caller's comparison.
        if (eq == std::string::npos) continue;
        const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "codec_name") p.codec = v;
        if (k == "width") p.width = std::stoi(v);
        if (k == "height") p.height = std::stoi(v);
        if (k == "pix_fmt") p.pix_fmt = v;
        if (k == "r_frame_rate") p.rate = v;
        if (k == "nb_read_frames") p.frames = std::stoll(v);
        if (k == "duration") p.duration = std::stod(v);
    }
    return p;
}

// Spreads the numbers 1 to objects evenly over the years by integer division. With 400 objects and
// 3 years from 1990, number 134 gives 133 * 3 / 400 = 0 and stays in 1990, while 135 gives 402 /
// 400 = 1 and opens 1991. The last number gives 2, so the range ends at 1992.
std::vector<VideoRecord> records_over_years(int objects, int first_year, int years) {
    std::vector<VideoRecord> out;
    // The index n * n % 6 takes the values 0, 1, 3 and 4, so four of these names occur, with
    // unequal shares. That is well below the 15 visible bars, so no label is hidden in videos made
    // from these records.
    const char* stations[] = {"Kitt Peak", "La Silla", "Palomar", "Nauchnij", "Heidelberg", "Klet"};
    for (int n = 1; n <= objects; ++n)
        out.emplace_back(n, std::to_string(first_year + (n - 1) * years / objects), stations[(n * n) % 6],
                         std::to_string(600 + n % 7), "D" + std::to_string(n % 3),
                         std::vector<std::pair<std::string, double>>{{"D" + std::to_string(n % 3), 1.0}});
    return out;
}

// Counts files in subfolders too, so leftover temporary frames are noticed. A folder that does not
// exist counts as 0, because a failed run may not even have created it.
size_t files_in(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return 0;
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

// No child of the test process is left, running or as a zombie.
bool no_children_left() {
    // WNOHANG keeps the call from blocking. A running child gives 0 and a finished one gives its
    // pid, which also reaps it; -1 with ECHILD is the one answer that means there is no child at
    // all.
    int status;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

class VideoProduction : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_video_gui();
        set_base_dir(CORVANE_SOURCE_DIR);
        DeploymentSettings s;
        // The text contains markup characters on purpose: the gallery test looks for their escaped
        // form in the page.
        s.copyright = "(c) <Corvane> & Co";
        set_deployment(finalize_settings(s));
        fs::create_directories(scratch_ / "data");
        set_data_dir(scratch_ / "data");
        set_video_asset_dir(fs::path(CORVANE_SOURCE_DIR) / "assets");
    }
    // A folder on the search path before the real one, holding a stand-in script.
    void stand_in(const std::string& name, const std::string& script, bool keep_real_path = true) {
        // May be called again with the same name, as the loop over faulty encoders does: the
        // script is overwritten. PATH is rebuilt from the saved value, so repeated calls do not
        // pile up entries.
        const fs::path bin = scratch_ / "bin";
        fs::create_directories(bin);
        // The stream is a temporary and closes at the end of this statement. The script is
        // therefore complete on disk, and no longer open for writing, before it is made executable
        // and started; Linux refuses to run a file that is still open for writing.
        std::ofstream(bin / name) << "#!/bin/bash\n" << script;
        fs::permissions(bin / name, fs::perms::owner_all);
        ::setenv("PATH", (bin.string() + (keep_real_path ? ":" + path_.saved() : std::string())).c_str(), 1);
    }
    // Only the named real programs on the search path.
    void only_programs(const std::vector<std::string>& names) {
        const fs::path bin = scratch_ / "only";
        fs::create_directories(bin);
        // The programs are looked up while PATH still has its old value; after the change below
        // they could no longer be found. Links are enough, since the real binaries stay where they
        // are.
        for (const auto& n : names) fs::create_symlink(*find_program_on_path(n), bin / n);
        ::setenv("PATH", bin.c_str(), 1);
    }
    testsupport::SettingsGuard settings_;
    testsupport::VideoSettingsGuard video_settings_;
    // Remembers PATH as it was before the test; stand_in appends this value behind its own folder.
    testsupport::EnvironmentGuard path_{"PATH"};
    testsupport::ScratchDir scratch_{"video-production"};
};

struct Lines {
    std::vector<std::string> log;
    std::vector<std::tuple<ProgressStep, long long, long long, std::string>> progress;
    ProgressCallback progress_cb() {
        return [this](const ProgressEvent& e) { progress.emplace_back(e.step, e.done, e.total, e.subject); };
    }
    VideoLogCallback log_cb() {
        return [this](const std::string& l) { log.push_back(l); };
    }
};

// 15 stations and discoverers with 10 records each, then 9 more with one record each:
// the last ones change the counts below the 15 visible bars.
std::vector<VideoRecord> stalling_records() {
    std::vector<VideoRecord> records;
    // One label serves as station, discoverer and sole credit, so the same records produce a stall
    // in both station and discoverer videos.
    auto add = [&](int n, const char* year, const std::string& label) {
        records.emplace_back(n, year, label, "C", label, std::vector<std::pair<std::string, double>>{{label, 1.0}});
    };
    // The labels go round in turn, and ties go to the label counted first, so S0 to S14 keep their
    // order from start to end. No row glides, and a glide cannot hide the stall by changing the
    // picture.
    for (int n = 1; n <= 150; ++n) add(n, "2000", "S" + std::to_string((n - 1) % 15));
    // Nine new labels with one record each stay far below the 10 of the visible ones. They raise
    // the total without touching a bar.
    for (int n = 151; n <= 159; ++n) add(n, "2001", "Z" + std::to_string(n));
    return records;
}

VideoRunTiming short_timing() {
    // One second without hold or intro gives 24 frames per numbering video, which the run tests
    // use to work out where in a run they are.
    VideoRunTiming timing;
    timing.seconds = 1;
    timing.end_hold_seconds = 0;
    timing.include_intro = false;
    return timing;
}

}  // namespace

TEST_F(VideoProduction, WriterStartsFfmpegWithTheFixedArgumentList) {
    // Records its arguments and working directory, then hands over to the real encoder.
    const std::string real = find_program_on_path("ffmpeg")->string();
    // The real encoder is started by its full path, because the bare name would find this script
    // again. With exec it takes over the same process, so the writer's pipe and exit status belong
    // to the real ffmpeg.
    stand_in("ffmpeg", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\npwd > \"$(dirname \"$0\")/cwd\"\n"
                       "exec " + real + " \"$@\"\n");
    const fs::path out = video_dir() / "a.mp4";
    FFMpegVideoWriter writer(out, 24);
    // The frame must match what the command line promises: 1920x1080 with three bytes per pixel,
    // as rgb24.
    QImage frame(VIDEO_WIDTH, VIDEO_HEIGHT, QImage::Format_RGB888);
    frame.fill(Qt::red);
    writer.write(frame);
    // Sends the last frame a second time without a new image, which is why two frames are expected
    // in the file.
    writer.write_again();
    // Must come before the checks: until the encoder has finished, the video exists at most under
    // its temporary name.
    writer.close();
    std::vector<std::string> args;
    std::istringstream in(read_file(scratch_ / "bin" / "args"));
    for (std::string a; std::getline(in, a);) args.push_back(a);
    // The order is compared as well, since ffmpeg applies options to the file that follows them:
    // the raw format and size belong to the input "-", the codec options to the output. The output
    // is the temporary name, not the final one.
    const std::vector<std::string> expected{"-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                                            "1920x1080", "-r", "24", "-i", "-", "-an", "-c:v", "libx264", "-preset",
                                            "slow", "-crf", "24", "-pix_fmt", "yuv420p",
                                            (video_dir() / "a.part.mp4").string()};
    EXPECT_EQ(args, expected);
    // The child runs in the base folder set by the fixture. pwd prints the resolved path, hence
    // the canonical form, and ends it with a line break.
    EXPECT_EQ(read_file(scratch_ / "bin" / "cwd"), fs::canonical(CORVANE_SOURCE_DIR).string() + "\n");
    // Finished: under its own name, no temporary file left.
    EXPECT_EQ(probe(out).frames, 2);
    EXPECT_FALSE(fs::exists(video_dir() / "a.part.mp4"));
    EXPECT_TRUE(no_children_left());
}

TEST_F(VideoProduction, FrameStructureOfShortVideos) {
    const std::vector<VideoRecord> records = records_over_years(400, 1990, 3);
    struct Case {
        std::string name;
        bool year;
        int seconds, hold;
        bool intro;
        long long frames;  // in the file
        long long units;   // progress total (intro not counted)
    } cases[] = {
        {"numbering_hold.mp4", false, 1, 1, false, 48, 48},
        {"numbering_intro.mp4", false, 1, 0, true, 144, 24},
        {"year_hold.mp4", true, 0, 1, false, 3 * 24 + 24, 3 * 24 + 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines lines;
        fs::path path;
        if (c.year) {
            YearVideoOptions o;
            o.end_hold_seconds = c.hold;
            o.include_intro = c.intro;
            path = create_year_video(records, "station", "Discovery station names (year)", "a\nb\nc", c.name,
                                     lines.progress_cb(), lines.log_cb(), o);
        } else {
            NumberingVideoOptions o;
            o.seconds = c.seconds;
            o.end_hold_seconds = c.hold;
            o.include_intro = c.intro;
            o.smooth_frames = 6;
            path = create_numbering_video(records, "station", "Discovery station names (numbering)", "a\nb\nc",
                                          c.name, lines.progress_cb(), lines.log_cb(), o);
        }
        EXPECT_EQ(path, video_dir() / c.name);
        const Probe p = probe(path);
        EXPECT_EQ(p.frames, c.frames);
        EXPECT_EQ(p.width, 1920);
        EXPECT_EQ(p.height, 1080);
        EXPECT_EQ(p.codec, "h264");
        EXPECT_EQ(p.pix_fmt, "yuv420p");
        EXPECT_EQ(p.rate, "24/1");
        EXPECT_NEAR(p.duration, c.frames / 24.0, 0.05);
        ASSERT_EQ(static_cast<long long>(lines.progress.size()), c.units);
        EXPECT_EQ(lines.progress.back(), std::make_tuple(ProgressStep::video_render, c.units, c.units, c.name));
        EXPECT_EQ(lines.log.size(), lines.progress.size());
        if (c.year) {
            EXPECT_EQ(lines.log.front(), c.name + ": year 1990, frame 1/24");
            EXPECT_EQ(lines.log[71], c.name + ": year 1992, frame 24/24");
        } else {
            // The last progression frame counts the whole catalogue.
            EXPECT_EQ(lines.log[23], c.name + ": frame 24, last number 400");
        }
        if (c.hold) {
            EXPECT_EQ(lines.log.back(), c.name + ": hold frame 24/24");
        }
    }
    EXPECT_TRUE(no_children_left());
}

TEST_F(VideoProduction, NoFfmpegOnThePathWritesNothing) {
    ::setenv("PATH", (scratch_ / "empty").c_str(), 1);
    // The records are valid, so the missing encoder is the one reason left for this call to fail.
    const std::vector<VideoRecord> records = records_over_years(50, 2000, 2);
    NumberingVideoOptions o;
    o.seconds = 1;
    try {
        create_numbering_video(records, "station", "T (numbering)", "a", "x.mp4", {}, {}, o);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "ffmpeg wurde nicht gefunden.");
    }
    try {
        // The fresh data folder holds no catalogue, so getting this message shows that the encoder
        // is looked for before the lack of records is noticed.
        create_selected_videos("station_numbering");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "ffmpeg wurde nicht gefunden.");
    }
    EXPECT_EQ(files_in(video_dir()), 0u);
}

// The first video's encoder starts before the records are read; a run that fails
// before its first frame ends it and leaves no file, with a real encoder and with one
// that neither reads nor ends.
TEST_F(VideoProduction, RunThatFailsBeforeItsFirstFrameLeavesNoEncoderAndNoFile) {
    for (const bool sleeping : {false, true}) {
        SCOPED_TRACE(sleeping ? "sleeping encoder" : "ffmpeg");
        if (sleeping) stand_in("ffmpeg", "echo $$ > \"$(dirname \"$0\")/encoder.pid\"\nexec sleep 600\n");
        try {
            create_selected_videos("station_numbering");
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Keine MPC-Objekte im Cache gefunden.");  // no catalogue to read
        }
        if (sleeping) EXPECT_TRUE(fs::exists(scratch_ / "bin" / "encoder.pid"));  // it had started
        EXPECT_EQ(files_in(video_dir()), 0u);
        EXPECT_TRUE(no_children_left());
    }
}

TEST_F(VideoProduction, EncoderThatFailsEarlyReportsTheTailOfItsErrorOutput) {
    // 2 MB of error output before it reads anything (a full error pipe would hang it),
    // then about one frame of input, then 300 numbered lines and a failure.
    stand_in("ffmpeg",
             "head -c 2000000 /dev/zero | tr '\\0' 'x' >&2\necho >&2\nhead -c 7000000 > /dev/null\n"
             "for i in $(seq 1 300); do echo \"error line $i\" >&2; done\nexit 3\n");
    // Two seconds are 48 frames of 6,220,800 bytes each. The script takes 7,000,000 bytes and
    // leaves, so the writer still has frames to deliver when its reader is gone.
    const std::vector<VideoRecord> records = records_over_years(100, 2000, 2);
    NumberingVideoOptions o;
    o.seconds = 2;
    o.include_intro = false;
    try {
        create_numbering_video(records, "station", "T (numbering)", "a", "fail.mp4", {}, {}, o);
        FAIL() << "no error";
    } catch (const Error& e) {
        const std::string text = e.what();
        const std::string head = "ffmpeg Fehler fuer " + (video_dir() / "fail.mp4").string() + ": ";
        // ASSERT stops here on a wrong prefix, because the checks below cut it off by length.
        ASSERT_EQ(text.substr(0, head.size()), head);
        const std::string tail = text.substr(head.size());
        EXPECT_EQ(tail.size(), 1200u);
        EXPECT_EQ(tail.substr(tail.size() - 15), "error line 300\n");
        // The flood of x characters came first and must have been pushed out by the later lines.
        // The letter does not occur in those lines themselves.
        EXPECT_EQ(tail.find('x'), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(video_dir() / "fail.mp4"));
    EXPECT_FALSE(fs::exists(video_dir() / "fail.part.mp4"));
    EXPECT_TRUE(no_children_left());
}

// An encoder that never reads: the write waits in slices and gives up after the time
// limit with a message that says so; the child is ended, nothing is left on disk.
TEST_F(VideoProduction, EncoderThatStopsReadingFailsAfterTheTimeLimit) {
    // exec turns the script into the sleeping program under the same pid. Without it, ending the
    // child would end the shell and could leave the sleeper behind.
    stand_in("ffmpeg", "exec sleep 600\n");
    set_outside_program_timeout_seconds(1);
    const std::vector<VideoRecord> records = records_over_years(100, 2000, 2);
    NumberingVideoOptions o;
    // A frame is about 6 MB, far more than a pipe holds, so a write has to block well before the
    // 48 frames are through.
    o.seconds = 2;
    o.include_intro = false;
    std::string error;
    try {
        create_numbering_video(records, "station", "T (numbering)", "a", "stall.mp4", {}, {}, o);
    } catch (const Error& e) {
        error = e.what();
    }
    // A search backwards from position 0 can match at the very start alone, so this reads as
    // "begins with". The text is streamed to show what came instead.
    EXPECT_EQ(error.rfind("ffmpeg nimmt keine Bilder mehr an", 0), 0u) << error;
    EXPECT_NE(error.find((video_dir() / "stall.mp4").string()), std::string::npos) << error;
    EXPECT_EQ(files_in(video_dir()), 0u);
    EXPECT_TRUE(no_children_left());
}

// The job's stop request reaches a write that waits for a sleeping encoder (whose limit
// is the default minute): the run ends with Cancelled at once and the child is gone.
TEST_F(VideoProduction, StopRequestEndsAWriteThatWaitsForTheEncoder) {
    stand_in("ffmpeg", "exec sleep 600\n");
    const std::vector<VideoRecord> records = records_over_years(100, 2000, 2);
    NumberingVideoOptions o;
    o.seconds = 10;
    o.include_intro = false;
    std::atomic<int> frames{0};
    ProgressCallback progress = [&](const ProgressEvent& e) { frames = static_cast<int>(e.done); };
    BackgroundJob job([&] { create_numbering_video(records, "station", "T", "a", "stop.mp4", progress, {}, o); });
    // The pipe and the frame buffers hold a few frames; then the write waits.
    int seen = -1;
    for (int k = 0; k < 200 && seen != frames; ++k) {
        seen = frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_LT(frames, 240);
    const auto asked = std::chrono::steady_clock::now();
    job.request_stop();
    EXPECT_THROW(job.wait(), Cancelled);
    // Far below the minute of the stall limit.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    EXPECT_TRUE(no_children_left());
}

// ffmpeg ending with status 0 is not enough: the error says what is wrong with the file.
TEST_F(VideoProduction, EncoderThatEndsWithoutAFinishedFileIsAnError) {
    const std::vector<VideoRecord> records = records_over_years(60, 2000, 2);
    NumberingVideoOptions o;
    o.seconds = 1;
    o.include_intro = false;
    // The scripts read their whole input first, so no write fails and the ending alone decides the
    // message. The second one writes text into its last argument, the output path; "${@: -1}"
    // needs bash. The third reports a status but prints nothing.
    const struct {
        const char* script;
        std::string says;
    } cases[] = {
        {"cat > /dev/null\nexit 0\n", "ffmpeg endete ohne Fehler, aber die Videodatei fehlt: "},
        {"cat > /dev/null\necho 'not a video' > \"${@: -1}\"\nexit 0\n",
         "ffmpeg endete ohne Fehler, aber die MP4-Struktur der Datei ist unvollstaendig: "},
        {"cat > /dev/null\nexit 4\n", "ffmpeg endete mit Status 4 ohne Fehlermeldung."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        stand_in("ffmpeg", c.script);
        std::string error;
        try {
            create_numbering_video(records, "station", "T", "a", "nofile.mp4", {}, {}, o);
        } catch (const Error& e) {
            error = e.what();
        }
        const std::string head = "ffmpeg Fehler fuer " + (video_dir() / "nofile.mp4").string() + ": ";
        // The message has to name the final file, not the temporary one the encoder was given.
        EXPECT_EQ(error.rfind(head + c.says, 0), 0u) << error;
        // The file with the useless content must be gone as well, under both names.
        EXPECT_EQ(files_in(video_dir()), 0u);
    }
    EXPECT_TRUE(no_children_left());
}

// A file the encoder hands back with status 0 counts only when ffprobe reads it as H.264
// with the frames written; otherwise the earlier video under that name stays and the
// run fails with what ffprobe read.
TEST_F(VideoProduction, FinishedFileMustReadAsTheVideoThatWasWritten) {
    const std::vector<VideoRecord> records = records_over_years(60, 2000, 2);
    NumberingVideoOptions o;
    o.seconds = 1;
    o.end_hold_seconds = 0;
    o.include_intro = false;
    create_numbering_video(records, "station", "T", "a", "good.mp4", {}, {}, o);
    const fs::path good = video_dir() / "good.mp4";
    const std::string good_bytes = read_file(good);
    ASSERT_EQ(probe(good).frames, 24);
    const std::string real = find_program_on_path("ffmpeg")->string();
    const struct {
        const char* name;
        std::string script;
        std::string read;  // what the error says ffprobe read
    } cases[] = {
        {"boxes only", "cat > /dev/null\nprintf '\\0\\0\\0\\010moov\\0\\0\\0\\010mdat' > \"${@: -1}\"\nexit 0\n",
         "(Codec -, Bilder -, Dauer - s)"},
        {"too few frames", "exec " + real + " \"${@:1:$#-1}\" -vf 'select=lt(n\\,10)' \"${@: -1}\"\n",
         "(Codec h264, Bilder 10, Dauer 0.416667 s)"},
        {"another codec", "exec " + real + " \"${@:1:$#-1}\" -c:v mpeg4 \"${@: -1}\" 2>/dev/null\n",
         "(Codec mpeg4, Bilder 24, Dauer 1.000000 s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stand_in("ffmpeg", c.script);
        std::string error;
        try {
            create_numbering_video(records, "station", "T", "a", "good.mp4", {}, {}, o);
        } catch (const Error& e) {
            error = e.what();
        }
        EXPECT_EQ(error.rfind("ffmpeg Fehler fuer " + good.string() +
                                  ": ffmpeg endete ohne Fehler, aber ffprobe liest die Datei nicht als H.264-Video "
                                  "mit 24 Bildern " + c.read + ": " + (video_dir() / "good.part.mp4").string(),
                              0),
                  0u)
            << error;
        EXPECT_EQ(read_file(good), good_bytes);
        EXPECT_FALSE(fs::exists(video_dir() / "good.part.mp4"));
    }
    EXPECT_TRUE(no_children_left());
}

// An encoder that goes on working after its input ended: Cancel ends it at once, and
// without one it is ended at the limit (here the shortened one: a one-second video gets
// at least the limit, so one second) with a message that says so.
TEST_F(VideoProduction, EncoderBusyAfterItsLastFrameEndsOnCancelOrAtTheLimit) {
    // Reads everything, says so, then keeps a core busy without ever ending.
    stand_in("ffmpeg", "echo $$ > \"$(dirname \"$0\")/encoder.pid\"\ncat > /dev/null\n"
                       "touch \"$(dirname \"$0\")/input.ended\"\nwhile :; do :; done\n");
    const fs::path ended = scratch_ / "bin" / "input.ended";
    const std::vector<VideoRecord> records = records_over_years(60, 2000, 2);
    NumberingVideoOptions o;
    o.seconds = 1;
    o.end_hold_seconds = 0;
    o.include_intro = false;
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "limit");
        fs::remove(ended);
        // With Cancel the limit stays the default minute: an ignored stop request would
        // end in the limit's error instead of Cancelled.
        set_outside_program_timeout_seconds(cancel ? 0 : 1);
        std::string error;
        bool cancelled = false;
        BackgroundJob job([&] { create_numbering_video(records, "station", "T", "a", "busy.mp4", {}, {}, o); });
        if (cancel) {
            for (int k = 0; k < 600 && !fs::exists(ended); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(fs::exists(ended));
            job.request_stop();
        }
        try {
            job.wait();
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (const Error& e) {
            error = e.what();
        }
        EXPECT_EQ(cancelled, cancel) << error;
        if (!cancel)
            EXPECT_EQ(error, "ffmpeg Fehler fuer " + (video_dir() / "busy.mp4").string() +
                                 ": ffmpeg beendet sich nach dem letzten Bild nicht innerhalb von 1 s und wurde "
                                 "beendet.");
        const pid_t encoder = std::stoi(read_file(scratch_ / "bin" / "encoder.pid"));
        EXPECT_EQ(::kill(encoder, 0), -1);
        EXPECT_EQ(files_in(video_dir()), 0u);
        EXPECT_TRUE(no_children_left());
    }
}

// Only absolute folders of the search path count: an empty or relative entry would name
// whatever the current folder is. A program given by a relative name runs by its
// absolute one (the child starts in another folder).
TEST_F(VideoProduction, SearchPathSkipsEmptyAndRelativeEntries) {
    const fs::path here = scratch_ / "here", abs = scratch_ / "abs";
    for (const fs::path& dir : {here, here / "rel", abs}) {
        fs::create_directories(dir);
        std::ofstream(dir / "ffprobe") << "#!/bin/sh\necho \"$0\"\n";
        fs::permissions(dir / "ffprobe", fs::perms::owner_all);
    }
    const fs::path saved_cwd = fs::current_path();
    fs::current_path(here);
    const struct {
        std::string path;
        std::optional<fs::path> found;
    } cases[] = {
        {"", std::nullopt},
        {":", std::nullopt},
        {".", std::nullopt},
        {"rel", std::nullopt},
        {"./rel:", std::nullopt},
        {":" + abs.string(), abs / "ffprobe"},
        {"rel:.:" + abs.string(), abs / "ffprobe"},
        {abs.string() + "::rel", abs / "ffprobe"},
        {(here / "rel").string() + ":" + abs.string(), here / "rel" / "ffprobe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("PATH=" + c.path);
        ::setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(find_program_on_path("ffprobe"), c.found);
    }
    ::setenv("PATH", path_.saved().c_str(), 1);
    const ProgramOutput out = run_program("rel/ffprobe", {});
    fs::current_path(saved_cwd);
    EXPECT_EQ(out.exit_status, 0);
    EXPECT_EQ(out.out, (here / "rel" / "ffprobe").string() + "\n");
    EXPECT_TRUE(no_children_left());
}

// The reported tail starts at a line when one begins within the last 1200 characters.
TEST_F(VideoProduction, ErrorTailStartsAtALineBoundary) {
    std::string many;
    // Lines of different length, 13 to 15 characters with the break. The last 1200 characters lie
    // in the part where they are 15 long.
    for (int i = 1; i <= 300; ++i) many += "error line " + std::to_string(i) + "\n";
    const std::string tail = error_output_tail(many, 1200);
    EXPECT_LE(tail.size(), 1200u);
    EXPECT_EQ(tail.rfind("error line ", 0), 0u) << tail.substr(0, 40);
    EXPECT_EQ(many.substr(many.size() - tail.size()), tail);
    // Moving the start to a line boundary may cost one partial line, not more; the lower bound
    // catches a tail that throws away too much.
    EXPECT_GT(tail.size(), 1100u);
    // One long line: the plain last characters; short output: all of it.
    const std::string line(5000, 'x');
    // Without a line break in the last 1200 characters there is no boundary to move to, and an
    // empty message would help nobody.
    EXPECT_EQ(error_output_tail(line, 1200), std::string(1200, 'x'));
    EXPECT_EQ(error_output_tail("a\nb\n", 1200), "a\nb\n");
    // The cut right after a line break keeps the whole next line.
    EXPECT_EQ(error_output_tail("aaaa\nbbb", 3), "bbb");
    // The last five characters "bb\ncc" directly follow a line break, so both lines stay. In the
    // next check the same five characters follow an "a", so "bb" is the rest of a longer line and
    // is dropped.
    EXPECT_EQ(error_output_tail("aaaa\nbb\ncc", 5), "bb\ncc");
    EXPECT_EQ(error_output_tail("aaaaabb\ncc", 5), "cc");
}

// A hanging ffprobe or frame extraction is ended after the time limit; the gallery is
// still written, the card then shows the final chart.
TEST_F(VideoProduction, HangingProbeEndsWithinTheLimitAndTheGalleryIsStillWritten) {
    const std::vector<VideoRecord> records = records_over_years(120, 1995, 4);
    fs::create_directories(video_dir());
    const VideoSpec spec = video_spec("station_year");
    const auto ffmpeg = find_program_on_path("ffmpeg");
    // A real two-second clip under the expected name, made before ffprobe is replaced. The video
    // itself is fine, so a missing preview can be put down to the hanging probe.
    ASSERT_EQ(run_program(*ffmpeg, {"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "color=c=white:s=1920x1080:r=24:d=2", "-pix_fmt", "yuv420p",
                                    (video_dir() / spec.output).string()})
                  .exit_status,
              0);
    // $$ is the shell's pid and exec keeps it, so the file names the process that sleeps.
    stand_in("ffprobe", "echo $$ > \"$(dirname \"$0\")/probe.pid\"\nexec sleep 600\n");
    set_outside_program_timeout_seconds(1);
    try {
        run_program(*find_program_on_path("ffprobe"), {"-v", "error"});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("ffprobe antwortet nicht und wurde nach 1 s beendet: ", 0), 0u)
            << e.what();
    }
    const pid_t probe_pid = std::stoi(read_file(scratch_ / "bin" / "probe.pid"));
    // Signal 0 sends nothing and just asks whether the pid exists. It fails here once the process
    // has ended and been reaped, since a zombie would still be found.
    EXPECT_EQ(::kill(probe_pid, 0), -1);
    // The duration query turns the time-out into 0.0 instead of passing on the error, which lets
    // the gallery continue without a preview.
    EXPECT_EQ(ffprobe_duration_seconds(video_dir() / spec.output), 0.0);
    const fs::path page = create_video_gallery(records, {"station_year"});
    EXPECT_TRUE(fs::exists(page));
    const std::string stem = fs::path(spec.output).stem().string();
    EXPECT_NE(read_file(page).find(stem + "_final.png"), std::string::npos);
    EXPECT_FALSE(fs::exists(video_dir() / (stem + "_preview.gif")));
    EXPECT_TRUE(no_children_left());
}

TEST_F(VideoProduction, Utf8TailReplacesInvalidBytesAndCountsCharacters) {
    EXPECT_EQ(utf8_tail("abc", 1200), "abc");
    // The input is a, ä and the euro sign, with 1, 2 and 3 bytes. The last two characters are five
    // bytes; counting bytes would cut the euro sign apart.
    EXPECT_EQ(utf8_tail("a\xC3\xA4\xE2\x82\xAC", 2), "\xC3\xA4\xE2\x82\xAC");
    // The literal is split because a "b" directly after \xFF would be read as another hex digit.
    // The invalid byte becomes one replacement character.
    EXPECT_EQ(utf8_tail("a\xFF" "b", 5), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_tail("\xE2\x82", 5), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut sequence
}

// The run is driven over all nine videos, shortened; the file-size limit is lowered
// while the first video is being finished, so the second encoder cannot write.
TEST_F(VideoProduction, FullDiskKeepsTheEarlierVideosOfTheRun) {
    const std::vector<VideoRecord> records = records_over_years(200, 2000, 2);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, SIG_IGN);
    bool limited = false;
    ProgressCallback progress = [&](const ProgressEvent& e) {
        if (e.step == ProgressStep::video_render && e.done == 24 && !limited) {
            rlimit small = saved;
            small.rlim_cur = 4 * 1024;  // below one encoded frame
            ::setrlimit(RLIMIT_FSIZE, &small);
            limited = true;
        }
    };
    VideoRunTiming timing;
    timing.seconds = 1;
    timing.end_hold_seconds = 0;
    timing.include_intro = false;
    std::string error;
    try {
        create_selected_videos_for(records, "all", progress, {}, timing);
    } catch (const Error& e) {
        error = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    const std::vector<VideoSpec> specs = video_specs();
    EXPECT_EQ(error.rfind("ffmpeg Fehler fuer " + (video_dir() / specs[1].output).string() + ": ", 0), 0u) << error;
    EXPECT_EQ(probe(video_dir() / specs[0].output).frames, 24);
    EXPECT_FALSE(fs::exists(video_dir() / specs[1].output));
    EXPECT_FALSE(fs::exists(video_dir() / "discovery_station_names_numbering_log_full.part.mp4"));
    EXPECT_FALSE(fs::exists(video_dir() / specs[2].output));
    EXPECT_FALSE(fs::exists(video_dir() / "video_gallery.html"));
    EXPECT_TRUE(no_children_left());
}

TEST_F(VideoProduction, CancelledRunKeepsTheShortenedVideoAndSkipsTheRest) {
    const std::vector<VideoRecord> records = records_over_years(200, 2000, 2);
    struct Stop {};
    ProgressCallback progress = [&](const ProgressEvent& e) {
        if (e.step == ProgressStep::video_render && e.subject == "discovery_station_names_numbering_log_full.mp4" &&
            e.done == 24 + 5)
            throw Stop{};
    };
    VideoRunTiming timing;
    timing.seconds = 1;
    timing.end_hold_seconds = 0;
    timing.include_intro = false;
    EXPECT_THROW(create_selected_videos_for(records, "all", progress, {}, timing), Stop);
    const std::vector<VideoSpec> specs = video_specs();
    EXPECT_EQ(probe(video_dir() / specs[0].output).frames, 24);
    // The shortened video: closed by the encoder, complete, and not under the name of a
    // finished one.
    EXPECT_EQ(probe(video_dir() / "discovery_station_names_numbering_log_full.part.mp4").frames, 5);
    EXPECT_FALSE(fs::exists(video_dir() / specs[1].output));
    EXPECT_FALSE(fs::exists(video_dir() / specs[2].output));
    EXPECT_FALSE(fs::exists(video_dir() / "video_gallery.html"));
    EXPECT_TRUE(no_children_left());
}

TEST_F(VideoProduction, NoRecordsOrNoYearsFailBeforeAnyFile) {
    try {
        create_selected_videos_for({}, "all");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Keine MPC-Objekte im Cache gefunden.");
    }
    // An empty year and "19x" both count as no year. The list itself is not empty, so the second
    // message is reached instead of the first.
    std::vector<VideoRecord> no_years{VideoRecord(1, "", "A", "C", "D"), VideoRecord(2, "19x", "A", "C", "D")};
    try {
        create_selected_videos_for(no_years, "station_year");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Keine Entdeckungsjahre im Cache gefunden.");
    }
    EXPECT_EQ(files_in(video_dir()), 0u);
}

TEST_F(VideoProduction, FinalCountsOfBothKinds) {
    std::vector<VideoRecord> records{VideoRecord(1, "2001", "A", "C", "D"), VideoRecord(2, "1999", "B", "C", "D"),
                                     VideoRecord(150000, "2003", "A", "C", "D"), VideoRecord(3, "abc", "B", "C", "D")};
    // The year video counts the three records with a readable year, and its footer takes the
    // highest one, 2003. The order of the records does not matter: the highest number is not last
    // in the list.
    auto [year_counts, year_footer] = final_counts_for_video(records, video_spec("station_year"));
    EXPECT_EQ(year_footer, "Year: 2003");
    EXPECT_EQ(year_counts.value("A"), 2.0);
    EXPECT_EQ(year_counts.value("B"), 1.0);  // the record without a year is left out
    // The test video ends at number 100000, so 150000 is left out and the last number is 3. The
    // record with the year "abc" counts here, because numbering does not look at the year.
    auto [test_counts, test_footer] = final_counts_for_video(records, video_spec("test_station_100k"));
    EXPECT_EQ(test_footer, "Last number: 3");
    EXPECT_EQ(test_counts.total(), 3.0);
}

TEST_F(VideoProduction, PreviewTimeCandidates) {
    // first holds the expected beginning of the list, size its full length after duplicates are
    // removed.
    struct Case {
        double t, d;
        int i;
        std::vector<double> first;
        size_t size;
    } cases[] = {
        {0, 75, 0, {0, 1, 2, 3}, 17},
        {18.75, 75, 1, {18.75, 17.75, 19.75, 16.75, 20.75}, 33},
        {74.92, 75, 4, {74.92, 73.92, 72.92}, 17},
        {0.75, 1.5, 2, {0.75, 0.0, 1.42}, 3},  // offsets up to 2 s, clamped to [0, 1.42]
        {1.42, 1.5, 4, {1.42, 0.42, 0.0}, 3},
    };
    for (const Case& c : cases) {
        const std::vector<double> got = preview_time_candidates(c.t, c.d, c.i, 5);
        ASSERT_EQ(got.size(), c.size) << c.t;
        for (size_t k = 0; k < c.first.size(); ++k) EXPECT_DOUBLE_EQ(got[k], c.first[k]) << c.t << " #" << k;
        // For index 0 the last candidate is the farthest step: the smaller of 75 - 0.08 and 0 +
        // 16, so 16.
        EXPECT_DOUBLE_EQ(got.back(), c.i == 0 ? std::min(c.d - 0.08, c.t + 16) : got.back());
    }
}

TEST_F(VideoProduction, BlackFrameTest) {
    const fs::path dir = scratch_ / "img";
    fs::create_directories(dir);
    QImage black(480, 270, QImage::Format_RGB888);
    // Not pure black: the test has to accept the slightly raised level that video compression can
    // leave.
    black.fill(QColor(3, 3, 3));
    black.save(QString::fromStdString((dir / "black.png").string()));
    QImage spot = black;
    {
        // The bright corner is 1,600 of 129,600 pixels, about 1.2 percent, and is enough to make
        // the frame usable. The block ends the painter before the image is saved. Painting
        // detaches the copy, so the black image stays as it was.
        QPainter p(&spot);
        p.fillRect(0, 0, 40, 40, QColor(200, 200, 200));  // one bright corner
    }
    spot.save(QString::fromStdString((dir / "spot.png").string()));
    std::ofstream(dir / "broken.png") << "not an image";
    EXPECT_TRUE(preview_frame_is_black(dir / "black.png"));
    EXPECT_FALSE(preview_frame_is_black(dir / "spot.png"));
    // An unreadable or missing file is reported as not black, so false does not prove that there
    // is a picture.
    EXPECT_FALSE(preview_frame_is_black(dir / "broken.png"));
    EXPECT_FALSE(preview_frame_is_black(dir / "missing.png"));
}

TEST_F(VideoProduction, PreviewsOfBlackBrokenAndUnprobedVideos) {
    fs::create_directories(video_dir());
    const fs::path black = video_dir() / "black.mp4";
    const auto ffmpeg = find_program_on_path("ffmpeg");
    ASSERT_TRUE(ffmpeg);
    // ffmpeg generates the clip itself from a colour source, so the test needs no sample file.
    ASSERT_EQ(run_program(*ffmpeg, {"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "color=c=black:s=1920x1080:r=24:d=2", "-pix_fmt", "yuv420p", black.string()})
                  .exit_status,
              0);
    EXPECT_NEAR(ffprobe_duration_seconds(black), 2.0, 0.05);
    // All black: the five fallback frames.
    ASSERT_EQ(create_video_preview_gif(black, video_dir() / "black.gif"), video_dir() / "black.gif");
    QImage first(QString::fromStdString((video_dir() / "black.gif").string()));
    // The preview is scaled to a quarter of the video's width and height.
    EXPECT_EQ(first.size(), QSize(480, 270));
    EXPECT_EQ(probe(video_dir() / "black.gif").frames, 5);
    // The extracted single frames are working files; none may remain once the GIF is written.
    EXPECT_EQ(files_in(video_dir() / "_preview_frames"), 0u);

    std::ofstream(video_dir() / "broken.mp4") << "no video here";
    EXPECT_EQ(ffprobe_duration_seconds(video_dir() / "broken.mp4"), 0.0);
    EXPECT_FALSE(create_video_preview_gif(video_dir() / "broken.mp4", video_dir() / "broken.gif"));
    EXPECT_FALSE(create_video_preview_gif(video_dir() / "absent.mp4", video_dir() / "absent.gif"));
    // From here ffprobe cannot be found while ffmpeg still can. The clip that gave a GIF above now
    // gives none, because its length is unknown.
    only_programs({"ffmpeg"});
    EXPECT_EQ(ffprobe_duration_seconds(black), 0.0);
    EXPECT_FALSE(create_video_preview_gif(black, video_dir() / "noprobe.gif"));
    EXPECT_FALSE(fs::exists(video_dir() / "broken.gif"));
    EXPECT_FALSE(fs::exists(video_dir() / "noprobe.gif"));
}

// One year video, then the gallery: the year card links it with a five-frame preview,
// the other nine show their final picture and the missing note; every image loads.
TEST_F(VideoProduction, GalleryWithOneVideoInChromium) {
    const std::vector<VideoRecord> records = records_over_years(300, 1995, 4);
    YearVideoOptions o;
    o.end_hold_seconds = 1;
    const VideoSpec year = video_spec("station_year");
    create_year_video(records, year.label_key, year.title, year.description, year.output, {}, {}, o);
    // A preview that cannot be made leaves the card with its final chart inside the link.
    std::ofstream(video_dir() / "discoverers_by_year.mp4") << "broken";

    Lines lines;
    const std::vector<fs::path> paths = create_selected_videos_for(records, "gallery", lines.progress_cb(), lines.log_cb());
    ASSERT_EQ(paths, std::vector<fs::path>{video_dir() / "video_gallery.html"});
    ASSERT_EQ(lines.log.size(), 10u);
    EXPECT_EQ(lines.log[2], "gallery: discovery_station_names_by_year_final.png");
    EXPECT_EQ(lines.progress.back(),
              std::make_tuple(ProgressStep::video_gallery, 10LL, 10LL, std::string("discovery_sites_map_by_year_final.png")));
    const std::string html = read_file(paths[0]);
    size_t cards = 0;
    for (size_t p = 0; (p = html.find("<section class=\"card\">", p)) != std::string::npos; ++p) ++cards;
    EXPECT_EQ(cards, 10u);
    EXPECT_NE(html.find("<a class=\"thumb-link\" href=\"discovery_station_names_by_year.mp4\" title=\"Play video\">"
                        "<img src=\"discovery_station_names_by_year_preview.gif\""),
              std::string::npos);
    EXPECT_NE(html.find("<a class=\"thumb-link\" href=\"discoverers_by_year.mp4\" title=\"Play video\">"
                        "<img src=\"discoverers_by_year_final.png\""),
              std::string::npos);
    size_t missing = 0;
    for (size_t p = 0; (p = html.find("Video has not been generated yet.", p)) != std::string::npos; ++p) ++missing;
    EXPECT_EQ(missing, 8u);
    EXPECT_NE(html.find("Corvane Suche (c) &lt;Corvane&gt; &amp; Co"), std::string::npos);
    EXPECT_EQ(probe(video_dir() / "discovery_station_names_by_year_preview.gif").frames, 5);
    EXPECT_FALSE(fs::exists(video_dir() / "discoverers_by_year_preview.gif"));

    if (testsupport::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
    const char* script = R"js(
window.addEventListener('load', function () {
  var bad = [];
  var imgs = document.querySelectorAll('img');
  for (var i = 0; i < imgs.length; i++)
    if (!imgs[i].complete || imgs[i].naturalWidth === 0) bad.push(imgs[i].getAttribute('src'));
  var pre = document.createElement('pre');
  pre.id = 'probe-result';
  pre.textContent = 'images=' + imgs.length + ' failed=' + bad.join(',') + ' errors=' + (window.__errors || 0);
  document.body.appendChild(pre);
});
)js";
    const auto r = testsupport::dump_dom_with_script(paths[0], std::string("window.__errors = 0; window.onerror = "
                                                                           "function () { window.__errors++; };\n") +
                                                                   script);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.dom.find("<pre id=\"probe-result\">images=10 failed= errors=0</pre>"), std::string::npos) << r.dom;
}

// The frames of a video do not depend on how many workers draw them: the test video's
// definition (shortened, with a hold), a year video and the map video with their intro,
// made with one worker and with four, decode to the same frames (ffmpeg's checksums).
TEST_F(VideoProduction, ManyDrawingWorkersMakeTheSameFramesAsOne) {
    const std::vector<VideoRecord> records = records_over_years(3000, 1990, 5);
    const VideoSpec test = video_spec("test_station_100k");
    const VideoSpec year = video_spec("station_year");
    const VideoSpec map = video_spec("station_map_year");
    const std::string stamp = "Generated at 2026-06-07 10:00:00";
    auto checksums = [&](const fs::path& file) {
        const ProgramOutput out = run_program(*find_program_on_path("ffmpeg"),
                                              {"-loglevel", "error", "-i", file.string(), "-f", "framemd5", "-"});
        EXPECT_EQ(out.exit_status, 0) << out.err;
        std::vector<std::string> frames;
        std::istringstream lines(out.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#') frames.push_back(line);
        return frames;
    };
    std::map<size_t, std::vector<std::string>> numbering, years, maps;
    for (size_t workers : {1, 4}) {
        NumberingVideoOptions n;
        n.seconds = 4;
        n.number_bound = test.max_number;
        n.end_hold_seconds = 1;
        n.include_intro = false;
        n.smooth_frames = test.smooth_frames;
        n.number_scale = test.number_scale;
        n.drawing_workers = workers;
        n.generated_at = stamp;
        const std::string name = std::to_string(workers);
        numbering[workers] = checksums(create_numbering_video(records, test.label_key, test.title, test.description,
                                                              "numbering_" + name + ".mp4", {}, {}, n));
        YearVideoOptions y;
        y.end_hold_seconds = 1;
        y.drawing_workers = workers;
        y.generated_at = stamp;
        years[workers] = checksums(create_year_video(records, year.label_key, year.title, year.description,
                                                     "year_" + name + ".mp4", {}, {}, y));
        maps[workers] =
            checksums(create_map_video(records, map.title, map.description, "map_" + name + ".mp4", {}, {}, y));
    }
    ASSERT_EQ(numbering[1].size(), 4u * 24 + 24);
    ASSERT_EQ(years[1].size(), 5u * 24 + 5 * 24 + 24);  // intro, five years, hold
    EXPECT_EQ(numbering[4], numbering[1]);
    EXPECT_EQ(years[4], years[1]);
    // The videos move: the frames are not all one picture.
    EXPECT_NE(numbering[1].front(), numbering[1].back());
    EXPECT_NE(years[1][0], years[1][24 * 5]);
    EXPECT_NE(years[1][24 * 5], years[1].back());
    ASSERT_EQ(maps[1].size(), years[1].size());  // the year videos' timing
    EXPECT_EQ(maps[4], maps[1]);
    EXPECT_NE(maps[1][24 * 5], maps[1][24 * 6]);
}

// Frames handed over while the previous one is still in the pipe arrive as written, also
// when a buffer is reused and when a frame is repeated.
TEST_F(VideoProduction, FramesArriveInOrderAndIntact) {
    const fs::path out = video_dir() / "levels.mp4";
    std::vector<int> levels;
    {
        FFMpegVideoWriter writer(out, 24);
        QImage frame(VIDEO_WIDTH, VIDEO_HEIGHT, QImage::Format_RGB888);
        for (int i = 0; i < 12; ++i) {
            // The steps of 53 make neighbouring frames differ strongly: 8, 61, 114, 167, 220, 33.
            // A swapped or repeated frame then misses its expected level by far more than the
            // tolerance of 3.
            const int level = (i * 53) % 240 + 8;
            // The same image is refilled while the previous frame may still be on its way to the
            // encoder. A writer that kept a mere reference would send the wrong level.
            frame.fill(QColor(level, level, level));
            writer.write(frame);
            levels.push_back(level);
            // After every fourth frame the frame is repeated, so 12 images become 15 frames. The
            // list of levels grows in step with the calls.
            if (i % 4 == 3) {
                writer.write_again();
                levels.push_back(level);
            }
        }
        writer.close();
    }
    const fs::path raw = scratch_ / "levels.gray";
    // Scaled to 16 by 9 grey pixels, a frame is 144 bytes, so the file can be cut into frames by
    // position alone.
    ASSERT_EQ(run_program(*find_program_on_path("ffmpeg"), {"-y", "-loglevel", "error", "-i", out.string(), "-vf",
                                                            "scale=16:9", "-f", "rawvideo", "-pix_fmt", "gray",
                                                            raw.string()})
                  .exit_status,
              0);
    const std::string bytes = read_file(raw);
    ASSERT_EQ(bytes.size(), levels.size() * 16 * 9);
    for (size_t f = 0; f < levels.size(); ++f) {
        double sum = 0;
        // The cast matters for bright levels: where char is signed, bytes above 127 would be added
        // as negative numbers.
        for (size_t k = 0; k < 144; ++k) sum += static_cast<unsigned char>(bytes[f * 144 + k]);
        // The grey level as ffmpeg's conversions bring it back: (level - 16) * 255 / 219.
        EXPECT_NEAR(sum / 144, std::clamp((levels[f] - 16) * 255.0 / 219.0, 0.0, 255.0), 3.0) << "frame " << f;
    }
}

TEST_F(VideoProduction, CommandLineVideoOptions) {
    corvane::testsupport::GeneratorOptions gen;
    gen.objects = 1500;
    gen.lines_per_page = 1000;
    corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    corvane::testsupport::SampleSite site(scratch_ / "site");
    site.start();
    const std::string base = site.base_url();
    std::map<std::string, std::string> env = corvane::testsupport::sample_site_env(base, scratch_ / "data");
    const fs::path videos = scratch_ / "data" / "videos";
    auto r = corvane::testsupport::run_corvane({"--no-gui", "--video", "gallery"}, env, scratch_);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = corvane::testsupport::lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Video-Datei: " + (videos / "video_gallery.html").string());
    auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    EXPECT_TRUE(has("Scanne MPC-Objekte fuer Videos ...")) << r.out;
    EXPECT_TRUE(has("gallery: discovery_station_names_numbering_full_final.png")) << r.out;
    EXPECT_TRUE(has("Erzeuge Video-Webseite: discovery_sites_map_by_year_final.png 10/10")) << r.out;
    EXPECT_TRUE(fs::exists(videos / "discoverers_by_year_final.png"));
    EXPECT_TRUE(fs::exists(videos / "discovery_sites_map_by_year_final.png"));

    // A run that cannot encode fails with the error on standard error and writes no video.
    fs::create_directories(scratch_ / "empty");
    env["PATH"] = (scratch_ / "empty").string();
    for (const char* option : {"--video-test-100k", "--video-all"}) {
        r = corvane::testsupport::run_corvane({"--no-gui", option}, env, scratch_);
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_NE(r.err.find("ffmpeg wurde nicht gefunden."), std::string::npos) << r.err;
    }
    for (const auto& e : fs::directory_iterator(videos))
        EXPECT_NE(e.path().extension(), ".mp4") << e.path();
}

// The command-line run with an encoder that never reads ends with the message and exit
// status 1 within the (shortened) limit; a run that is killed (also with kill -9) takes
// its encoder with it, and what the encoder started too (here a wrapper script's own
// child); while it runs its environment block does not show the video password.
TEST_F(VideoProduction, CommandLineRunWithASleepingEncoder) {
    corvane::testsupport::GeneratorOptions gen;
    gen.objects = 1500;
    gen.lines_per_page = 1000;
    corvane::testsupport::generate_catalogue_site(gen, scratch_ / "site");
    corvane::testsupport::SampleSite site(scratch_ / "site");
    site.start();
    const std::string base = site.base_url();
    // A wrapper that starts the real work as a child of its own, like a shell script
    // around an encoder; both pids are written in full before the file appears.
    stand_in("ffmpeg", "d=\"$(dirname \"$0\")\"\nsleep 600 &\necho $! > \"$d/worker.tmp\"\n"
                       "mv \"$d/worker.tmp\" \"$d/worker.pid\"\necho $$ > \"$d/encoder.tmp\"\n"
                       "mv \"$d/encoder.tmp\" \"$d/encoder.pid\"\nwait\n");
    std::map<std::string, std::string> env = corvane::testsupport::sample_site_env(base, scratch_ / "data");
    env["CORVANE_FFMPEG_TIMEOUT_SECONDS"] = "1";
    env["PATH"] = std::getenv("PATH");
    const fs::path pid_file = scratch_ / "bin" / "encoder.pid";
    // Gone or dead: a killed process whose parent died may wait a moment for init as a
    // zombie.
    auto gone = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    };
    auto encoder_gone = [&] {
        const pid_t encoder = std::stoi(read_file(pid_file));
        const pid_t worker = std::stoi(read_file(scratch_ / "bin" / "worker.pid"));
        for (int k = 0; k < 200 && !(gone(encoder) && gone(worker)); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return gone(encoder) && gone(worker);
    };
    auto r = corvane::testsupport::run_corvane({"--no-gui", "--video", "test_station_100k"}, env, scratch_);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("ffmpeg nimmt keine Bilder mehr an"), std::string::npos) << r.err;
    EXPECT_TRUE(encoder_gone());

    // The password given in the environment is gone from the process's environment
    // block too, not only from what it passes on.
    fs::remove(pid_file);
    fs::remove(scratch_ / "bin" / "worker.pid");
    env.erase("CORVANE_FFMPEG_TIMEOUT_SECONDS");
    env["CORVANE_VIDEO_PASSWORD"] = "Geheim-im-Block-42";
    const int pid = corvane::testsupport::start_program(
        {(corvane::testsupport::binary_dir() / "corvane").string(), "--no-gui", "--skip-update-check", "--video",
         "test_station_100k"},
        env, scratch_);
    ASSERT_GT(pid, 0);
    for (int k = 0; k < 600 && !fs::exists(pid_file); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(pid_file));
    const std::string block = read_file("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_NE(block.find("CORVANE_DATA_DIR="), std::string::npos);
    EXPECT_EQ(block.find("Geheim-im-Block-42"), std::string::npos);
    // Nor its name, which would leave one NUL per character of the password after it.
    EXPECT_EQ(block.find("CORVANE_VIDEO_PASSWORD"), std::string::npos);
    ::kill(pid, SIGKILL);
    corvane::testsupport::wait_program(pid, scratch_);
    EXPECT_TRUE(encoder_gone());
}

// Records counted outside the 15 visible bars change the counts but not the picture: the
// run's frame audit finds the stall and the run writes its audit report, under a name of
// its own beside the data check's.
TEST_F(VideoProduction, RunWritesTheAuditReportWhenItFindsAStall) {
    Lines lines;
    // No shared audit is passed, so the run uses one of its own and writes the report itself. The
    // records beyond number 150 are the ones that cause the stall.
    const auto paths = create_selected_videos_for(stalling_records(), "station_numbering", {}, lines.log_cb(),
                                                  short_timing());
    ASSERT_EQ(paths.size(), 1u);
    const fs::path report = video_dir() / "video_frame_audit_production.html";
    ASSERT_TRUE(fs::exists(report));
    EXPECT_EQ(report, video_audit_report_path(VideoAuditRun::production));
    EXPECT_EQ(lines.log.back(), "Video-Frame-Pruefbericht: " + report.string());
    const std::string html = read_file(report);
    EXPECT_NE(html.find("<td>discovery_station_names_numbering_full.mp4</td>"), std::string::npos);
    EXPECT_NE(html.find("Lauf: Videoproduktion"), std::string::npos);
    // The two kinds of run have separate pages; a production run must not create or replace the
    // page of the data check.
    EXPECT_FALSE(fs::exists(video_dir() / "video_frame_audit.html"));
}

// One report per run: selections that share the run's audit end up in one page, and a
// later run that finds nothing removes that page but leaves the data check's alone.
TEST_F(VideoProduction, AuditReportCoversTheWholeRunAndGoesWhenARunFindsNothing) {
    const fs::path production = video_audit_report_path(VideoAuditRun::production);
    const fs::path data_check = video_audit_report_path(VideoAuditRun::data_check);
    Lines lines;
    // Both selections add to this one audit through the pointer. If they wrote reports themselves,
    // the second would replace the first.
    VideoFrameAudit run;
    for (const char* selection : {"station_numbering", "discoverer_numbering"})
        create_selected_videos_for(stalling_records(), selection, {}, lines.log_cb(), short_timing(), &run);
    EXPECT_FALSE(fs::exists(production));  // the caller that shares the audit writes the report
    ASSERT_EQ(write_video_audit_report(run, VideoAuditRun::production), production);
    const std::string html = read_file(production);
    for (const char* video : {"discovery_station_names_numbering_full.mp4", "discoverers_numbering_full.mp4"})
        EXPECT_NE(html.find(std::string("<td>") + video + "</td>"), std::string::npos) << video << html;

    // Known text stands in for an earlier data check page, so any change to that file shows up at
    // the end.
    write_file_atomic(data_check, "older data check");
    // These records have four stations, fewer than the 15 visible bars, so each newly counted
    // record changes a bar and no stall can arise. The run owns its audit again and removes the
    // outdated page.
    create_selected_videos_for(records_over_years(300, 1990, 3), "station_numbering", {}, lines.log_cb(),
                               short_timing());
    EXPECT_FALSE(fs::exists(production));
    EXPECT_EQ(read_file(data_check), "older data check");
}

// Inside a year the counts stand still while rows glide and settle: no stall there.
TEST_F(VideoProduction, YearVideoAuditFlagsNoFramesInsideAYear) {
    // Three years without hold or intro give 72 frames. The counts change at the start of a year
    // and then stay the same for the rest of its 24 frames.
    const std::vector<VideoRecord> records = records_over_years(300, 1990, 3);
    VideoFrameAudit audit;
    YearVideoOptions o;
    o.end_hold_seconds = 0;
    o.include_intro = false;
    o.audit = &audit;
    create_year_video(records, "station", "Discovery station names (year)", "a", "audit_year.mp4", {}, {}, o);
    EXPECT_TRUE(audit.issues.empty());
    // Proves that the audit followed the video to its last frame, 3 * 24 = 72. Without this, an
    // audit that was never called would also have an empty list.
    EXPECT_EQ(audit.last_by_video.at("audit_year.mp4").frame, 72);
}
