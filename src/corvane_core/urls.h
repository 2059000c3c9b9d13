// Addresses: resolving and canonical forms, the page cache's file names and order, and
// which site a request may be redirected within.
#pragma once

#include <string>
#include <vector>

namespace corvane {

bool is_catalogue_site_url(const std::string& url);
std::string canonical_url(const std::string& url);
std::string page_filename(const std::string& url);
// Resolves a reference (href) against a base address (RFC 3986).
std::string resolve_url(const std::string& base, const std::string& ref);
// Scheme of an address, lower-cased ("" when it has none).
std::string url_scheme(const std::string& url);

struct PageSortKey {
    int group = 1;          // 0 for "NumberedMPs<digits>.html"
    long long number = 0;   // start number of a numbered page
    std::string name;       // lower-cased file name of other pages
    std::string url;
    bool operator<(const PageSortKey& o) const {
        if (group != o.group) return group < o.group;
        if (group == 0) {
            if (number != o.number) return number < o.number;
        } else if (name != o.name) {
            return name < o.name;
        }
        return url < o.url;
    }
};
PageSortKey page_sort_key(const std::string& url);
// Sorts addresses in place by page_sort_key.
void sort_pages(std::vector<std::string>& urls);

// Redirects are followed (up to MAX_REDIRECTS) only within the site of the request: the
// catalogue domain for the catalogue site's addresses, else the requested host and its
// subdomains. A redirect elsewhere is an error that names the other host.
inline constexpr int MAX_REDIRECTS = 30;
bool redirect_allowed(const std::string& requested_url, const std::string& target_url);
// The site a request may be redirected within (for messages).
std::string allowed_site(const std::string& requested_url);

}  // namespace corvane
