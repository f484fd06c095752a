// The request's pieces that are fixed to the byte: body, address, proxy
// choice, status text and the strict reading of the service's error body.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "rewrite/service_request.h"

namespace lumeran {
namespace {

struct BodyCase {
    const char* name;
    RewriteArgs args;
    std::string body;
};

TEST(RequestBody, CompactMembersInByteOrderWithTheFixedEscapes) {
    const std::vector<BodyCase> cases = {
        {"no note",
         {"abc", "report", std::nullopt, false},
         R"({"note":null,"preset":"report","regenerate":false,"text":"abc"})"},
        {"empty note",
         {"abc", "peer", std::string(), true},
         R"({"note":"","preset":"peer","regenerate":true,"text":"abc"})"},
        {"korean text and note",
         {"회의는 3시에 합니다", "notice", std::string("정중하게"), false},
         R"({"note":"정중하게","preset":"notice","regenerate":false,"text":"회의는 3시에 합니다"})"},
        {"escapes",
         {"q\"b\\s/\b\t\n\f\r\x01\x1f\x7f", "client", std::nullopt, false},
         "{\"note\":null,\"preset\":\"client\",\"regenerate\":false,"
         "\"text\":\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\"}"},
        {"empty text", {"", "", std::nullopt, false}, R"({"note":null,"preset":"","regenerate":false,"text":""})"},
        {"NUL in text and note",
         {std::string("a\0b\0", 4), "report", std::string("\0", 1), false},
         R"({"note":"\u0000","preset":"report","regenerate":false,"text":"a\u0000b\u0000"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_body(c.args), c.body) << c.name;
    EXPECT_EQ(request_body({"abc", "report", std::nullopt, false}).size(), 63u);
}

struct UrlCase {
    const char* input;
    const char* url;  // nullptr: does not parse
    std::optional<std::string> credentials = std::nullopt;
};

TEST(ServiceUrl, ParsesHttpAddressesAndRefusesTheRest) {
    const std::vector<UrlCase> cases = {
        {"http://127.0.0.1:8080/api/rewrite", "http://127.0.0.1:8080/api/rewrite"},
        {"https://lumeran.app/api/rewrite", "https://lumeran.app/api/rewrite"},
        {"https://Lumeran.APP:443/api/rewrite", "https://lumeran.app/api/rewrite"},
        {"HTTP://h:80/api/rewrite", "http://h/api/rewrite"},
        {"http://h/base//api/rewrite", "http://h/base//api/rewrite"},
        {"http://h/a b/api/rewrite", "http://h/a%20b/api/rewrite"},
        {"http://h?x=1/api/rewrite", "http://h/?x=1/api/rewrite"},
        {"http://h#frag/api/rewrite", "http://h/"},
        {" http://h/api/rewrite\n", "http://h/api/rewrite"},
        {"http:\\\\h\\api/rewrite", "http://h/api/rewrite"},
        {"http://user:pa%3Ass@h/api/rewrite", "http://h/api/rewrite", std::string("user:pa:ss")},
        {"http://us%20er@h/api/rewrite", "http://h/api/rewrite", std::string("us er:")},
        {"http://:@h/api/rewrite", "http://h/api/rewrite"},
        {"http://[::1]:9000/api/rewrite", "http://[::1]:9000/api/rewrite"},
        {"/api/rewrite", nullptr},
        {"127.0.0.1:8080/api/rewrite", nullptr},
        {"localhost:8080/api/rewrite", nullptr},
        {"ftp://h/api/rewrite", nullptr},
        {"http:///", nullptr},
        {"http://h:99999/api/rewrite", nullptr},
        {"http://h:8o/api/rewrite", nullptr},
        {"http://ex ample/api/rewrite", nullptr},
        {"http://user@/api/rewrite", nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = parse_service_url(c.input);
        if (!c.url) {
            EXPECT_FALSE(parsed.ok()) << c.input;
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error().text;
        EXPECT_EQ(parsed.value().url, c.url) << c.input;
        EXPECT_EQ(parsed.value().credentials, c.credentials) << c.input;
    }
}

TEST(ServiceUrl, BaseAddressIsTheVariableVerbatimWhenItIsText) {
    const auto env_with = [](std::optional<std::string> value) -> EnvLookup {
        return [value](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "LUMERAN_SERVER_URL") return value;
            return std::nullopt;
        };
    };
    EXPECT_EQ(service_base_address(env_with(std::nullopt)), DEFAULT_SERVER_URL);
    EXPECT_EQ(service_base_address(env_with(std::string("http://h:1/\xFF"))), DEFAULT_SERVER_URL);
    EXPECT_EQ(service_base_address(env_with(std::string(""))), "");
    EXPECT_EQ(service_base_address(env_with(std::string(" http://h/ "))), " http://h/ ");
    // The built-in origin is an https origin without a path.
    auto parsed = parse_service_url(std::string(DEFAULT_SERVER_URL) + REWRITE_PATH);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().scheme, "https");
    EXPECT_EQ(parsed.value().url, std::string(DEFAULT_SERVER_URL) + REWRITE_PATH);
}

struct ProxyCase {
    const char* name;
    std::map<std::string, std::string> env;
    const char* scheme;
    ProxyChoice choice;
};

TEST(ProxyChoice, FromTheEnvironmentUpperCaseFirst) {
    const std::vector<ProxyCase> cases = {
        {"none", {}, "http", {}},
        {"http proxy for http", {{"HTTP_PROXY", "http://p:1"}}, "http", {"http://p:1", ""}},
        {"http proxy not for https", {{"HTTP_PROXY", "http://p:1"}}, "https", {}},
        {"https proxy for https", {{"HTTPS_PROXY", "http://p:2"}}, "https", {"http://p:2", ""}},
        {"lower case when upper is unset", {{"http_proxy", "http://low:1"}}, "http", {"http://low:1", ""}},
        {"upper case wins",
         {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}},
         "http",
         {"http://up:1", ""}},
        {"lower case when upper is not text",
         {{"HTTP_PROXY", "http://\xFF"}, {"http_proxy", "http://low:1"}},
         "http",
         {"http://low:1", ""}},
        {"all proxy for both", {{"ALL_PROXY", "socks5://s:3"}}, "https", {"socks5://s:3", ""}},
        {"scheme proxy before all proxy",
         {{"ALL_PROXY", "http://all:1"}, {"HTTP_PROXY", "http://one:1"}},
         "http",
         {"http://one:1", ""}},
        {"no proxy list",
         {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "localhost,.corp"}},
         "http",
         {"http://p:1", "localhost,.corp"}},
        {"cgi ignores them all",
         {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://p:1"}, {"ALL_PROXY", "http://a:1"}},
         "http",
         {}},
        {"cgi with an empty method still counts", {{"REQUEST_METHOD", ""}, {"HTTPS_PROXY", "http://p:1"}}, "https", {}},
    };
    for (const auto& c : cases) {
        const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(choose_proxy(c.scheme, env), c.choice) << c.name;
    }
}

TEST(StatusText, ReasonPhraseOrUnknown) {
    const std::vector<std::pair<long, const char*>> cases = {
        // clang-format off
        {500, "500 Internal Server Error"}, {304, "304 Not Modified"}, {401, "401 Unauthorized"},
        {418, "418 I'm a teapot"}, {451, "451 Unavailable For Legal Reasons"}, {103, "103 Early Hints"},
        {308, "308 Permanent Redirect"}, {511, "511 Network Authentication Required"},
        {520, "520 <unknown status code>"}, {306, "306 <unknown status code>"}, {599, "599 <unknown status code>"},
        // clang-format on
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text);
    EXPECT_EQ(server_error(520).message, "서버 오류가 났어요 (520 <unknown status code>).");
}

struct ErrorBodyCase {
    const char* name;
    std::string body;
    std::optional<RewriteError> error;
};

TEST(ServerErrorBody, ReadStrictly) {
    const RewriteError quota{"quota", "한도를 넘었어요."};
    const std::vector<ErrorBodyCase> cases = {
        {"object", R"({"error":"quota","message":"한도를 넘었어요."})", quota},
        {"keys in the other order", R"({"message":"한도를 넘었어요.","error":"quota"})", quota},
        {"white space around", " \n\t{\"error\":\"quota\",\"message\":\"한도를 넘었어요.\"}\r\n ", quota},
        {"extra keys skipped", R"({"error":"quota","detail":{"a":[1,{"b":null}]},"n":5,"message":"한도를 넘었어요."})",
         quota},
        {"repeated extra key", R"({"x":1,"error":"quota","x":2,"message":"한도를 넘었어요."})", quota},
        {"escaped key", R"({"\u0065rror":"quota","message":"한도를 넘었어요."})", quota},
        {"array form", R"(["quota","한도를 넘었어요."])", quota},
        {"empty strings", R"({"error":"","message":""})", RewriteError{"", ""}},
        {"empty body", "", std::nullopt},
        {"html", "<html><body>Internal Server Error</body></html>", std::nullopt},
        {"numeric error", R"({"error":5,"message":"m"})", std::nullopt},
        {"null message", R"({"error":"e","message":null})", std::nullopt},
        {"object as message", R"({"error":"e","message":{"text":"m"}})", std::nullopt},
        {"repeated message", R"({"error":"e","message":"a","message":"b"})", std::nullopt},
        {"repeated error", R"({"error":"e","error":"e","message":"m"})", std::nullopt},
        {"missing message", R"({"error":"e"})", std::nullopt},
        {"missing error", R"({"message":"m"})", std::nullopt},
        {"three elements", R"(["e","m","x"])", std::nullopt},
        {"one element", R"(["e"])", std::nullopt},
        {"number in array", R"(["e",1])", std::nullopt},
        {"string", R"("e")", std::nullopt},
        {"trailing text", R"({"error":"e","message":"m"} x)", std::nullopt},
        {"two values", R"({"error":"e","message":"m"}{})", std::nullopt},
        {"byte order mark", "\xEF\xBB\xBF{\"error\":\"e\",\"message\":\"m\"}", std::nullopt},
        {"non-breaking space around", "\xC2\xA0{\"error\":\"e\",\"message\":\"m\"}", std::nullopt},
        {"invalid utf-8", "{\"error\":\"e\",\"message\":\"\xFF\"}", std::nullopt},
        {"deep nesting",
         "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') +
             ",\"error\":\"quota\","
             "\"message\":\"한도를 넘었어요.\"}",
         quota},
        // Values in keys that are not read are checked by the grammar only.
        {"number beyond a double in a skipped key", R"({"error":"quota","n":1e400,"message":"한도를 넘었어요."})",
         quota},
        {"such numbers nested",
         R"({"x":[-1e400,{"y":123456789012345678901234567890e999}],"error":"quota",)"
         R"("message":"한도를 넘었어요."})",
         quota},
        {"lone high surrogate in a skipped key", R"({"error":"quota","detail":"\ud800","message":"한도를 넘었어요."})",
         quota},
        {"lone low surrogate nested",
         R"({"detail":["a\udc00b",{"c":"\ud800\u0041"}],"error":"quota",)"
         R"("message":"한도를 넘었어요."})",
         quota},
        {"lone surrogate in a skipped key's name", R"({"\ud800":1,"error":"quota","message":"한도를 넘었어요."})",
         quota},
        {"every kind of value skipped",
         R"({"a":true,"b":false,"c":null,"d":-0.5e-3,"e":{},"f":[],"g":[[]],)"
         R"("h":{"i":{"j":"\"\\\/\b\f\n\r\t\u00e9"}},"error":"quota","message":"한도를 넘었어요."})",
         quota},
        {"escapes decoded in the fields", R"({"error":"q\u0075ota","message":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
         RewriteError{"quota", "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"}},
        {"lone surrogate in the message", R"({"error":"e","message":"\ud800"})", std::nullopt},
        {"lone surrogate in the array form", R"(["e","\udc00"])", std::nullopt},
        // The grammar still holds in skipped values.
        {"leading zero in a skipped number", R"({"n":01,"error":"e","message":"m"})", std::nullopt},
        {"bare point in a skipped number", R"({"n":1.,"error":"e","message":"m"})", std::nullopt},
        {"exponent without digits", R"({"n":1e,"error":"e","message":"m"})", std::nullopt},
        {"plus sign in front", R"({"n":+1,"error":"e","message":"m"})", std::nullopt},
        {"cut literal", R"({"n":tru,"error":"e","message":"m"})", std::nullopt},
        {"trailing comma in a skipped array", R"({"n":[1,],"error":"e","message":"m"})", std::nullopt},
        {"member without a value", R"({"n":{"a"},"error":"e","message":"m"})", std::nullopt},
        {"unknown escape in a skipped string", R"({"n":"\q","error":"e","message":"m"})", std::nullopt},
        {"short unicode escape", R"({"n":"\u12","error":"e","message":"m"})", std::nullopt},
        {"raw line feed in a skipped string", "{\"n\":\"a\nb\",\"error\":\"e\",\"message\":\"m\"}", std::nullopt},
        {"invalid utf-8 in a skipped string", "{\"n\":\"\xFF\",\"error\":\"e\",\"message\":\"m\"}", std::nullopt},
        {"unclosed skipped array", R"({"n":[1,2,"error":"e","message":"m"})", std::nullopt},
        {"mismatched brackets", R"({"n":[1},"error":"e","message":"m"})", std::nullopt},
        {"trailing comma in the object", R"({"error":"e","message":"m",})", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"empty array", "[]", std::nullopt},
        {"single quotes", "{'error':'e','message':'m'}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_server_error(c.body), c.error) << c.name;
}

// Text that is not UTF-8 reaches the JSON writer from native sources (window
// names, file names); every maximal ill-formed subpart becomes one U+FFFD and
// the characters around it are kept.
TEST(JsonText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const std::string R = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        // clang-format off
        {"ab\xFF" "cd", "ab" + R + "cd"},
        {"\xED\xA0\x80", R + R + R},                 // an encoded surrogate
        {"a\xE3\x81", "a" + R},                      // cut at the end
        {"\xE3\x81" "a", R + "a"},                   // cut before a character
        // clang-format on
        {"\xE3\x81\xE3\x81\x82", R + "\xE3\x81\x82"},  // cut before a whole character
        {"\xC0\xAF", R + R},                           // overlong
        {"\xF4\x90\x80\x80", R + R + R + R},           // above U+10FFFF
        {"\x80\x80z", R + R + "z"},                    // lone continuation bytes
        {"가\xFF나", "가" + R + "나"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(json_string_literal(bytes), "\"" + text + "\"") << json_string_literal(bytes);
        EXPECT_EQ(json_text(nlohmann::json{{"k", bytes}}), "{\"k\":\"" + text + "\"}");
    }
}

TEST(HeaderValue, ControlBytesOtherThanTabAreRefused) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Bearer abc", true},    {"Bearer a\tb", true},   {"Bearer 코드", true},
        {"Bearer a\nb", false},  {"Bearer a\rb", false},  {std::string("Bearer a\0b", 10), false},
        {"Bearer a\x7f", false}, {"Bearer a\x1f", false},
    };
    for (const auto& [value, allowed] : cases) EXPECT_EQ(is_header_value(value), allowed) << value;
}

TEST(Base64, RfcExamples) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // clang-format off
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}, {"\xFF\xFE", "//4="},
        // clang-format on
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out) << in;
}

}  // namespace
}  // namespace lumeran
