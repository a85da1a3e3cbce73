#include "SettingsDialog.h"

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
    setWindowTitle(QStringLiteral("设置"));
    auto *tabs = new QTabWidget;

    QFormLayout *camera = addPage(tabs, QStringLiteral("摄像头/监视"));
    camera->addRow(QStringLiteral("摄像头名称："), m_cameraName = textField("camera/name", s.cameraName));
    camera->addRow(QStringLiteral("摄像头标识："), m_cameraId = textField("camera/id", s.cameraId));
    camera->addRow(QStringLiteral("拍摄规格："), m_cameraFormat = textField("camera/format", s.cameraFormat));
    camera->addRow(QStringLiteral("等待首个画面："),
                   m_startTimeout = numberField("camera/start_timeout", s.cameraStartTimeoutS, 1, 3600,
                                                QStringLiteral(" 秒")));
    camera->addRow(m_resume = switchField("monitor/resume", QStringLiteral("启动时选择上次的摄像头并开始监视"),
                                          s.resume));

    QFormLayout *desktop = addPage(tabs, QStringLiteral("桌面"));
    desktop->addRow(m_autostart = switchField("desktop/autostart",
                                              QStringLiteral("登录时自动启动（隐藏在通知区域）"), s.autostart));
    desktop->addRow(m_notifications = switchField("desktop/notifications",
                                                  QStringLiteral("故障、预警、呼叫及其解除时显示桌面通知"), s.notifications));

    QFormLayout *journal = addPage(tabs, QStringLiteral("故障记录"));
    journal->addRow(QStringLiteral("记录文件夹："),
                    m_journalFolder = textField("journal/folder", s.journalFolder,
                                                QStringLiteral("留空：~/.local/share/lampwatch/journal")));

    QFormLayout *regions = addPage(tabs, QStringLiteral("指示灯区域"));
    regions->addRow(m_regionsEnabled = switchField("regions/enabled", QStringLiteral("按指示灯区域判断"),
                                                   s.regionsEnabled));
    regions->addRow(QStringLiteral("变化比例："),
                    m_regionsPercent = numberField("regions/percent", s.regionsPercent, 1, 100, QStringLiteral(" %")));
    regions->addRow(QStringLiteral("连续次数："),
                    m_regionsSteps = numberField("regions/steps", s.regionsSteps, 1, 100));

    QFormLayout *mqtt = addPage(tabs, QStringLiteral("MQTT"));
    mqtt->addRow(m_mqttEnabled = switchField("mqtt/enabled", QStringLiteral("发布到 MQTT 服务器"), s.mqttEnabled));
    mqtt->addRow(QStringLiteral("服务器："), m_mqttHost = textField("mqtt/host", s.mqttHost));
    mqtt->addRow(QStringLiteral("端口："), m_mqttPort = numberField("mqtt/port", s.mqttPort, 1, 65535));
    mqtt->addRow(m_mqttTls = switchField("mqtt/tls", QStringLiteral("使用 TLS 加密"), s.mqttTls));
    mqtt->addRow(QStringLiteral("CA 证书文件："),
                 m_mqttCaFile = textField("mqtt/ca_file", s.mqttCaFile, QStringLiteral("留空：系统证书")));
    mqtt->addRow(QStringLiteral("用户名："), m_mqttUsername = textField("mqtt/username", s.mqttUsername));
    mqtt->addRow(QStringLiteral("密码："), m_mqttPassword = textField("mqtt/password", s.mqttPassword));
    m_mqttPassword->setEchoMode(QLineEdit::Password);
    mqtt->addRow(QStringLiteral("站点名称："),
                 m_mqttStation = textField("mqtt/station", s.mqttStation, QStringLiteral("留空：计算机名")));
    mqtt->addRow(QStringLiteral("主题前缀："), m_mqttPrefix = textField("mqtt/prefix", s.mqttPrefix));
    mqtt->addRow(m_mqttDiscovery = switchField("mqtt/discovery", QStringLiteral("Home Assistant 自动发现"),
                                               s.mqttDiscovery));
    mqtt->addRow(QStringLiteral("状态："), m_mqttStatus = new QLabel);
    m_mqttStatus->setObjectName(QStringLiteral("mqttStatus"));
    m_mqttStatus->setWordWrap(true);
    setMqttStatus({});

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
}

void SettingsDialog::setMqttStatus(const QString &text)
{
    m_mqttStatus->setText(text.isEmpty() ? QStringLiteral("未发布") : text);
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
