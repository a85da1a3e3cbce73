#include "settings/MachineList.h"

#include "monitor/CameraAddress.h"
#include "monitor/RegionJudge.h"
#include "settings/Settings.h"
#include "settings/TopicLevel.h"

#include <QHash>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>

namespace {

// The address as it names the camera: without credentials, the scheme and
// host in lower case and RTSP's own port where none is written.
QString cameraAddress(const QString &url)
{
    QUrl address(MachineCamera::withoutCredentials(url));
    if (!address.isValid())
        return url.trimmed();
    address.setScheme(address.scheme().toLower());
    address.setHost(address.host().toLower());
    if (address.port() == -1)
        address.setPort(address.scheme().startsWith(QLatin1String("rtsps")) ? 322 : 554);
    return address.toString(QUrl::StripTrailingSlash);
}

} // namespace

bool MachineCamera::sameAs(const MachineCamera &other) const
{
    if (isIp() || other.isIp())
        return isIp() && other.isIp() && cameraAddress(url) == cameraAddress(other.url);
    // Two cameras of one model share the name and differ by their identity.
    if (!id.isEmpty() && !other.id.isEmpty())
        return id == other.id;
    return !name.trimmed().isEmpty() && name.trimmed() == other.name.trimmed();
}

QString MachineCamera::displayName() const
{
    return isIp() ? CameraAddress::masked(withoutCredentials(url)) : name;
}

QString MachineCamera::withoutCredentials(const QString &url)
{
    const CameraAddress address(url);
    if (address.isAddress())
        return address.withoutLogin();
    // Not an address to read: whatever stands before an '@' goes all the same.
    const QString trimmed = url.trimmed();
    const qsizetype at = trimmed.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? trimmed : trimmed.mid(at + 1);
}

MachineCamera MachineCamera::typedAddress(const QString &text, const MachineCamera &kept)
{
    const CameraAddress typed(text);
    // Only for the same camera: a stored login never goes to another host.
    const bool same = typed.sameCamera(CameraAddress(kept.url));
    MachineCamera camera;
    camera.url = withoutCredentials(same ? CameraAddress::withSecretsOf(text, kept.url) : text);
    camera.username = typed.user().isEmpty() && same ? kept.username : typed.user();
    camera.password = typed.password().isEmpty() && same ? kept.password : typed.password();
    return camera;
}

bool Machine::judgesByRegions() const
{
    return regionsEnabled && RegionJudge::problems(regions()).isEmpty();
}

QString MachineList::entryName(int number, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return tr("第 %1 台机器").arg(number);
    return tr("机器 “%1”").arg(trimmed);
}

namespace {

// The lamp regions, kept under the same names by the station's keys and a machine's entry.
template <class From, class To>
void copyRegions(const From &from, To &to)
{
    to.regionsEnabled = from.regionsEnabled;
    to.greenRegion = from.greenRegion;
    to.redRegion = from.redRegion;
    to.regionsPercent = from.regionsPercent;
    to.regionsSteps = from.regionsSteps;
    to.regionsFollow = from.regionsFollow;
    to.lamps = from.lamps;
}

} // namespace

StationSettings MachineList::settingsFor(const StationSettings &station, const Machine &machine)
{
    StationSettings s = station;
    s.cameraName = machine.camera.isIp() ? machine.camera.displayName() : machine.camera.name;
    s.cameraId = machine.camera.id;
    s.cameraFormat = machine.camera.format;
    copyRegions(machine, s);
    s.mqttStation = machine.name;
    s.machines.clear();
    return s;
}

MachineList MachineList::of(const StationSettings &s, QStringList *problems)
{
    MachineList list;
    if (s.machines.empty()) {
        // The station as it was before it knew of machines: one machine,
        // named as the station is on the broker.
        Machine only;
        only.name = s.mqttStation.trimmed().isEmpty() ? QSysInfo::machineHostName() : s.mqttStation.trimmed();
        only.number = 1;
        only.camera.name = s.cameraName;
        only.camera.id = s.cameraId;
        only.camera.format = s.cameraFormat;
        copyRegions(s, only);
        list.m_machines.push_back(std::move(only));
        list.m_describedSingle = true;
        return list;
    }

    const auto leaveOut = [problems](const Machine &m, const QString &why) {
        if (problems)
            //: A machine entry that does not run: its name, then why.
            problems->append(tr("%1 未监视：%2。").arg(entryName(m.number, m.name), why));
    };

    // Each entry on its own, and the names.
    std::vector<const Machine *> usable;
    // Names are told apart as the broker's topics tell them: "Press/1" and
    // "Press_1" would share one topic, client id and command topic.
    QHash<QString, int> named; // topic level of the name -> the number of the entry that has it
    for (const Machine &m : s.machines) {
        const QString name = m.name.trimmed();
        if (name.isEmpty()) {
            leaveOut(m, tr("没有名称（machines/%1/name）").arg(m.number));
            continue;
        }
        const QString level = TopicLevel::of(name, {});
        if (const auto first = named.constFind(level); first != named.constEnd()) {
            leaveOut(m, tr("与第 %1 台机器同名（名称区分大小写）").arg(*first));
            continue;
        }
        named.insert(level, m.number);
        const MachineCamera &camera = m.camera;
        if (camera.name.trimmed().isEmpty() && !camera.isIp()) {
            leaveOut(m, tr("没有设置摄像头（machines/%1/camera/name 或 machines/%1/camera/url）").arg(m.number));
            continue;
        }
        if (!camera.name.trimmed().isEmpty() && camera.isIp()) {
            leaveOut(m, tr("同时设置了本机摄像头 “%1” 和网络摄像头 “%2”，只能设其中一个")
                            .arg(camera.name, camera.displayName()));
            continue;
        }
        if (const CameraAddress address(camera.url); camera.isIp() && address.hasStrayAt()) {
            leaveOut(m, address.problem());
            continue;
        }
        if (camera.isIp() && !CameraAddress(camera.url).isRtsp()) {
            leaveOut(m, tr("摄像头地址 “%1” 不是 rtsp://主机:端口/路径 形式的地址").arg(camera.displayName()));
            continue;
        }
        if (!m.readFaults.isEmpty()) {
            leaveOut(m, m.readFaults.join(QLatin1Char(' ')));
            continue;
        }
        usable.push_back(&m);
    }

    // A shared camera: lamp regions for every machine on it, one format.
    std::vector<bool> kept(usable.size(), true);
    for (std::size_t i = 0; i < usable.size(); ++i) {
        const Machine &m = *usable[i];
        for (std::size_t j = 0; j < usable.size(); ++j) {
            if (j == i || !m.camera.sameAs(usable[j]->camera))
                continue;
            if (!m.judgesByRegions()) {
                leaveOut(m, tr("与%1共用摄像头 “%2”，却没有可用的指示灯区域：按整幅画面判断只适用于独占一个摄像头的机器")
                                .arg(entryName(usable[j]->number, usable[j]->name), m.camera.displayName()));
                kept[i] = false;
            }
            break;
        }
    }
    for (std::size_t i = 0; i < usable.size(); ++i) {
        const Machine &m = *usable[i];
        if (!kept[i] || m.camera.format.isEmpty())
            continue;
        for (std::size_t j = 0; j < i; ++j) {
            const Machine &first = *usable[j];
            if (!kept[j] || first.camera.format.isEmpty() || !m.camera.sameAs(first.camera))
                continue;
            if (first.camera.format != m.camera.format) {
                leaveOut(m, tr("与%1共用摄像头 “%2”，拍摄规格 “%3” 却不同：摄像头只按 “%4” 打开")
                                .arg(entryName(first.number, first.name), m.camera.displayName(), m.camera.format,
                                     first.camera.format));
                kept[i] = false;
            }
            break;
        }
    }

    for (std::size_t i = 0; i < usable.size(); ++i) {
        if (!kept[i])
            continue;
        if (list.m_machines.size() == std::size_t(maxMachines)) {
            leaveOut(*usable[i], tr("一个工位最多监视 %1 台机器").arg(maxMachines));
            continue;
        }
        list.m_machines.push_back(*usable[i]);
    }
    return list;
}

std::vector<MachineList::Camera> MachineList::cameras() const
{
    std::vector<Camera> cameras;
    for (std::size_t i = 0; i < m_machines.size(); ++i) {
        const MachineCamera &camera = m_machines[i].camera;
        const auto found = std::find_if(cameras.begin(), cameras.end(),
                                        [&camera](const Camera &c) { return c.camera.sameAs(camera); });
        if (found == cameras.end()) {
            cameras.push_back({camera, {i}});
            continue;
        }
        found->machines.push_back(i);
        if (found->camera.format.isEmpty())
            found->camera.format = camera.format;
    }
    return cameras;
}
