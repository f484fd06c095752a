#include "rewrite/rewrite_error.h"

#include "rewrite/service_request.h"

namespace lumeran {

RewriteError no_code_error() { return {"no_code", NO_CODE_MESSAGE}; }
RewriteError network_error() { return {"network", NETWORK_MESSAGE}; }
RewriteError body_broken_error() { return {"network", BODY_BROKEN_MESSAGE}; }
RewriteError server_error(long status) { return {"server", "서버 오류가 났어요 (" + status_text(status) + ")."}; }
RewriteError internal_error(std::string text) { return {"internal", std::move(text)}; }

nlohmann::json rewrite_error_json(const RewriteError& error) {
    // The object keeps its keys in byte order, which puts `code` before `message`.
    return nlohmann::json{{"code", error.code}, {"message", error.message}};
}

}  // namespace lumeran
