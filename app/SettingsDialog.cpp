/*
 * Builds the settings dialog, a list of titles beside a stack of pages, from one StationSettings
 * and gives the edited settings back through result(). Most fields are read from their widgets
 * there, while the station's camera and the machines are written into m_original and m_machines as
 * the user edits them. setCameras brings the cameras present and refills the lists, at first with
 * none. While the code itself fills fields, m_filling keeps their handlers from taking that for
 * the user's edits. Numbers out of range disable OK, and accept() checks the machines before it
 * lets the dialog close.
 */
#include "app/SettingsDialog.h"

#include "app/AppTitle.h"
#include "app/InterfaceLanguage.h"
#include "monitor/CameraAddress.h"
#include "monitor/ShownText.h"
#include "publishing/MqttProbe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// What a camera list's entry stands for.
constexpr int nameRole = Qt::UserRole;
// An entry's text may be a description or carry a suffix such as “未连接”, so the plain name and the
// identity travel as data beside it.
constexpr int idRole = Qt::UserRole + 1;
constexpr int presentRole = Qt::UserRole + 2; // index into the present cameras; -1: absent or none

// Returns the field in its own type, so that it can be named and assigned in one expression. The
// key becomes the object name, by which findChild can reach the field.
template <class T>
T *keyed(T *field, const char *key)
{
    field->setObjectName(QLatin1String(key));
    return field;
}

// The field is made without a parent; the layout it is added to gives it one, and with that an
// owner.
QLineEdit *textField(const char *key, const QString &value, const QString &placeholder = {})
{
    auto *field = keyed(new QLineEdit, key);
    field->setText(value);
    field->setPlaceholderText(placeholder);
    return field;
}

QCheckBox *switchField(const char *key, const QString &label, bool value)
{
    auto *field = keyed(new QCheckBox(label), key);
    field->setChecked(value);
    return field;
}

QComboBox *listField(const char *key)
{
    auto *field = keyed(new QComboBox, key);
    // These lists are refilled while the dialog is open, so the width has to follow the entries
    // and not just those of the first showing.
    field->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return field;
}

// An identity: read-only, whole, wrapped where it is long.
QLabel *identityField(const char *key)
{
    auto *field = keyed(new QLabel, key);
    field->setWordWrap(true);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return field;
}

QLabel *note(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// The form installs itself as the parent's layout, so the parent must not have one yet.
QFormLayout *formOf(QWidget *parent)
{
    auto *form = new QFormLayout(parent);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

// What the camera field takes for an IP camera's address rather than a local camera's name.
bool isAddress(const QString &text)
{
    // Only the scheme at the very start decides, in upper or lower case. A leading space would
    // turn an address into a name, which is why the callers trim the text first.
    return text.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive)
           || text.startsWith(QLatin1String("rtsps://"), Qt::CaseInsensitive);
}

// The present camera a list's current entry stands for, when the text shown is that entry's.
int presentChosen(const QComboBox *camera)
{
    // In an editable list the current index can stay where it was while other text is typed.
    // Comparing the texts keeps such a stale index from naming a camera that is no longer meant.
    const int index = camera->currentIndex();
    if (index < 0 || camera->itemText(index) != camera->currentText())
        return -1;
    // Data that was not set would read as 0, the first camera present. Each entry therefore needs
    // this role, which listCameras sets, with -1 for an absent camera.
    return camera->itemData(index, presentRole).toInt();
}

} // namespace

SettingsDialog::SettingsDialog(const StationSettings &s, QWidget *parent)
    : QDialog(parent), m_original(s)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(tr("设置"));
    // Both must exist before the first page is added, since addPage puts the title into one and
    // the page into the other.
    m_pages = keyed(new QListWidget, "pages");
    m_stack = keyed(new QStackedWidget, "pageStack");

    // Takes no settings, unlike the others: this page works on m_original, the dialog's own copy,
    // and on m_machines.
    addCameraPage();
    addMonitoringPage(s);
    addAlarmPage(s);
    addJournalPage(s);
    addMqttPage(s);
    addDesktopPage(s);

    // As wide as its longest title, no wider: the pages get the room.
    int widest = 0;
    for (int i = 0; i < m_pages->count(); ++i)
        widest = std::max(widest, m_pages->fontMetrics().horizontalAdvance(m_pages->item(i)->text()));
    // Four average characters of air and the frame on both sides: a title 90 pixels wide with
    // characters of 8 and a frame of 1 gives 90 + 32 + 2 = 124.
    m_pages->setFixedWidth(widest + 4 * m_pages->fontMetrics().averageCharWidth() + 2 * m_pages->frameWidth());
    // A title's row serves directly as its page's index, because addPage appends to both together.
    connect(m_pages, &QListWidget::currentRowChanged, m_stack, &QStackedWidget::setCurrentIndex);
    m_pages->setCurrentRow(0);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setText(tr("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    // Cancel has nothing to undo: the edits live in the dialog's copies and reach the caller only
    // through result().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *sides = new QHBoxLayout;
    sides->addWidget(m_pages);
    sides->addWidget(m_stack, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(sides);
    layout->addWidget(buttons);

    // Selecting the first machine runs showMachine through the list's signal, connected while the
    // page was built.
    if (!m_machines.empty())
        m_machineList->setCurrentRow(0);
    // Until the real cameras are passed in, remembered ones are listed as not connected. This also
    // ends in showMachine, which with no machine selected disables the machine's fields.
    setCameras({});
    // The warnings beside the numbers are created visible; this first pass hides those whose
    // values are in range.
    checkRanges();
}

SettingsDialog::~SettingsDialog()
{
    // QDialog's destructor hides the dialog, which takes the focus from the
    // camera's field and finishes its editing: by then this part is gone.
    disconnect(m_machineCamera->lineEdit(), nullptr, this, nullptr);
}

QWidget *SettingsDialog::addPage(const QString &title)
{
    // Neither list may get an entry without the other, or the titles would open the wrong pages.
    auto *page = new QWidget;
    m_pages->addItem(title);
    m_stack->addWidget(page);
    return page;
}

QFormLayout *SettingsDialog::addFormPage(const QString &title)
{
    return formOf(addPage(title));
}

// Makes a number field that accepts more than its range allows and a warning beside it, and
// registers both for checkRanges. For a percentage up to 100 the field goes to 9999, so 250 can be
// typed and is flagged; for a port up to 65535 it goes to 655350. Above 100000000 the limit is
// used as it is, so that ten times it cannot overflow an int.
QSpinBox *SettingsDialog::addNumber(QFormLayout *form, const QString &label, const char *key, int value, int low,
                                    int high, const QString &suffix, bool zeroToo)
{
    auto *field = keyed(new QSpinBox, key);
    // Room for a wrong value, which is then said rather than replaced.
    field->setRange(0, std::max(9999, high > 100000000 ? high : high * 10));
    // Set before valueChanged is connected, so that building the pages does not run checkRanges
    // for each number.
    field->setValue(value);
    field->setSuffix(suffix);
    auto *problem = new QLabel(zeroToo ? tr("超出范围（0 或范围 %1–%2）").arg(low).arg(high)
                                       : tr("超出范围（范围 %1–%2）").arg(low).arg(high));
    // The warning can be found by name as well, for instance "mqtt/port/problem".
    problem->setObjectName(QLatin1String(key) + QStringLiteral("/problem"));
    problem->setStyleSheet(QStringLiteral("color: #c00000;"));
    auto *row = new QHBoxLayout;
    row->addWidget(field);
    row->addWidget(problem);
    row->addStretch();
    form->addRow(label, row);
    // Registered with its limits and its warning; a field left out of this list would never hold
    // back OK.
    m_checked.push_back({field, problem, low, high, zeroToo});
    connect(field, &QSpinBox::valueChanged, this, &SettingsDialog::checkRanges);
    return field;
}

void SettingsDialog::checkRanges()
{
    // The loop does not stop at the first wrong value, because each warning has to be shown or
    // hidden by its own field.
    bool allFine = true;
    for (const Checked &c : m_checked) {
        const int value = c.field->value();
        // zeroToo admits 0 below the range: with 10 to 3600 and zeroToo, 0 and 10 are fine and 5
        // is not.
        const bool fine = (value >= c.low && value <= c.high) || (c.zeroToo && value == 0);
        c.problem->setVisible(!fine);
        allFine = allFine && fine;
    }
    // The pages and their numbers are built before the button is.
    if (m_ok)
        m_ok->setEnabled(allFine);
}

void SettingsDialog::addCameraPage()
{
    // The working copy that the machine fields edit. Its index is the row in m_machineList, so
    // adding and removing must change both.
    m_machines = m_original.machines;
    m_machinesPage = addPage(tr("机器与摄像头"));

    auto *station = new QGroupBox(tr("本机摄像头（没有机器时监视的摄像头）"));
    QFormLayout *camera = formOf(station);
    m_cameraName = listField("camera/name");
    m_cameraName->setToolTip(tr("先接好摄像头：这里列出本机现有的摄像头，以名称、序列号和接口区分。"
                                "记住的摄像头没有接上时标为“未连接”。"));
    m_cameraFormat = listField("camera/format");
    m_cameraFormat->setToolTip(tr("先选择摄像头，再从它支持的拍摄规格中选择；“摄像头默认”由摄像头自己决定。"));
    camera->addRow(tr("摄像头："), m_cameraName);
    camera->addRow(tr("拍摄规格："), m_cameraFormat);
    camera->addRow(tr("高级（标识）："), m_cameraId = identityField("camera/id"));
    // Refilling the list moves its current index too; without the test, showing the remembered
    // camera would count as choosing it.
    connect(m_cameraName, &QComboBox::currentIndexChanged, this, [this] {
        if (m_filling)
            return;
        stationCameraChosen();
    });
    // The choice goes straight into m_original, so a later setCameras refills the list around it
    // and does not fall back to the format the dialog opened with.
    connect(m_cameraFormat, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling)
            m_original.cameraFormat = m_cameraFormat->currentData().toString();
    });

    auto *machines = new QGroupBox(tr("机器"));
    m_machineList = keyed(new QListWidget, "machines");
    // These items are made before itemChanged is connected, so filling the list does not count as
    // renaming.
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

    // One set of fields serves whichever machine is selected: showMachine loads it and
    // cameraEdited writes it back.
    m_machineFields = new QWidget;
    QFormLayout *fields = formOf(m_machineFields);
    fields->setContentsMargins(0, 0, 0, 0);
    m_machineCamera = listField("machines/camera");
    m_machineCamera->setEditable(true);
    // Typed text stays in the edit line. Inserted as an entry it would lack the name, identity and
    // index that the lists rely on.
    m_machineCamera->setInsertPolicy(QComboBox::NoInsert);
    m_machineCamera->lineEdit()->setPlaceholderText(tr("选择本机摄像头，或输入 rtsp://主机:端口/路径"));
    m_machineCamera->setMinimumContentsLength(28);
    m_machineCamera->setToolTip(tr("先接好摄像头：这里列出本机现有的摄像头，以名称、序列号和接口区分；"
                                   "IP 摄像头则输入它的 rtsp:// 地址。"));
    fields->addRow(tr("摄像头："), m_machineCamera);
    m_machineFormat = listField("machines/camera/format");
    m_machineFormat->setToolTip(m_cameraFormat->toolTip());
    fields->addRow(tr("拍摄规格："), m_machineFormat);
    fields->addRow(tr("用户名："), m_machineUsername = textField("machines/camera/username", {}));
    fields->addRow(tr("密码："), m_machinePassword = textField("machines/camera/password", {}));
    m_machinePassword->setEchoMode(QLineEdit::Password);
    fields->addRow(tr("高级（标识）："), m_machineCameraId = identityField("machines/camera/id"));
    fields->addRow(note(tr("指示灯区域在画面上标定。没有机器时监视上面的本机摄像头。")));

    auto *machineSides = new QHBoxLayout(machines);
    machineSides->addLayout(listSide, 2);
    machineSides->addWidget(m_machineFields, 3);

    auto *page = new QVBoxLayout(m_machinesPage);
    page->addWidget(station);
    page->addWidget(machines, 1);

    connect(add, &QPushButton::clicked, this, &SettingsDialog::addMachine);
    connect(m_removeMachine, &QPushButton::clicked, this, &SettingsDialog::removeMachine);
    connect(m_machineList, &QListWidget::currentRowChanged, this, &SettingsDialog::showMachine);
    // The signal comes for changes of an item's flags as well as of its text, so the handler must
    // hold for a row that was only just added.
    connect(m_machineList, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        const int row = m_machineList->row(item);
        if (row < 0 || std::size_t(row) >= m_machines.size())
            return;
        // The machine gets the trimmed name, and the item is corrected to match when spaces were
        // typed around it.
        const QString name = item->text().trimmed();
        m_machines[std::size_t(row)].name = name;
        if (name != item->text()) {
            // Correcting the text would raise itemChanged again and run this handler inside
            // itself.
            const QSignalBlocker quiet(m_machineList);
            item->setText(name);
        }
    });
    connect(m_machineCamera, &QComboBox::editTextChanged, this, &SettingsDialog::cameraEdited);
    connect(m_machineCamera, &QComboBox::currentIndexChanged, this, [this] {
        if (m_filling)
            return;
        // Another camera: its own formats, the format kept where it has it.
        m_filling = true;
        // The format wanted is read before the list is cleared. As m_filling is set, the format
        // list's own signals write nothing, and the one cameraEdited below stores camera and
        // format together.
        listFormats(m_machineFormat, m_machineCamera, m_machineFormat->currentData().toString(), false);
        m_filling = false;
        cameraEdited();
    });
    connect(m_machineFormat, &QComboBox::currentIndexChanged, this, &SettingsDialog::cameraEdited);
    // Waits for the end of editing: reloading the field at each keystroke would change the text
    // under the user's cursor.
    connect(m_machineCamera->lineEdit(), &QLineEdit::editingFinished, this,
            &SettingsDialog::takeCredentialsFromAddress);
    // The login fields write to the selected machine on each change, but not while showMachine
    // fills them, since cameraEdited returns when m_filling is set.
    for (QLineEdit *field : {m_machineUsername, m_machinePassword})
        connect(field, &QLineEdit::textChanged, this, &SettingsDialog::cameraEdited);
}

// These fields write nothing back when changed; their values are picked up in result(). The same
// goes for the pages after this one.
void SettingsDialog::addMonitoringPage(const StationSettings &s)
{
    QFormLayout *form = addFormPage(tr("监测与指示灯"));
    form->addRow(m_resume = switchField("monitor/resume", tr("启动时选择上次的摄像头并开始监视"), s.resume));
    m_startTimeout = addNumber(form, tr("等待首个画面："), "camera/start_timeout", s.cameraStartTimeoutS, 1, 3600,
                               tr(" 秒"));
    form->addRow(m_regionsEnabled = switchField("regions/enabled", tr("按指示灯区域判断"), s.regionsEnabled));
    m_regionsPercent = addNumber(form, tr("变化比例："), "regions/percent", s.regionsPercent, 1, 100, tr(" %"));
    m_regionsSteps = addNumber(form, tr("连续次数："), "regions/steps", s.regionsSteps, 1, 100);
    form->addRow(m_regionsFollow = switchField("regions/follow", tr("摄像头被碰歪时指示灯区域随之移动（最多画面宽度的 10%）"),
                                               s.regionsFollow));
    form->addRow(note(tr("指示灯的位置在画面上标定：在画面上点右键，选择标定指示灯。")));
}

void SettingsDialog::addAlarmPage(const StationSettings &s)
{
    QFormLayout *form = addFormPage(tr("报警"));
    form->addRow(m_alarmAcknowledge = switchField("alarm/acknowledge", tr("报警须有人确认（确认前一直显示）"),
                                                  s.alarmAcknowledge));
    // The last argument lets 0 pass although the range begins at 10.
    m_alarmRepeat = addNumber(form, tr("未确认时重复响铃间隔："), "alarm/repeat_s", s.alarmRepeatS, 10, 3600,
                              tr(" 秒"), true);
    // A spin box shows this text in place of its minimum, which is 0 here because addNumber starts
    // the field's range there.
    m_alarmRepeat->setSpecialValueText(tr("不重复"));
    // The longest allowed is a day, 24 * 60 = 1440 minutes.
    m_alarmMaxShelve = addNumber(form, tr("暂缓报警最长："), "alarm/max_shelve_min", s.alarmMaxShelveMin, 1, 24 * 60,
                                 tr(" 分钟"));
}

void SettingsDialog::addJournalPage(const StationSettings &s)
{
    QFormLayout *form = addFormPage(tr("故障记录"));
    // The placeholder is only a hint: an empty field is stored as empty, not as the path shown.
    form->addRow(tr("记录文件夹："), m_journalFolder = textField("journal/folder", s.journalFolder,
                                                                 tr("留空：~/.local/share/lampwatch/journal")));
    form->addRow(m_pictures = switchField("journal/pictures", tr("每次故障、预警和呼叫时保存一张画面"), s.pictures));
    m_keepPicturesDays = addNumber(form, tr("画面保留："), "journal/keep_pictures_days", s.keepPicturesDays, 1, 3650,
                                   tr(" 天"));
    m_maxPicturesMb = addNumber(form, tr("画面最多占用："), "journal/max_pictures_mb", s.maxPicturesMb, 1, 1000000,
                                tr(" MB"));
}

void SettingsDialog::addMqttPage(const StationSettings &s)
{
    QFormLayout *mqtt = addFormPage(tr("MQTT"));
    mqtt->addRow(m_mqttEnabled = switchField("mqtt/enabled", tr("发布到 MQTT 服务器"), s.mqttEnabled));
    mqtt->addRow(tr("服务器："), m_mqttHost = textField("mqtt/host", s.mqttHost));
    m_mqttPort = addNumber(mqtt, tr("端口："), "mqtt/port", s.mqttPort, 1, 65535);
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
    mqtt->addRow(m_mqttCommands = switchField("mqtt/commands", tr("接受经 MQTT 发来的报警命令（确认等）"),
                                              s.mqttCommands));
    mqtt->addRow(m_mqttRemoteShelve = switchField("mqtt/remote_shelve", tr("也接受远程暂缓报警（会让报警声停止）"),
                                                  s.mqttRemoteShelve));

    m_mqttTest = keyed(new QPushButton(tr("测试连接")), "mqttTest");
    m_mqttTest->setToolTip(tr("先填好服务器、端口、TLS 和登录信息，再点此按钮：用这些值试连一次"
                              "（不必先保存，也不影响正在进行的发布）。"));
    m_mqttTestResult = note({});
    m_mqttTestResult->setObjectName(QStringLiteral("mqttTestResult"));
    auto *test = new QHBoxLayout;
    test->addWidget(m_mqttTest);
    test->addWidget(m_mqttTestResult, 1);
    mqtt->addRow(test);
    // Owned by the dialog, so one probe object serves each press of the button.
    m_probe = new MqttProbe(this);
    connect(m_mqttTest, &QPushButton::clicked, this, &SettingsDialog::testMqtt);
    // Every outcome that ends a probe must pass here, as this alone switches the button on again
    // after testMqtt switched it off. The detail goes into the tooltip, leaving the short verdict
    // on the page.
    connect(m_probe, &MqttProbe::finished, this, [this](MqttProbe::Outcome outcome, const QString &detail) {
        m_mqttTestResult->setText(MqttProbe::text(outcome));
        m_mqttTestResult->setToolTip(detail);
        m_mqttTest->setEnabled(true);
    });

    mqtt->addRow(tr("状态："), m_mqttStatus = new QLabel);
    m_mqttStatus->setObjectName(QStringLiteral("mqttStatus"));
    m_mqttStatus->setWordWrap(true);
    // Goes through the setter so that the line starts with its text for an empty status.
    setMqttStatus({});
}

void SettingsDialog::addDesktopPage(const StationSettings &s)
{
    QFormLayout *desktop = addFormPage(tr("桌面"));
    desktop->addRow(m_autostart = switchField("desktop/autostart",
                                              tr("登录时自动启动（隐藏在通知区域）"), s.autostart));
    desktop->addRow(m_notifications = switchField("desktop/notifications",
                                                  tr("故障、预警、呼叫及其解除时显示桌面通知"), s.notifications));
    m_language = new QComboBox;
    m_language->setObjectName(QStringLiteral("desktop/language"));
    // Each language named in itself, so that whoever reads only one finds it.
    m_language->addItem(QStringLiteral("中文"), languageName(UiLanguage::Chinese));
    m_language->addItem(QStringLiteral("English"), languageName(UiLanguage::English));
    m_language->addItem(tr("跟随系统（英文系统用英文，其他用中文）"), languageName(UiLanguage::System));
    // Selected before the signal is connected: the restart note stays empty until the user changes
    // something.
    m_language->setCurrentIndex(m_language->findData(languageName(s.language)));
    desktop->addRow(tr("界面语言："), m_language);
    QLabel *restart = note({});
    desktop->addRow(restart);
    // Compares with the language the dialog was opened with, captured by value, so that choosing
    // it again clears the note.
    connect(m_language, &QComboBox::currentIndexChanged, this, [this, restart, before = s.language] {
        const UiLanguage chosen = languageFromName(m_language->currentData().toString()).value_or(before);
        restart->setText(chosen == before ? QString() : InterfaceLanguage::restartNote(chosen));
    });
}

// Takes the values as they stand in the fields, saved or not. Name and password are not trimmed,
// here or in result(), because a space may belong to them.
void SettingsDialog::testMqtt()
{
    MqttProbe::Target target;
    target.host = m_mqttHost->text().trimmed();
    target.port = m_mqttPort->value();
    target.tls = m_mqttTls->isChecked();
    target.caFile = m_mqttCaFile->text().trimmed();
    target.username = m_mqttUsername->text();
    target.password = m_mqttPassword->text();
    target.prefix = m_mqttPrefix->text().trimmed();
    target.station = m_mqttStation->text().trimmed();
    // Switched off until the probe reports, so that a second press cannot start another over it.
    m_mqttTest->setEnabled(false);
    m_mqttTestResult->setText(tr("正在连接…"));
    m_mqttTestResult->setToolTip({});
    m_probe->start(target);
}

// May be called again while the dialog is open: the lists are rebuilt around m_original and
// m_machines, which already hold the user's choices.
void SettingsDialog::setCameras(const QList<PresentCamera> &cameras, Matching matching)
{
    m_cameras = cameras;
    m_matching = std::move(matching);
    m_filling = true;
    listCameras(m_cameraName, m_original.cameraName, m_original.cameraId);
    listFormats(m_cameraFormat, m_cameraName, m_original.cameraFormat);
    m_cameraId->setText(m_original.cameraId);
    m_filling = false;
    // Comes after m_filling is cleared because showMachine sets and clears the flag itself; within
    // the guarded part it would end the guard early.
    showMachine(m_machineList->currentRow());
}

// Refills a camera list and selects the remembered camera. Call it with m_filling set, since
// clearing and adding move the current index. A camera that is found is selected among those
// present, one that is missing gets an entry of its own at the end, and one with neither name nor
// identity selects nothing.
void SettingsDialog::listCameras(QComboBox *combo, const QString &name, const QString &id)
{
    int present = -1;
    if (!name.isEmpty() || !id.isEmpty()) {
        QList<int> found;
        // The caller's matching decides when there is one. Otherwise an identity must match
        // exactly and the name counts only without one: of two cameras named A with identities x
        // and y, remembering A and y finds the second.
        if (m_matching) {
            found = m_matching(id, name);
        } else {
            for (int i = 0; i < m_cameras.size(); ++i)
                if (id.isEmpty() ? m_cameras[i].name == name : m_cameras[i].id == id)
                    found.append(i);
        }
        // Two that the identity cannot tell apart: the first, as the window binds.
        if (!found.isEmpty() && found.first() >= 0 && found.first() < m_cameras.size())
            present = found.first();
    }
    // Sets the text and the three roles together, so that no entry is left without its data.
    const auto addEntry = [combo](const QString &text, const QString &entryName, const QString &entryId,
                                  int entryPresent) {
        combo->addItem(text);
        const int at = combo->count() - 1;
        combo->setItemData(at, entryName, nameRole);
        combo->setItemData(at, entryId, idRole);
        combo->setItemData(at, entryPresent, presentRole);
    };
    combo->clear();
    // The station's camera may be none; a machine's is typed over instead.
    if (!combo->isEditable())
        addEntry(tr("（未选择）"), {}, {}, -1);
    for (int i = 0; i < m_cameras.size(); ++i) {
        const PresentCamera &c = m_cameras[i];
        // The index stored here points into m_cameras and holds until setCameras replaces that
        // list and rebuilds the entries.
        addEntry(c.description.isEmpty() ? c.name : c.description, c.name, c.id, i);
    }
    // An editable list starts with nothing selected, the station's with its “未选择” entry.
    int chosen = combo->isEditable() ? -1 : 0;
    if (present >= 0) {
        // Looked up by its data because positions differ: the camera at index 1 is entry 2 in the
        // station's list, behind “未选择”, but entry 1 in a machine's.
        chosen = combo->findData(present, presentRole);
    } else if (!name.isEmpty()) {
        //: A remembered camera that is not plugged in now.
        addEntry(tr("%1（未连接）").arg(name), name, id, -1);
        chosen = combo->count() - 1;
    }
    // Set even when it is -1, since a combo box selects the first entry added to it when it was
    // empty.
    combo->setCurrentIndex(chosen);
}

// Refills a format list for the camera selected in the other list, so that list must be filled
// first. If the camera offers A and B and the format is C, keepUnlisted adds C as a fourth entry
// after the default, A and B and selects it; without keepUnlisted the default is selected. The
// format comes by value because it may be cleared here.
void SettingsDialog::listFormats(QComboBox *formats, const QComboBox *camera, QString format, bool keepUnlisted)
{
    const int present = presentChosen(camera);
    const QStringList offered = present >= 0 ? m_cameras[present].formats : QStringList();
    if (!keepUnlisted && !offered.contains(format))
        format.clear();
    formats->clear();
    // The default carries an empty text as data, which is also how the settings say that no format
    // was chosen.
    formats->addItem(tr("摄像头默认"), QString());
    for (const QString &f : offered)
        formats->addItem(f, f);
    // Marked as not listed only when the camera is present; for an absent one nothing is known of
    // its formats, so the format is shown plain.
    if (!format.isEmpty() && !offered.contains(format)) {
        //: A remembered format that the camera chosen does not list.
        formats->addItem(present >= 0 ? tr("%1（摄像头未列出）").arg(format) : format, format);
    }
    // A format that is not found gives -1, which becomes 0, the default.
    formats->setCurrentIndex(std::max(0, formats->findData(format)));
}

void SettingsDialog::stationCameraChosen()
{
    m_filling = true;
    // Keeps the current format only if the new camera offers it too.
    listFormats(m_cameraFormat, m_cameraName, m_cameraFormat->currentData().toString(), false);
    m_filling = false;
    // Chosen: the station binds this one from now on.
    m_original.cameraName = m_cameraName->currentData(nameRole).toString();
    m_original.cameraId = m_cameraName->currentData(idRole).toString();
    // Read again after the refill, as the format may have fallen back to the default.
    m_original.cameraFormat = m_cameraFormat->currentData().toString();
    m_cameraId->setText(m_original.cameraId);
}

void SettingsDialog::addMachine()
{
    // "机器 N" with the first N no machine has yet.
    QString name;
    // Counting starts one above the number of machines: with “机器 1” and “机器 3” it tries 3, finds
    // it taken and settles on 4.
    for (int n = int(m_machines.size()) + 1;; ++n) {
        name = tr("机器 %1").arg(n);
        if (std::none_of(m_machines.begin(), m_machines.end(),
                         [&name](const Machine &m) { return m.name.trimmed() == name; }))
            break;
    }
    Machine machine; // without regions: its lamps are marked on the picture
    machine.name = name;
    // Must come before the item is added: setting the item's flags and making it current raise
    // signals whose handlers look the machine up by its row.
    m_machines.push_back(machine);
    // Tells result() to number the machines anew.
    m_machinesListChanged = true;
    auto *item = new QListWidgetItem(name, m_machineList);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_machineList->setCurrentItem(item);
    // Opens the new name for editing at once, so that it can be typed over.
    m_machineList->editItem(item);
}

void SettingsDialog::removeMachine()
{
    const int row = m_machineList->currentRow();
    if (row < 0 || std::size_t(row) >= m_machines.size())
        return;
    // Erased before its item is taken, because taking the current item raises currentRowChanged,
    // and showMachine must then find the shortened vector.
    m_machines.erase(m_machines.begin() + row);
    m_machinesListChanged = true;
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete m_machineList->takeItem(row);
    // The row signalled during the removal can be the one from before the rows moved up, so the
    // fields are loaded once more for the final row.
    showMachine(m_machineList->currentRow());
}

// Loads a machine's camera into the shared fields. A row out of range, such as -1 for an empty
// list, blanks and disables them.
void SettingsDialog::showMachine(int row)
{
    const bool shown = row >= 0 && std::size_t(row) < m_machines.size();
    m_machineFields->setEnabled(shown);
    m_removeMachine->setEnabled(shown);
    const MachineCamera camera = shown ? m_machines[std::size_t(row)].camera : MachineCamera();

    m_filling = true;
    // The address in full, as the field shows it masked; cameraFromFields needs it when the text
    // is edited.
    m_shownAddress = camera.url;
    if (camera.isIp()) {
        // The cameras present are listed for an IP camera as well, so that the user can switch to
        // one of them.
        listCameras(m_machineCamera, {}, {});
        m_machineCamera->setCurrentIndex(-1);
        // Its secrets masked; edited, they are kept (MachineCamera::typedAddress).
        m_machineCamera->setEditText(camera.displayName());
    } else {
        // Two cameras of one model share the name; the identity tells them apart.
        listCameras(m_machineCamera, camera.name, camera.id);
        if (camera.name.isEmpty())
            m_machineCamera->setEditText({});
    }
    // Comes after the camera's text is set, because presentChosen compares that text with the
    // selected entry.
    listFormats(m_machineFormat, m_machineCamera, camera.format);
    m_machineUsername->setText(camera.username);
    m_machinePassword->setText(camera.password);
    m_filling = false;
    showCameraKind(camera);
}

// The text in the field decides which fields apply: a login for an address, a format for a local
// camera. The camera passed in only supplies the identity shown.
void SettingsDialog::showCameraKind(const MachineCamera &camera)
{
    const bool ip = isAddress(m_machineCamera->currentText().trimmed());
    m_machineFormat->setEnabled(!ip);
    m_machineUsername->setEnabled(ip);
    m_machinePassword->setEnabled(ip);
    m_machineCameraId->setText(camera.id);
}

MachineCamera SettingsDialog::cameraFromFields(const MachineCamera &before) const
{
    // Starts from an empty camera, so a local one does not inherit the address or login of the IP
    // camera it replaces. An emptied field gives this empty camera back.
    MachineCamera camera;
    const QString text = m_machineCamera->currentText().trimmed();
    if (text.isEmpty())
        return camera;
    if (isAddress(text)) {
        MachineCamera kept = before;
        // The machine is rewritten at each keystroke, so before.url may be a half-typed address by
        // now; m_shownAddress is the one the fields were loaded with.
        kept.url = m_shownAddress;
        kept.username = m_machineUsername->text();
        kept.password = m_machinePassword->text();
        return MachineCamera::typedAddress(text, kept);
    }
    camera.format = m_machineFormat->currentData().toString();
    const int index = m_machineCamera->currentIndex();
    // Selected and still showing its own text. The name then comes from the entry's data, so “未连接”
    // or a description never ends up in the settings.
    if (index >= 0 && m_machineCamera->itemText(index).trimmed() == text) {
        // A camera as listed, present or remembered: the identity comes with it.
        camera.name = m_machineCamera->itemData(index, nameRole).toString();
        camera.id = m_machineCamera->itemData(index, idRole).toString();
        return camera;
    }
    camera.name = text;
    // Otherwise the identity is kept if the name is unchanged, and else taken from the first
    // present camera of that name; a name that matches none has no identity.
    if (!before.isIp() && before.name == text) {
        camera.id = before.id; // a camera not plugged in now keeps its identity
    } else {
        const auto named = std::find_if(m_cameras.begin(), m_cameras.end(),
                                        [&text](const PresentCamera &c) { return c.name == text; });
        if (named != m_cameras.end())
            camera.id = named->id;
    }
    return camera;
}

void SettingsDialog::cameraEdited()
{
    const int row = m_machineList->currentRow();
    // While filling, the fields may be half old and half new, and reading them would mix two
    // machines' cameras.
    if (m_filling || row < 0 || std::size_t(row) >= m_machines.size())
        return;
    // Only a machine whose camera fields were touched is written anew; the
    // others are kept as the settings hold them.
    MachineCamera &camera = m_machines[std::size_t(row)].camera;
    camera = cameraFromFields(camera);
    // Typing can turn a name into an address and back, so the fields are switched over at each
    // edit.
    showCameraKind(camera);
}

void SettingsDialog::takeCredentialsFromAddress()
{
    // The machine holds the login apart already, and the address's secrets
    // are kept behind its masked form; one that will be refused stays as
    // typed, to be mended.
    const QString text = m_machineCamera->currentText().trimmed();
    // Reloads the fields only if masking would change the text, that is, when a secret stands
    // readable in it. cameraEdited has stored the address by now, so showMachine brings the login
    // into its own fields.
    if (isAddress(text) && !CameraAddress(text).hasStrayAt() && CameraAddress::masked(text) != text)
        showMachine(m_machineList->currentRow());
}

// Returns the first problem found, or an empty text, and sets row to the machine to select, or to
// -1. The number of machines is checked first, then each machine in turn for its name and its
// address.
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
        // Rows 0 and 2 are named to the user as 1 and 3. Names are compared trimmed but exactly,
        // so a and A are different. The name is filled in last, so a % sign in it is not taken for
        // a placeholder.
        if (const auto first = named.constFind(name); first != named.constEnd())
            return tr("第 %1 台和第 %2 台机器都叫 “%3”：每台机器的名称必须不同。").arg(*first + 1).arg(i + 1).arg(name);
        named.insert(name, int(i));
        if (const CameraAddress address(m_machines[i].camera.url); m_machines[i].camera.isIp() && address.hasStrayAt())
            //: The machine's number and name; the reason follows.
            return tr("第 %1 台机器 “%2” 的摄像头地址无法使用：").arg(QString::number(i + 1), name) + address.problem();
    }
    *row = -1;
    return {};
}

void SettingsDialog::accept()
{
    if (!m_ok->isEnabled())
        return; // a value out of range, said beside its field
    int row = -1;
    const QString problem = machinesProblem(&row);
    if (problem.isEmpty()) {
        QDialog::accept();
        return;
    }
    // Brings up the page and the machine concerned behind the message. The dialog stays open,
    // since QDialog::accept() was not called.
    m_pages->setCurrentRow(m_stack->indexOf(m_machinesPage));
    if (row >= 0)
        m_machineList->setCurrentRow(row);
    // No nested event loop: monitoring goes on while the message is read.
    auto *box = new QMessageBox(QMessageBox::Warning, programTitle(QCoreApplication::applicationFilePath()), problem,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("machinesProblem"));
    // open() returns at once, so the box has to delete itself when it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void SettingsDialog::setMqttStatus(const QString &text)
{
    m_mqttStatus->setText(text.isEmpty() ? tr("未发布") : text);
}

// Starts from m_original, so settings without a field in this dialog pass through unchanged.
StationSettings SettingsDialog::result() const
{
    // The station's camera, as remembered or as chosen here.
    StationSettings s = m_original;
    s.cameraStartTimeoutS = m_startTimeout->value();
    s.resume = m_resume->isChecked();
    s.autostart = m_autostart->isChecked();
    s.notifications = m_notifications->isChecked();
    s.journalFolder = m_journalFolder->text().trimmed();
    s.pictures = m_pictures->isChecked();
    s.keepPicturesDays = m_keepPicturesDays->value();
    s.maxPicturesMb = m_maxPicturesMb->value();
    s.regionsEnabled = m_regionsEnabled->isChecked();
    s.regionsPercent = m_regionsPercent->value();
    s.regionsSteps = m_regionsSteps->value();
    s.regionsFollow = m_regionsFollow->isChecked();
    // A name that is not recognised leaves the language as it was.
    s.language = languageFromName(m_language->currentData().toString()).value_or(s.language);
    s.alarmAcknowledge = m_alarmAcknowledge->isChecked();
    s.alarmRepeatS = m_alarmRepeat->value();
    s.alarmMaxShelveMin = m_alarmMaxShelve->value();
    s.mqttEnabled = m_mqttEnabled->isChecked();
    s.mqttHost = m_mqttHost->text().trimmed();
    s.mqttPort = m_mqttPort->value();
    s.mqttTls = m_mqttTls->isChecked();
    s.mqttCaFile = m_mqttCaFile->text().trimmed();
    s.mqttUsername = m_mqttUsername->text();
    s.mqttPassword = m_mqttPassword->text();
    s.mqttStation = ShownText::clean(m_mqttStation->text());
    s.mqttPrefix = m_mqttPrefix->text().trimmed();
    s.mqttDiscovery = m_mqttDiscovery->isChecked();
    s.mqttCommands = m_mqttCommands->isChecked();
    s.mqttRemoteShelve = m_mqttRemoteShelve->isChecked();
    s.machines = m_machines;
    for (std::size_t i = 0; i < s.machines.size(); ++i) {
        s.machines[i].name = ShownText::clean(s.machines[i].name);
        // Without an addition or removal the machines keep the numbers they came with. After
        // removing the second of three, 1 and 3 become 1 and 2.
        if (m_machinesListChanged)
            s.machines[i].number = int(i) + 1; // their places in the file's machines/ array, as written
    }
    return s;
}
