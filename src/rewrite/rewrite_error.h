#pragma once
// The rejection of the `rewrite` command and the client's own messages.

#include <string>

#include <nlohmann/json.hpp>

namespace lumeran {

inline constexpr const char* NO_CODE_MESSAGE = "설정에서 초대 코드를 먼저 입력해 주세요.";
inline constexpr const char* NETWORK_MESSAGE = "서버에 연결할 수 없어요. 인터넷 연결을 확인해 주세요.";
inline constexpr const char* BODY_BROKEN_MESSAGE = "응답을 받는 중에 연결이 끊겼어요.";

struct RewriteError {
    std::string code;
    std::string message;

    bool operator==(const RewriteError&) const = default;
};

RewriteError no_code_error();
RewriteError network_error();
RewriteError body_broken_error();
// `server` with "서버 오류가 났어요 ({})." holding the status text.
RewriteError server_error(long status);
RewriteError internal_error(std::string text);

// The page's form: {"code":…,"message":…}, in that order.
nlohmann::json rewrite_error_json(const RewriteError& error);

}  // namespace lumeran
