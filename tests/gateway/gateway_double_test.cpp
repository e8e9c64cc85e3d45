// The control paths through which tests that drive the real application
// script the standalone gateway double.
#include "support/gateway_double.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gateway_fixture.hpp"
#include "platform/http_client.hpp"
#include "platform/root_certificates.hpp"

namespace vantrel {
namespace {

using testing::in;
using testing::SOON;

TEST(GatewayDoubleControl, ScriptsAnswersAndReportsRequests) {
    const auto server = testing::GatewayDouble::start();
    server->enable_control_paths();
    HttpClientOptions options;
    options.trusted_roots = PUBLIC_ROOT_CERTIFICATES;
    const auto client = std::move(HttpClient::create(options)).value();
    const CancelSignal never;
    const auto send = [&](HttpRequest::Method method, const std::string& path, std::string body = {}) {
        HttpRequest request;
        request.method = method;
        request.url = server->origin() + path;
        request.body = std::move(body);
        request.body_limit = 1 << 20;
        return client->perform(request, never, in(SOON));
    };

    const HttpExchange scripted = send(HttpRequest::Method::Post, "/_double/answers", R"([
        {"path": "/v1/models", "status": 200, "body": "{\"data\":[]}", "framing": "chunked"},
        {"status": 429, "headers": [["x-vercel-id", "abc"]], "body": "{}"}
    ])");
    ASSERT_FALSE(scripted.failure);
    EXPECT_EQ(scripted.head->status, 200);

    const HttpExchange chat = send(HttpRequest::Method::Post, "/v1/chat/completions", R"({"model":"m"})");
    EXPECT_EQ(chat.head->status, 429);
    EXPECT_EQ(*find_header(chat.head->headers, "x-vercel-id"), "abc");
    const HttpExchange models = send(HttpRequest::Method::Get, "/v1/models");
    EXPECT_EQ(models.body, R"({"data":[]})");

    const HttpExchange recorded = send(HttpRequest::Method::Get, "/_double/requests");
    const nlohmann::json requests = nlohmann::json::parse(recorded.body);
    ASSERT_EQ(requests.size(), 2u);  // the control requests are not recorded
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["target"], "/v1/chat/completions");
    EXPECT_EQ(requests[0]["body"], R"({"model":"m"})");
    EXPECT_EQ(requests[1]["target"], "/v1/models");

    EXPECT_EQ(send(HttpRequest::Method::Post, "/_double/answers", R"({"status": 200})").head->status, 400);
    EXPECT_EQ(send(HttpRequest::Method::Post, "/_double/reset").head->status, 200);
    EXPECT_TRUE(nlohmann::json::parse(send(HttpRequest::Method::Get, "/_double/requests").body).empty());
}

}  // namespace
}  // namespace vantrel
