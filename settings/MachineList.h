#pragma once

#include "monitor/LampRegions.h"
#include "monitor/StackLamp.h"

#include <QCoreApplication>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

struct StationSettings;

/// The camera a machine is watched through: a local camera as listed (name
/// and identity) or an IP camera by its address, in the format chosen.
struct MachineCamera
{
    QString name;     // a local camera as listed
    QString url;      // an IP camera, rtsp://host:port/path, never with credentials once read
    QString id;       // the identity a local camera is bound by
    QString format;   // the format's description as listed
    QString username; // an IP camera's login
    QString password;

    bool isIp() const { return !url.trimmed().isEmpty(); }
    /// True when both name the same camera: the same address (credentials
    /// aside), or the same identity, or without an identity the same name.
    bool sameAs(const MachineCamera &other) const;
    /// The address as every view shows it (CameraAddress::masked: no login,
    /// secret parameters as ***), or the camera's name: for messages, the
    /// log, the window, the journal and the broker.
    QString displayName() const;
    /// An address without any credentials written into it.
    static QString withoutCredentials(const QString &url);
    /// The IP camera an address typed by the user names: the address
    /// without the login written into it, and that login; where the address
    /// has no user name or no password, `kept`'s. A secret parameter typed
    /// as *** (as addresses are shown) keeps the value it has in kept.url.
    /// Another stream of the same camera is typed without its login again.
    static MachineCamera typedAddress(const QString &text, const MachineCamera &kept);

    friend bool operator==(const MachineCamera &, const MachineCamera &) = default;
};

/// One machine of the station: its name, its camera, and its lamps, with the
/// keys of the station's `regions/` and `lamps/` groups.
struct Machine
{
    QString name; // unique on the station, trimmed
    int number = 0; // its place in the file's machines/ array, from 1
    MachineCamera camera;
    bool regionsEnabled = false;
    QRectF greenRegion;
    QRectF redRegion;
    int regionsPercent = 10;
    int regionsSteps = 2;
    bool regionsFollow = false; // regions/follow: the regions follow a moved camera
    std::vector<StackLamp> lamps;
    /// What the reader found wrong with the entry as written (a region
    /// outside the picture); such a machine does not run.
    QStringList readFaults;

    LampRegions regions() const { return {greenRegion, redRegion, regionsPercent, regionsSteps, lamps, regionsFollow}; }
    /// Judged by lamp regions: regions turned on and every one of them usable.
    bool judgesByRegions() const;

    friend bool operator==(const Machine &, const Machine &) = default;
};

/// The machines a station watches, checked: built from the settings' machine
/// entries, or, where the settings have none, the one machine that the
/// station-wide camera and lamp keys describe. An entry that cannot run is
/// left out with a message naming it; the others run.
///
/// Left out are: an entry without a name, or with the name of an earlier
/// entry (names are compared after trimming, upper and lower case apart, as
/// the broker's topics take them: "Press/1" is "Press_1", see TopicLevel);
/// one without a camera or with an address that is not rtsp://host...; one
/// with a region outside the picture; one that shares its camera without lamp
/// regions (judging the whole picture needs a camera of its own) or names
/// another format than the first machine on that camera; and every entry
/// after the 16th that could run.
class MachineList
{
    Q_DECLARE_TR_FUNCTIONS(MachineList)

public:
    static constexpr int maxMachines = 16;

    /// A camera as it is opened: once, in one format, for the machines
    /// (indices into machines()) that watch it.
    struct Camera
    {
        MachineCamera camera;
        std::vector<std::size_t> machines;
    };

    MachineList() = default;

    /// The machines of these settings; what is left out is said in *problems.
    static MachineList of(const StationSettings &settings, QStringList *problems = nullptr);

    const std::vector<Machine> &machines() const { return m_machines; }
    /// True when the settings have no machine entries and the one machine is
    /// the one described by the station-wide keys.
    bool describedSingleMachine() const { return m_describedSingle; }
    /// Each camera once, in the order its first machine comes.
    std::vector<Camera> cameras() const;

    /// "“name”" or, without a name, "第 N 台机器" (N from 1): how a machine
    /// entry is named in messages.
    static QString entryName(int number, const QString &name);

    /// The station's settings as one machine's parts take them: its camera,
    /// regions and lamps in the station-wide keys, and its name as the
    /// station's name on the broker (mqttStation). Every other key as given.
    static StationSettings settingsFor(const StationSettings &station, const Machine &machine);

private:
    std::vector<Machine> m_machines;
    bool m_describedSingle = false;
};
