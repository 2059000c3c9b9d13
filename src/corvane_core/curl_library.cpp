#include "corvane_core/curl_library.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "corvane_core/common.h"

namespace corvane {

namespace {

// The library's name since curl 7.16; the headers we build with are of the same series.
constexpr const char* CURL_SONAME = "libcurl.so.4";

CurlLibrary load() {
    void* library = ::dlopen(CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        throw Error(std::string("libcurl kann nicht geladen werden: ") + (why ? why : CURL_SONAME));
    }
    auto find = [library](auto& slot, const char* name) {
        void* symbol = ::dlsym(library, name);
        if (!symbol) throw Error(std::string("libcurl ohne ") + name + " (" + CURL_SONAME + " zu alt?)");
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    CurlLibrary curl{};
    find(curl.easy_init, "curl_easy_init");
    find(curl.easy_setopt, "curl_easy_setopt");
    find(curl.easy_perform, "curl_easy_perform");
    find(curl.easy_getinfo, "curl_easy_getinfo");
    find(curl.easy_cleanup, "curl_easy_cleanup");
    find(curl.easy_strerror, "curl_easy_strerror");
    find(curl.slist_append, "curl_slist_append");
    find(curl.slist_free_all, "curl_slist_free_all");
    find(curl.getdate, "curl_getdate");
    find(curl.version_info, "curl_version_info");
    CURLcode (*global_init)(long) = nullptr;
    find(global_init, "curl_global_init");
    if (CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        throw Error("libcurl laesst sich nicht einrichten (curl_global_init: Fehler " +
                    std::to_string(static_cast<int>(code)) + ")");
    // Never unloaded: its global state lives as long as the process.
    return curl;
}

}  // namespace

const CurlLibrary& curl_library() {
    // A failed load throws out of the initialisation, so the next request tries again.
    static const CurlLibrary curl = load();
    return curl;
}

}  // namespace corvane
