// Provider behaviour that needs no working server: refused paths never open a connection, a
// server that never answers ends in a timeout, cancelling and tearing down complete every
// operation once, and URLs are read as promised.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <thread>

#include "ProviderTestSupport.h"
#include "support/Loopback.h"
#include "platform/files/FileProvider.h"

using namespace filestest;
using files::ErrorKind;

namespace {

// A listening socket on 127.0.0.1 that nobody accepts from: connections pile up in its backlog,
// where the test can count them.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    int pendingConnections() {
        int n = 0;
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            ::close(c);
            ++n;
        }
        return n;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port that refuses connections: bound, closed again.
int closedPort() {
    Listener l;
    return l.port();
}

using Start = std::function<files::OperationHandle(files::FileProvider&, files::Completion)>;

struct RefusedCase {
    const char* what;
    Start start;
};

const std::vector<RefusedCase>& refusedCases() {
    static const std::vector<RefusedCase> cases = {
        {"list with CR LF", [](auto& p, auto cb) { return p.contentsOfDirectory("/a\r\nRMD /b", [cb](auto, auto e) { cb(e); }); }},
        {"list of ..", [](auto& p, auto cb) { return p.contentsOfDirectory("/www/../etc", [cb](auto, auto e) { cb(e); }); }},
        {"read with LF", [](auto& p, auto cb) { return p.contents("/x\ny", [cb](auto, auto e) { cb(e); }); }},
        {"read of .", [](auto& p, auto cb) { return p.contents("/./index.html", [cb](auto, auto e) { cb(e); }); }},
        {"write with CR", [](auto& p, auto cb) { return p.writeContents("/a\rb", std::string("x"), files::WriteMode::replace, cb); }},
        {"write with NUL", [](auto& p, auto cb) { return p.writeContents(std::string("/a\0b", 4), std::nullopt, files::WriteMode::createNew, cb); }},
        {"write with ..", [](auto& p, auto cb) { return p.writeContents("../up.txt", std::string("x"), files::WriteMode::replace, cb); }},
        {"folder named ..", [](auto& p, auto cb) { return p.createFolder("..", "/", cb); }},
        {"folder name with /", [](auto& p, auto cb) { return p.createFolder("a/b", "/", cb); }},
        {"folder name with tab", [](auto& p, auto cb) { return p.createFolder("a\tb", "/", cb); }},
        {"folder in parent with ..", [](auto& p, auto cb) { return p.createFolder("new", "/a/..", cb); }},
        {"copy to ..", [](auto& p, auto cb) { return p.copyItem("/a.txt", "/../a.txt", cb); }},
        {"move from CR LF", [](auto& p, auto cb) { return p.moveItem("/a\r\nDELE /b", "/c", cb); }},
        {"move into itself", [](auto& p, auto cb) { return p.moveItem("/www", "/www/old", cb); }},
        {"remove ..", [](auto& p, auto cb) { return p.removeItem("/www/..", cb); }},
        {"remove the root", [](auto& p, auto cb) { return p.removeItem("/", cb); }},
        {"remove DEL char", [](auto& p, auto cb) { return p.removeItem("/a\x7F", cb); }},
    };
    return cases;
}

class RefusedPathTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RefusedPathTest, RefusedPathsNeverOpenAConnection) {
    Listener listener;
    const std::string url = GetParam() + "://127.0.0.1:" + std::to_string(listener.port()) + "/";
    auto provider = files::makeProvider(url, {"user", "secret"});
    ASSERT_TRUE(provider);
    for (const auto& c : refusedCases()) {
        DoneCapture done;
        c.start(*provider, done.callback());
        awaitOnce(done, 5s);
        ASSERT_TRUE(done.get<0>()) << c.what;
        EXPECT_EQ(done.get<0>()->kind, ErrorKind::invalidPath) << c.what << ": " << describe(done.get<0>());
        EXPECT_EQ(done.calls(), 1) << c.what;
    }
    provider.reset();
    EXPECT_EQ(listener.pendingConnections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Schemes, RefusedPathTest, ::testing::Values("ftp", "http", "sftp"),
                         [](const auto& info) { return info.param; });

class SilentServerTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        peer_ = loadPeer("silent");
        if (!peer_.skipReason.empty()) GTEST_SKIP() << peer_.skipReason;
    }
    std::shared_ptr<files::FileProvider> make(files::Timeouts t) {
        files::ProviderOptions options;
        options.timeouts = t;
        return files::makeProvider(GetParam() + "://127.0.0.1:" + std::to_string(peer_.port) + "/", {"u", "p"}, options);
    }
    Peer peer_;
};

TEST_P(SilentServerTest, AServerThatNeverAnswersTimesOutWithinTheLimit) {
    files::Timeouts t;
    t.connect = 1000ms;
    t.reply = 1000ms;
    t.stall = 1000ms;
    auto provider = make(t);
    ASSERT_TRUE(provider);
    const auto started = std::chrono::steady_clock::now();
    ListCapture list;
    provider->contentsOfDirectory("/", list.callback());
    awaitOnce(list, 15s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(list.get<1>());
    EXPECT_EQ(list.get<1>()->kind, ErrorKind::timedOut) << describe(list.get<1>());
    // Connect plus one reply wait at most, with some room for a loaded machine.
    EXPECT_LT(took, t.connect + t.reply + 1500ms);
    EXPECT_GE(took, 900ms);
    EXPECT_EQ(list.calls(), 1);
}

TEST_P(SilentServerTest, CancellingAnOperationWaitingForTheServerEndsItAtOnce) {
    files::Timeouts t;
    t.connect = 60s;
    t.reply = 60s;
    auto provider = make(t);
    ASSERT_TRUE(provider);
    DoneCapture login;
    auto op = provider->checkLogin(login.callback());
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(op->isFinished());
    const auto cancelledAt = std::chrono::steady_clock::now();
    op->cancel();
    awaitOnce(login, 5s);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s);
    ASSERT_TRUE(login.get<0>());
    EXPECT_EQ(login.get<0>()->kind, ErrorKind::cancelled);
    provider.reset();  // its workers are joined: no completion can come after this
    EXPECT_EQ(login.calls(), 1);
}

TEST_P(SilentServerTest, DestroyingTheProviderCompletesEveryPendingOperationAsCancelled) {
    files::Timeouts t;
    t.connect = 60s;
    t.reply = 60s;
    files::ProviderOptions options;
    options.timeouts = t;
    options.workers = 2;
    auto provider = files::makeProvider(GetParam() + "://127.0.0.1:" + std::to_string(peer_.port) + "/", {"u", "p"}, options);
    std::vector<DoneCapture> captures(6);
    for (auto& c : captures) provider->checkLogin(c.callback());  // two run, four wait in the queue
    std::this_thread::sleep_for(200ms);
    const auto started = std::chrono::steady_clock::now();
    provider.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    for (auto& c : captures) {
        EXPECT_EQ(c.calls(), 1);
        ASSERT_TRUE(c.get<0>());
        EXPECT_EQ(c.get<0>()->kind, ErrorKind::cancelled);
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, SilentServerTest, ::testing::Values("ftp", "http", "sftp"),
                         [](const auto& info) { return info.param; });

TEST(ProviderConnection, AClosedPortCannotBeReached) {
    for (std::string scheme : {"ftp", "http", "sftp"}) {
        auto provider = files::makeProvider(scheme + "://127.0.0.1:" + std::to_string(closedPort()) + "/", {"u", "p"});
        ASSERT_TRUE(provider);
        Sync sync{*provider};
        auto error = sync.login();
        ASSERT_TRUE(error) << scheme;
        EXPECT_EQ(error->kind, ErrorKind::cannotReachHost) << describe(error);
    }
}

TEST(ProviderConnection, ACompletionMayDropTheLastReferenceToItsProvider) {
    for (std::string scheme : {"ftp", "sftp"}) {
        auto provider = files::makeProvider(scheme + "://127.0.0.1:" + std::to_string(closedPort()) + "/", {"u", "p"});
        std::shared_ptr<files::FileProvider> held = provider;
        DoneCapture done;
        auto callback = done.callback();
        provider->checkLogin([&held, callback](std::optional<files::FileError> e) {
            held.reset();  // the provider goes away on its own worker thread
            callback(std::move(e));
        });
        provider.reset();
        awaitOnce(done, 10s);
        EXPECT_EQ(done.calls(), 1) << scheme;
    }
}

// A one-thread HTTP server on 127.0.0.1 whose answers come from a function of the request's
// method and path; it keeps the request lines it saw. One request per connection.
class ScriptedHttp {
public:
    using Script = std::function<std::string(const std::string& method, const std::string& path)>;

    explicit ScriptedHttp(Script script) : script_(std::move(script)) {
        fd_ = testsupport::listenOnLoopback(port_, 8);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedHttp() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    static std::string answer(int status, const std::string& reason, const std::string& extraHeaders = {},
                              const std::string& body = {}) {
        return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
               "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    static std::string multistatus(const std::string& href, bool folder) {
        return answer(207, "Multi-Status", "Content-Type: application/xml\r\n",
                      "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + href +
                          "</D:href><D:propstat><D:prop><D:resourcetype>" + (folder ? "<D:collection/>" : "") +
                          "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                          "</D:response></D:multistatus>");
    }

private:
    void run() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0 || stop_) {
                if (c >= 0) ::close(c);
                return;
            }
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            // Read the body too: closing with unread bytes would reset the connection.
            const std::size_t headerEnd = request.find("\r\n\r\n");
            std::size_t length = 0;
            for (const char* name : {"Content-Length: ", "content-length: "}) {
                std::size_t at = request.find(name);
                if (at != std::string::npos && at < headerEnd) length = std::stoul(request.substr(at + 16));
            }
            while (headerEnd != std::string::npos && request.size() < headerEnd + 4 + length) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            const std::string line = request.substr(0, request.find("\r\n"));
            const std::string method = line.substr(0, line.find(' '));
            const std::string path = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(method + " " + path);
            }
            const std::string reply = script_(method, path);
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    Script script_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

TEST(ProviderConnection, AWebDavRedirectIsReportedNotFollowed) {
    ScriptedHttp* self = nullptr;
    ScriptedHttp http([&](const std::string&, const std::string&) {
        return ScriptedHttp::answer(301, "Moved Permanently", "Location: " + self->url() + "/elsewhere/\r\n");
    });
    self = &http;
    auto provider = files::makeProvider(http.url() + "/", {"u", "p"});
    Sync sync{*provider};
    auto [entries, error] = sync.list("/");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ErrorKind::server) << describe(error);
    EXPECT_EQ(error->serverCode, 301);
    EXPECT_NE(error->message.find("/elsewhere/"), std::string::npos) << error->message;
    EXPECT_EQ(http.requests().size(), 1u);
}

TEST(ProviderConnection, AWebDavRedirectToTheFolderIsRepeatedOnceWithItsSlash) {
    ScriptedHttp* self = nullptr;
    ScriptedHttp http([&](const std::string& method, const std::string& path) {
        if (method == "PROPFIND" && (path == "/" || path == "/dir/")) return ScriptedHttp::multistatus(path, true);
        // Absolute and relative Locations, as different servers write them.
        if (path == "/dir") return ScriptedHttp::answer(301, "Moved", "Location: " + self->url() + "/dir/\r\n");
        if (path == "/loop") return ScriptedHttp::answer(308, "Permanent Redirect", "Location: /loop/\r\n");
        if (path == "/loop/") return ScriptedHttp::answer(308, "Permanent Redirect", "Location: /loop//\r\n");
        if (method == "DELETE" && path == "/dir/") return ScriptedHttp::answer(204, "No Content");
        return ScriptedHttp::answer(404, "Not Found");
    });
    self = &http;
    auto provider = files::makeProvider(http.url() + "/", {"u", "p"});
    Sync sync{*provider};
    EXPECT_FALSE(sync.remove("/dir"));
    const auto seen = http.requests();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "DELETE /dir/"), seen.end());

    auto error = sync.remove("/loop");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->serverCode, 308) << describe(error);
    EXPECT_EQ(http.requests().size(), seen.size() + 2) << "a second redirect is not followed";
}

// A server that answers 409 to everything that changes something. Only a new file or folder
// has a parent that can be missing; elsewhere the 409 is reported as the server's own answer.
TEST(ProviderConnection, AWebDavConflictMeansAMissingFolderOnlyWhenOneIsMissing) {
    ScriptedHttp http([&](const std::string& method, const std::string& path) {
        if (method == "PROPFIND") {
            if (path == "/" || path == "/dir/" || path == "/dir") return ScriptedHttp::multistatus(path, true);
            if (path == "/dir/item.txt") return ScriptedHttp::multistatus(path, false);
            if (path == "/dir/sub") return ScriptedHttp::multistatus(path, true);
            return ScriptedHttp::answer(404, "Not Found");
        }
        return ScriptedHttp::answer(409, "Conflict");
    });
    auto provider = files::makeProvider(http.url() + "/", {"u", "p"});
    Sync sync{*provider};
    struct Case {
        const char* what;
        std::optional<files::FileError> error;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"remove", sync.remove("/dir/item.txt"), ErrorKind::server},
        {"move", sync.move("/dir/item.txt", "/dir/free.txt"), ErrorKind::server},
        {"copy", sync.copy("/dir/item.txt", "/dir/free.txt"), ErrorKind::server},
        {"copy into a missing folder", sync.copy("/dir/item.txt", "/none/free.txt"), ErrorKind::parentMissing},
        {"write in a folder that is there", sync.write("/dir/free.txt", std::string("x")), ErrorKind::server},
        {"write in a missing folder", sync.write("/none/free.txt", std::string("x")), ErrorKind::parentMissing},
        {"folder in a missing folder", sync.mkdir("new", "/none"), ErrorKind::parentMissing},
        {"write onto a file", sync.write("/dir/item.txt", std::string("x")), ErrorKind::server},
        {"write onto a folder", sync.write("/dir/sub", std::string("x")), ErrorKind::alreadyExists},
    };
    const std::string missingParent(files::standardMessage(ErrorKind::parentMissing));
    for (const Case& c : cases) {
        ASSERT_TRUE(c.error) << c.what;
        EXPECT_EQ(c.error->kind, c.kind) << c.what << ": " << describe(c.error);
        EXPECT_EQ(c.error->serverCode, 409) << c.what;
        if (c.kind != ErrorKind::parentMissing) {
            EXPECT_EQ(c.error->message.find(missingParent), std::string::npos) << c.what << ": " << c.error->message;
        }
    }
}

struct UrlCase {
    std::string url;
    bool accepted;
    files::ProviderKind kind;
    std::string base;
};

class ProviderUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ProviderUrlTest, BuildsTheProviderTheUrlNames) {
    const UrlCase& c = GetParam();
    auto provider = files::makeProvider(c.url, {"user", "pw"});
    ASSERT_EQ(static_cast<bool>(provider), c.accepted) << c.url;
    if (!provider) return;
    EXPECT_EQ(provider->kind(), c.kind);
    EXPECT_EQ(provider->baseUrl(), c.base);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ProviderUrlTest,
    ::testing::Values(UrlCase{"ftp://example.org", true, files::ProviderKind::ftp, "ftp://example.org/"},
                      UrlCase{"ftp://example.org:2121/www/", true, files::ProviderKind::ftp, "ftp://example.org:2121/www/"},
                      UrlCase{"FTP://user:secret@example.org/", true, files::ProviderKind::ftp, "ftp://example.org/"},
                      UrlCase{"webdav://example.org/dav", true, files::ProviderKind::webDav, "http://example.org/dav/"},
                      UrlCase{"webdavs://example.org:8443/", true, files::ProviderKind::webDav, "https://example.org:8443/"},
                      UrlCase{"https://u:p@example.org/a%20b/", true, files::ProviderKind::webDav, "https://example.org/a%20b/"},
                      UrlCase{"sftp://example.org/", true, files::ProviderKind::sftp, "sftp://example.org/"},
                      UrlCase{"SFTP://me:pw@example.org:2222/%2Fvar/www", true, files::ProviderKind::sftp,
                              "sftp://example.org:2222/var/www/"},
                      UrlCase{"scp://example.org/", false, {}, ""},
                      UrlCase{"example.org", false, {}, ""},
                      UrlCase{"ftp://", false, {}, ""},
                      UrlCase{"", false, {}, ""}));

}  // namespace
