/*
 * Turns the command line into Options and carries out what they ask for. main_entry parses first,
 * may hand the whole run over to the desktop program, and only then sets up paths and deployment
 * settings and opens the window or calls run_cli. run_cli refreshes the data, searches, writes the
 * reports, and then makes evaluations and videos, in this order. Results go to standard output,
 * notes and errors to standard error, so the output can be piped. The exit status is 2 for a wrong
 * command line and 1 for a run that failed.
 */
#include "corvane_gui/startup/cli.h"

#include <CLI/CLI.hpp>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "corvane_core/app_info.h"
#include "corvane_core/json_io.h"
#include "corvane_core/page_cache.h"
#include "corvane_core/refresh.h"
#include "corvane_core/paths.h"
#include "corvane_core/reports.h"
#include "corvane_core/search.h"
#include "corvane_core/search_db.h"
#include "corvane_core/settings.h"
#include "corvane_core/stations.h"
#include "corvane_core/text.h"
#include "corvane_core/votable.h"
#include "corvane_gui/curation/curation.h"
#include "corvane_gui/evaluation/all_evaluations.h"
#include "corvane_gui/startup/cli_progress.h"
#include "corvane_gui/video/video_records.h"

namespace corvane {

namespace {

// Thrown by parse_args so that main_entry decides about the exit, and tests can call it.
struct ParseExit {
    // 0 after a help text, 2 after an argument that cannot be used.
    int status;
};

[[noreturn]] void usage_error(const std::string& text) {
    std::cerr << "Fehler: " << text << " (siehe --help)\n";
    throw ParseExit{2};
}

void check_filters(const FilterTexts& t, Options& o) {
    // An invalid mode ends the parse before the other filters are looked at. parse_filter_texts
    // then fills o.filters and reports one error, which is turned into a message that quotes the
    // text as typed.
    if (check_search_mode(o.mode) != FilterProblem::none)
        usage_error("--mode: unbekannter Suchmodus \"" + o.mode + "\"; erlaubt sind discoverer, minor_name, all");
    const std::optional<FilterTextError> error = parse_filter_texts(t, o.filters);
    if (!error) return;
    // A range can be well formed but run backwards, such as 2005-1990; it gets a message of its
    // own, so that the user does not look for a typing error.
    const bool reversed = error->problem == FilterProblem::reversed;
    // The cases need no break because usage_error does not return; a case that could return would
    // fall through into the next message.
    switch (error->field) {
        case FilterField::code:
            usage_error("--code: \"" + t.code + "\" ist kein Stationscode aus drei Buchstaben oder Ziffern");
        case FilterField::years:
            if (reversed) usage_error("--years: der Bereich \"" + t.years + "\" ist umgekehrt (Anfang nach Ende)");
            usage_error("--years: \"" + t.years + "\" ist weder ein Jahr noch ein Bereich JAHR-JAHR (" +
                        std::to_string(MIN_FILTER_YEAR) + " bis " + std::to_string(MAX_FILTER_YEAR) + ")");
        case FilterField::named:
            usage_error("--named: \"" + t.named + "\" ist weder yes noch no");
        case FilterField::numbers:
            if (reversed)
                usage_error("--numbers: der Bereich \"" + t.numbers + "\" ist umgekehrt (Anfang nach Ende)");
            usage_error("--numbers: \"" + t.numbers + "\" ist kein Nummernbereich VON-BIS aus positiven Zahlen");
    }
}

}  // namespace

Options parse_args(int argc, char** argv) {
    Options o;
    CLI::App app{"Corvane GUI und CLI-Suche."};
    app.add_option("--name", o.name, "Suchbegriff; Standard: Vardek");
    app.add_flag("--no-gui", o.no_gui, "Nur Cache/Suche/Berichte ausfuehren, kein Fenster starten.");
    app.add_flag("--refresh", o.refresh, "MPC-Cache vollstaendig neu laden.");
    app.add_flag("--skip-update-check", o.skip_update_check, "Beim Start keine Online-Update-Pruefung ausfuehren.");
    app.add_flag("--version", o.version, "Versionsnummer ausgeben und sofort beenden.");
    app.add_flag("--video-test", o.video_test, "Kompatibel: erstellt alle Videos ohne GUI.");
    app.add_flag("--video-all", o.video_all, "Erstellt alle Full-HD-Produktionsvideos ohne GUI.");
    app.add_flag("--video-test-100k", o.video_test_100k,
                 "Erstellt das 30-Sekunden-Testvideo bis Kleinplanet 100000 ohne GUI.");
    app.add_flag("--make-video-fingerprint", o.make_video_fingerprint,
                 "Video-Passwort von der Standardeingabe lesen und den Wert fuer \"video_password_fingerprint\" "
                 "in deployment.json ausgeben (gesalzenes PBKDF2-HMAC-SHA256).");
    // The filters are collected as raw text and checked after the parse. The window receives them
    // in this form, while the command-line search uses the parsed o.filters.
    FilterTexts filter_texts;
    app.add_option("--mode", o.mode, "Suchfeld: discoverer (Standard), minor_name oder all (ganze Zeile).");
    app.add_option("--station", filter_texts.station,
                   "Nur Entdeckungen an Stationen, deren Name den Text enthaelt (ohne Gross/Klein und Akzente).");
    app.add_option("--code", filter_texts.code, "Nur Entdeckungen mit diesem Stationscode (drei Zeichen, z. B. 024).");
    app.add_option("--years", filter_texts.years, "Nur Entdeckungsjahr JAHR oder Jahre VON-BIS (einschliesslich).");
    app.add_option("--named", filter_texts.named, "Nur benannte (yes) oder unbenannte (no) Kleinplaneten.");
    app.add_option("--numbers", filter_texts.numbers, "Nur Kleinplanetennummern VON-BIS (einschliesslich).");
    // expected(1) together with TakeAll makes the option take one word at a time and add up when
    // repeated: "--evaluate map --evaluate quality" gives both. Words outside the list are refused
    // during the parse. --report-format and --video work the same way.
    app.add_option("--evaluate", o.evaluate,
                   "Auswertung nach den Berichten erstellen: all, clean-export, problem-stations, "
                   "station-code-report, quality, changes, votable, map; mehrfach moeglich.")
        ->check(CLI::IsMember(cli_evaluation_choices()))
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--report-format", o.report_formats,
                   "Zusaetzliches Berichtsformat neben CSV, HTML und Text: votable (NAME_hits.vot); "
                   "mehrfach moeglich.")
        ->check(CLI::IsMember({"votable"}))
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--video", o.video,
                   "Videoausgabe nach den Auswertungen erstellen: keyframes (Pruefbilder), data-check "
                   "(Video-Datencheck), all (alle Produktionsvideos und die Webseite), gallery (nur die "
                   "Webseite) oder ein Videoschluessel wie station_year (station_map_year: die Weltkarte der "
                   "Entdeckungsorte nach Entdeckungsjahr); mehrfach moeglich.")
        ->check(CLI::IsMember(cli_video_choices()))
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // CLI11 reports a request for help as an exception derived from ParseError, so the two help
    // handlers must stand before the general one; otherwise --help would end as an error with
    // status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        throw ParseExit{0};
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        throw ParseExit{0};
    } catch (const CLI::ParseError& e) {
        std::cerr << app.help() << "\nFehler: " << e.what() << "\n";
        throw ParseExit{2};
    }
    // Must follow the parse, since the texts are filled in only then.
    check_filters(filter_texts, o);
    // count() tells whether an option was typed at all. Without any of the five, o.filter_texts
    // keeps its initial state; --mode does not count, as it is passed on separately.
    for (const char* name : {"--station", "--code", "--years", "--named", "--numbers"})
        if (app.count(name) > 0) o.filter_texts = filter_texts;
    return o;
}

WindowStart window_start(const Options& options) {
    return {options.name, options.skip_update_check, options.mode, options.filter_texts};
}

// Lists the switches whose work is done in run_cli, by their names on the command line. A new
// switch of that kind belongs here too, or the window ignores it without a word.
std::vector<std::string> options_without_effect_in_window(const Options& o) {
    std::vector<std::string> out;
    if (o.refresh) out.push_back("--refresh");
    if (!o.evaluate.empty()) out.push_back("--evaluate");
    if (!o.report_formats.empty()) out.push_back("--report-format");
    if (!o.video.empty()) out.push_back("--video");
    if (o.video_test) out.push_back("--video-test");
    if (o.video_all) out.push_back("--video-all");
    if (o.video_test_100k) out.push_back("--video-test-100k");
    return out;
}

// With --no-gui, "--evaluate quality" stays in this program, while "--evaluate map", "--evaluate
// all" and the video switches need the other one. A new evaluation that draws must be added to
// this test.
bool needs_desktop_program(const Options& options) {
    // The fingerprint reads standard input and prints a line: no window, whatever else is asked.
    if (options.make_video_fingerprint) return false;
    const auto asks = [&](const char* what) {
        return std::find(options.evaluate.begin(), options.evaluate.end(), what) != options.evaluate.end();
    };
    return !options.no_gui || !options.video.empty() || options.video_test || options.video_all ||
           options.video_test_100k || asks("map") || asks("all");
}

// Failures leave as exceptions, which main_entry turns into a message and status 1. The drawing
// and video parts may be absent from `parts`.
int run_cli(const Options& options, std::ostream& out, const ProgramParts& parts) {
    RefreshOptions refresh = with_derived_data_steps({});
    // --refresh forces a full reload, --skip-update-check turns off the online check; the two are
    // independent of each other.
    refresh.force = options.refresh;
    refresh.check_remote = !options.skip_update_check;
    // Progress stays quiet in the command-line run, except a wait for another run's build.
    refresh.progress = [](const ProgressEvent& event) {
        if (event.step == ProgressStep::search_index_wait) std::cerr << command_line_progress_text(event) << "\n";
    };
    RefreshResult refreshed;
    DatabaseUse use = DatabaseUse::current;
    try {
        refreshed = refresh_data(refresh);
    } catch (const AlreadyRunning& e) {
        // A plain search while another process refreshes the cache reads the database in
        // place; what was asked beyond a search needs the refresh.
        const bool plain = !options.refresh && options.evaluate.empty() && options.video.empty() &&
                           !options.video_test && !options.video_all && !options.video_test_100k;
        // With the error code, a failing file test counts as "no database" and does not throw. The
        // bare throw then passes on the original AlreadyRunning, not an error about the file.
        std::error_code ec;
        if (!plain || !fs::is_regular_file(paths().search_db_path, ec)) throw;
        std::cerr << e.what() << "; die Suche verwendet die vorhandene Suchdatenbank.\n";
        use = DatabaseUse::as_is;
    }
    CacheStatus& cache = refreshed.cache;
    const SearchDatabaseSummary& database = refreshed.database;
    // A station list that cannot be loaded leaves the old codes in use; say why and go on.
    for (const auto& [source, text] : refreshed.stations.errors)
        std::cerr << "Stationscode-Liste nicht geladen: " << source << ": " << text << "\n";
    if (!database.change_warning.empty()) std::cerr << database.change_warning << "\n";

    // `use` carries the outcome of the refresh into the search: as_is takes the database as it
    // stands when another process holds the refresh.
    SearchResult result = search_cached(options.name, options.mode, options.filters, use);
    // The reports are on disk before their paths are printed, so a printed name belongs to a file
    // that was written.
    ReportPaths reports = write_reports(result);
    // Nothing was refreshed: the pages are those the searched database was built from.
    if (use == DatabaseUse::as_is) cache.pages_available = result.pages_examined;

    out << "Anzahl untersuchter Seiten: " << result.pages_examined << "\n";
    out << "Anzahl Treffer: " << result.hits.size() << "\n";
    out << asteroid_count_label(options.name, options.mode, options.filters) << ": " << result.asteroid_count << "\n";
    out << "Cache-Seiten: " << cache.pages_available << "\n";
    out << "Neu heruntergeladen: " << cache.downloaded << "\n";
    out << "CSV-Datei: " << reports.csv.string() << "\n";
    out << "HTML-Datei: " << reports.html.string() << "\n";
    out << "Textdatei: " << reports.text.string() << "\n";
    // An extra to the three standard reports; its file name is derived from that of the CSV
    // report.
    if (std::find(options.report_formats.begin(), options.report_formats.end(), "votable") !=
        options.report_formats.end()) {
        const fs::path votable = votable_path_for_reports(reports.csv);
        write_hits_votable(result, votable);
        out << "VOTable-Datei: " << votable.string() << "\n";
    }
    if (database.change_set) out << change_counts_line(&*database.change_set) << "\n";
    // Output is buffered, so a full disk or a closed pipe shows only after the flush. Testing here
    // stops the run before the longer evaluations and videos begin.
    out.flush();
    if (!out) throw Error("Standardausgabe kann nicht geschrieben werden.");
    // Download errors are summed up on standard error but do not change the status: the search did
    // run on the pages at hand.
    if (std::string line = refresh_error_summary(cache); !line.empty()) std::cerr << line << "\n";

    // Assigned only when the program brings a drawing part; otherwise the evaluations receive an
    // empty one.
    MapPictureMaker draw_map;
    if (parts.draw_map) draw_map = parts.draw_map;
    run_cli_evaluations(options.evaluate, out, draw_map);
    // The video switches run after the --video words, in the same run.
    std::vector<std::string> videos = options.video;
    // The three old switches add at most one word. --video-test and --video-all together give a
    // single "all", and --video-test-100k takes precedence over both. "--video keyframes
    // --video-all" thus becomes keyframes, all.
    if (options.video_test || options.video_all || options.video_test_100k)
        videos.push_back(options.video_test_100k ? "test_station_100k" : "all");
    if (!videos.empty()) {
        // Comes after the search, so the reports and evaluations are already complete when this
        // throws.
        if (!parts.run_videos) throw Error("Videos macht nur das Desktop-Programm.");
        parts.run_videos(videos, out, command_line_progress_printer(out));
    }
    return 0;
}

namespace {

// One line from standard input, typed without echo at a terminal; its verifier on
// standard output.
int make_video_fingerprint() {
    // With piped input there is no prompt and no change of terminal settings; the line is just
    // read.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        // Clears the echo bit alone and keeps the other terminal settings; `saved` is put back
        // after the line has been read.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        // The prompt goes to standard error so that standard output holds nothing but the verifier
        // and can be redirected to a file.
        std::cerr << "Video-Passwort: " << std::flush;
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the line has to be ended here.
        std::cerr << "\n";
    }
    // getline removes the newline but not a carriage return before it, as in piped text with
    // Windows line ends. Left in, it would become part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        std::cerr << "Fehler: kein Video-Passwort auf der Standardeingabe.\n";
        return 1;
    }
    std::string verifier = make_video_password_verifier(password);
    std::fill(password.begin(), password.end(), '\0');
    std::cout << verifier << "\n";
    // The flush makes a failed write visible, so the status is 0 only when the verifier really
    // went out.
    std::cout.flush();
    return std::cout ? 0 : 1;
}

// Replaces this process by the desktop program with the same arguments; returns only when
// that fails.
int run_desktop_program(char** argv) {
    // The arguments are handed on unchanged, argv[0] included, and the desktop program parses them
    // again from the start.
    fs::path program;
    try {
        program = desktop_program_path();
    } catch (const std::exception& e) {
        std::cerr << "Fehler: " << e.what() << "\n";
        return 1;
    }
    ::execv(program.c_str(), argv);
    std::cerr << "Fehler: das Desktop-Programm " << program.string()
              << " kann nicht gestartet werden: " << std::strerror(errno) << "\n";
    return 1;
}

}  // namespace

int main_entry(int argc, char** argv, const ProgramParts& parts) {
    Options options;
    try {
        // Help and wrong arguments end here, before any path, setting or cache is touched.
        options = parse_args(argc, argv);
    } catch (const ParseExit& e) {
        return e.status;
    }
    // Answered before the choice of program, so --version also works where the desktop program is
    // not installed.
    if (options.version) {
        std::cout << APP_NAME_EN << " " << APP_VERSION << "\n";
        return 0;
    }
    // Before anything else: the desktop program reads the environment and settings itself.
    if (!parts.run_window && needs_desktop_program(options)) return run_desktop_program(argv);
    // A file-size limit (ulimit -f) must fail a write with an error, not kill the run.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        // Stands before the setup because it needs neither paths nor deployment settings and
        // should leave the data directories alone.
        if (options.make_video_fingerprint) return make_video_fingerprint();
        // Must come before the first use of paths(), and the base directory it sets is where the
        // deployment settings are loaded from.
        init_paths_from_environment();
        // Temporary files left behind by earlier runs are cleared before this run writes its own.
        for (const auto& dir : {paths().data_dir, paths().cache_dir, paths().pages_dir})
            remove_stale_temporary_files(dir);
        set_deployment(load_deployment_settings(paths().base_dir));
        // Only a verifier is kept: no child process (encoder, browser, file manager)
        // inherits the video password, and no other process reads it in our environment.
        forget_video_password_environment();
        for (const auto& note : deployment().notes) std::cerr << note << "\n";
        if (!options.no_gui) {
            if (const auto ignored = options_without_effect_in_window(options); !ignored.empty()) {
                std::string names;
                // The names are joined with a comma from the second one on, as in "--refresh,
                // --video".
                for (const auto& name : ignored) names += (names.empty() ? "" : ", ") + name;
                std::cerr << "Hinweis: im Fenster ohne Wirkung (nur mit --no-gui): " << names << "\n";
            }
            // run_window is set here: without --no-gui, a program that lacks it has already been
            // replaced above, and the fingerprint case has returned.
            return parts.run_window(argc, argv, window_start(options));
        }
        int status = run_cli(options, std::cout, parts);
        // Asked after the run, when the lists have been loaded and damaged ones moved away. The
        // old and the new path are both shown so that the user can recover the content.
        for (const auto& aside : set_aside_files(DamagedFileKind::override_list))
            std::cerr << "Beschaedigte Override-Datei beiseitegelegt: " << aside.file.string() << " -> "
                      << aside.kept_as.string() << "\n";
        for (const auto& aside : set_aside_files(DamagedFileKind::change_history))
            std::cerr << "Beschaedigte Aenderungsliste beiseitegelegt, die Historie geht ohne sie weiter: "
                      << aside.file.string() << " -> " << aside.kept_as.string() << "\n";
        // A second test after the one in run_cli, because the evaluations and videos have printed
        // since then. Without it, lost output would still end with status 0.
        std::cout.flush();
        if (!std::cout) {
            std::cerr << "Fehler: Standardausgabe kann nicht geschrieben werden.\n";
            return 1;
        }
        return status;
    } catch (const std::exception& e) {
        // The exceptions thrown on purpose by run_cli and the setup end here as one line and
        // status 1.
        std::cerr << "Fehler: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace corvane
