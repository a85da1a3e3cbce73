#include "app/SettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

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

} // namespace

SettingsDialog::SettingsDialog(const StationSettings &s, QWidget *parent)
    : QDialog(parent), m_original(s)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(tr("设置"));
    auto *tabs = new QTabWidget;

    QFormLayout *camera = addPage(tabs, tr("摄像头/监视"));
    camera->addRow(tr("摄像头名称："), m_cameraName = textField("camera/name", s.cameraName));
    camera->addRow(tr("摄像头标识："), m_cameraId = textField("camera/id", s.cameraId));
    camera->addRow(tr("拍摄规格："), m_cameraFormat = textField("camera/format", s.cameraFormat));
    camera->addRow(tr("等待首个画面："),
                   m_startTimeout = numberField("camera/start_timeout", s.cameraStartTimeoutS, 1, 3600,
                                                tr(" 秒")));
    camera->addRow(m_resume = switchField("monitor/resume", tr("启动时选择上次的摄像头并开始监视"),
                                          s.resume));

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
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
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
    return s;
}
