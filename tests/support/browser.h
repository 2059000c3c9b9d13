// Headless Chromium for tests of the HTML pages: load a file, let its scripts run, and
// read back the document. Tests skip themselves when no browser is installed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace corvane::testsupport {

// The Chromium executable (/usr/bin/chromium, or CORVANE_CHROMIUM), empty when absent.
std::string chromium_path();

struct BrowserResult {
    bool ok = false;
    std::string dom;    // the serialised document after load (--dump-dom)
    std::string error;  // why it failed (start failure, time-out, exit status, stderr tail)
};

// Loads the file in a fresh headless profile and returns the document after its load
// scripts ran. --no-sandbox only when running as root.
// `window_size` "WIDTH,HEIGHT" sets the viewport (Chromium's default when empty).
BrowserResult dump_dom(const std::filesystem::path& html_file,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60),
                       const std::string& window_size = {});

// Writes a copy of the page beside it with `script` inserted before "</body>" (appended
// when there is none), loads the copy and returns its document. The script can click
// elements and write what it sees into the DOM (for example into document.title or a
// new element) for the test to read.
BrowserResult dump_dom_with_script(const std::filesystem::path& html_file, const std::string& script,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                   const std::string& window_size = {});

}  // namespace corvane::testsupport
