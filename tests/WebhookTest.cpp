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
#include <thread>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "alerts/AlertChannels.h"
#include "alerts/AlertText.h"
#include "alerts/ChannelMessage.h"
#include "alerts/WebhookChannel.h"
#include "alerts/WebhookFormat.h"
#include "log/AppLogger.h"
#include "platform/HttpClient.h"
#include "tests/support/ChatServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TodaysLog.h"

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
ChannelQueue::Options quickRetries(std::size_t count) {
    ChannelQueue::Options options;
    options.retryWaits.assign(count, 20ms);
    return options;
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

    // Through the channel's queue: logged with the service's words, given
    // up once the attempts are spent, and counted as failed.
    server.answer(200, R"({"errcode":93000,"errmsg":"invalid webhook url"})");
    WebhookChannel channel(hookOf(WebhookKind::WeCom, server.url("/cgi-bin/webhook/send?key=TOKEN1234")),
                           quickRetries(2));
    channel.alert(downEvent("game03", 3));
    ASSERT_TRUE(channel.waitIdle(60s));
    EXPECT_EQ(0u, channel.counters()->sent);
    EXPECT_EQ(1u, channel.counters()->failed);
    EXPECT_EQ(2u, channel.counters()->retried);
    EXPECT_EQ(3u, server.requests().size() - cases.size());
    const std::string text = log();
    EXPECT_NE(std::string::npos,
              text.find("Webhook ops: given up after 3 attempt(s), the last: errcode 93000: invalid webhook url: "
                        "game03" + kNotWorking))
        << text;
    EXPECT_EQ(std::string::npos, text.find("TOKEN1234")) << text;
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
    ASSERT_TRUE(other.waitForRequests(3));
    ASSERT_TRUE(channels.channels()[1]->waitIdle(60s));
    EXPECT_EQ(3u, channels.channels()[1]->counters()->sent);

    channels.shutdown(std::chrono::steady_clock::now() + 200ms);
    EXPECT_EQ(3u, channels.channels()[0]->counters()->failed);
    const std::string text = log();
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(std::string::npos,
                  text.find("Webhook stuck: not sent before exit" + std::string(i == 1 ? " (cancelled)" : "") +
                            ": game0" + std::to_string(i) + kNotWorking))
            << text;
}

TEST_F(WebhookTest, AlertsHeldBackByTheIntervalArriveAsOneDigest) {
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
    ASSERT_TRUE(channel.waitIdle(60s));
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_NE(std::string::npos, server.requests()[0].body.find("game01 down")) << server.requests()[0].body;
    EXPECT_EQ(19u, channel.counters()->digested);
    ASSERT_EQ(kTime + 60, channel.digestDue());
    EXPECT_FALSE(channel.sendDigest(kTime + 59));
    EXPECT_TRUE(channel.sendDigest(kTime + 60));
    EXPECT_FALSE(channel.digestDue());
    ASSERT_TRUE(channel.waitIdle(60s));
    ASSERT_EQ(2u, server.requests().size());
    const std::string digest = parsed(server.requests()[1].body)["markdown"]["content"].GetString();
    EXPECT_EQ(0u, digest.find("**and 19 more**\nand 19 more: game02 down (SIGSEGV, core dumped), game03 down"))
        << digest;
    for (int i = 2; i <= 20; ++i) {
        const std::string name = i < 10 ? "game0" + std::to_string(i) : "game" + std::to_string(i);
        EXPECT_NE(std::string::npos, digest.find(name + " down")) << name;
    }
    EXPECT_EQ(std::string::npos, digest.find("restarted")) << digest;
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
