// The JSON objects of AddrFind's answers, one conversion per record, for every program that
// prints them.
#pragma once

#include <nlohmann/json.hpp>

#include "common/charset.h"
#include "common/history.h"

// An event of the history as AddrFind prints it: day, address, the domain where the database
// has one, event and, for a change, its changes; texts decoded to UTF-8 from the list's charset
// (CP437 where the database stores none).
struct HistoryEventJson {
    const HistoryEvent* event;
    const char* domain; // empty for none
    Charset charset;
};

void to_json(nlohmann::json& out, const HistoryEventJson& view);
