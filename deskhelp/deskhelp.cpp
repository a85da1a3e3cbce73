#include "deskhelp/deskhelp.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <exception>

namespace {

// A scheme needs at least two characters here, so that a Windows drive
// letter ("C:\dir\file", "c:file") stays a path and is not taken for one.
bool hasUrlScheme(const QString &file)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]+:"));
    return scheme.match(file).hasMatch();
}

bool openLocalFile(const QString &file)
{
    const QFileInfo info(file);
    // The desktop handler of some platforms reports success before it looks
    // for the file; a missing file is a failure the caller can see at once.
    if (!info.exists())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

bool startProgram(const QString &file, const QString &params)
{
    const QString folder = folderPart(file);
    // Without a folder the program is looked up on the search path and the
    // working directory is inherited. With one, both are made absolute: the
    // child changes into the folder before it starts the program, so a
    // relative program path would otherwise be taken from the wrong place.
    const QString program = folder.isEmpty() ? file : QFileInfo(file).absoluteFilePath();
    const QString workingDirectory = folder.isEmpty() ? QString() : QDir(folder).absolutePath();
    return QProcess::startDetached(program, QProcess::splitCommand(params), workingDirectory);
}

} // namespace

bool askyesno(const QString &text)
{
    try {
        // No parent: the question may come before the main window is on screen.
        QMessageBox box(QMessageBox::Question, QCoreApplication::translate("askyesno", "提示"), text,
                        QMessageBox::Yes | QMessageBox::No);
        box.setWindowModality(Qt::ApplicationModal);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    } catch (const std::exception &) {
        return false;
    }
}

// Qt starts programs and opens documents without a per-launch window state,
// so the show command has nowhere to go; the desktop decides how it appears.
bool shellopen(const QString &file, const QString &params, [[maybe_unused]] int showcmd)
{
    try {
        if (file.isEmpty())
            return false;
        if (hasUrlScheme(file))
            return QDesktopServices::openUrl(QUrl(file, QUrl::TolerantMode));
        // Blank parameters open the document itself rather than running it.
        if (params.trimmed().isEmpty())
            return openLocalFile(file);
        return startProgram(file, params);
    } catch (const std::exception &) {
        return false;
    }
}

QString folderPart(const QString &file)
{
    for (qsizetype i = file.size() - 1; i >= 0; --i) {
        const QChar c = file.at(i);
        if (c == u'\\' || c == u'/' || c == u':')
            return file.left(i + 1);
    }
    return {};
}
