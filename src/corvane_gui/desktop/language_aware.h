// Secondary windows that follow the main window's language while they are open.
#pragma once

#include <string>

namespace corvane {

class LanguageAware {
public:
    virtual ~LanguageAware() = default;
    // Shows every text of the window in `language` ("de" or "en"). What the user did
    // there (selection, scroll position, filter texts, unsaved entries, size) stays.
    virtual void set_language(const std::string& language) = 0;
};

}  // namespace corvane
