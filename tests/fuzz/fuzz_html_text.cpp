// One input = one page. Text extraction must not crash; the plain-text shortcut must
// give exactly what libxml2 gives for the whole page, and, for pages libxml2 can read
// unchanged, exactly the text content of libxml2's own tree.
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvane_core/parser.h"
#include "corvane_core/text.h"

using namespace corvane;

namespace {

void tree_text(xmlNodePtr n, std::string& out) {
    for (; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            const char* name = reinterpret_cast<const char*>(n->name);
            if (!std::strcmp(name, "script") || !std::strcmp(name, "style") || !std::strcmp(name, "noscript")) continue;
            tree_text(n->children, out);
        } else if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) {
            out += reinterpret_cast<const char*>(n->content);
        }
    }
}

// Pages the text reader hands to libxml2 unchanged.
bool read_unchanged(const std::string& html) {
    if (!is_valid_utf8(html)) return false;
    for (unsigned char c : html)
        if (c == 0 || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) return false;
    return html.find("\xEF\xB7\x90") == std::string::npos && html.find("\xEF\xB7\x91") == std::string::npos &&
           html.find("\xEF\xB7\x92") == std::string::npos && html.find("\xEF\xB7\x93") == std::string::npos &&
           html.find("\xEF\xB7\x94") == std::string::npos && html.find("\xEF\xB7\x95") == std::string::npos &&
           html.find("\xEF\xB7\x96") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string html(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines = html_to_text_lines(html);
    const std::string slow = detail::html_text_content(html, false);
    const std::string fast = detail::html_text_content(html, true);
    if (fast != slow) {
        std::fprintf(stderr, "shortcut and libxml2 differ\n");
        std::abort();
    }
    if (read_unchanged(html)) {
        std::string tree;
        htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                            HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
        if (doc) {
            tree_text(doc->children, tree);
            xmlFreeDoc(doc);
        }
        if (tree != slow) {
            std::fprintf(stderr, "SAX text and tree text differ\n");
            std::abort();
        }
    }
    // No line holds a line break.
    for (const auto& l : lines)
        if (l.find('\n') != std::string::npos || l.find('\r') != std::string::npos) std::abort();
    return 0;
}
