// Links the app opens (sftp://, ftp://, ftps://): how a link is read, told in a log line without
// its password and matched with a saved server (a table); and, with the real `dravix` program
// against the local FTP server, a link on the command line opening its file in a document
// window, a link handed by a second launch to the running copy, and a link with a password to
// a server that is not saved, whose password reaches the keychain but no file and no output.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/AppLinks.h"
#include "AppProcessSupport.h"
#include "platform/files/ProviderTestSupport.h"
#include "platform/keychain/KeyringTestSupport.h"
#include "support/TempHome.h"
#include "tandrel/foundation/VornServicesDataModel.h"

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

class LinkProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no display (DISPLAY is empty)";
        peer_ = filestest::loadPeer("pyftpd");
        ASSERT_TRUE(peer_.skipReason.empty()) << peer_.skipReason;
        if (auto why = keyringtest::keyringUnavailable()) GTEST_SKIP() << *why;
        folder_ = "links-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        filestest::makeDiskFolder(peer_.root / folder_);
        filestest::writeDiskFile(peer_.root / folder_ / "page.html", kPage);
        QUrl url(QString::fromStdString(peer_.url));
        port_ = url.port();
    }
    // A saved server whose address names the test's folder (its keyring entry is the test's own).
    void saveServer() {
        filestest::Peer at = peer_;
        at.url += "/" + folder_ + "/";
        apptest::save_ftp_server(home_, at, "links", keys_, id_);
    }
    void TearDown() override {
        for (auto* p : {&app_, &second_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(5000);
        }
    }

    std::string link(bool with_password, const std::string& path) const {
        return "ftp://" + peer_.user + (with_password ? ":" + peer_.password : std::string()) + "@127.0.0.1:" +
               std::to_string(port_) + "/" + folder_ + path;
    }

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

    // The document window shows the page, as the server has it.
    void expectPageOpened() {
        const std::string answer = apptest::command(app_, lines_, "document", "document saved unmodified " +
                                                    QByteArray(kPage).toBase64().toStdString(), 90000);
        EXPECT_EQ(answer, "document saved unmodified " + QByteArray(kPage).toBase64().toStdString());
        EXPECT_EQ(apptest::command(app_, lines_, "key", "key main_editor shown", 15000), "key main_editor shown");
    }

    testsupport::TempHome home_;
    filestest::Peer peer_;
    std::string folder_;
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
    filestest::makeDiskFolder(peer_.root / folder_ / "sub");
    filestest::writeDiskFile(peer_.root / folder_ / "sub" / "inner.html", kPage);
    saveServer();
    start(app_, {QString::fromStdString(link(false, "/sub"))}, true);
    // The explorer lists the folder: its file is there to open.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return apptest::command(app_, lines_, "open sub/inner.html", "opened", 5000) == "opened"; }, 60000));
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

}  // namespace
