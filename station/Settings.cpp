/*
 * Turns the settings file, an INI file read through QSettings, into a StationSettings and back.
 * load() begins with the defaults and replaces them key by key, so one bad number or switch costs
 * that value alone, while an unreadable file leaves all defaults and an error text. save() writes
 * a complete second file beside the first and renames it into place, so a failure before that
 * leaves the old settings as they were. Regions travel as text, through parseRegion() and
 * regionText().
 */
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringList>

#include <cstdio>

namespace {

// QSettings reads an unquoted "0.2,0.4,0.1,0.2" as a list of four strings
// and a quoted one as one string: both mean the same here.
QString joinedText(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Case and surrounding spaces do not matter. A word outside the two lists, such as "on", gives the
// fallback, not false.
bool readBool(const QSettings &ini, const char *key, bool fallback)
{
    const QVariant value = ini.value(QLatin1String(key));
    if (!value.isValid())
        return fallback;
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no"))
        return false;
    return fallback;
}

// A value outside low to high is replaced, not clamped: a start_timeout of 5000, where 1 to 3600
// is allowed, gives the default. A missing key reads as empty text, which toInt refuses.
int readInt(const QSettings &ini, const char *key, int fallback, int low, int high)
{
    bool ok = false;
    const int value = joinedText(ini.value(QLatin1String(key))).trimmed().toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

QString readText(const QSettings &ini, const char *key, const QString &fallback = {})
{
    const QVariant value = ini.value(QLatin1String(key));
    // A key that is present but empty gives empty text; the fallback is for a missing key.
    return value.isValid() ? joinedText(value) : fallback;
}

} // namespace

Settings::Settings(QString path)
    : m_path(std::move(path))
{
}

QString Settings::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/lampwatch/lampwatch.conf");
}

// Needs exactly four numbers: "0.2,0.4,0.1,0.2" gives x 0.2, y 0.4, width 0.1 and height 0.2. Any
// other form gives a null rectangle. Whether the numbers lie within a frame is not checked here.
QRectF Settings::parseRegion(const QString &text)
{
    QString plain = text.trimmed();
    // A lone quote sign both starts and ends the text, hence the size check.
    if (plain.size() >= 2 && plain.startsWith(QLatin1Char('"')) && plain.endsWith(QLatin1Char('"')))
        plain = plain.mid(1, plain.size() - 2);
    const QStringList parts = plain.split(QLatin1Char(','));
    if (parts.size() != 4)
        return {};
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok)
            return {};
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

// The counterpart of parseRegion(): a null rectangle becomes empty text, which reads back as null.
// Numbers keep six significant digits, so a third is written as 0.333333, with a decimal point
// whatever the locale.
QString Settings::regionText(const QRectF &region)
{
    if (region.isNull())
        return {};
    return QStringLiteral("%1,%2,%3,%4")
        .arg(region.x(), 0, 'g', 6)
        .arg(region.y(), 0, 'g', 6)
        .arg(region.width(), 0, 'g', 6)
        .arg(region.height(), 0, 'g', 6);
}

StationSettings Settings::load(QString *error) const
{
    StationSettings s;
    // A missing file is no error: the defaults are returned and *error stays untouched.
    if (!QFileInfo::exists(m_path))
        return s;
    QFile probe(m_path);
    if (!probe.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("无法读取设置文件 “%1”：%2。程序使用默认设置。").arg(m_path, probe.errorString());
        return s;
    }
    // QSettings reads almost anything as INI; a file of NUL bytes (a power
    // cut while it was written) or of binary junk is not a settings file.
    const QByteArray bytes = probe.read(4 * 1024 * 1024 + 1);
    probe.close();
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoding happens in this conversion to QString; without it hasError() would have nothing
    // to report.
    const QString text = utf8(bytes);
    // One byte more than 4 MiB was asked for, so a larger file shows as 4194305 bytes and is
    // refused.
    const bool plainText = bytes.size() <= 4 * 1024 * 1024 && !bytes.contains('\0') && !utf8.hasError();

    const QSettings ini(m_path, QSettings::IniFormat);
    if (!plainText || ini.status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("设置文件 “%1” 格式有误，无法读取。程序使用默认设置。").arg(m_path);
        return s;
    }

    s.cameraName = readText(ini, "camera/name");
    s.cameraId = readText(ini, "camera/id");
    s.cameraFormat = readText(ini, "camera/format");
    s.cameraStartTimeoutS = readInt(ini, "camera/start_timeout", s.cameraStartTimeoutS, 1, 3600);
    s.resume = readBool(ini, "monitor/resume", s.resume);
    s.autostart = readBool(ini, "desktop/autostart", s.autostart);
    s.notifications = readBool(ini, "desktop/notifications", s.notifications);
    s.journalFolder = readText(ini, "journal/folder");
    s.regionsEnabled = readBool(ini, "regions/enabled", s.regionsEnabled);
    s.greenRegion = parseRegion(readText(ini, "regions/green"));
    s.redRegion = parseRegion(readText(ini, "regions/red"));
    s.regionsPercent = readInt(ini, "regions/percent", s.regionsPercent, 1, 100);
    s.regionsSteps = readInt(ini, "regions/steps", s.regionsSteps, 1, 100);
    s.mqttEnabled = readBool(ini, "mqtt/enabled", s.mqttEnabled);
    s.mqttHost = readText(ini, "mqtt/host", s.mqttHost);
    s.mqttTls = readBool(ini, "mqtt/tls", s.mqttTls);
    // Read after mqtt/tls, whose value picks the default: TLS on and no port given means 8883.
    s.mqttPort = readInt(ini, "mqtt/port", s.mqttTls ? 8883 : 1883, 1, 65535);
    s.mqttCaFile = readText(ini, "mqtt/ca_file");
    s.mqttUsername = readText(ini, "mqtt/username");
    s.mqttPassword = readText(ini, "mqtt/password");
    s.mqttStation = readText(ini, "mqtt/station");
    s.mqttPrefix = readText(ini, "mqtt/prefix", s.mqttPrefix);
    s.mqttDiscovery = readBool(ini, "mqtt/discovery", s.mqttDiscovery);
    return s;
}

bool Settings::save(const StationSettings &s, QString *error) const
{
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("无法创建设置文件夹 “%1”。").arg(info.absolutePath());
        return false;
    }
    // QSettings writes into the temporary file; the rename then replaces the
    // settings file in one step, so no reader ever sees half a file.
    const QString temporary = m_path + QStringLiteral(".new");
    // A leftover of an interrupted save goes first, so the new file starts without its keys or
    // permissions.
    QFile::remove(temporary);
    {
        // Opened here first because QFile can say why it failed, which QSettings cannot; the block
        // closes the file before QSettings opens it.
        QFile create(temporary);
        if (!create.open(QIODevice::WriteOnly)) {
            if (error)
                *error = QStringLiteral("无法写入设置文件 “%1”：%2。").arg(m_path, create.errorString());
            return false;
        }
        // Before anything is written: a password is never readable by others.
        if (!s.mqttPassword.isEmpty())
            create.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    {
        QSettings ini(temporary, QSettings::IniFormat);
        ini.setValue(QStringLiteral("camera/name"), s.cameraName);
        ini.setValue(QStringLiteral("camera/id"), s.cameraId);
        ini.setValue(QStringLiteral("camera/format"), s.cameraFormat);
        ini.setValue(QStringLiteral("camera/start_timeout"), s.cameraStartTimeoutS);
        ini.setValue(QStringLiteral("monitor/resume"), s.resume);
        ini.setValue(QStringLiteral("desktop/autostart"), s.autostart);
        ini.setValue(QStringLiteral("desktop/notifications"), s.notifications);
        ini.setValue(QStringLiteral("journal/folder"), s.journalFolder);
        ini.setValue(QStringLiteral("regions/enabled"), s.regionsEnabled);
        ini.setValue(QStringLiteral("regions/green"), regionText(s.greenRegion));
        ini.setValue(QStringLiteral("regions/red"), regionText(s.redRegion));
        ini.setValue(QStringLiteral("regions/percent"), s.regionsPercent);
        ini.setValue(QStringLiteral("regions/steps"), s.regionsSteps);
        ini.setValue(QStringLiteral("mqtt/enabled"), s.mqttEnabled);
        ini.setValue(QStringLiteral("mqtt/host"), s.mqttHost);
        ini.setValue(QStringLiteral("mqtt/port"), s.mqttPort);
        ini.setValue(QStringLiteral("mqtt/tls"), s.mqttTls);
        ini.setValue(QStringLiteral("mqtt/ca_file"), s.mqttCaFile);
        ini.setValue(QStringLiteral("mqtt/username"), s.mqttUsername);
        ini.setValue(QStringLiteral("mqtt/password"), s.mqttPassword);
        ini.setValue(QStringLiteral("mqtt/station"), s.mqttStation);
        ini.setValue(QStringLiteral("mqtt/prefix"), s.mqttPrefix);
        ini.setValue(QStringLiteral("mqtt/discovery"), s.mqttDiscovery);
        // Without sync() the write could wait for the destructor, after status() had been asked.
        ini.sync();
        if (ini.status() != QSettings::NoError) {
            QFile::remove(temporary);
            if (error)
                *error = QStringLiteral("无法写入设置文件 “%1”。").arg(m_path);
            return false;
        }
    }
    // Set once more after QSettings has written, and before the rename gives the file its final
    // name.
    if (!s.mqttPassword.isEmpty())
        QFile::setPermissions(temporary, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The C function, because QFile::rename refuses when the target exists. Both names lie in one
    // folder, so this is a plain replacement and never a copy between file systems.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_path).constData()) != 0) {
        QFile::remove(temporary);
        if (error)
            *error = QStringLiteral("无法写入设置文件 “%1”。").arg(m_path);
        return false;
    }
    return true;
}
