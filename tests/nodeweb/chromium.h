// Headless Chromium's view of a page: the DOM it builds from the HTML, serialized, as a person's
// browser would have it. Texts in it are serialized escaped again, so an escaped "<script>"
// shows as "&lt;script&gt;" and a script element that the page let in as "<script>".
#pragma once

#include <cstdio>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

// NODEWEB_CHROMIUM is empty where the build found no Chromium.
inline bool chromium_found() {
    return std::string(NODEWEB_CHROMIUM).size() > 0;
}

// The DOM of url, or empty when Chromium failed or took longer than a minute; its messages
// (many, about the missing session bus) go to chromium.log in dir.
inline std::string chromium_dump_dom(const std::string& url, const TempDir& dir) {
    std::string log = dir.file("chromium.log");
    RunResult run = run_program(
        NODEWEB_TIMEOUT,
        {"--kill-after=10", "60", NODEWEB_CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
         "--no-first-run", "--user-data-dir=" + dir.file("chromium-profile"), "--dump-dom", url},
        {}, [&log] { return std::freopen(log.c_str(), "w", stderr) != nullptr; });
    return run.status == 0 ? run.out : std::string();
}
