// libcurl, loaded on the first request rather than linked: a run that downloads nothing
// (a search of the cached catalogue) does not pay for loading it and the twenty
// libraries it needs, which cost more than the search itself.
#pragma once

#include <curl/curl.h>

namespace corvane {

struct CurlLibrary {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    time_t (*getdate)(const char*, const time_t*);
    curl_version_info_data* (*version_info)(CURLversion);
};

// Loads libcurl and runs its global set-up, once per process; throws Error with the
// loader's reason when the library or one of its functions is missing.
const CurlLibrary& curl_library();

}  // namespace corvane
