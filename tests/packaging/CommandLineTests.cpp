// The program's command line, case by case: what it answers by itself, the links it takes, and
// what it refuses (never repeating a password it was given).
#include <gtest/gtest.h>

#include "app/AppCommandLine.h"

namespace {

using Action = AppCommandLine::Action;

struct Case {
    const char* name;
    QStringList arguments;  // without the program's name
    Action early;           // before the application object
    Action parsed;          // after it
    QStringList urls;
    const char* text_has = "";
    const char* text_lacks = "";
};

const Case kCases[] = {
    {"nothing", {}, Action::run, Action::run, {}},
    {"help", {"--help"}, Action::help, Action::help, {}, "Usage: dravix"},
    {"short help", {"-h"}, Action::help, Action::help, {}, "--version"},
    {"version", {"--version"}, Action::version, Action::version, {}, "dravix " DRAVIX_VERSION "\n"},
    {"help wins over version", {"--version", "--help"}, Action::help, Action::help, {}, "Usage"},
    {"help among links", {"sftp://h/a", "-h"}, Action::help, Action::help, {}},
    {"help after -- is a name", {"--", "--help"}, Action::run, Action::invalid, {}, "cannot open '--help'"},
    {"links", {"sftp://me@example.com:2222/site/page.php", "ftp://example.com/", "ftps://h:990/x"}, Action::run,
     Action::run, {"sftp://me@example.com:2222/site/page.php", "ftp://example.com/", "ftps://h:990/x"}},
    {"the web engine's switches are left to it", {"--disable-gpu", "ftp://h/"}, Action::run, Action::run, {"ftp://h/"}},
    {"another scheme", {"http://example.com/"}, Action::run, Action::invalid, {}, "sftp://, ftp:// or ftps://"},
    {"a file name", {"page.php"}, Action::run, Action::invalid, {}, "cannot open 'page.php'"},
    {"no host", {"sftp:///etc/passwd"}, Action::run, Action::invalid, {}},
    {"a refused link with a password", {"webdav://me:s3cret@example.com/"}, Action::run, Action::invalid, {},
     "me@example.com", "s3cret"},
    {"an unreadable link with a password", {"sftp://me:s3cret@[bad/"}, Action::run, Action::invalid, {},
     "sftp://me@[bad/", "s3cret"},
};

TEST(CommandLine, AnswersTakesAndRefuses) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QStringList arguments = c.arguments;
        arguments.prepend(QStringLiteral("dravix"));
        const auto early = AppCommandLine::early(arguments);
        EXPECT_EQ(early.action, c.early);
        if (c.early == Action::run) EXPECT_TRUE(early.urls.isEmpty());
        const auto parsed = AppCommandLine::parse(arguments);
        EXPECT_EQ(parsed.action, c.parsed);
        EXPECT_EQ(parsed.urls, c.urls);
        EXPECT_TRUE(parsed.text.contains(QString::fromUtf8(c.text_has))) << parsed.text.toStdString();
        if (*c.text_lacks) EXPECT_FALSE(parsed.text.contains(QString::fromUtf8(c.text_lacks))) << parsed.text.toStdString();
    }
}

}  // namespace
