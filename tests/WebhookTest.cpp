// The webhook channels against a local HTTPS server standing in for each
// chat service: the HTTP client's TLS, the exact bodies, the signatures, the
// services' error answers, retries, time-outs and digests.
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "alerts/AlertChannels.h"
#include "alerts/AlertText.h"
#include "alerts/ChannelMessage.h"
#include "alerts/WebhookChannel.h"
#include "alerts/WebhookFormat.h"
#include "log/AppLogger.h"
#include "alerts/MessageFit.h"
#include "mail/MailClock.h"
#include "platform/HttpClient.h"
#include "platform/TextEncoding.h"
#include "tests/support/ChatServer.h"
#include "tests/support/DrivenMailClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TodaysLog.h"
#include "tests/support/VendorRobot.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kTime = 1700000000;  // 2023-11-14T22:13:20Z
const std::string kNotWorking = ": service not working，it will be restarted right away!";

// Base64 of HMAC-SHA256, worked out here with OpenSSL directly.
std::string hmacBase64(const std::string& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    unsigned char text[128];
    const int size = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(size));
}

AlertEvent downEvent(const std::string& name, std::int32_t index, std::int64_t time = kTime) {
    AlertEvent event;
    event.kind = AlertKind::ServerDown;
    event.index = index;
    event.name = name;
    event.time = time;
    event.message = name + kNotWorking;
    event.subject = "26300 告警邮件";
    event.reason = "was killed by signal 11 (SIGSEGV) (core dumped)";
    return event;
}

AlertEvent restartedEvent(const std::string& name, std::int32_t pid, std::int64_t time = kTime) {
    AlertEvent event;
    event.kind = AlertKind::Restarted;
    event.index = 1;
    event.name = name;
    event.pid = pid;
    event.time = time;
    event.message = name + " started successfully: pid=" + std::to_string(pid);
    return event;
}

WebhookSettingsData hookOf(WebhookKind kind, const std::string& url, const std::string& secret = {}) {
    WebhookSettingsData hook;
    hook.name = "ops";
    hook.kind = kind;
    hook.url = url;
    hook.secret = secret;
    hook.events = AlertEventNames();
    hook.minInterval = 0;
    hook.timeout = 30;
    return hook;
}

// Short waits between the attempts: the order and the outcome are what is
// tested, not the length of the waits.
WebhookChannel::Options quickRetries(std::size_t count) {
    WebhookChannel::Options options;
    options.retryWaits.assign(count, 20ms);
    return options;
}

// Has the channel look at the moved clock and do all that is due.
void settle(WebhookChannel& channel) {
    channel.wake();
    ASSERT_TRUE(channel.waitSettled(60s));
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

rapidjson::Document parsed(const std::string& body) {
    rapidjson::Document document;
    document.Parse(body.c_str());
    return document;
}

// A listening socket on 127.0.0.1 that never accepts: a connection is made
// (the system completes it), and then nothing is ever said.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/hook"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class WebhookTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, ::mkdir("logs", 0777));
        ASSERT_TRUE(AppLogger::Instance().Init());
    }
    std::string log() const { return readFile(todaysLogFile()); }

    const TestCertificates::Shared& certificates = TestCertificates::shared();
    ScopedTrustStore trust{certificates.authority.authorityFile()};
    TempDir dir;
    ScopedWorkingDirectory cwd{dir.path()};
};

TEST_F(WebhookTest, HttpClientPostsOverAVerifiedConnectionAndRefusesWrongCertificates) {
    ChatServer server(certificates.loopback);
    platform::HttpRequest request;
    request.url = server.url("/cgi-bin/webhook/send?key=abc");
    request.headers = {"Content-Type: application/json", "X-Test: 1"};
    request.body = R"({"a":"中文"})";
    const platform::HttpResponse response = platform::httpPost(request);
    ASSERT_TRUE(response.answered) << response.error;
    EXPECT_EQ(200, response.status);
    EXPECT_EQ(R"({"errcode":0,"errmsg":"ok"})", response.body);
    ASSERT_EQ(1u, server.requests().size());
    const ChatServer::Request got = server.requests()[0];
    EXPECT_EQ("/cgi-bin/webhook/send", got.path);
    EXPECT_EQ("abc", got.params.at("key"));
    EXPECT_EQ("1", got.headers.at("X-Test"));
    EXPECT_EQ(request.body, got.body);

    // A certificate for another name, and one from an authority nobody
    // trusts: no request is made.
    for (const auto* certificate : {&certificates.otherHost, &certificates.untrusted}) {
        ChatServer wrong(*certificate);
        request.url = wrong.url("/hook");
        const platform::HttpResponse refused = platform::httpPost(request);
        EXPECT_FALSE(refused.answered);
        EXPECT_NE(std::string::npos, refused.error.find("certificate")) << refused.error;
        EXPECT_TRUE(wrong.requests().empty());
    }
}

TEST_F(WebhookTest, HttpTraceShowsTheExchangeWithSecretsMasked) {
    ChatServer server(certificates.loopback);
    platform::HttpRequest request;
    request.url = server.url("/open-apis/bot/v2/hook/0123456789abcdef");
    request.body = R"({"sign":"s3cr3t-value"})";
    request.secrets = {"0123456789abcdef", "s3cr3t-value"};
    std::vector<std::string> lines;
    request.trace = [&](const std::string& line) { lines.push_back(line); };
    ASSERT_TRUE(platform::httpPost(request).answered);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_NE(std::string::npos, all.find("> POST /open-apis/bot/v2/hook/*** HTTP/1.1")) << all;
    EXPECT_NE(std::string::npos, all.find("< HTTP/1.1 200")) << all;
    EXPECT_NE(std::string::npos, all.find(R"(> {"sign":"***"})")) << all;
    EXPECT_EQ(std::string::npos, all.find("0123456789abcdef")) << all;
    EXPECT_EQ(std::string::npos, all.find("s3cr3t-value")) << all;
}

TEST_F(WebhookTest, AServerThatNeverAnswersEndsAtTheTimeoutOrWhenCancelled) {
    SilentListener silent;
    platform::HttpRequest request;
    request.url = silent.url();
    request.timeout = 300ms;
    platform::HttpResponse response = platform::httpPost(request);
    EXPECT_FALSE(response.answered);
    EXPECT_NE(std::string::npos, response.error.find("imeout")) << response.error;

    std::atomic<bool> cancel{false};
    request.timeout = std::chrono::hours(1);
    request.cancel = &cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        cancel = true;
    });
    response = platform::httpPost(request);
    canceller.join();
    EXPECT_FALSE(response.answered);
    EXPECT_EQ("cancelled", response.error);
}

TEST_F(WebhookTest, EachKindPostsItsOwnBody) {
    ChatServer server(certificates.loopback);
    const std::string host = AlertHostName();
    const ChannelMessage message = ChannelMessage::alert(downEvent("game03", 3));
    const std::string text = "game03" + kNotWorking + "\nReason: was killed by signal 11 (SIGSEGV) (core dumped)\nHost: " +
                             host + "\nTime: 2023-11-14T22:13:20Z";
    const std::string markdown = "**game03 down (SIGSEGV, core dumped)**\ngame03" + kNotWorking +
                                 "  \nReason: was killed by signal 11 (SIGSEGV) (core dumped)  \nHost: " + host +
                                 "  \nTime: 2023-11-14T22:13:20Z";
    const std::string plain = "[game03 down (SIGSEGV, core dumped)]\n" + text;
    auto quoted = [](std::string s) {
        std::string out;
        for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return out;
    };
    struct Case {
        WebhookSettingsData hook;
        std::string body;
    };
    WebhookSettingsData wecomText = hookOf(WebhookKind::WeCom, server.url("/cgi-bin/webhook/send?key=k1"));
    wecomText.text = true;
    const std::vector<Case> cases{
        {hookOf(WebhookKind::WeCom, server.url("/cgi-bin/webhook/send?key=k1")),
         R"({"msgtype":"markdown","markdown":{"content":")" + quoted(markdown) + R"("}})"},
        {wecomText, R"({"msgtype":"text","text":{"content":")" + quoted(plain) + R"("}})"},
        {hookOf(WebhookKind::DingTalk, server.url("/robot/send?access_token=t1")),
         R"j({"msgtype":"markdown","markdown":{"title":"game03 down (SIGSEGV, core dumped)","text":")j" +
             quoted(markdown) + R"("}})"},
        {hookOf(WebhookKind::Feishu, server.url("/open-apis/bot/v2/hook/f1")),
         R"({"msg_type":"text","content":{"text":")" + quoted(plain) + R"("}})"},
        {hookOf(WebhookKind::Slack, server.url("/services/T1/B1/x1")), R"({"text":")" + quoted(plain) + R"("})"},
        {hookOf(WebhookKind::Json, server.url("/receiver")),
         R"({"event":"down","server":"game03","index":3,"message":"game03)" + kNotWorking +
             R"j(","reason":"was killed by signal 11 (SIGSEGV) (core dumped)","pid":0,"time":"2023-11-14T22:13:20Z",)j"
             R"("host":")" + host + R"(","output":[]})"},
    };
    server.answer(200, R"({"errcode":0,"errmsg":"ok","code":0})");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(WebhookKindName(cases[i].hook.kind));
        // Slack answers a bare "ok".
        if (cases[i].hook.kind == WebhookKind::Slack) server.answer(200, "ok");
        const WebhookChannel channel(cases[i].hook);
        EXPECT_EQ("", channel.sendNow(message));
        ASSERT_EQ(i + 1, server.requests().size());
        const ChatServer::Request got = server.requests()[i];
        EXPECT_EQ(cases[i].body, got.body);
        EXPECT_EQ("application/json; charset=utf-8", got.headers.at("Content-Type"));
        EXPECT_FALSE(parsed(got.body).HasParseError());
        if (cases[i].hook.kind == WebhookKind::Slack) server.answer(200, R"({"errcode":0,"errmsg":"ok","code":0})");
    }
}

TEST_F(WebhookTest, SignaturesMatchWhatTheServicesRecompute) {
    ChatServer server(certificates.loopback);
    const std::string secret = "SEC0123456789abcdef+/=";
    const ChannelMessage message = ChannelMessage::alert(downEvent("game03", 3));

    const WebhookChannel dingtalk(hookOf(WebhookKind::DingTalk, server.url("/robot/send?access_token=t1"), secret));
    ASSERT_EQ("", dingtalk.sendNow(message));
    const ChatServer::Request signedUrl = server.requests().at(0);
    EXPECT_EQ("t1", signedUrl.params.at("access_token"));
    const std::string ms = signedUrl.params.at("timestamp");
    EXPECT_EQ(13u, ms.size());  // milliseconds since 1970
    // The server decodes the query: the Base64 of the HMAC, keyed by the
    // secret, of "<timestamp>\n<secret>".
    EXPECT_EQ(hmacBase64(secret, ms + "\n" + secret), signedUrl.params.at("sign"));

    server.answer(200, R"({"code":0,"msg":"success"})");
    const WebhookChannel feishu(hookOf(WebhookKind::Feishu, server.url("/open-apis/bot/v2/hook/f1"), secret));
    ASSERT_EQ("", feishu.sendNow(message));
    const rapidjson::Document body = parsed(server.requests().at(1).body);
    ASSERT_TRUE(body.IsObject());
    const std::string seconds = body["timestamp"].GetString();
    EXPECT_EQ(10u, seconds.size());
    // Keyed by "<timestamp>\n<secret>", over an empty message.
    EXPECT_EQ(hmacBase64(seconds + "\n" + secret, ""), std::string(body["sign"].GetString()));
    EXPECT_EQ("text", std::string(body["msg_type"].GetString()));

    const WebhookChannel json(hookOf(WebhookKind::Json, server.url("/receiver"), secret));
    ASSERT_EQ("", json.sendNow(message));
    const ChatServer::Request got = server.requests().at(2);
    EXPECT_EQ("sha256=" + hmacBase64(secret, got.body), got.headers.at("X-Procward-Signature"));
}

TEST_F(WebhookTest, ErrorAnswersAreFailuresWithTheServicesOwnWords) {
    ChatServer server(certificates.loopback);
    const ChannelMessage message = ChannelMessage::alert(downEvent("game03", 3));
    struct Case {
        WebhookKind kind;
        int status;
        std::string answer;
        std::string error;
    };
    const std::vector<Case> cases{
        {WebhookKind::WeCom, 200, R"({"errcode":93000,"errmsg":"invalid webhook url"})",
         "errcode 93000: invalid webhook url"},
        {WebhookKind::DingTalk, 200, R"({"errcode":310000,"errmsg":"sign not match"})",
         "errcode 310000: sign not match"},
        {WebhookKind::Feishu, 200, R"({"code":19021,"msg":"sign match fail"})", "code 19021: sign match fail"},
        {WebhookKind::Slack, 403, "invalid_token", "HTTP 403: invalid_token"},
        {WebhookKind::Json, 500, "boom", "HTTP 500: boom"},
        {WebhookKind::WeCom, 200, "<html>", "an answer that is not a JSON object: <html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        server.answer(c.status, c.answer);
        EXPECT_EQ(c.error, WebhookChannel(hookOf(c.kind, server.url("/send?key=k"))).sendNow(message));
    }
}

TEST_F(WebhookTest, AnswersAreJudgedAsTheVendorsMeanThem) {
    using Result = PostOutcome::Result;
    struct Case {
        WebhookKind kind;
        int status;  // 0: no answer
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        Result result;
        bool rateLimited;
        std::optional<std::int64_t> waitMs;
    };
    const std::int64_t now = kTime * 1000;
    const std::vector<Case> cases{
        {WebhookKind::WeCom, 200, R"({"errcode":0,"errmsg":"ok"})", {}, Result::Delivered, false, {}},
        {WebhookKind::WeCom, 200, R"({"errcode":40058,"errmsg":"content exceed max length"})", {}, Result::Refused,
         false, {}},
        {WebhookKind::WeCom, 200, R"({"errcode":45009,"errmsg":"api freq out of limit"})", {}, Result::Retry, true, {}},
        {WebhookKind::WeCom, 200, R"({"errcode":-1,"errmsg":"system busy"})", {}, Result::Retry, false, {}},
        {WebhookKind::WeCom, 200, "<html>", {}, Result::Retry, false, {}},
        {WebhookKind::DingTalk, 200, R"({"errcode":460101,"errmsg":"message too long, exceed 20000 bytes"})", {},
         Result::Refused, false, {}},
        {WebhookKind::DingTalk, 200, R"({"errcode":130101,"errmsg":"send too fast, exceed 20 times per minute"})", {},
         Result::Retry, true, {}},
        {WebhookKind::Feishu, 200, R"({"code":19021,"msg":"sign match fail"})", {}, Result::Refused, false, {}},
        {WebhookKind::Feishu, 200, R"({"code":11232,"msg":"frequency limited psm"})", {}, Result::Retry, true, {}},
        {WebhookKind::Feishu, 400, R"({"code":99991400,"msg":"request trigger frequency limit"})",
         {{"x-ogw-ratelimit-reset", "52"}}, Result::Retry, true, 52000},
        {WebhookKind::Slack, 400, "invalid_payload", {}, Result::Refused, false, {}},
        {WebhookKind::Slack, 429, "rate_limited", {{"Retry-After", "30"}}, Result::Retry, true, 30000},
        {WebhookKind::Slack, 500, "rollup_error", {}, Result::Retry, false, {}},
        {WebhookKind::Json, 503, "", {{"retry-after", "Tue, 14 Nov 2023 22:15:00 GMT"}}, Result::Retry, false, 100000},
        {WebhookKind::Json, 204, "", {}, Result::Delivered, false, {}},
        {WebhookKind::Json, 0, "", {}, Result::Retry, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(WebhookKindName(c.kind)) + " " + std::to_string(c.status) + " " + c.body);
        platform::HttpResponse response;
        response.answered = c.status != 0;
        response.status = c.status;
        response.body = c.body;
        response.headers = c.headers;
        if (!response.answered) response.error = "Couldn't connect to server";
        const PostOutcome outcome = WebhookFormat::judge(c.kind, response, now);
        EXPECT_EQ(c.result, outcome.result);
        EXPECT_EQ(c.rateLimited, outcome.rateLimited);
        EXPECT_EQ(c.waitMs, outcome.retryAfterMs);
        EXPECT_EQ(c.result == Result::Delivered, outcome.error.empty()) << outcome.error;
    }
    platform::HttpResponse cancelled;
    cancelled.cancelled = true;
    EXPECT_EQ(Result::Cancelled, WebhookFormat::judge(WebhookKind::Slack, cancelled, now).result);
}

TEST_F(WebhookTest, ARefusingRobotIsAskedOncePerPostAndItsAlertsAreNamedOnceOneGoesThrough) {
    DrivenMailClock clock(kTime * 1000);
    ChatServer server(certificates.loopback);
    server.answer(200, R"({"errcode":310000,"errmsg":"sign not match"})");
    WebhookSettingsData hook = hookOf(WebhookKind::DingTalk, server.url("/robot/send?access_token=TOKEN1234"));
    hook.minInterval = 5;
    WebhookChannel channel(hook);
    // Two alone, a third within the interval of the second: three posts.
    channel.alert(downEvent("game01", 1));
    settle(channel);
    clock.advance(6s);
    channel.alert(downEvent("game02", 2));
    settle(channel);
    clock.advance(1s);
    channel.alert(downEvent("game03", 3));
    settle(channel);
    EXPECT_EQ(2u, server.requests().size());
    clock.advance(4s);
    settle(channel);
    ASSERT_EQ(3u, server.requests().size());
    EXPECT_EQ(3u, channel.counters()->refused);
    EXPECT_EQ(3u, channel.counters()->failed);
    EXPECT_EQ(0u, channel.counters()->retried);
    std::int64_t when = 0;
    EXPECT_EQ("errcode 310000: sign not match", channel.counters()->lastRefusal(when));
    EXPECT_EQ(kTime + 11, when);

    // A minute later the log has one line for the refusals after the first.
    clock.advance(60s);
    settle(channel);
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("[ERROR]: Webhook ops: refused (errcode 310000: sign not match), not tried "
                                           "again: game01" + kNotWorking))
        << text;
    EXPECT_NE(std::string::npos, text.find("[ERROR]: Webhook ops: 2 more posts refused in the last minute, the last: "
                                           "errcode 310000: sign not match"))
        << text;
    EXPECT_EQ(1u, count(text, "not tried again"));
    EXPECT_EQ(std::string::npos, text.find("TOKEN1234")) << text;

    // The robot takes posts again: the next one names what it refused.
    server.answer(200, R"({"errcode":0,"errmsg":"ok"})");
    channel.alert(downEvent("game04", 4));
    settle(channel);
    ASSERT_EQ(4u, server.requests().size());
    const std::string content = parsed(server.requests()[3].body)["markdown"]["text"].GetString();
    EXPECT_NE(std::string::npos,
              content.find("3 alerts could not be sent: game01 down (SIGSEGV, core dumped), game02 down (SIGSEGV, "
                           "core dumped), game03 down (SIGSEGV, core dumped)"))
        << content;
    EXPECT_EQ(0u, channel.unsentCount());
    EXPECT_EQ(1u, channel.counters()->sent);
}

TEST_F(WebhookTest, ANineKilobyteNameReachesAWeComTextRobotCutToFit) {
    ChatServer server(certificates.loopback);
    VendorRobot robot(WebhookKind::WeCom, true, [] { return MailClockNowMs(); });
    server.respond([&](const ChatServer::Request& request) { return robot.answer(request); });
    WebhookSettingsData hook = hookOf(WebhookKind::WeCom, server.url("/cgi-bin/webhook/send?key=k"));
    hook.text = true;
    // 3,000 characters of three bytes each after an ASCII start: a cut at a
    // byte count lands inside a character unless it takes care.
    std::string name = "game-";
    for (int i = 0; i < 3000; ++i) name += "服";
    WebhookChannel channel(hook);
    channel.alert(downEvent(name, 7));
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(channel.waitIdle(60s));
    ASSERT_EQ(1u, robot.accepted().size()) << server.requests()[0].reply.body;
    EXPECT_EQ(0, robot.tooLong());
    const std::string content = robot.accepted()[0];
    EXPECT_LE(content.size(), 2048u);
    EXPECT_EQ(content, platform::utf8Text(content));  // whole characters only
    // The title and the start of every line stay, each cut marked.
    EXPECT_EQ(0u, content.find("[game-服服服")) << content;
    for (const char* line : {"\ngame-服服", "\nReason: was killed by signal 11", "\nHost: ", "\nTime: 2023-11-14T22:13:20Z"})
        EXPECT_NE(std::string::npos, content.find(line)) << line << " in " << content;
    EXPECT_EQ(2u, count(content, "…"));
    EXPECT_EQ(1u, channel.counters()->sent);
}

TEST(MessageFitTest, LongLinesAreCutFirstAndLinesBeyondRoomAreCounted) {
    const MessageFit::Measure size = [](const std::string& title, const std::vector<std::string>& lines) {
        std::size_t bytes = title.size();
        for (const std::string& line : lines) bytes += 1 + line.size();
        return bytes;
    };
    // One long line among short ones: only it is cut.
    auto fitted = MessageFit::fit("title", {"short", std::string(300, 'b'), "end"}, 100, size);
    EXPECT_EQ((std::vector<std::string>{"short", std::string(81, 'b') + "…", "end"}), fitted.lines);
    EXPECT_EQ("title", fitted.title);
    // A character is never split: "é" is kept whole or left out.
    EXPECT_EQ("aé…", MessageFit::cut("aéb", 3));
    EXPECT_EQ("a…", MessageFit::cut("aéb", 2));
    // Too many lines for any length: the first stay, the rest counted.
    const std::vector<std::string> many(50, "line " + std::string(60, 'x'));
    fitted = MessageFit::fit("title", many, 500, size);
    EXPECT_LE(size(fitted.title, fitted.lines), 500u);
    EXPECT_EQ("… " + std::to_string(50 - (fitted.lines.size() - 1)) + " more lines", fitted.lines.back());
}

TEST_F(WebhookTest, AFailingPostHoldsNoLaterAlertBeyondTheIntervalAndRetryAfterIsHonoured) {
    DrivenMailClock clock(kTime * 1000);
    ChatServer server(certificates.loopback);
    std::mutex scriptMutex;  // the server's threads answer by it
    std::vector<ChatServer::Reply> script{{502, "Bad Gateway", {}}};
    server.respond([&](const ChatServer::Request&) {
        std::lock_guard lock(scriptMutex);
        if (script.empty()) return ChatServer::Reply{};
        ChatServer::Reply reply = script.front();
        script.erase(script.begin());
        return reply;
    });
    WebhookSettingsData hook = hookOf(WebhookKind::WeCom, server.url("/cgi-bin/webhook/send?key=k"));
    hook.minInterval = 5;
    WebhookChannel channel(hook);  // the first retry 10 s after a failure

    channel.alert(downEvent("game01", 1));
    settle(channel);
    ASSERT_EQ(1u, server.requests().size());
    clock.advance(1s);
    channel.alert(downEvent("game02", 2));
    clock.advance(3s);
    settle(channel);
    EXPECT_EQ(1u, server.requests().size());
    // The fresh alert goes at the end of the interval and takes the failed
    // one along, before its own retry was due.
    clock.advance(1s);
    settle(channel);
    ASSERT_EQ(2u, server.requests().size());
    const std::string both = parsed(server.requests()[1].body)["markdown"]["content"].GetString();
    EXPECT_EQ(0u, both.find("**and 2 more**\ngame01 down (SIGSEGV, core dumped)  \ngame02 down")) << both;
    EXPECT_EQ(1u, channel.counters()->retried);
    EXPECT_NE(std::string::npos, log().find("Webhook ops: sending failed (HTTP 502: Bad Gateway); trying again in 10 s: "
                                            "game01" + kNotWorking))
        << log();

    // Too many: nothing goes before the robot's own wait is over.
    clock.advance(20s);
    {
        std::lock_guard lock(scriptMutex);
        script = {{429, "rate_limited", {{"Retry-After", "30"}}}};
    }
    channel.alert(downEvent("game03", 3));
    settle(channel);
    ASSERT_EQ(3u, server.requests().size());
    clock.advance(1s);
    channel.alert(downEvent("game04", 4));
    clock.advance(28s);
    settle(channel);
    EXPECT_EQ(3u, server.requests().size());
    clock.advance(1s);
    settle(channel);
    ASSERT_EQ(4u, server.requests().size());
    const std::string later = parsed(server.requests()[3].body)["markdown"]["content"].GetString();
    EXPECT_NE(std::string::npos, later.find("game03 down")) << later;
    EXPECT_NE(std::string::npos, later.find("game04 down")) << later;
    EXPECT_EQ(2u, channel.counters()->sent);
    EXPECT_EQ(0u, channel.counters()->failed);
}

TEST_F(WebhookTest, AlertsOneASecondStayWithinTheRobotsBudgetAndAllArrive) {
    DrivenMailClock clock(kTime * 1000);
    ChatServer server(certificates.loopback);
    VendorRobot robot(WebhookKind::DingTalk, false, [&clock] { return clock.ms(); });
    server.respond([&](const ChatServer::Request& request) { return robot.answer(request); });
    WebhookSettingsData hook = hookOf(WebhookKind::DingTalk, server.url("/robot/send?access_token=t"));
    hook.minInterval = 0;  // only the budget of 20 posts a minute holds them
    WebhookChannel channel(hook);
    std::set<std::string> named;
    int seconds = 0;
    for (; seconds <= 180 && named.size() < 40; ++seconds) {
        if (seconds < 40) channel.alert(downEvent("game" + std::to_string(100 + seconds), seconds));
        settle(channel);
        for (const std::string& text : robot.accepted())
            for (int i = 0; i < 40; ++i)
                if (text.find("game" + std::to_string(100 + i) + " down") != std::string::npos)
                    named.insert("game" + std::to_string(100 + i));
        if (seconds == 59) {
            EXPECT_LE(server.requests().size(), 20u);
        }
        clock.advance(1s);
    }
    EXPECT_EQ(40u, named.size());
    EXPECT_LE(seconds, 180);
    EXPECT_EQ(0, robot.tooFast());
    EXPECT_EQ(server.requests().size(), robot.accepted().size());
    EXPECT_GT(channel.counters()->digested, 0u);
    // The alerts folded into digests are one line a minute in the log.
    clock.advance(60s);
    settle(channel);
    EXPECT_NE(std::string::npos, log().find("posts folded into digests in the last minute")) << log();
}

TEST_F(WebhookTest, AServiceThatIsDownGetsTheAlertOnceItIsBack) {
    ChatServer server(certificates.loopback, 0, false);
    WebhookChannel channel(hookOf(WebhookKind::WeCom, server.url("/cgi-bin/webhook/send?key=k")), quickRetries(1000));
    channel.alert(downEvent("game03", 3));
    // Refused at least once before the service comes back.
    while (channel.counters()->retried == 0) std::this_thread::sleep_for(5ms);
    server.start();
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(channel.waitIdle(60s));
    EXPECT_EQ(1u, channel.counters()->sent);
    EXPECT_EQ(0u, channel.counters()->failed);
    EXPECT_NE(std::string::npos, server.requests()[0].body.find("game03 down")) << server.requests()[0].body;
    EXPECT_NE(std::string::npos, log().find("Webhook ops: sending failed (")) << log();
}

TEST_F(WebhookTest, AServiceThatNeverAnswersHoldsOnlyItsOwnChannelAndEndsAtShutdown) {
    SilentListener silent;
    ChatServer other(certificates.loopback);
    WebhookSettingsData stuck = hookOf(WebhookKind::Json, silent.url());
    stuck.name = "stuck";
    stuck.timeout = 3600;
    WebhookSettingsData fine = hookOf(WebhookKind::Json, other.url("/receiver"));
    fine.name = "fine";
    AlertChannels channels;
    channels.configure({stuck, fine});
    // Each alert returns at once; the other channel delivers all of them.
    for (int i = 1; i <= 3; ++i) channels.alert(downEvent("game0" + std::to_string(i), i));
    ASSERT_TRUE(channels.channels()[1]->waitIdle(60s));
    std::string received;
    for (const auto& request : other.requests()) received += request.body;
    for (int i = 1; i <= 3; ++i) EXPECT_NE(std::string::npos, received.find("game0" + std::to_string(i))) << i;

    channels.shutdown(std::chrono::steady_clock::now() + 200ms);
    EXPECT_EQ(3u, channels.channels()[0]->counters()->failed);
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("Webhook stuck: not sent before exit (cancelled): game01" + kNotWorking))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("Webhook stuck: 2 alerts not sent before exit: game02 down (SIGSEGV, core dumped), game03 down "
                        "(SIGSEGV, core dumped)"))
        << text;
}

TEST_F(WebhookTest, AlertsHeldBackByTheIntervalArriveAsOneDigest) {
    DrivenMailClock clock(kTime * 1000);
    ChatServer server(certificates.loopback);
    WebhookSettingsData hook = hookOf(WebhookKind::WeCom, server.url("/cgi-bin/webhook/send?key=k"));
    hook.minInterval = 60;
    hook.events = {"down"};  // the restarts are not for this channel
    WebhookChannel channel(hook);
    // Twenty servers killed in the same second, each restarted.
    for (int i = 1; i <= 20; ++i) {
        const std::string name = i < 10 ? "game0" + std::to_string(i) : "game" + std::to_string(i);
        channel.alert(downEvent(name, i));
        channel.alert(restartedEvent(name, 1000 + i));
    }
    settle(channel);
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_NE(std::string::npos, server.requests()[0].body.find("game01 down")) << server.requests()[0].body;
    clock.advance(59s);
    settle(channel);
    EXPECT_EQ(1u, server.requests().size());
    clock.advance(1s);
    settle(channel);
    ASSERT_EQ(2u, server.requests().size());
    const std::string digest = parsed(server.requests()[1].body)["markdown"]["content"].GetString();
    EXPECT_EQ(0u, digest.find("**and 19 more**\ngame02 down (SIGSEGV, core dumped)  \ngame03 down")) << digest;
    for (int i = 2; i <= 20; ++i) {
        const std::string name = i < 10 ? "game0" + std::to_string(i) : "game" + std::to_string(i);
        EXPECT_NE(std::string::npos, digest.find(name + " down (SIGSEGV, core dumped)  \n")) << name;
    }
    EXPECT_EQ(std::string::npos, digest.find("restarted")) << digest;
    EXPECT_EQ(19u, channel.counters()->digested);
    EXPECT_EQ(2u, channel.counters()->sent);
}

TEST_F(WebhookTest, MaskedUrlsHideTokensAndPasswords) {
    EXPECT_EQ("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=***",
              WebhookFormat::maskedUrl(hookOf(WebhookKind::WeCom,
                                              "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=693a91f6-7xxx")));
    EXPECT_EQ("https://open.feishu.cn/open-apis/bot/v2/hook/***",
              WebhookFormat::maskedUrl(hookOf(WebhookKind::Feishu,
                                              "https://open.feishu.cn/open-apis/bot/v2/hook/2a7bd6a4-1111-2222")));
    EXPECT_EQ("https://user:***@example.test/hook",
              WebhookFormat::maskedUrl(hookOf(WebhookKind::Json, "https://user:pa55word@example.test/hook")));
}

}  // namespace

namespace {

TEST_F(WebhookTest, TheJsonEventQuotesTheLastLinesTheServerWroteBeforeItsEnd) {
    // The file as the alert found it, and a line written after the alert:
    // only what was there at the alert is quoted.
    const std::string output = dir.file("game03.log");
    std::string text;
    for (int i = 1; i <= 25; ++i) text += "line " + std::to_string(i) + "\n";
    writeFile(output, text);
    AlertEvent event = downEvent("game03", 3);
    event.outputFile = output;
    event.outputEnd = static_cast<std::int64_t>(text.size());
    writeFile(output, text + "written after the alert\n");

    ChatServer server(certificates.loopback);
    WebhookChannel channel(hookOf(WebhookKind::Json, server.url("/receiver")), quickRetries(1));
    channel.alert(event);
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(channel.waitIdle(60s));
    const rapidjson::Document body = parsed(server.requests().at(0).body);
    ASSERT_TRUE(body.IsObject()) << server.requests().at(0).body;
    const auto& lines = body["output"].GetArray();
    ASSERT_EQ(20u, lines.Size());
    EXPECT_EQ(std::string("line 6"), lines[0].GetString());
    EXPECT_EQ(std::string("line 25"), lines[19].GetString());
}

}  // namespace
