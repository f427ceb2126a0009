#pragma once
// The program's command line: `dravix [--help | --version] [URL...]`. --help and --version are
// answered before anything else is made (no display, no data folder is touched). Of what remains
// once Qt has taken its own options (-platform, -style, ...), other options are left to the web
// engine (which reads its switches from the app's arguments) and the rest must be links
// (sftp://, ftp://, ftps://). Pure functions, so that the table of cases is tested without a
// process.
#include <QString>
#include <QStringList>

struct AppCommandLine {
    enum class Action {
        run,      // start (or hand `urls` to the running copy)
        help,     // print `text` to standard output, end with 0
        version,  // print `text` to standard output, end with 0
        invalid,  // print `text` to standard error, end with 2
    };
    Action action = Action::run;
    // The links given (checked, not yet opened: the app starts, or the running copy comes forward).
    QString text;
    QStringList urls;

    // Before the application object: only --help and --version decide (anything else may be a
    // Qt option, which the application object takes).
    static AppCommandLine early(const QStringList& arguments);
    // After the application object took its options: the links, or a mistake.
    static AppCommandLine parse(const QStringList& arguments);

    // The help text and the version line.
    static QString help_text();
    static QString version_text();
};

// The text with the password of every "scheme://user:password@host" in it cut out as written
// ("scheme://user@host"), for texts QUrl cannot read or reads otherwise (a mistyped link): what
// messages and log lines show of a link.
QString without_password(const QString& text);
