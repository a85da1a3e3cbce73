/*
 * Builds a desktop entry that launches a given program with --minimized, and writes or deletes it
 * at the path fixed at construction. apply() is the one step that changes the disk: it takes its
 * text from entryText(), which quotes the program path through execArgument(), and an empty text
 * stands for a path that cannot be written. Failures come back as false, with a message if the
 * caller passed a place for it.
 */
#include "desktop/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcAutostart, "lampwatch.autostart")

Autostart::Autostart(QString path)
    : m_path(std::move(path))
{
}

QString Autostart::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/lampwatch.desktop");
}

QString Autostart::execArgument(const QString &argument)
{
    // Always quoted, so that a space or any reserved character in the path
    // stays part of it. Inside quotes ", `, $ and \ take a backslash; % is
    // doubled so that no field code is read; then the whole value is escaped
    // once more as every string value of the file is (\ becomes \\).
    QString quoted;
    quoted.reserve(argument.size() + 8);
    quoted += QLatin1Char('"');
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += QLatin1Char('\\');
        if (c == u'%')
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return quoted;
}

QString Autostart::entryText(const QString &executable)
{
    // A line break in the path would end the Exec line early and turn the rest into a line of its
    // own.
    for (const QChar c : executable)
        if (c.category() == QChar::Other_Control)
            return {};
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Korvanta设备故障监测报警系统\n"
                          "Comment=Starts the lamp monitor at login, hidden in the notification area\n"
                          "Comment[zh_CN]=登录时启动设备故障监测报警系统，隐藏在通知区域\n"
                          "Icon=lampwatch\n"
                          "Exec=%1 --minimized\n"
                          "Terminal=false\n"
                          "StartupNotify=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(executable));
}

bool Autostart::apply(bool enabled, const QString &executable, QString *error) const
{
    if (!enabled) {
        // An entry that is already gone counts as removed, so switching off twice succeeds.
        if (!QFileInfo::exists(m_path) || QFile::remove(m_path)) {
            return true;
        }
        if (error)
            *error = tr("无法删除自动启动项 “%1”。").arg(m_path);
        return false;
    }
    const QString text = entryText(executable);
    if (text.isEmpty()) {
        if (error)
            *error = tr("程序路径 “%1” 含有控制字符，无法写入自动启动项。").arg(executable);
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    QFile current(m_path);
    // A file that already holds exactly these bytes is left untouched; a missing or unreadable one
    // falls through to the write.
    if (current.open(QIODevice::ReadOnly) && current.readAll() == bytes)
        return true;
    current.close();

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    // QSaveFile puts the data in place only at commit(), so a failed open or write leaves the
    // older entry as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = tr("无法写入自动启动项 “%1”：%2。").arg(m_path, file.errorString());
        return false;
    }
    qCInfo(lcAutostart, "autostart entry %s written for %s", qUtf8Printable(m_path), qUtf8Printable(executable));
    return true;
}
