#pragma once
// What the tests against the loopback service share: a service that gives
// every request the same answer, and a request's header names as compared.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "rewrite/support/loopback_service.h"

namespace lumeran::testing {

// Answers every request with the same text.
inline LoopbackService::Script answer_with(std::string text) {
    return [text](ServiceConnection& connection) {
        while (connection.read_request()) connection.send(full_response(200, "OK", text));
    };
}

// The request's header names in lower case, sorted.
inline std::vector<std::string> lowered_names(const ReceivedRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(lower);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace lumeran::testing
