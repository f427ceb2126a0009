// Links given on the command line or by a browser (sftp://, ftp://, ftps://): what the app
// reads from them, and the forms of them that log lines and messages carry. A link's password
// is never in a text shown or logged, and a link the command line takes is one the app opens.
#include <QString>
#include <QStringList>
#include <QUrl>

#include "FuzzCheck.h"
#include "app/AppCommandLine.h"
#include "app/AppLinks.h"

namespace {

// The authority of a link as written ("user:password@host:port"): after "://", up to the path,
// query or fragment.
QString authorityOf(const QString& text) {
    const qsizetype start = text.indexOf(QLatin1String("://"));
    if (start < 0) return {};
    qsizetype end = text.size();
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = text.indexOf(c, start + 3);
        if (at >= 0 && at < end) end = at;
    }
    return text.mid(start + 3, end - start - 3);
}

// Whether the authorities `shown` names carry the password, as written or decoded.
bool carries(const QString& shown, const QString& password) {
    if (password.size() < 3) return false;  // too short to tell from the rest of a link
    const QString decoded = QUrl::fromPercentEncoding(password.toUtf8());
    for (qsizetype at = shown.indexOf(QLatin1String("://")); at >= 0; at = shown.indexOf(QLatin1String("://"), at + 3)) {
        const QString authority = authorityOf(shown.mid(at));
        if (authority.contains(QLatin1Char(':') + password + QLatin1Char('@')) ||
            authority.contains(QLatin1Char(':') + decoded + QLatin1Char('@')))
            return true;
    }
    return false;
}

// The password as the text writes it: in "scheme://user:password@host/...", between the first
// ":" of the part before the authority's last "@" and that "@". Read apart from QUrl.
QString writtenPassword(const QString& text) {
    const QString authority = authorityOf(text);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    if (at < 0 || colon < 0 || colon > at) return {};
    return authority.mid(colon + 1, at - colon - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString password = writtenPassword(text);

    const std::optional<AppLink> link = read_app_link(text);
    if (link) {
        FUZZ_CHECK(link->scheme == "sftp" || link->scheme == "ftp" || link->scheme == "ftps");
        FUZZ_CHECK(!link->host.empty());
        FUZZ_CHECK(QString::fromStdString(link->host).toLower().toStdString() == link->host);
        FUZZ_CHECK(link->port >= 0 && link->port <= 65535);
        FUZZ_CHECK(!link->path.empty() && link->path.front() == '/');
        FUZZ_CHECK(!link->password || !link->password->empty());
        FUZZ_CHECK(link->server_url().find('@') == std::string::npos);
    }

    const QString logged = app_link_for_log(text);
    FUZZ_CHECK(QUrl(logged).password().isEmpty());
    FUZZ_CHECK(!carries(logged, password));
    if (link && link->password) FUZZ_CHECK(!carries(logged, QString::fromStdString(*link->password)));

    const AppCommandLine line = AppCommandLine::parse({QStringLiteral("dravix"), QStringLiteral("--"), text});
    FUZZ_CHECK(!carries(line.text, password));
    if (link && link->password) FUZZ_CHECK(!carries(line.text, QString::fromStdString(*link->password)));
    if (line.action == AppCommandLine::Action::run) {
        FUZZ_CHECK(line.urls == QStringList{text});
        // Taken on the command line: a link the app then reads.
        FUZZ_CHECK(link.has_value());
    } else {
        FUZZ_CHECK(line.action == AppCommandLine::Action::invalid);
    }
    return 0;
}
