// The reading of links (see AppLinks.h), apart from their opening: a link comes from the command
// line or a browser, and is read on Qt's core alone, so that it can be exercised without windows.
#include <QUrl>

#include "app/AppCommandLine.h"
#include "app/AppLinks.h"
#include "tandrel/foundation/VornServicesDataModel.h"

namespace {

using Type = EnumManager::VornConnectionType;

struct LinkScheme {
    const char* name;
    Type type;
    int port;
};
constexpr LinkScheme kSchemes[] = {{"sftp", Type::sftp, 22}, {"ftp", Type::ftp, 21}, {"ftps", Type::ftp, 990}};

const LinkScheme* scheme_named(const QString& name) {
    for (const auto& s : kSchemes) {
        if (name.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0) return &s;
    }
    return nullptr;
}

}  // namespace

std::string AppLink::server_url() const { return scheme + "://" + host + ":" + std::to_string(port); }

std::optional<AppLink> read_app_link(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const LinkScheme* scheme = scheme_named(url.scheme());
    if (!scheme || url.host().isEmpty()) return std::nullopt;
    AppLink link;
    link.type = scheme->type;
    link.scheme = scheme->name;
    link.host = url.host().toLower().toStdString();
    link.port = url.port(scheme->port);
    link.user = url.userName(QUrl::FullyDecoded).toStdString();
    if (!url.password().isEmpty()) link.password = url.password(QUrl::FullyDecoded).toStdString();
    link.path = url.path(QUrl::FullyDecoded).toStdString();
    if (link.path.empty() || link.path.front() != '/') link.path.insert(0, "/");
    return link;
}

QString app_link_for_log(const QString& text) {
    QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (!url.isValid()) return QStringLiteral("(not a link)");
    url.setPassword(QString());
    // A mistyped link ("sftp:/ftp://user:secret@host") keeps its "user:secret@" in the path.
    return without_password(url.toString(QUrl::FullyEncoded));
}

std::shared_ptr<VornSingleServiceDataModel> saved_server_for_link(const AppLink& link,
                                                                  const VornServicesDataModel& services) {
    for (const auto& server : services.saved_services) {
        if (!server || server->connection_type != link.type || server->username != link.user) continue;
        const QUrl url(QString::fromStdString(server->url));
        const LinkScheme* scheme = scheme_named(url.scheme());
        if (!scheme || link.scheme != scheme->name) continue;
        if (url.host().toLower().toStdString() != link.host) continue;
        const int port = url.port(server->port ? static_cast<int>(*server->port) : scheme->port);
        if (port == link.port) return server;
    }
    return nullptr;
}
