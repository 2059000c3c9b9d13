/*
 * Turns typed errors and facts from the core and curation code into text for the window, by
 * choosing a text key and filling its placeholders through t(). The functions build on each other:
 * error_words unpacks an exception and hands a fetch error to fetch_failure_words or a missing
 * list page to refresh_errors_words, which in turn words single items through fetch_failure_words.
 * The remaining functions map an enum value or a German label to a text key and fall back to the
 * input's own text. Nothing here keeps state, so a caller can word the same fact again after a
 * language switch.
 */
#include "corvane_gui/desktop/failure_words.h"

#include "corvane_core/refresh.h"
#include "corvane_core/text.h"
#include "corvane_gui/desktop/texts.h"

namespace corvane {

std::string fetch_failure_words(std::string_view language, const FetchFailure& f) {
    using K = FetchFailure::Kind;
    const std::string limit = std::to_string(f.limit);
    switch (f.kind) {
        case K::connection:
            // The attempts sentence is added only after a retry: one attempt gives the plain
            // message, three attempts append the count 3.
            return t(language, "fetch_connection", {{"url", f.url}, {"detail", f.detail}}) +
                   (f.attempts > 1 ? t(language, "fetch_attempts", {{"count", std::to_string(f.attempts)}}) : "");
        case K::too_many_redirects:
            return t(language, "fetch_too_many_redirects", {{"limit", limit}, {"url", f.url}, {"target", f.target}});
        case K::redirect_not_http:
            return t(language, "fetch_redirect_not_http", {{"url", f.url}, {"target", f.target}});
        case K::redirect_other_host:
            return t(language, "fetch_redirect_other_host",
                     {{"url", f.url}, {"target", f.target}, {"host", f.target_host}, {"site", f.allowed_site}});
        case K::body_too_large: return t(language, "fetch_body_too_large", {{"limit", limit}, {"url", f.url}});
        case K::header_too_large: return t(language, "fetch_header_too_large", {{"limit", limit}, {"url", f.url}});
        case K::not_http: return t(language, "fetch_not_http", {{"url", f.url}});
        case K::retry_budget_spent: return t(language, "fetch_retry_budget_spent", {{"url", f.url}});
    }
    // The switch has no default, so a kind without a case ends here and gets the library's own
    // text instead of an empty string.
    return fetch_failure_text(f);
}

std::string refresh_errors_words(std::string_view language, const CacheStatus& status) {
    if (status.errors.empty()) return {};
    // The count comes from the items, not from status.errors, so the headline, the listed lines
    // and the remainder below agree with each other.
    const std::vector<RefreshErrorItem> items = refresh_error_items(status);
    const size_t n = items.size();
    std::string out = n == 1 ? t(language, "refresh_errors_one")
                             : t(language, "refresh_errors_many", {{"count", std::to_string(n)}});
    for (size_t i = 0; i < n && i < LISTED_REFRESH_ERRORS; ++i) {
        const RefreshErrorItem& item = items[i];
        out += "\n  " + item.address + (item.check ? t(language, "refresh_errors_check") : "") + ": " +
               (item.failure ? fetch_failure_words(language, *item.failure) : item.text);
    }
    // The remainder is a subtraction of unsigned sizes, so the comparison must come first. With a
    // limit of 5 and 7 items, five lines are listed and this one reports 2.
    if (n > LISTED_REFRESH_ERRORS)
        out += "\n  " + t(language, "refresh_errors_more", {{"count", std::to_string(n - LISTED_REFRESH_ERRORS)}});
    return out;
}

// Rethrows the stored exception to recover its type. The typed handlers must stay above
// std::exception, which would otherwise take those derived from it and lose their wording. A null
// pointer or a thrown object that is not a std::exception gives "?".
std::string error_words(std::string_view language, const std::exception_ptr& error) {
    if (!error) return "?";
    try {
        std::rethrow_exception(error);
    } catch (const NoListPageError& e) {
        std::string text = t(language, "no_list_page");
        if (std::string why = refresh_errors_words(language, e.status); !why.empty()) text += " " + why;
        return text;
    } catch (const FetchError& e) {
        return fetch_failure_words(language, e.failure);
    } catch (const AlreadyRunning& e) {
        // The cache refresh's lock (the only one held this way), taken by another program.
        return t(language, "refresh_elsewhere", {{"lock", e.lock_file}});
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "?";
    }
}

std::string assignment_source_words(std::string_view language, AssignmentSource source) {
    switch (source) {
        case AssignmentSource::override_discoverer: return t(language, "source_override_discoverer");
        case AssignmentSource::override_station: return t(language, "source_override_station");
        case AssignmentSource::discoverer_candidate: return t(language, "source_discoverer_candidate");
        case AssignmentSource::station_exact: return t(language, "source_station_exact");
        case AssignmentSource::station_candidate: return t(language, "source_station_candidate");
        case AssignmentSource::station_similar: return t(language, "source_station_similar");
        case AssignmentSource::unknown: return t(language, "source_unknown");
    }
    return std::string(assignment_source_text(source));
}

std::string named_words(std::string_view language, std::string_view label) {
    if (label == "Benannt") return t(language, "chart_named_yes");
    if (label == "Unbenannt") return t(language, "chart_named_no");
    return std::string(label);
}

// Splits at ", " and words each part by itself; unknown parts pass through and the order is kept.
// Languages other than "en" get the input unchanged, since the stored words are German.
std::string hit_type_words(std::string_view language, std::string_view hit_type) {
    if (language != "en") return std::string(hit_type);
    static constexpr std::pair<std::string_view, const char*> PARTS[] = {
        {"Kleinplanetenname", "hit_type_minor_name"},
        {"Entdeckername", "hit_type_discoverer"},
        {"Stationsname", "hit_type_station"},
        {"Text", "hit_type_text"},
    };
    std::string out;
    size_t at = 0;
    while (true) {
        const size_t comma = hit_type.find(", ", at);
        const std::string_view part = hit_type.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        std::string word(part);
        for (const auto& [german, key] : PARTS)
            if (part == german) word = t(language, key);
        out += word;
        if (comma == std::string_view::npos) break;
        out += ", ";
        // Skips the comma and the space. In "Kleinplanetenname, Entdeckername" the comma is at 17,
        // so the next part starts at 19, and no further comma ends the loop after it. Empty input
        // makes one empty part and returns an empty string.
        at = comma + 2;
    }
    return out;
}

}  // namespace corvane
