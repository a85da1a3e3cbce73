#include "app/SettingsDialog.h"

#include "app/AppTitle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

template <class T>
T *keyed(T *field, const char *key)
{
    field->setObjectName(QLatin1String(key));
    return field;
}

QLineEdit *textField(const char *key, const QString &value, const QString &placeholder = {})
{
    auto *field = keyed(new QLineEdit, key);
    field->setText(value);
    field->setPlaceholderText(placeholder);
    return field;
}

QSpinBox *numberField(const char *key, int value, int low, int high, const QString &suffix = {})
{
    auto *field = keyed(new QSpinBox, key);
    field->setRange(low, high);
    field->setValue(value);
    field->setSuffix(suffix);
    return field;
}

QCheckBox *switchField(const char *key, const QString &label, bool value)
{
    auto *field = keyed(new QCheckBox(label), key);
    field->setChecked(value);
    return field;
}

QFormLayout *addPage(QTabWidget *tabs, const QString &title)
{
    auto *page = new QWidget;
    auto *form = new QFormLayout(page);
    tabs->addTab(page, title);
    return form;
}

// What the camera field takes for an IP camera's address rather than a local camera's name.
bool isAddress(const QString &text)
{
    return text.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive)
           || text.startsWith(QLatin1String("rtsps://"), Qt::CaseInsensitive);
}

} // namespace

SettingsDialog::SettingsDialog(const StationSettings &s, QWidget *parent)
    : QDialog(parent), m_original(s)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(tr("设置"));
    auto *tabs = m_tabs = new QTabWidget;

    QFormLayout *camera = addPage(tabs, tr("摄像头/监视"));
    camera->addRow(tr("摄像头名称："), m_cameraName = textField("camera/name", s.cameraName));
    camera->addRow(tr("摄像头标识："), m_cameraId = textField("camera/id", s.cameraId));
    camera->addRow(tr("拍摄规格："), m_cameraFormat = textField("camera/format", s.cameraFormat));
    camera->addRow(tr("等待首个画面："),
                   m_startTimeout = numberField("camera/start_timeout", s.cameraStartTimeoutS, 1, 3600,
                                                tr(" 秒")));
    camera->addRow(m_resume = switchField("monitor/resume", tr("启动时选择上次的摄像头并开始监视"),
                                          s.resume));

    addMachinesPage(tabs);

    QFormLayout *desktop = addPage(tabs, tr("桌面"));
    desktop->addRow(m_autostart = switchField("desktop/autostart",
                                              tr("登录时自动启动（隐藏在通知区域）"), s.autostart));
    desktop->addRow(m_notifications = switchField("desktop/notifications",
                                                  tr("故障、预警、呼叫及其解除时显示桌面通知"), s.notifications));

    QFormLayout *journal = addPage(tabs, tr("故障记录"));
    journal->addRow(tr("记录文件夹："),
                    m_journalFolder = textField("journal/folder", s.journalFolder,
                                                tr("留空：~/.local/share/lampwatch/journal")));

    QFormLayout *regions = addPage(tabs, tr("指示灯区域"));
    regions->addRow(m_regionsEnabled = switchField("regions/enabled", tr("按指示灯区域判断"),
                                                   s.regionsEnabled));
    regions->addRow(tr("变化比例："),
                    m_regionsPercent = numberField("regions/percent", s.regionsPercent, 1, 100, tr(" %")));
    regions->addRow(tr("连续次数："),
                    m_regionsSteps = numberField("regions/steps", s.regionsSteps, 1, 100));

    QFormLayout *mqtt = addPage(tabs, tr("MQTT"));
    mqtt->addRow(m_mqttEnabled = switchField("mqtt/enabled", tr("发布到 MQTT 服务器"), s.mqttEnabled));
    mqtt->addRow(tr("服务器："), m_mqttHost = textField("mqtt/host", s.mqttHost));
    mqtt->addRow(tr("端口："), m_mqttPort = numberField("mqtt/port", s.mqttPort, 1, 65535));
    mqtt->addRow(m_mqttTls = switchField("mqtt/tls", tr("使用 TLS 加密"), s.mqttTls));
    mqtt->addRow(tr("CA 证书文件："),
                 m_mqttCaFile = textField("mqtt/ca_file", s.mqttCaFile, tr("留空：系统证书")));
    mqtt->addRow(tr("用户名："), m_mqttUsername = textField("mqtt/username", s.mqttUsername));
    mqtt->addRow(tr("密码："), m_mqttPassword = textField("mqtt/password", s.mqttPassword));
    m_mqttPassword->setEchoMode(QLineEdit::Password);
    mqtt->addRow(tr("站点名称："),
                 m_mqttStation = textField("mqtt/station", s.mqttStation, tr("留空：计算机名")));
    mqtt->addRow(tr("主题前缀："), m_mqttPrefix = textField("mqtt/prefix", s.mqttPrefix));
    mqtt->addRow(m_mqttDiscovery = switchField("mqtt/discovery", tr("Home Assistant 自动发现"),
                                               s.mqttDiscovery));
    mqtt->addRow(tr("状态："), m_mqttStatus = new QLabel);
    m_mqttStatus->setObjectName(QStringLiteral("mqttStatus"));
    m_mqttStatus->setWordWrap(true);
    setMqttStatus({});

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
}

void SettingsDialog::addMachinesPage(QTabWidget *tabs)
{
    m_machines = m_original.machines;
    m_machinesPage = new QWidget;
    tabs->addTab(m_machinesPage, tr("机器"));

    m_machineList = keyed(new QListWidget, "machines");
    for (const Machine &machine : m_machines) {
        auto *item = new QListWidgetItem(machine.name, m_machineList);
        item->setFlags(item->flags() | Qt::ItemIsEditable); // renamed where it is listed
    }
    auto *add = keyed(new QPushButton(tr("添加")), "machines/add");
    m_removeMachine = keyed(new QPushButton(tr("删除")), "machines/remove");
    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(add);
    listButtons->addWidget(m_removeMachine);
    listButtons->addStretch();
    auto *listSide = new QVBoxLayout;
    listSide->addWidget(m_machineList);
    listSide->addLayout(listButtons);

    m_machineFields = new QWidget;
    auto *fields = new QFormLayout(m_machineFields);
    fields->setContentsMargins(0, 0, 0, 0);
    m_machineCamera = keyed(new QComboBox, "machines/camera");
    m_machineCamera->setEditable(true);
    m_machineCamera->setInsertPolicy(QComboBox::NoInsert);
    m_machineCamera->lineEdit()->setPlaceholderText(tr("选择本机摄像头，或输入 rtsp://主机:端口/路径"));
    m_machineCamera->setMinimumContentsLength(28);
    fields->addRow(tr("摄像头："), m_machineCamera);
    fields->addRow(tr("拍摄规格："), m_machineFormat = textField("machines/camera/format", {}, tr("留空：摄像头默认")));
    fields->addRow(tr("用户名："), m_machineUsername = textField("machines/camera/username", {}));
    fields->addRow(tr("密码："), m_machinePassword = textField("machines/camera/password", {}));
    m_machinePassword->setEchoMode(QLineEdit::Password);
    auto *note = new QLabel(tr("指示灯区域在画面上标定。没有机器时按“摄像头/监视”页的摄像头监视一台设备。"));
    note->setWordWrap(true);
    fields->addRow(note);

    auto *page = new QHBoxLayout(m_machinesPage);
    page->addLayout(listSide, 2);
    page->addWidget(m_machineFields, 3);

    connect(add, &QPushButton::clicked, this, &SettingsDialog::addMachine);
    connect(m_removeMachine, &QPushButton::clicked, this, &SettingsDialog::removeMachine);
    connect(m_machineList, &QListWidget::currentRowChanged, this, &SettingsDialog::showMachine);
    connect(m_machineList, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        const int row = m_machineList->row(item);
        if (row < 0 || std::size_t(row) >= m_machines.size())
            return;
        const QString name = item->text().trimmed();
        m_machines[std::size_t(row)].name = name;
        if (name != item->text()) {
            const QSignalBlocker quiet(m_machineList);
            item->setText(name);
        }
    });
    connect(m_machineCamera, &QComboBox::editTextChanged, this, &SettingsDialog::cameraEdited);
    connect(m_machineCamera, &QComboBox::currentIndexChanged, this, &SettingsDialog::cameraEdited);
    connect(m_machineCamera->lineEdit(), &QLineEdit::editingFinished, this,
            &SettingsDialog::takeCredentialsFromAddress);
    for (QLineEdit *field : {m_machineFormat, m_machineUsername, m_machinePassword})
        connect(field, &QLineEdit::textChanged, this, &SettingsDialog::cameraEdited);

    if (!m_machines.empty())
        m_machineList->setCurrentRow(0);
    else
        showMachine(-1);
}

void SettingsDialog::setCameras(const QStringList &names, const QStringList &ids)
{
    m_cameraNames = names;
    m_cameraIds = ids;
    {
        const QSignalBlocker quiet(m_machineCamera);
        m_machineCamera->clear();
        m_machineCamera->addItems(names);
    }
    showMachine(m_machineList->currentRow());
}

void SettingsDialog::addMachine()
{
    // "机器 N" with the first N no machine has yet.
    QString name;
    for (int n = int(m_machines.size()) + 1;; ++n) {
        name = tr("机器 %1").arg(n);
        if (std::none_of(m_machines.begin(), m_machines.end(),
                         [&name](const Machine &m) { return m.name.trimmed() == name; }))
            break;
    }
    Machine machine; // without regions: its lamps are marked on the picture
    machine.name = name;
    m_machines.push_back(machine);
    m_machinesListChanged = true;
    auto *item = new QListWidgetItem(name, m_machineList);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_machineList->setCurrentItem(item);
    m_machineList->editItem(item);
}

void SettingsDialog::removeMachine()
{
    const int row = m_machineList->currentRow();
    if (row < 0 || std::size_t(row) >= m_machines.size())
        return;
    m_machines.erase(m_machines.begin() + row);
    m_machinesListChanged = true;
    delete m_machineList->takeItem(row);
    showMachine(m_machineList->currentRow());
}

void SettingsDialog::showMachine(int row)
{
    const bool shown = row >= 0 && std::size_t(row) < m_machines.size();
    m_machineFields->setEnabled(shown);
    m_removeMachine->setEnabled(shown);
    const MachineCamera camera = shown ? m_machines[std::size_t(row)].camera : MachineCamera();

    m_filling = true;
    int index = -1;
    if (!camera.isIp() && !camera.name.isEmpty()) {
        // Two cameras of one model share the name; the identity tells them apart.
        index = camera.id.isEmpty() ? -1 : int(m_cameraIds.indexOf(camera.id));
        if (index < 0 || index >= m_cameraNames.size() || m_cameraNames[index] != camera.name)
            index = int(m_cameraNames.indexOf(camera.name));
    }
    m_machineCamera->setCurrentIndex(index);
    m_machineCamera->setEditText(camera.isIp() ? camera.url : camera.name);
    m_machineFormat->setText(camera.format);
    m_machineUsername->setText(camera.username);
    m_machinePassword->setText(camera.password);
    m_filling = false;

    const bool ip = isAddress(m_machineCamera->currentText().trimmed());
    m_machineFormat->setEnabled(!ip);
    m_machineUsername->setEnabled(ip);
    m_machinePassword->setEnabled(ip);
}

MachineCamera SettingsDialog::cameraFromFields(const MachineCamera &before) const
{
    MachineCamera camera;
    const QString text = m_machineCamera->currentText().trimmed();
    if (text.isEmpty())
        return camera;
    if (isAddress(text)) {
        camera.url = MachineCamera::withoutCredentials(text);
        const QUrl typed(text);
        camera.username = typed.userName().isEmpty() ? m_machineUsername->text() : typed.userName();
        camera.password = typed.password().isEmpty() ? m_machinePassword->text() : typed.password();
        return camera;
    }
    camera.name = text;
    camera.format = m_machineFormat->text().trimmed();
    const int index = m_machineCamera->currentIndex();
    if (index >= 0 && index < m_cameraIds.size() && m_machineCamera->itemText(index) == text)
        camera.id = m_cameraIds[index];
    else if (!before.isIp() && before.name == text)
        camera.id = before.id; // a camera not plugged in now keeps its identity
    else if (const int listed = int(m_cameraNames.indexOf(text)); listed >= 0 && listed < m_cameraIds.size())
        camera.id = m_cameraIds[listed];
    return camera;
}

void SettingsDialog::cameraEdited()
{
    const int row = m_machineList->currentRow();
    if (m_filling || row < 0 || std::size_t(row) >= m_machines.size())
        return;
    // Only a machine whose camera fields were touched is written anew; the
    // others are kept as the settings hold them.
    MachineCamera &camera = m_machines[std::size_t(row)].camera;
    camera = cameraFromFields(camera);
    const bool ip = isAddress(m_machineCamera->currentText().trimmed());
    m_machineFormat->setEnabled(!ip);
    m_machineUsername->setEnabled(ip);
    m_machinePassword->setEnabled(ip);
}

void SettingsDialog::takeCredentialsFromAddress()
{
    const QString text = m_machineCamera->currentText().trimmed();
    if (isAddress(text) && MachineCamera::withoutCredentials(text) != text)
        showMachine(m_machineList->currentRow()); // the machine holds them apart already
}

QString SettingsDialog::machinesProblem(int *row) const
{
    if (m_machines.size() > std::size_t(MachineList::maxMachines)) {
        *row = MachineList::maxMachines;
        return tr("一个工位最多监视 %1 台机器，现有 %2 台：请删除多余的机器。")
            .arg(MachineList::maxMachines)
            .arg(m_machines.size());
    }
    QHash<QString, int> named;
    for (std::size_t i = 0; i < m_machines.size(); ++i) {
        *row = int(i);
        const QString name = m_machines[i].name.trimmed();
        if (name.isEmpty())
            return tr("第 %1 台机器没有名称：请为它输入名称。").arg(i + 1);
        if (const auto first = named.constFind(name); first != named.constEnd())
            return tr("第 %1 台和第 %2 台机器都叫 “%3”：每台机器的名称必须不同。").arg(*first + 1).arg(i + 1).arg(name);
        named.insert(name, int(i));
    }
    *row = -1;
    return {};
}

void SettingsDialog::accept()
{
    int row = -1;
    const QString problem = machinesProblem(&row);
    if (problem.isEmpty()) {
        QDialog::accept();
        return;
    }
    m_tabs->setCurrentWidget(m_machinesPage);
    if (row >= 0)
        m_machineList->setCurrentRow(row);
    // No nested event loop: monitoring goes on while the message is read.
    auto *box = new QMessageBox(QMessageBox::Warning, programTitle(QCoreApplication::applicationFilePath()), problem,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("machinesProblem"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void SettingsDialog::setMqttStatus(const QString &text)
{
    m_mqttStatus->setText(text.isEmpty() ? tr("未发布") : text);
}

StationSettings SettingsDialog::result() const
{
    StationSettings s = m_original;
    s.cameraName = m_cameraName->text();
    s.cameraId = m_cameraId->text();
    s.cameraFormat = m_cameraFormat->text();
    s.cameraStartTimeoutS = m_startTimeout->value();
    s.resume = m_resume->isChecked();
    s.autostart = m_autostart->isChecked();
    s.notifications = m_notifications->isChecked();
    s.journalFolder = m_journalFolder->text().trimmed();
    s.regionsEnabled = m_regionsEnabled->isChecked();
    s.regionsPercent = m_regionsPercent->value();
    s.regionsSteps = m_regionsSteps->value();
    s.mqttEnabled = m_mqttEnabled->isChecked();
    s.mqttHost = m_mqttHost->text().trimmed();
    s.mqttPort = m_mqttPort->value();
    s.mqttTls = m_mqttTls->isChecked();
    s.mqttCaFile = m_mqttCaFile->text().trimmed();
    s.mqttUsername = m_mqttUsername->text();
    s.mqttPassword = m_mqttPassword->text();
    s.mqttStation = m_mqttStation->text().trimmed();
    s.mqttPrefix = m_mqttPrefix->text().trimmed();
    s.mqttDiscovery = m_mqttDiscovery->isChecked();
    s.machines = m_machines;
    for (std::size_t i = 0; i < s.machines.size(); ++i) {
        s.machines[i].name = s.machines[i].name.trimmed();
        if (m_machinesListChanged)
            s.machines[i].number = int(i) + 1; // their places in the file's machines/ array, as written
    }
    return s;
}
