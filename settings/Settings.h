#pragma once

#include "monitor/StackLamp.h"
#include "settings/MachineList.h"

#include <QCoreApplication>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

/// The language of the interface, the `desktop/language` key. Chinese is the
/// default whatever the desktop's language is; System follows the desktop
/// (English when its language is English, Chinese otherwise).
enum class UiLanguage { Chinese, English, System };

/// The key's value as written in the file: "zh", "en" or "system".
QString languageName(UiLanguage language);
/// The language a written value names (case and spaces aside), or nothing.
std::optional<UiLanguage> languageFromName(QStringView name);

/// Every setting of the station, with its default. Only Settings reads and
/// writes the file; everything else is handed these values.
struct StationSettings
{
    // [camera] the last choice, written whenever the user chooses.
    QString cameraName;
    QString cameraId;     // the identity the camera controller binds by
    QString cameraFormat; // the format's description as listed
    int cameraStartTimeoutS = 10; // no first frame within this many seconds: reported

    // [monitor]
    bool resume = false; // choose the remembered camera and format and monitor at start

    // [desktop]
    bool autostart = false;     // an XDG autostart entry starts the program at login
    bool notifications = true;  // a desktop notification with every fault
    UiLanguage language = UiLanguage::Chinese; // takes effect at the next start

    // [journal]
    QString journalFolder; // empty: $XDG_DATA_HOME/lampwatch/journal
    bool pictures = true;       // a picture of every fault, warning and attention call
    int keepPicturesDays = 90;  // older pictures are removed (the journal rows stay)
    int maxPicturesMb = 500;    // the pictures never take more than this

    // [regions] judging by lamp regions, fractions of the frame
    bool regionsEnabled = false;
    QRectF greenRegion;
    QRectF redRegion;
    int regionsPercent = 10;
    int regionsSteps = 2;
    // The regions follow a camera knocked aside by up to 10 % of the width.
    bool regionsFollow = false;
    // [lamps] a stack light's lamps; when there are any, they are judged
    // instead of greenRegion and redRegion
    std::vector<StackLamp> lamps;

    // [machines] the machines the station watches, each with its camera,
    // regions and lamps, as the file holds them (MachineList checks them).
    // Empty: the station watches the one machine the keys above describe.
    std::vector<Machine> machines;

    // [mqtt]
    bool mqttEnabled = false;
    QString mqttHost = QStringLiteral("localhost");
    int mqttPort = 1883;
    bool mqttTls = false;
    QString mqttCaFile;
    QString mqttUsername;
    QString mqttPassword;
    QString mqttStation; // empty: the host name
    QString mqttPrefix = QStringLiteral("lampwatch");
    bool mqttDiscovery = true;
    bool mqttCommands = false;     // take alarm commands from <base>/command
    bool mqttRemoteShelve = false; // ... shelving among them (it silences the horn)

    // [alarm] alarms that get answered; all of it off by default: the sound
    // plays once and the window comes forward, as ever
    bool alarmAcknowledge = false;
    int alarmRepeatS = 0;        // 0, or 10-3600: sound again while unacknowledged
    int alarmMaxShelveMin = 60;  // the longest a shelve lasts
    QString alarmLastBy;         // the name last given with an acknowledgement

    friend bool operator==(const StationSettings &, const StationSettings &) = default;
};

/// The settings file: INI, $XDG_CONFIG_HOME/lampwatch/lampwatch.conf unless
/// another path is given.
class Settings
{
    Q_DECLARE_TR_FUNCTIONS(Settings)

public:
    /// The most lamps a stack light may have.
    static constexpr int maxLamps = 8;

    explicit Settings(QString path = defaultPath());

    static QString defaultPath();
    QString path() const { return m_path; }

    /// Reads the file, in UTF-8 or, as Chinese editors save it, GB18030/GBK.
    /// Every value is taken as written, commas and spaces included, with or
    /// without quotes. A missing file gives the defaults silently. A file
    /// that cannot be read (unreadable, binary, malformed) gives the defaults
    /// and a message for the user in *error, and is moved aside beside
    /// itself as lampwatch.conf.unreadable-YYYYMMDD-hhmmss, never replaced.
    /// Values out of range fall back to their defaults. The stack light's
    /// lamps are read from the `lamps/` array (at most maxLamps; meaning and
    /// alarm default from the colour); an entry with an unknown colour or an
    /// unusable region is left out, and every such entry is named in *error
    /// (in the log when error is null). The `machines/` array is read into
    /// machines, and what MachineList leaves out is said in *error too. A
    /// camera address written with a user name or password has them moved
    /// into its username and password keys; *needsWriting then says that the
    /// file should be saved so that the address no longer holds them.
    StationSettings load(QString *error = nullptr, bool *needsWriting = nullptr) const;

    /// Reads the file as load() does, but changes nothing on the disk: a
    /// file that cannot be read stays where it is, under its own name, and
    /// gives the defaults and a message in *error. For commands that only
    /// read, while a station may run on the same file.
    StationSettings loadReadOnly(QString *error = nullptr) const;

    /// Writes every key, in UTF-8; the `lamps/` and `machines/` arrays only
    /// when there are any. The file is replaced as a whole (written
    /// beside it, then renamed), and readable by its owner only when it holds
    /// a password; a file there that cannot be read is moved aside first.
    /// Returns false with a message in *error when it cannot be written.
    bool save(const StationSettings &settings, QString *error = nullptr) const;

    /// Parses "x,y,w,h" (fractions of the frame), as written by hand with or
    /// without quotes; an invalid rectangle when it is not four numbers.
    static QRectF parseRegion(const QString &text);
    static QString regionText(const QRectF &region);

private:
    StationSettings read(QString *error, bool moveUnreadableAside, bool *needsWriting) const;

    QString m_path;
};
