// Links the app opens (sftp://, ftp://, ftps://): how a link is read, told in a log line without
// its password and matched with a saved server (a table); and, with the real `dravix` program
// against the local FTP, SFTP and FTP-over-TLS servers: a link on the command line opening its
// file in a document window or its folder in the file window, a link handed by a second launch
// to the running copy, a link with a password to a server that is not saved (saved, its
// password reaching the keychain but no file and no output; or connected to without saving,
// nothing written at all), links going on after a Cancel, and links that race the first window.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <cstdio>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/AppLinks.h"
#include "AppProcessSupport.h"
#include "platform/files/ProviderTestSupport.h"
#include "platform/files/SshTestSupport.h"
#include "platform/keychain/KeyringTestSupport.h"
#include "support/TempHome.h"
#include "tandrel/foundation/VornServicesDataModel.h"
#include "tandrel/servers/VornConnectorUtilityClass.h"
#include "tandrel/servers/VornProviderBucket.h"

namespace fs = std::filesystem;

namespace {

TEST(AppLinkReading, LinksServersAndLogLines) {
    struct Case {
        const char* text;
        bool link;
        const char* scheme;
        const char* host;
        int port;
        const char* user;
        const char* password;  // "" for none
        const char* path;
        const char* logged;
    };
    const Case cases[] = {
        {"sftp://ann@Example.org:2222/site/page.php", true, "sftp", "example.org", 2222, "ann", "", "/site/page.php",
         "sftp://ann@example.org:2222/site/page.php"},
        {"ftp://bob:s%20cret@host/", true, "ftp", "host", 21, "bob", "s cret", "/", "ftp://bob@host/"},
        {"FTPS://host", true, "ftps", "host", 990, "", "", "/", "ftps://host"},
        {"sftp://host/a%20b/", true, "sftp", "host", 22, "", "", "/a b/", "sftp://host/a%20b/"},
        {"http://host/", false, "", "", 0, "", "", "", ""},
        {"sftp:///path", false, "", "", 0, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto link = read_app_link(QString::fromUtf8(c.text));
        ASSERT_EQ(link.has_value(), c.link);
        if (!link) continue;
        EXPECT_EQ(link->scheme, c.scheme);
        EXPECT_EQ(link->host, c.host);
        EXPECT_EQ(link->port, c.port);
        EXPECT_EQ(link->user, c.user);
        EXPECT_EQ(link->password.value_or(""), c.password);
        EXPECT_EQ(link->path, c.path);
        EXPECT_EQ(app_link_for_log(QString::fromUtf8(c.text)).toStdString(), c.logged);
    }

    VornServicesDataModel services;
    auto add = [&](EnumManager::VornConnectionType type, const char* url, const char* user) {
        auto s = std::make_shared<VornSingleServiceDataModel>();
        s->connection_type = type;
        s->url = url;
        s->username = user;
        services.saved_services.push_back(s);
        return s;
    };
    const auto plain = add(EnumManager::VornConnectionType::ftp, "ftp://host:2121/site/", "bob");
    const auto secure = add(EnumManager::VornConnectionType::ftp, "ftps://host", "bob");
    const auto ssh = add(EnumManager::VornConnectionType::sftp, "sftp://HOST", "ann");
    struct Match {
        const char* link;
        std::shared_ptr<VornSingleServiceDataModel> server;
    };
    const Match matches[] = {
        {"ftp://bob@host:2121/site/a.html", plain}, {"ftp://bob:pw@host:2121/", plain},
        {"ftps://bob@host:990/", secure},           {"sftp://ann@host:22/x", ssh},
        {"ftp://bob@host/", nullptr},               {"ftp://eve@host:2121/", nullptr},
        {"sftp://ann@host:2222/", nullptr},         {"ftps://bob@host:2121/", nullptr},
    };
    for (const auto& m : matches) {
        SCOPED_TRACE(m.link);
        EXPECT_EQ(saved_server_for_link(*read_app_link(QString::fromUtf8(m.link)), services), m.server);
    }
}

constexpr const char* kPage = "<p>the page a link names</p>\n";
constexpr const char* kOther = "<p>another page of the same server</p>\n";

// A link's user name reaches the SSH configuration's ProxyCommand only as a plain word: the
// server of a link whose user name (percent-encoded in the link) would have the command's shell
// run a command of its own is not connected to, the refusal names the user name, and nothing
// runs; the same link with a plain user name runs the command. The link goes the way a window
// connects for it: its server's address and user name to the provider builder.
TEST(AppLinkReading, AUserNameTheShellWouldRunNeverReachesTheProxyCommand) {
    sshtest::TempFolder home;
    testsupport::TempHome data;
    filestest::makeDiskFolder(home.path / ".ssh");
    const fs::path ran = home.path / "ran", names = home.path / "names";
    filestest::writeDiskFile(home.path / ".ssh/config",
                             "Host proxied\n    ProxyCommand sh -c 'echo \"$1\" >> " + names.string() + "' sh %r\n");
    sshtest::ClientHome client(home.path);
    struct Case {
        std::string link;
        std::string user;  // as read from the link
        std::string says;  // in the error
    };
    std::string encoded = QString::fromStdString(ran.string()).toUtf8().toPercentEncoding().toStdString();
    const Case cases[] = {
        {"sftp://x%24(touch%20" + encoded + ")y@proxied/page.html", "x$(touch " + ran.string() + ")y",
         "the user name \"x$(touch " + ran.string() + ")y\" has \"$\""},
        {"sftp://ann@proxied/page.html", "ann", "ProxyCommand for proxied ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const auto link = read_app_link(QString::fromStdString(c.link));
        ASSERT_TRUE(link);
        EXPECT_EQ(link->user, c.user);
        std::shared_ptr<VornProviderBucket> bucket;
        VornConnectorBuilder::make_bucket_for_service(link->server_url(), files::Credential{link->user, ""}, link->type,
                                                      [&](std::shared_ptr<VornProviderBucket> made, std::optional<VornError>) {
                                                          bucket = std::move(made);
                                                      });
        ASSERT_TRUE(bucket && bucket->provider());
        filestest::Sync s{*bucket->provider()};
        const auto error = s.login();
        ASSERT_TRUE(error);
        EXPECT_NE(error->message.find(c.says), std::string::npos) << error->message;
    }
    EXPECT_FALSE(fs::exists(ran)) << "the link's user name ran a command";
    EXPECT_EQ(filestest::readDiskFile(names), "ann\n");
}

class LinkProcess : public ::testing::Test {
protected:
    // The local server the links name.
    virtual const char* peerKind() const { return "pyftpd"; }

    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no display (DISPLAY is empty)";
        peer_ = filestest::loadPeer(peerKind());
        ASSERT_TRUE(peer_.skipReason.empty()) << peer_.skipReason;
        if (auto why = keyringtest::keyringUnavailable()) GTEST_SKIP() << *why;
        folder_ = "links-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        filestest::makeDiskFolder(peer_.root / folder_);
        filestest::writeDiskFile(peer_.root / folder_ / "page.html", kPage);
        filestest::writeDiskFile(peer_.root / folder_ / "other.html", kOther);
        filestest::makeDiskFolder(peer_.root / folder_ / "sub");
        filestest::writeDiskFile(peer_.root / folder_ / "sub" / "inner.html", kPage);
        QUrl url(QString::fromStdString(peer_.url));
        scheme_ = url.scheme().toStdString();
        port_ = url.port();
    }
    // A saved server whose address names the test's folder (its keyring entry is the test's own).
    void saveServer() {
        filestest::Peer at = peer_;
        at.url += "/" + folder_ + "/";
        apptest::save_ftp_server(home_, at, "links", keys_, id_,
                                 scheme_ == "sftp" ? EnumManager::VornConnectionType::sftp
                                                   : EnumManager::VornConnectionType::ftp);
    }
    void TearDown() override {
        // What the app said, to tell why.
        if (HasFailure()) {
            app_.terminate();  // its log is written out as it ends
            app_.waitForFinished(15000);
            for (const auto& l : lines_) std::fprintf(stderr, "app: %s\n", l.c_str());
            std::fprintf(stderr, "%s\n", app_.readAllStandardError().constData());
            for (const auto& entry : fs::recursive_directory_iterator(home_.root())) {
                if (entry.is_regular_file() && entry.path().parent_path().filename() == "logs")
                    std::fprintf(stderr, "%s:\n%s\n", entry.path().c_str(), filestest::readDiskFile(entry.path()).c_str());
            }
        }
        for (auto* p : {&app_, &second_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(5000);
        }
    }

    // Link paths count from the login folder (the peer's ROOT), as a saved server's address does.
    std::string link(bool with_password, const std::string& path, const std::string& user = std::string()) const {
        return scheme_ + "://" + (user.empty() ? peer_.user : user) +
               (with_password ? ":" + peer_.password : std::string()) + "@127.0.0.1:" + std::to_string(port_) + "/" +
               folder_ + path;
    }
    // The address of the server a link names, and its keychain account, as the app makes them.
    std::string serverUrl() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
    std::string account() const { return VornKeyChainUtilityClass::keychain_account(serverUrl(), peer_.user); }

    void start(QProcess& process, const QStringList& arguments, bool control) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home_.root().string()));
        env.insert("DRAVIX_SKIP_TELEMETRY", "1");
        if (control) env.insert("DRAVIX_TEST_CONTROL", "1");
        else env.remove("DRAVIX_TEST_CONTROL");
        process.setProcessEnvironment(env);
        if (&process == &app_) {
            QObject::connect(&app_, &QProcess::readyReadStandardOutput, [this] {
                while (app_.canReadLine()) lines_.push_back(app_.readLine().trimmed().toStdString());
            });
        }
        process.start(QStringLiteral(DRAVIX_APP), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // A later launch with these links, which hands them to the running copy and ends.
    void handOver(const QStringList& links) {
        start(second_, links, false);
        ASSERT_TRUE(second_.waitForFinished(30000));
        EXPECT_EQ(second_.exitCode(), 0);
    }

    // The next alert from line `from` on: its title; empty when none came in time.
    std::string awaitAlert(size_t& from, int ms = 60000) {
        std::string title;
        QTest::qWaitFor(
            [&] {
                for (; from < lines_.size(); ++from) {
                    if (lines_[from].rfind("alert ", 0) == 0) {
                        title = lines_[from++].substr(6);
                        return true;
                    }
                }
                return app_.state() == QProcess::NotRunning;
            },
            ms);
        return title;
    }
    // The server's certificate or host key, asked about as the connection starts, is trusted.
    void trustServer(size_t& from) {
        const std::string title = awaitAlert(from);
        ASSERT_FALSE(title.empty()) << "no question about the server's identity";
        ASSERT_EQ(apptest::command(app_, lines_, "answer Trust", "answered", 15000), "answered") << title;
    }

    // The document window shows the text, as the server has it.
    void expectOpened(const char* text) {
        const std::string want = "document saved unmodified " + QByteArray(text).toBase64().toStdString();
        EXPECT_EQ(apptest::command(app_, lines_, "document", want, 90000), want);
        EXPECT_EQ(apptest::command(app_, lines_, "key", "key main_editor shown", 15000), "key main_editor shown");
    }
    void expectPageOpened() { expectOpened(kPage); }
    // Waits until the server window's explorer lists that folder; then its files can be opened.
    bool awaitFolder(const std::string& path) {
        const std::string want = "folder " + path;
        return QTest::qWaitFor([&] { return apptest::command(app_, lines_, "folder", want, 2000) == want; }, 60000);
    }
    // How many server and document windows are open; -1 each when the app did not tell.
    std::pair<int, int> windows() {
        const size_t from = lines_.size();
        app_.write("windows\n");
        std::pair<int, int> counts{-1, -1};
        QTest::qWaitFor(
            [&] {
                for (size_t i = from; i < lines_.size(); ++i) {
                    if (std::sscanf(lines_[i].c_str(), "windows %d server %d document", &counts.first, &counts.second) == 2)
                        return true;
                }
                return app_.state() == QProcess::NotRunning;
            },
            15000);
        return counts;
    }
    // Waits until that many document windows are open: how many server windows are open then
    // (-1 when they never were).
    int serverWindowsOnceDocuments(int documents) {
        std::pair<int, int> counts;
        QTest::qWaitFor(
            [&] {
                counts = windows();
                return counts.second >= documents || counts.first < 0;
            },
            90000);
        return counts.second == documents ? counts.first : -1;
    }
    // Nothing the app wrote holds the peer's password.
    void expectPasswordNowhere() {
        app_.kill();
        app_.waitForFinished(5000);
        const std::string output = app_.readAllStandardError().toStdString();
        EXPECT_EQ(output.find(peer_.password), std::string::npos);
        for (const auto& l : lines_) EXPECT_EQ(l.find(peer_.password), std::string::npos) << l;
        for (const auto& entry : fs::recursive_directory_iterator(home_.root())) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(filestest::readDiskFile(entry.path()).find(peer_.password), std::string::npos) << entry.path();
        }
    }

    testsupport::TempHome home_;
    filestest::Peer peer_;
    std::string folder_, scheme_;
    int port_ = 0;
    keyringtest::Cleanup keys_;
    std::string id_;
    QProcess app_, second_;
    std::vector<std::string> lines_;
};

TEST_F(LinkProcess, ALinkOnTheCommandLineOpensItsFileWithTheSavedServer) {
    saveServer();
    start(app_, {QString::fromStdString(link(false, "/page.html"))}, true);
    expectPageOpened();
}

TEST_F(LinkProcess, ALinkToAFolderShowsItInTheFileWindow) {
    saveServer();
    start(app_, {QString::fromStdString(link(false, "/sub"))}, true);
    // The explorer lists the folder: its file is there to open.
    ASSERT_TRUE(awaitFolder("/sub"));
    ASSERT_EQ(apptest::command(app_, lines_, "open sub/inner.html", "opened", 60000), "opened");
    expectPageOpened();
}

TEST_F(LinkProcess, ASecondLaunchHandsItsLinkToTheRunningCopy) {
    saveServer();
    start(app_, {}, true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return apptest::command(app_, lines_, "key", "key server_viewer shown", 5000) == "key server_viewer shown"; },
        60000));
    start(second_, {QString::fromStdString(link(false, "/page.html"))}, false);
    ASSERT_TRUE(second_.waitForFinished(30000));
    EXPECT_EQ(second_.exitCode(), 0);
    expectPageOpened();
}

TEST_F(LinkProcess, ALinkWithAPasswordToANewServerAsksSavesWithoutThePasswordAndOpens) {
    const std::string typed = link(true, "/page.html");
    start(app_, {QString::fromStdString(typed)}, true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& l : lines_) if (l == "alert Connect to Server?") return true;
            return app_.state() == QProcess::NotRunning;
        },
        60000));
    const std::string server_url = "ftp://127.0.0.1:" + std::to_string(port_);
    keys_.add(server_url, VornKeyChainUtilityClass::keychain_account(server_url, peer_.user));
    ASSERT_EQ(apptest::command(app_, lines_, "answer Save and Connect", "answered", 15000), "answered");
    expectPageOpened();
    // The saved record holds no password; the keychain holds it; the output never had it.
    const fs::path saved = home_.data() / "DravixFTPClient" / "Services" / "app_services.json";
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(saved); }, 15000));
    const std::string text = filestest::readDiskFile(saved);
    EXPECT_NE(text.find(server_url), std::string::npos);
    EXPECT_EQ(text.find(peer_.password), std::string::npos);
    auto read = keyringtest::readNow(server_url, VornKeyChainUtilityClass::keychain_account(server_url, peer_.user));
    EXPECT_EQ(read.secret.value_or(""), peer_.password) << (read.failure ? read.failure->message : std::string("no failure"));
    app_.kill();
    app_.waitForFinished(5000);
    const std::string output = app_.readAllStandardError().toStdString();
    EXPECT_EQ(output.find(peer_.password), std::string::npos);
    for (const auto& l : lines_) EXPECT_EQ(l.find(peer_.password), std::string::npos) << l;
}

// "Connect" instead of "Save and Connect": the window connects with the link's password, and
// nothing is written (no saved server, no keychain item, the password in no file and no output);
// a later link to the same server uses that window without asking again.
TEST_F(LinkProcess, ConnectWithoutSavingOpensTheFileAndWritesNothing) {
    keys_.add(serverUrl(), account());  // should the app store it after all
    start(app_, {QString::fromStdString(link(true, "/page.html"))}, true);
    size_t from = 0;
    ASSERT_EQ(awaitAlert(from), "Connect to Server?");
    ASSERT_EQ(apptest::command(app_, lines_, "answer Connect", "answered", 15000), "answered");
    expectPageOpened();
    handOver({QString::fromStdString(link(false, "/other.html"))});
    EXPECT_EQ(serverWindowsOnceDocuments(2), 1);
    expectOpened(kOther);
    EXPECT_EQ(awaitAlert(from, 0), "") << "asked again for a server the window is connected to";

    const fs::path saved = home_.data() / "DravixFTPClient" / "Services" / "app_services.json";
    if (fs::exists(saved)) EXPECT_EQ(filestest::readDiskFile(saved).find(serverUrl()), std::string::npos);
    const auto read = keyringtest::readNow(serverUrl(), account());
    EXPECT_FALSE(read.secret.has_value());
    expectPasswordNowhere();
}

// A link whose server switch is stopped by the user's Cancel on the unsaved-changes question
// ends there; the links after it still open.
TEST_F(LinkProcess, CancelOnUnsavedChangesLetsTheNextLinksOpen) {
    saveServer();
    start(app_, {QString::fromStdString(link(false, "/page.html"))}, true);
    expectPageOpened();
    ASSERT_EQ(apptest::command(app_, lines_, "type changed ", "typed", 15000), "typed");
    // The window lets go of its connection, keeping the document window and its changes.
    const std::string dropped = apptest::command(app_, lines_, "connect no-such-server", "connected", 30000);
    ASSERT_EQ(dropped.rfind("failed", 0), 0u) << dropped;
    size_t from = lines_.size();
    handOver({QString::fromStdString(link(false, "/", "nobody-" + std::to_string(::getpid()))),
              QString::fromStdString(link(false, "/other.html"))});
    ASSERT_EQ(awaitAlert(from), "Connect to Server?");
    ASSERT_EQ(apptest::command(app_, lines_, "answer Connect", "answered", 15000), "answered");
    ASSERT_EQ(awaitAlert(from), "Unsaved Changes");
    ASSERT_EQ(apptest::command(app_, lines_, "answer Cancel", "answered", 15000), "answered");
    EXPECT_EQ(serverWindowsOnceDocuments(2), 1);
    expectOpened(kOther);
}

// A later launch's link that comes while the app's own first window, and its link, are still on
// their way: both files open, over one server window.
TEST_F(LinkProcess, LinksHandedOverWhileTheFirstWindowOpensShareOneServerWindow) {
    saveServer();
    start(app_, {QString::fromStdString(link(false, "/page.html"))}, true);
    // The later launch starts once the app holds its data folder, and so before its first window
    // (or the web engine under it) is ready.
    const fs::path lock = home_.data() / "DravixFTPClient" / ".running";
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(lock) && fs::file_size(lock) > 0; }, 30000));
    handOver({QString::fromStdString(link(false, "/other.html"))});
    EXPECT_EQ(serverWindowsOnceDocuments(2), 1);
}

// The same links against an SFTP server (its host key trusted when asked) and an FTP server
// speaking implicit TLS (ftps://, its self-signed certificate trusted when asked): a file opens
// in a document window, a folder in the server's file window.
class LinkProcessSftp : public LinkProcess {
protected:
    const char* peerKind() const override { return "sshd"; }
};

TEST_F(LinkProcessSftp, AFileAndAFolderOpenWithTheSavedServer) {
    saveServer();
    start(app_, {QString::fromStdString(link(false, "/page.html"))}, true);
    size_t from = 0;
    trustServer(from);
    expectPageOpened();
    handOver({QString::fromStdString(link(false, "/sub/"))});
    ASSERT_TRUE(awaitFolder("/sub"));
    ASSERT_EQ(apptest::command(app_, lines_, "open sub/inner.html", "opened", 60000), "opened");
    EXPECT_EQ(serverWindowsOnceDocuments(2), 1);
}

class LinkProcessFtps : public LinkProcess {
protected:
    const char* peerKind() const override { return "proftpd-ftps"; }
};

TEST_F(LinkProcessFtps, AFileAndAFolderOpenWithAServerConnectedWithoutSaving) {
    keys_.add(serverUrl(), account());
    start(app_, {QString::fromStdString(link(true, "/page.html"))}, true);
    size_t from = 0;
    ASSERT_EQ(awaitAlert(from), "Connect to Server?");
    ASSERT_EQ(apptest::command(app_, lines_, "answer Connect", "answered", 15000), "answered");
    trustServer(from);
    expectPageOpened();
    handOver({QString::fromStdString(link(false, "/sub/"))});
    // The window lists the folder (named from the login folder: no saved server's folder here).
    ASSERT_TRUE(awaitFolder("/" + folder_ + "/sub"));
    ASSERT_EQ(apptest::command(app_, lines_, "open " + folder_ + "/sub/inner.html", "opened", 60000), "opened");
    EXPECT_EQ(serverWindowsOnceDocuments(2), 1);
    expectPasswordNowhere();
}

}  // namespace
