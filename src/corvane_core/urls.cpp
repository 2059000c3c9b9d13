/*
 * Takes addresses apart as plain text and puts them together again, without percent-decoding or
 * network access. Two parsers serve different callers. split_url drops the difference between an
 * empty and an absent part and feeds the canonical form, the file name and the site checks;
 * parse_reference keeps that difference, which resolve_url needs to rebuild an address through
 * compose. The redirect check runs allowed_site on the requested address and then tests the
 * target's host against the result. Page ordering builds one key for each address from its file
 * name and sorts by those keys.
 */
#include "corvane_core/urls.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane_core/settings.h"
#include "corvane_core/text.h"

namespace corvane {

namespace {

// Only the scheme is lower-cased here. netloc keeps its case, port and user information, so
// callers that compare hosts lower-case it first.
struct UrlParts {
    std::string scheme, netloc, path, params, query, fragment;
    bool has_netloc = false;
};

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Outer blanks and control characters and inner tabs and line breaks do not belong to
// an address (browsers drop them too).
std::string clean_address(const std::string& url) {
    // The cast to unsigned char matters: where char is signed, UTF-8 bytes from 0x80 up would be
    // negative and be trimmed as control characters. Inner blanks stay.
    size_t b = 0, e = url.size();
    while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (size_t i = b; i < e; ++i)
        if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') out.push_back(url[i]);
    return out;
}

// Splits the way the usual URL parsers do: scheme, network location, path with the
// parameters of its last segment, query and fragment.
UrlParts split_url(const std::string& raw) {
    UrlParts p;
    std::string url = clean_address(raw);
    size_t colon = url.find(':');
    // The text before the first colon must look like a scheme, so "a/b:c" (slash) and "12:30"
    // (starts with a digit) stay whole as paths.
    if (colon != std::string::npos && colon > 0 && is_alpha(url[0]) &&
        std::all_of(url.begin(), url.begin() + static_cast<long>(colon), is_scheme_char)) {
        p.scheme = ascii_lower(url.substr(0, colon));
        url = url.substr(colon + 1);
    }
    if (url.rfind("//", 0) == 0) {
        size_t end = url.find_first_of("/?#", 2);
        p.netloc = url.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        p.has_netloc = true;
        url = end == std::string::npos ? std::string() : url.substr(end);
    }
    // The fragment goes before the query, because a '?' behind the '#' belongs to the fragment.
    if (size_t hash = url.find('#'); hash != std::string::npos) {
        p.fragment = url.substr(hash + 1);
        url.resize(hash);
    }
    if (size_t q = url.find('?'); q != std::string::npos) {
        p.query = url.substr(q + 1);
        url.resize(q);
    }
    // The search for ';' starts at the last slash, so earlier segments keep theirs: "/a;1/b;2"
    // gives path "/a;1/b" and params "2". Query and fragment are already gone, so their slashes
    // cannot mislead it.
    size_t last_slash = url.rfind('/');
    size_t semi = url.find(';', last_slash == std::string::npos ? 0 : last_slash);
    if (semi != std::string::npos) {
        p.params = url.substr(semi + 1);
        url.resize(semi);
    }
    p.path = url;
    return p;
}

// RFC 3986 components; `defined` flags tell an empty component from an absent one.
struct Reference {
    std::string scheme, authority, path, query, fragment;
    bool has_scheme = false, has_authority = false, has_query = false, has_fragment = false;
};

Reference parse_reference(const std::string& raw) {
    Reference r;
    std::string s = clean_address(raw);
    size_t pos = 0;
    // A colon counts only when it comes before any '/', '?' or '#'; otherwise it is part of the
    // path, query or fragment.
    size_t colon = s.find_first_of(":/?#");
    if (colon != std::string::npos && s[colon] == ':' && colon > 0 && is_alpha(s[0]) &&
        std::all_of(s.begin(), s.begin() + static_cast<long>(colon), is_scheme_char)) {
        r.scheme = s.substr(0, colon);
        r.has_scheme = true;
        pos = colon + 1;
    }
    if (s.compare(pos, 2, "//") == 0) {
        size_t end = s.find_first_of("/?#", pos + 2);
        r.authority = s.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
        r.has_authority = true;
        pos = end == std::string::npos ? s.size() : end;
    }
    size_t path_end = s.find_first_of("?#", pos);
    r.path = s.substr(pos, path_end == std::string::npos ? std::string::npos : path_end - pos);
    pos = path_end == std::string::npos ? s.size() : path_end;
    // "a?" sets has_query with an empty query, so compose writes the '?' back, while "a" leaves
    // the flag off.
    if (pos < s.size() && s[pos] == '?') {
        size_t end = s.find('#', pos);
        r.query = s.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        r.has_query = true;
        pos = end == std::string::npos ? s.size() : end;
    }
    if (pos < s.size() && s[pos] == '#') {
        r.fragment = s.substr(pos + 1);
        r.has_fragment = true;
    }
    return r;
}

// Moves one segment at a time from in to out, and each pass shortens in, so the loop ends.
// "/a/b/../c" builds "/a/b" in out, then "/.." cuts it back to "/a" and "/c" follows, giving
// "/a/c".
std::string remove_dot_segments(const std::string& path) {
    std::string in = path, out;
    while (!in.empty()) {
        if (in.rfind("../", 0) == 0) {
            in.erase(0, 3);
        } else if (in.rfind("./", 0) == 0) {
            in.erase(0, 2);
        } else if (in.rfind("/./", 0) == 0) {
            in.replace(0, 3, "/");
        } else if (in == "/.") {
            in = "/";
        } else if (in.rfind("/../", 0) == 0 || in == "/..") {
            in = in.size() == 3 ? std::string("/") : in.substr(3);
            // Drops the last segment together with its slash. With out already empty nothing
            // happens, so "/../a" becomes "/a" and cannot climb above the root.
            size_t cut = out.rfind('/');
            out.resize(cut == std::string::npos ? 0 : cut);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // A leading slash is skipped in the search because it travels with its segment;
            // finding it again would move nothing.
            size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            out += in.substr(0, next);
            in = next == std::string::npos ? std::string() : in.substr(next);
        }
    }
    return out;
}

std::string compose(const Reference& r) {
    std::string out;
    if (r.has_scheme) out += r.scheme + ":";
    if (r.has_authority) out += "//" + r.authority;
    out += r.path;
    if (r.has_query) out += "?" + r.query;
    if (r.has_fragment) out += "#" + r.fragment;
    return out;
}

}  // namespace

std::string resolve_url(const std::string& base, const std::string& ref) {
    Reference b = parse_reference(base);
    Reference r = parse_reference(ref);
    Reference t;
    if (r.has_scheme) {
        t = r;
        t.path = remove_dot_segments(r.path);
    } else {
        if (r.has_authority) {
            t.authority = r.authority;
            t.has_authority = true;
            t.path = remove_dot_segments(r.path);
            t.query = r.query;
            t.has_query = r.has_query;
        } else {
            if (r.path.empty()) {
                // Without a path of its own the reference means the base document, so the base
                // query also stays unless ref brings one, even an empty one.
                t.path = b.path;
                if (r.has_query) {
                    t.query = r.query;
                    t.has_query = true;
                } else {
                    t.query = b.query;
                    t.has_query = b.has_query;
                }
            } else {
                if (r.path[0] == '/') {
                    t.path = remove_dot_segments(r.path);
                } else {
                    std::string merged;
                    if (b.has_authority && b.path.empty()) {
                        merged = "/" + r.path;
                    } else {
                        size_t slash = b.path.rfind('/');
                        // Keeps the base path up to and including its last slash: "/a/b" and "c"
                        // merge to "/a/c", "/a/b/" and "c" to "/a/b/c".
                        merged = (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path;
                    }
                    t.path = remove_dot_segments(merged);
                }
                t.query = r.query;
                t.has_query = r.has_query;
            }
            t.authority = b.authority;
            t.has_authority = b.has_authority;
        }
        t.scheme = b.scheme;
        t.has_scheme = b.has_scheme;
    }
    // The fragment of the base is never inherited.
    t.fragment = r.fragment;
    t.has_fragment = r.has_fragment;
    return compose(t);
}

std::string url_scheme(const std::string& url) { return split_url(url).scheme; }

std::string canonical_url(const std::string& url) {
    UrlParts p = split_url(url);
    std::string scheme = p.scheme.empty() ? "https" : p.scheme;
    std::string netloc = ascii_lower(p.netloc);
    std::string rest;
    if (!netloc.empty()) {
        rest = "//" + netloc + (p.path.empty() || p.path[0] == '/' ? p.path : "/" + p.path);
    } else if (p.path.rfind("//", 0) == 0 || ((scheme == "http" || scheme == "https") &&
                                               (p.path.empty() || p.path[0] == '/'))) {
        rest = "//" + p.path;
    } else {
        rest = p.path;
    }
    return scheme + ":" + rest;
}

std::string page_filename(const std::string& url) {
    std::string path = split_url(url).path;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_catalogue_site_url(const std::string& url) {
    const std::string& domain = deployment().catalogue_domain;
    if (domain.empty()) return false;
    // A port is part of netloc, so a host with a port does not equal a domain without one.
    std::string netloc = ascii_lower(split_url(url).netloc);
    if (netloc == domain) return true;
    // User information never belongs to the catalogue site's addresses, not even in
    // front of a subdomain.
    if (netloc.find('@') != std::string::npos) return false;
    return netloc.size() > domain.size() + 1 &&
           netloc.compare(netloc.size() - domain.size(), domain.size(), domain) == 0 &&
           netloc[netloc.size() - domain.size() - 1] == '.';
}

namespace {

// An empty domain matches nothing, so a request without a host permits no redirect. User
// information is refused even before the equality test.
bool within_domain(const std::string& netloc, const std::string& domain) {
    if (domain.empty() || netloc.find('@') != std::string::npos) return false;
    if (netloc == domain) return true;
    return netloc.size() > domain.size() + 1 &&
           netloc.compare(netloc.size() - domain.size(), domain.size(), domain) == 0 &&
           netloc[netloc.size() - domain.size() - 1] == '.';
}

}  // namespace

std::string allowed_site(const std::string& requested_url) {
    return is_catalogue_site_url(requested_url) ? deployment().catalogue_domain
                                                : ascii_lower(split_url(requested_url).netloc);
}

bool redirect_allowed(const std::string& requested_url, const std::string& target_url) {
    return within_domain(ascii_lower(split_url(target_url).netloc), allowed_site(requested_url));
}

PageSortKey page_sort_key(const std::string& url) {
    PageSortKey key;
    key.url = url;
    std::string name = page_filename(url);
    std::string lower = ascii_lower(name);
    constexpr std::string_view prefix = "numberedmps", suffix = ".html";
    // The length test keeps prefix and suffix from overlapping, so the digit count below cannot go
    // negative.
    if (lower.size() >= prefix.size() + suffix.size() && lower.compare(0, prefix.size(), prefix) == 0 &&
        lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
        std::string digits = lower.substr(prefix.size(), lower.size() - prefix.size() - suffix.size());
        // No digits at all passes too: "NumberedMPs.html" is a numbered page with number 0.
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            key.group = 0;
            size_t nz = digits.find_first_not_of('0');
            std::string significant = nz == std::string::npos ? std::string() : digits.substr(nz);
            // Leading zeros are stripped before the length is judged. Up to 18 digits fit a long
            // long; longer numbers become LLONG_MAX, since std::stoll throws when out of range.
            // Equal numbers are then ordered by address.
            key.number = significant.empty() ? 0 : significant.size() > 18 ? LLONG_MAX : std::stoll(significant);
            return key;
        }
    }
    key.group = 1;
    key.name = lower;
    return key;
}

void sort_pages(std::vector<std::string>& urls) {
    std::vector<std::pair<PageSortKey, std::string>> keyed;
    keyed.reserve(urls.size());
    // The key is complete before the pair's constructor empties u, as std::move itself is only a
    // cast. Building keys once also avoids parsing addresses in every comparison.
    for (auto& u : urls) keyed.emplace_back(page_sort_key(u), std::move(u));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < urls.size(); ++i) urls[i] = std::move(keyed[i].second);
}

}  // namespace corvane
