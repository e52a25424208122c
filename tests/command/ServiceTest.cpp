// The capture service started as a user starts it, on a free loopback port: pictures
// read back from its answers, errors with their statuses, hostile pages, a full queue,
// tokens, shutdown in the middle of a request, and many clients at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/Command.h"
#include "tests/support/GuiHarness.h"
#include "tests/support/HttpClient.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ServiceProcess.h"

using support::HttpReply;

namespace {

std::string solid(const char* colour, int height = 1500) {
    return std::string("<!doctype html><body style='margin:0;background:") + colour + "'><div style='height:" +
           std::to_string(height) + "px'></div>";
}

using Service = support::ServiceProcess;
using support::shotOf;

std::optional<support::Picture> picture(const HttpReply& r, const std::string& ext) { return support::answerPicture(r, ext); }

TEST(ServiceApi, AnswersPicturesInEachFormatAndErrorsWithTheirStatus) {
    support::HttpServer pages;
    pages.serve("/red", solid("#f00"));
    pages.serve("/wide", "<!doctype html><body style='margin:0'><div style='width:40000px;height:50px'></div>");
    Service s({"--jobs=1", "--allow-private"});
    ASSERT_EQ(s.get("/health").status, 200) << s.log();

    for (const std::string f : {"png", "jpg", "bmp"}) {
        const auto r = s.get(shotOf(pages.url("/red"), "&format=" + f + "&width=800"));
        ASSERT_EQ(r.status, 200) << f << " " << r.body;
        EXPECT_EQ(r.headers.at("content-type"), f == "png" ? "image/png" : f == "jpg" ? "image/jpeg" : "image/bmp");
        EXPECT_EQ(r.headers.at("vemo-page-width"), "800");
        EXPECT_EQ(r.headers.at("vemo-page-height"), "1500");
        const auto p = picture(r, f);
        ASSERT_TRUE(p) << f;
        EXPECT_EQ(p->width, 800);
        EXPECT_NEAR(static_cast<int>(p->at(400, 700) >> 16), 255, 3) << f;
    }
    const auto posted = s.post("{\"url\": \"" + pages.url("/red") + "\", \"height\": 600, \"warm-up\": false}");
    ASSERT_EQ(posted.status, 200) << posted.body;
    EXPECT_EQ(picture(posted, "png")->at(10, 10), 0xff0000u);

    struct Case {
        std::string target, json;
        int status;
        std::string name, says;
    };
    const Case cases[] = {
        {shotOf(pages.url("/red"), "&width=5"), {}, 400, "bad-request", "--width takes"},
        {shotOf(pages.url("/red"), "&colour=red"), {}, 400, "bad-request", "unknown field 'colour'"},
        {"/shot", {}, 400, "bad-request", "url="},
        {shotOf("file:///etc/passwd"), {}, 400, "bad-request", "only http and https"},
        {shotOf("javascript:alert(1)"), {}, 400, "bad-request", "only http and https"},
        {{}, "[1, 2]", 400, "bad-request", "JSON object"},
        {{}, "{\"url\": {\"a\": 1}}", 400, "bad-request", "must be a string"},
        {shotOf("http://127.0.0.1:25/"), {}, 422, "load-failed", "port 25"},
        {shotOf(pages.url("/wide")), {}, 413, "too-large", "40000 px wide"},
        {shotOf(pages.url("/red"), "&format=jpg&height=16"), {}, 200, {}, {}},
    };
    for (const auto& c : cases) {
        const auto r = c.target.empty() ? s.post(c.json) : s.get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target << c.json << ": " << r.body;
        if (c.status == 200) continue;
        EXPECT_EQ(r.headers.count("content-type") ? r.headers.at("content-type") : "", "application/json");
        EXPECT_NE(r.body.find("\"status\":\"" + c.name + "\""), std::string::npos) << r.body;
        EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body;
    }
    // A body larger than any request is refused before it is read.
    const auto big = s.post("{\"url\": \"" + std::string(100000, 'a') + "\"}");
    EXPECT_EQ(big.status, 413) << big.body;

    const auto metrics = s.get("/metrics");
    EXPECT_NE(metrics.body.find("vemo_requests_total{status=\"ok\"} 5"), std::string::npos) << metrics.body;
    EXPECT_NE(metrics.body.find("vemo_request_seconds_count"), std::string::npos);
    EXPECT_NE(s.log().find("GET /shot 422"), std::string::npos) << s.log();
}

TEST(ServiceApi, AHostilePageIsAnswered504AndTheQueueIsBounded) {
    support::HttpServer pages;
    pages.serve("/green", solid("#0f0"));
    pages.serve("/hung", "<!doctype html><body>hung<script>for (;;) {}</script>");
    pages.stall("/stalled");
    Service s({"--jobs=1", "--queue=1", "--allow-private"});
    auto r = s.get(shotOf(pages.url("/hung"), "&timeout=3"));
    EXPECT_EQ(r.status, 504) << r.body;
    EXPECT_NE(r.body.find("\"status\":\"timed-out\""), std::string::npos);
    r = s.get(shotOf(pages.url("/green")));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(picture(r, "png")->at(10, 10), 0x00ff00u);

    // One request photographs, one waits: a third is turned away with a time to come back.
    HttpReply first, second;
    std::thread a([&] { first = s.get(shotOf(pages.url("/stalled"), "&timeout=4")); });
    EXPECT_TRUE(support::eventually([&] { return s.get("/health").body.find("\"busy\":1") != std::string::npos; }));
    std::thread b([&] { second = s.get(shotOf(pages.url("/green"))); });
    EXPECT_TRUE(support::eventually([&] { return s.get("/health").body.find("\"queued\":1") != std::string::npos; }));
    const auto third = s.get(shotOf(pages.url("/green")));
    EXPECT_EQ(third.status, 503) << third.body;
    EXPECT_EQ(third.headers.count("retry-after") ? third.headers.at("retry-after") : "", "5");
    a.join();
    b.join();
    EXPECT_EQ(first.status, 504) << first.body;
    EXPECT_EQ(second.status, 200) << second.body;
}

TEST(ServiceApi, ATokenIsRequiredAndFileAddressesOnlyWhenAllowed) {
    support::TempDir d;
    std::ofstream(d.path("token")) << "s3cret-token\n";
    const auto page = support::writePage(d, "p.html", solid("#00f"));
    Service s({"--jobs=1", "--token-file=" + d.path("token"), "--allow-file", "--allow-private"});
    EXPECT_EQ(s.get(shotOf(page)).status, 401);
    EXPECT_EQ(s.get(shotOf(page), 120000, {"Authorization: Bearer s3cret-tokem"}).status, 401);
    EXPECT_EQ(s.get(shotOf(page), 120000, {"Authorization: Bearer s3cret-token-and-more"}).status, 401);
    const auto r = s.get(shotOf(page), 120000, {"Authorization: Bearer s3cret-token"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(picture(r, "png")->at(10, 10), 0x0000ffu);
}

TEST(ServiceLife, ListensOnAUnixSocketOrOnTheSocketSystemdHandsOver) {
    support::HttpServer pages;
    pages.serve("/blue", solid("#00f"));
    support::TempDir d;
    const std::string socket = d.path("shot.sock");
    const pid_t local = support::startCommand({VEMO_SHOT, "--serve", "--jobs=1", "--listen=" + socket}, {}, d.path("err"));
    support::eventually([&] { return support::httpRequest(socket, "GET", "/health").status == 200; });
    const auto r = support::httpRequest(socket, "GET", shotOf(pages.url("/blue")));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(picture(r, "png")->at(10, 10), 0x0000ffu);
    ::kill(local, SIGTERM);
    EXPECT_EQ(support::waitCommand(local), 0);
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket's file is left";

    // systemd's socket activation: the socket is open before the service starts.
    const int port = support::freePort();
    const pid_t activated = support::startCommand(
        {"/usr/bin/systemd-socket-activate", "-l", "127.0.0.1:" + std::to_string(port), VEMO_SHOT, "--serve", "--jobs=1"},
        {}, d.path("err2"));
    support::eventually([&] { return support::httpRequest(port, "GET", "/health").status == 200; });
    // A TCP socket, loopback too, is reached by whatever forwards to it: as the shipped
    // units start it, its pages reach public addresses only.
    const auto a = support::httpRequest(port, "GET", shotOf(pages.url("/blue")));
    EXPECT_EQ(a.status, 422) << a.body;
    EXPECT_NE(a.body.find("--allow-private"), std::string::npos) << a.body;
    ::kill(activated, SIGTERM);
    EXPECT_EQ(support::waitCommand(activated), 0);
}

TEST(ServiceLife, SigtermDuringARequestAnswersItAndLeavesNothing) {
    support::HttpServer pages;
    pages.serve("/slow", solid("#0f0"));
    pages.late("/slow", 1500);
    Service s({"--jobs=2", "--allow-private"});
    HttpReply r;
    std::thread client([&] { r = s.get(shotOf(pages.url("/slow"))); });
    EXPECT_TRUE(support::eventually([&] { return s.get("/health").body.find("\"busy\":1") != std::string::npos; }));
    EXPECT_EQ(s.stop(), 0) << s.log();
    client.join();
    // Answered whole, or the connection closed: never a half picture.
    if (r.status != 0) {
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(picture(r, "png")->at(10, 10), 0x00ff00u);
    }
    for (const char* name : {"WebKitWebProces", "WebKitNetworkPr", "vemo-shot", "Xvfb"})
        EXPECT_EQ(support::processCount(name, s.tag()), 0) << name;
    EXPECT_TRUE(std::filesystem::is_empty(s.dir.path("runtime")));
}

TEST(ServiceLoad, TwoHundredRequestsFromFourClientsAllAnsweredRight) {
    support::HttpServer pages;
    const std::vector<std::pair<std::string, std::uint32_t>> colours = {
        {"#ff0000", 0xff0000}, {"#00ff00", 0x00ff00}, {"#0000ff", 0x0000ff}, {"#ffff00", 0xffff00}};
    for (std::size_t i = 0; i < colours.size(); ++i) pages.serve("/p" + std::to_string(i), solid(colours[i].first.c_str(), 3000));
    Service s({"--jobs=2", "--queue=8", "--allow-private"});
    std::atomic<int> right{0};
    std::vector<std::string> wrong(colours.size());
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < colours.size(); ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 50; ++i) {
                const auto r = s.get(shotOf(pages.url("/p" + std::to_string(c)), i % 2 ? "&format=bmp" : ""));
                const auto p = r.status == 200 ? picture(r, i % 2 ? "bmp" : "png") : std::nullopt;
                if (p && p->height == 3000 && p->at(10, 2990) == colours[c].second) ++right;
                else if (wrong[c].empty()) wrong[c] = std::to_string(r.status) + " " + r.body.substr(0, 200);
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(right, 200) << wrong[0] << wrong[1] << wrong[2] << wrong[3];
}

}  // namespace
