/*
 * Turns what the monitor tells it into commands for an MqttSession, and the session's reports into
 * signals and status texts. configureAs decides whether new settings need a full Configure, and
 * hand() passes each command on, creating the session when there is none. The latest state, fault,
 * lamp states, alarm state, statistics and picture are kept even while publishing is off, so that
 * they can be handed over once it is turned on; events and command answers are dropped then.
 * m_handed and the session's last status together give the number of events still waiting.
 */
#include "publishing/MqttPublisher.h"

#include "publishing/MqttTopics.h"
#include "settings/MachineList.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <utility>

MqttPublisher::MqttPublisher(QObject *parent)
    : MqttPublisher(defaultOutboxFolder(), parent)
{
}

QString MqttPublisher::defaultOutboxFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/lampwatch/outbox");
}

// Gives a folder beside the default outbox: path() drops the last part, so "lampwatch/outbox"
// leads to "lampwatch/outbox-machines/". The readable part is cut to 40 characters and can be the
// same for two machines, as "A/1" and "A 1" both become "A_1"; the 10 hex digits come from the
// whole trimmed name and keep them apart. The same name must go on giving the same folder, or
// events waiting in it would be left behind.
QString MqttPublisher::outboxFolderFor(const QString &machine)
{
    const QString name = machine.trimmed();
    QString kept;
    for (const QChar c : name.left(40)) {
        const bool plain = c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_');
        kept += plain ? c : QLatin1Char('_');
    }
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(10));
    return QFileInfo(defaultOutboxFolder()).path() + QStringLiteral("/outbox-machines/") + kept
           + QLatin1Char('-') + hash;
}

MqttPublisher::MqttPublisher(const QString &outboxFolder, QObject *parent)
    : QObject(parent)
    , m_outboxFolder(outboxFolder)
{
    qRegisterMetaType<MonitorEvent>();
    qRegisterMetaType<StationState>();
    qRegisterMetaType<AlarmCommand>();
}

MqttPublisher::~MqttPublisher()
{
    if (m_session)
        MqttSession::finish(std::move(m_session));
}

// Makes and starts the session when m_session is empty, then pushes. The reports capture this
// publisher by plain pointer. Commands are pushed in the order of the calls, which configureAs
// uses to put Configure ahead of the values.
void MqttPublisher::hand(MqttSession::Command command)
{
    if (!m_session) {
        m_session = std::make_shared<MqttSession>(
            this,
            MqttSession::Reports{
                .status = [this](const MqttSession::Status &status) { onStatus(status); },
                .connectedChanged = [this](bool connected) { Q_EMIT connectedChanged(connected); },
                .problem = [this](const MqttSession::Trouble &trouble) { onProblem(trouble); },
                .numbered =
                    [this](const std::vector<std::pair<qint64, qint64>> &ticketSeqs) {
                        for (const auto &[ticket, seq] : ticketSeqs)
                            m_seqs[ticket] = seq;
                        while (m_seqs.size() > std::size_t(seqsKept))
                            m_seqs.erase(m_seqs.begin());
                    },
                .command = [this](const AlarmCommand &command) { Q_EMIT commandReceived(command); },
            },
            m_outboxFolder);
        m_session->start();
    }
    m_session->push(std::move(command));
}

QString MqttPublisher::topicPart(const QString &text, const QString &fallback)
{
    return MqttTopics::topicPart(text, fallback);
}

QByteArray MqttPublisher::eventJson(const MonitorEvent &event, qint64 seq)
{
    return MqttTopics::eventJson(event, seq);
}

QByteArray MqttPublisher::clientId(const QString &baseTopic, const QByteArray &machineId)
{
    return MqttTopics::clientId(baseTopic, machineId);
}

QString MqttPublisher::baseTopic() const
{
    return MqttTopics::baseTopic(m_config.prefix, m_config.station);
}

// Only stores the value: configureAs copies it into the next config, so a session already running
// is not told before configure() is called again.
void MqttPublisher::setKeepAlive(int seconds)
{
    // The client library refuses less than 5 s.
    m_keepAliveS = std::max(5, seconds);
}

void MqttPublisher::configure(const StationSettings &settings)
{
    configureAs(settings, {});
}

void MqttPublisher::configure(const StationSettings &station, const Machine &machine)
{
    // A machine named as the PC is (the station as it was) needs no word of it.
    const QString host = QSysInfo::machineHostName();
    // Compared in the form MqttTopics::station gives and not as typed, so two spellings with the
    // same form count as one name.
    const bool namedAsPc = MqttTopics::station(machine.name) == MqttTopics::station(host);
    configureAs(MachineList::settingsFor(station, machine), namedAsPc ? QString() : host);
}

// Sorts new settings into three cases: nothing to tell, only what can change on the same
// connection (a Lamps command), or a full Configure. m_config is replaced in each of them, also
// with publishing off, so the next call compares with the settings last given.
void MqttPublisher::configureAs(const StationSettings &s, const QString &stationPc)
{
    MqttSession::Config config;
    config.enabled = s.mqttEnabled;
    config.host = s.mqttHost.trimmed();
    config.port = s.mqttPort;
    config.tls = s.mqttTls;
    config.caFile = s.mqttCaFile;
    config.username = s.mqttUsername;
    config.password = s.mqttPassword;
    config.station = s.mqttStation;
    config.prefix = s.mqttPrefix;
    config.discovery = s.mqttDiscovery;
    config.keepAliveS = m_keepAliveS;
    config.stationPc = stationPc;
    config.alarmAcknowledge = s.alarmAcknowledge;
    config.commands = s.mqttCommands;
    // As the monitor judges them: without regions no lamp is told apart.
    if (s.regionsEnabled && s.lamps.empty())
        config.lamps = {LampColour::Green, LampColour::Red};
    else if (s.regionsEnabled)
        for (const StackLamp &lamp : s.lamps)
            config.lamps.push_back(lamp.colour);
    // What discovery announces, and whether commands are taken, change on
    // the same connection.
    MqttSession::Config sameLamps = config;
    // With the three old values borrowed, sameLamps differs from m_config only if something else
    // has changed. If just alarmAcknowledge is switched, changed is false and lampsChanged true,
    // and a Lamps command goes out; if the port changes too, changed is true and the Configure
    // carries both.
    sameLamps.lamps = m_config.lamps;
    sameLamps.alarmAcknowledge = m_config.alarmAcknowledge;
    sameLamps.commands = m_config.commands;
    // The first call counts as a change even when the settings equal the default config, so that
    // events left from an earlier run are still dealt with.
    const bool changed = !m_configured || !(sameLamps == m_config);
    const bool lampsChanged = m_configured
                              && (config.lamps != m_config.lamps || config.alarmAcknowledge != m_config.alarmAcknowledge
                                  || config.commands != m_config.commands);
    m_configured = true;
    m_config = config;
    if (!changed) {
        if (lampsChanged && m_enabled)
            hand({.kind = MqttSession::Command::Kind::Lamps, .config = config});
        return;
    }
    const bool wasEnabled = m_enabled;
    m_enabled = config.enabled;
    if (m_enabled) {
        m_status = MqttSession::Status();
        m_status.since = QDateTime::currentDateTime();
        // Starts the count of events under way at zero: with 12 handed over so far, taken is 12
        // and their difference in queuedEvents() is 0.
        m_status.taken = m_handed;
        hand({.kind = MqttSession::Command::Kind::Configure, .config = config});
        hand({.kind = MqttSession::Command::Kind::State, .state = m_state});
        hand({.kind = MqttSession::Command::Kind::Fault, .fault = m_fault});
        if (!m_stats.isEmpty())
            hand({.kind = MqttSession::Command::Kind::Stats, .stats = m_stats});
        if (!m_picture.isEmpty())
            hand({.kind = MqttSession::Command::Kind::Picture, .picture = m_picture});
        hand({.kind = MqttSession::Command::Kind::LampStates, .lampStates = m_lampStates});
        // A flag and not isEmpty(), because an empty alarm state may have been published and is
        // then handed over as such.
        if (m_alarmStateKnown)
            hand({.kind = MqttSession::Command::Kind::AlarmState, .alarmState = m_alarmState});
    } else if (m_session) {
        hand({.kind = MqttSession::Command::Kind::Configure, .config = config});
    } else {
        // Publishing was turned off while the program was not running: what
        // waited then goes now, on a thread that ends right after.
        hand({.kind = MqttSession::Command::Kind::Configure, .config = config});
        MqttSession::finish(std::move(m_session));
    }
    // Silent only when publishing was off and stays off, where the text is empty before and after.
    // Turning it off sends the empty text once.
    if (wasEnabled != m_enabled || m_enabled)
        Q_EMIT statusChanged(statusText());
}

void MqttPublisher::onStatus(const MqttSession::Status &status)
{
    const QString before = statusText();
    m_status = status;
    const QString after = statusText();
    if (after != before)
        Q_EMIT statusChanged(after);
}

void MqttPublisher::onProblem(const MqttSession::Trouble &trouble)
{
    const QString message = wordsFor(trouble).message;
    qCWarning(lcMqtt, "%s (%s)", qUtf8Printable(message), qUtf8Printable(trouble.detail));
    Q_EMIT problemOccurred(message);
}

// Adds the events handed over since the session's last report to those it reported as waiting.
// With waiting 3, taken 10 and m_handed 12 this gives 3 + 2 = 5. A taken count ahead of m_handed
// adds nothing, and the sum is capped at queueLimit.
int MqttPublisher::queuedEvents() const
{
    if (!m_enabled)
        return 0;
    return int(std::min<qint64>(queueLimit, m_status.waiting + std::max<qint64>(0, m_handed - m_status.taken)));
}

QString MqttPublisher::statusText() const
{
    if (!m_enabled)
        return {};
    const QString since = m_status.since.toString(QStringLiteral("HH:mm:ss"));
    QString link;
    if (m_status.connected && m_status.error.problem != MqttSession::Problem::None)
        link = MqttPublisher::tr("已连接，但%1").arg(wordsFor(m_status.error).status);
    else if (m_status.connected)
        link = MqttPublisher::tr("已连接");
    else if (m_status.error.problem != MqttSession::Problem::None)
        link = MqttPublisher::tr("%1，正在重试（自 %2）").arg(wordsFor(m_status.error).status, since);
    else
        link = MqttPublisher::tr("正在连接（自 %1）").arg(since);
    const QString text = MqttPublisher::tr("MQTT %1，%2 条事件待发送").arg(link).arg(queuedEvents());
    if (m_status.outboxError.isEmpty())
        return text;
    return text + MqttPublisher::tr("；事件无法保存到磁盘，断电会丢失");
}

// Each case gives the short words for the status line first, then the full message for the user; a
// lost connection has no message. There is no default label, so the compiler can warn when a
// Problem is added; None ends in the empty words after the switch.
MqttPublisher::Words MqttPublisher::wordsFor(const MqttSession::Trouble &t)
{
    using Problem = MqttSession::Problem;
    const QString retryNote = MqttPublisher::tr("程序会在后台继续重试，监视、报警声音和记录不受影响。");
    switch (t.problem) {
    case Problem::None:
        break;
    case Problem::Lost:
        return {MqttPublisher::tr("连接中断（%1）").arg(t.detail), {}};
    case Problem::Address:
        return {MqttPublisher::tr("无法连接（%1）").arg(t.detail),
                MqttPublisher::tr("无法连接到 MQTT 服务器 %1（%2）。请检查设置中的服务器地址和端口，以及服务器是否在运行。")
                        .arg(t.server, t.detail)
                    + retryNote};
    case Problem::Login:
        return {MqttPublisher::tr("服务器拒绝了登录"),
                MqttPublisher::tr("MQTT 服务器 %1 拒绝了登录：用户名或密码不正确，或没有权限。请检查设置中的用户名和密码。")
                        .arg(t.server)
                    + retryNote};
    case Problem::Certificate:
        return {MqttPublisher::tr("服务器的证书未通过验证"),
                MqttPublisher::tr("无法与 MQTT 服务器 %1 建立加密连接：服务器的证书未能通过验证。请检查设置中的 CA 文件和服务器地址。")
                        .arg(t.server)
                    + retryNote};
    case Problem::CaFile:
        return {MqttPublisher::tr("CA 文件无法使用（%1）").arg(t.detail),
                MqttPublisher::tr("无法使用 MQTT 的 CA 文件 “%1”（%2）。请检查设置中的 CA 文件。").arg(t.caFile, t.detail)};
    case Problem::Takeover:
        return {MqttPublisher::tr("另一个站点使用相同的客户端标识"),
                MqttPublisher::tr("MQTT 服务器 %1 反复断开本站点“%2”的连接：另一台计算机很可能以相同的站点名称连接着同一服务器"
                               "（例如复制的电脑或复制的设置文件，客户端标识 %3），两者会不断互相挤下线。"
                               "请在其中一台的设置中改用另一个站点名称。")
                    .arg(t.server, t.base, t.clientId)};
    case Problem::Outbox:
        return {MqttPublisher::tr("事件无法保存到磁盘"),
                MqttPublisher::tr("事件已无法保存到磁盘（%1）。事件仍会发送到 MQTT 服务器，但在服务器确认收到之前只保存在内存中："
                               "如果此时断电或程序退出，这些事件就会丢失。请检查磁盘是否已满，以及该文件夹是否可写。"
                               "磁盘恢复后会自动继续保存，无需重新启动程序。")
                    .arg(t.detail)};
    case Problem::Credentials:
        return {MqttPublisher::tr("用户名或密码无法使用（%1）").arg(t.detail),
                MqttPublisher::tr("MQTT 的用户名或密码无法使用（%1）：用户名不能含有 MQTT 不允许的字符，"
                               "用户名和密码都不能超过 65535 字节。请在设置中改正用户名和密码。")
                        .arg(t.detail)
                    + retryNote};
    case Problem::Refused:
        return {MqttPublisher::tr("主题 %1 的消息无法发布（%2）").arg(t.topic, t.detail),
                MqttPublisher::tr("MQTT 主题 “%1” 的消息无法发布（%2），服务器收不到它们。"
                               "请检查设置中的站点名称和主题前缀。")
                    .arg(t.topic, t.detail)};
    case Problem::Denied:
        return {MqttPublisher::tr("服务器拒绝了主题 %1 的消息（%2）").arg(t.topic, t.detail),
                MqttPublisher::tr("MQTT 服务器 %1 拒绝了主题 “%2” 的消息（%3）：本站点的登录没有向该主题发布的权限。"
                               "被拒绝的事件留在待发送队列中，下次连接时再发送。请检查服务器的访问控制列表（ACL）。")
                    .arg(t.server, t.topic, t.detail)};
    }
    return {};
}

void MqttPublisher::publishEvent(const MonitorEvent &event)
{
    // Tickets count every event, m_handed only those given to the session. After two events with
    // publishing off and three with it on, m_tickets is 5 and m_handed 3, and seqOf() gives 0 for
    // the first two.
    const qint64 ticket = ++m_tickets;
    // The machine's fault as its own events tell it, whatever the state
    // shows above it.
    bool fault = m_fault;
    // Kinds not named here leave the flag as it was, so another event in the middle of a fault
    // does not end it.
    if (event.kind == MonitorEvent::Kind::Fault)
        fault = true;
    else if (event.kind == MonitorEvent::Kind::Cleared || event.kind == MonitorEvent::Kind::Started
             || event.kind == MonitorEvent::Kind::Stopped)
        fault = false;
    // Stored before m_enabled is checked, so a fault that began with publishing off is handed over
    // when it is turned on. A second Fault event in a row changes nothing and gives no second
    // Fault command.
    const bool faultChanged = std::exchange(m_fault, fault) != fault;
    if (!m_enabled)
        return;
    ++m_handed;
    hand({.kind = MqttSession::Command::Kind::Event, .event = event, .ticket = ticket});
    if (faultChanged)
        hand({.kind = MqttSession::Command::Kind::Fault, .fault = m_fault});
    Q_EMIT statusChanged(statusText());
}

// Keeps the value first and hands it over only if publishing is on, as the publish calls below do
// with theirs. Empty statistics go out now but are not repeated after a Configure.
void MqttPublisher::publishStats(const QByteArray &json)
{
    m_stats = json;
    if (!m_enabled)
        return;
    hand({.kind = MqttSession::Command::Kind::Stats, .stats = json});
}

void MqttPublisher::publishPicture(const QByteArray &jpeg)
{
    m_picture = jpeg;
    if (!m_enabled)
        return;
    hand({.kind = MqttSession::Command::Kind::Picture, .picture = jpeg});
}

void MqttPublisher::publishState(StationState state)
{
    m_state = state;
    if (!m_enabled)
        return;
    hand({.kind = MqttSession::Command::Kind::State, .state = state});
}

void MqttPublisher::publishLampStates(const QStringList &states)
{
    m_lampStates = states;
    if (!m_enabled)
        return;
    hand({.kind = MqttSession::Command::Kind::LampStates, .lampStates = states});
}

void MqttPublisher::publishAlarmState(const QString &state)
{
    m_alarmState = state.toUtf8();
    m_alarmStateKnown = true;
    if (!m_enabled)
        return;
    hand({.kind = MqttSession::Command::Kind::AlarmState, .alarmState = m_alarmState});
}

// The id is given back only when the command has one, so that the sender can match the two; a null
// id still counts as one. Accepted without id or reason, the answer holds just action and result.
void MqttPublisher::answerCommand(const AlarmCommand &command, bool ok, const QString &reason)
{
    if (!m_enabled)
        return;
    QJsonObject answer{
        {QStringLiteral("action"), command.actionName()},
        {QStringLiteral("result"), ok ? QStringLiteral("ok") : QStringLiteral("refused")},
    };
    if (!command.id.isUndefined())
        answer.insert(QStringLiteral("id"), command.id);
    if (!reason.isEmpty())
        answer.insert(QStringLiteral("reason"), reason);
    hand({.kind = MqttSession::Command::Kind::Answer, .answer = QJsonDocument(answer).toJson(QJsonDocument::Compact)});
}

// 0 stands for no number: the session has not reported one yet, the event came with publishing
// off, or the entry was erased to keep the map within seqsKept.
qint64 MqttPublisher::seqOf(qint64 ticket) const
{
    const auto it = m_seqs.find(ticket);
    return it == m_seqs.end() ? 0 : it->second;
}
