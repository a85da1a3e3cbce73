/*
 * Builds the main window and drives monitoring from it. The constructor makes the widgets, then
 * the camera controller (FormCreate), then the services (startStation), and each stage uses what
 * the one before left. Settings that describe a single machine use one MonitoringRun and the
 * controller in the global campai; otherwise a MachineFleet holds a run for each machine, and the
 * lists, button and picture belong to the machine at m_shown. Timer1 drives the monitoring steps
 * in both modes. User actions pass through handle(), which turns exceptions into error boxes, and
 * closing releases the camera before the station shuts down.
 */
#include "app/Unit_main.h"

#include "app/AlarmAnswers.h"
#include "app/AppTitle.h"
#include "app/CameraFollower.h"
#include "app/MachineFleet.h"
#include "app/MachineTiles.h"
#include "app/RegionOverlay.h"
#include "desktop/FaultNotifier.h"
#include "records/FaultPictures.h"
#include "records/Journal.h"
#include "qovdspack/CameraFrames.h"
#include "qovdspack/MediaPlayer.h"
#include "monitor/CameraAddress.h"
#include "monitor/MonitoringRun.h"
#include "publishing/MqttPublisher.h"
#include "app/PictureMenu.h"
#include "station/Resume.h"
#include "desktop/ScreenLockWatcher.h"
#include "settings/SettingsKeeper.h"
#include "station/Station.h"
#include "qovdspack/Tqovpai.h"
#include "deskhelp/deskhelp.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

Q_LOGGING_CATEGORY(lcAlarm, "lampwatch.alarm")

std::unique_ptr<Tqovpai> campai;
// When set, its result replaces the random draw in FormCreate, where 3 is the value that leads to
// the update question.
std::function<int()> updateQuestionDraw;

namespace {

std::mt19937 generator;

QFont windowFont(int pixelSize)
{
    QFont font;
    // SimSun first, as on the desktop this window was laid out for; then CJK
    // faces that Linux desktops ship, so the Chinese texts always render.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Droid Sans Fallback")});
    // The size is in pixels, not points, because buildParts places labels and lists at fixed pixel
    // positions that the text has to fit.
    font.setPixelSize(pixelSize);
    return font;
}

QString noticeText()
{
    // The Chinese notice is broken where the panel breaks its lines, and
    // shown so. A translation flows instead: its pieces are joined into
    // paragraphs, which wrap with the pane. Each piece is translated on its
    // own; `ends` marks where a paragraph of a translation ends.
    static const struct
    {
        const char *text;
        bool ends;
    } pieces[] = {
        {QT_TRANSLATE_NOOP("TForm_main", "本设备监测报警系统由"), false},
        {QT_TRANSLATE_NOOP("TForm_main", "Korvanta软件工作室开发。"), true},
        {QT_TRANSLATE_NOOP("TForm_main", "官方网址："), false},
        {nullptr, true}, // the maker's address, as it is
        {QT_TRANSLATE_NOOP("TForm_main", "。用于监视设备是否出现"), false},
        {QT_TRANSLATE_NOOP("TForm_main", "故障，一旦监视到故障发"), false},
        {QT_TRANSLATE_NOOP("TForm_main", "生开始报警。适合于设备"), false},
        {QT_TRANSLATE_NOOP("TForm_main", "仅有绿灯和红灯的提醒，"), false},
        {QT_TRANSLATE_NOOP("TForm_main", "绿色表示设备运行正常，"), false},
        {QT_TRANSLATE_NOOP("TForm_main", "红灯表示出现故障。"), true},
    };
    // The entry without a text stands for the address, which is inserted as it is and never looked
    // up as a translation.
    const auto translated = [](const char *text) {
        return text ? QCoreApplication::translate("TForm_main", text) : makerUrl();
    };
    QStringList lines;
    // translate() returns its source text when it finds no translation, so an unchanged first
    // piece means the Chinese notice is shown, one piece to a line.
    if (translated(pieces[0].text) == QString::fromUtf8(pieces[0].text)) {
        for (const auto &piece : pieces)
            lines << translated(piece.text);
        return lines.join(QLatin1Char('\n'));
    }
    // Pieces gather here until one marked `ends` closes the paragraph, so the ten pieces become
    // three lines. The last piece must be marked, or the text gathered after the previous mark
    // would be dropped.
    QStringList paragraph;
    for (const auto &piece : pieces) {
        paragraph << translated(piece.text).trimmed();
        if (piece.ends) {
            lines << paragraph.join(QLatin1Char(' '));
            paragraph.clear();
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QFrame *makePanel(QWidget *parent, const char *name)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

// Returns the pointer it was given with its own type, so a widget can be created, named and stored
// in one expression.
template <class T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

QString makerUrl()
{
    return QStringLiteral(LAMPWATCH_MAKER_URL);
}

// settings is taken from settingsKeeper, which therefore has to be initialised before it.
// buildParts comes before FormCreate because that puts the preview into pnl1 and the cameras into
// cbb1; startStation comes last and needs run and the controller.
TForm_main::TForm_main(QWidget *parent, const StartOptions &options)
    : QWidget(parent), settingsKeeper(new SettingsKeeper(Settings::defaultPath(), this)),
      settings(settingsKeeper->current()), startOptions(options)
{
    setObjectName(QStringLiteral("Form_main"));
    m_cameraFollower = std::make_unique<CameraFollower>(this);
    buildParts();
    // The file was read before there was a window. The box waits for the event loop, so it does
    // not open in the middle of construction.
    if (const QString error = settingsKeeper->loadError(); !error.isEmpty())
        QTimer::singleShot(0, this, [error] { showErrorBox(error); });
    connect(settingsKeeper, &SettingsKeeper::problemOccurred, this, &TForm_main::showErrorBox, Qt::QueuedConnection);
    // If this fails, handle() shows the reason and construction goes on with campai possibly null.
    // That is why later code tests campai before using it.
    handle(&TForm_main::FormCreate);
    startStation();
}

TForm_main::~TForm_main()
{
    // The machines' runs report to the station, which goes with the window.
    delete fleet;
    fleet = nullptr;
    // The controller's preview lives inside pnl1: release it while pnl1
    // exists, and the monitoring's hold on its frames first.
    run->setFrameSource(nullptr);
    m_cameraFrames.reset();
    // After a normal close FormClose has already released the controller. This covers a window
    // destroyed without having been closed.
    if (!m_closed)
        campai.reset();
}

void TForm_main::buildParts()
{
    setWindowTitle(tr("Korvanta设备故障监测报警系统"));
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/lampwatch-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setFont(windowFont(16));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button); // the desktop's button face

    pnl1 = makePanel(this, "pnl1");
    pnl2 = makePanel(this, "pnl2");
    pnl3 = makePanel(this, "pnl3");
    pnl2->setFixedWidth(185);
    pnl3->setFixedHeight(99);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(pnl1, 1);
    top->addWidget(pnl2);
    // startMachines casts layout() to this type and inserts the tiles at index 1, between the top
    // row and pnl3, so the kind of layout and the order of its rows both matter.
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addLayout(top, 1);
    rows->addWidget(pnl3);

    mmo1 = named(new QPlainTextEdit(pnl2), "mmo1");
    mmo1->setReadOnly(false);
    mmo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Zero sets no limit, so appendLog never pushes out old lines.
    mmo1->setMaximumBlockCount(0);
    // The notice's longest lines, 11 characters of 16 pixels, fit the
    // 185-pixel panel only with a 1-pixel bevel and a 1-pixel text margin;
    // the style's defaults (up to 2 and 4 pixels) wrap them.
    mmo1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    mmo1->setLineWidth(1);
    mmo1->document()->setDocumentMargin(1);
    QPalette memo = mmo1->palette();
    memo.setColor(QPalette::Base, QColor(0x33, 0x99, 0xff)); // the menu highlight colour
    mmo1->setPalette(memo);
    mmo1->setPlainText(noticeText());
    // Mouse events of a text edit arrive at its viewport, so the filter is set there and not on
    // mmo1 itself.
    mmo1->viewport()->installEventFilter(this);
    auto *memoLayout = new QVBoxLayout(pnl2);
    memoLayout->setContentsMargins(1, 1, 1, 1);
    memoLayout->addWidget(mmo1);

    lbl1 = named(new QLabel(tr("选择摄像头"), pnl3), "lbl1");
    lbl1->setGeometry(8, 12, 80, 16);
    lbl2 = named(new QLabel(tr("选拍摄规格"), pnl3), "lbl2");
    lbl2->setGeometry(8, 52, 80, 16);

    cbb1 = named(new QComboBox(pnl3), "cbb1");
    cbb1->setGeometry(104, 8, 441, 24);
    cbb2 = named(new QComboBox(pnl3), "cbb2");
    cbb2->setGeometry(104, 48, 441, 22);
    cbb2->setFont(windowFont(14));
    // Both lists get the same treatment and differ only in the handler they call.
    for (auto [box, handler] : {std::pair{cbb1, &TForm_main::cbb1Change}, std::pair{cbb2, &TForm_main::cbb2Change}}) {
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        // A passing wheel must not switch the camera: the wheel works only
        // once the user has clicked (or tabbed) into the box.
        box->setFocusPolicy(Qt::StrongFocus);
        box->installEventFilter(this);
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // activated is emitted for the user's choices and not for setCurrentIndex. Filling the
        // lists from code therefore switches no camera, and chooseCamera and chooseFormat have to
        // call the handlers themselves.
        connect(box, &QComboBox::activated, this, [this, handler] { handle(handler); });
        // Typing into the field selects no entry, as the desktop's own combo box does.
        connect(box->lineEdit(), &QLineEdit::textEdited, this, [this, box, handler](const QString &text) {
            // Dropping the selection also clears the field, so the typed text and the cursor are
            // put back. The blocker keeps listeners from seeing the steps in between.
            if (box->currentIndex() != -1) {
                const QSignalBlocker blocker(box);
                const int cursor = box->lineEdit()->cursorPosition();
                box->setCurrentIndex(-1);
                box->setEditText(text);
                box->lineEdit()->setCursorPosition(cursor);
            }
            // The index is -1 by now, so either handler returns at once: typing alone changes
            // neither camera nor format.
            handle(handler);
        });
    }

    btn1 = named(new QPushButton(tr("开始监视"), pnl3), "btn1");
    btn1->setGeometry(560, 16, 105, 57);
    connect(btn1, &QPushButton::clicked, this, [this] { handle(&TForm_main::btn1Click); });

    Timer1 = named(new QTimer(this), "Timer1");
    // One monitoring step a second, for the single run or for the whole fleet.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { handle(&TForm_main::Timer1Timer); });

    MediaPlayer1 = std::make_unique<MediaPlayer>();
    run = new MonitoringRun(this);
    connect(run, &MonitoringRun::logLineDue, this,
            [this](MonitorEvent::Kind kind, const QString &reason) { appendLog(logText(kind, reason)); });
    connect(run, &MonitoringRun::noteDue, this, &TForm_main::appendLog);

    // Right-clicks on the live picture reach pnl1 through the preview widget.
    pictureMenu = named(new QMenu(this), "pictureMenu");
    pnl1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pnl1, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // startStation makes the PictureMenu after this, and an empty menu would open as a bare
        // frame.
        if (!pictureMenu->isEmpty())
            pictureMenu->popup(pnl1->mapToGlobal(at));
    });

    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    N1 = named(PopupMenu1->addAction(tr("显示窗口")), "N1");
    N2 = named(PopupMenu1->addAction(tr("关闭系统")), "N2");
    connect(N1, &QAction::triggered, this, [this] { handle(&TForm_main::N1Click); });
    connect(N2, &QAction::triggered, this, [this] { handle(&TForm_main::N2Click); });

    TrayIcon1 = named(new QSystemTrayIcon(windowIcon(), this), "TrayIcon1");
    TrayIcon1->setToolTip(programTitle(QCoreApplication::applicationFilePath()).left(127));
    TrayIcon1->setContextMenu(PopupMenu1);
    TrayIcon1->show();

    resize(680, 442);
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

// Runs a handler and shows what it throws in an error box, because Qt does not support exceptions
// leaving a slot. what() is read as UTF-8, so texts thrown by handlers have to be UTF-8. Steps
// after the throwing one do not run.
void TForm_main::handle(void (TForm_main::*handler)())
{
    try {
        (this->*handler)();
    } catch (const std::exception &e) {
        showErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        showErrorBox(tr("发生未知错误"));
    }
}

void TForm_main::showErrorBox(const QString &message)
{
    try {
        // No nested event loop: Timer1 fires no step while its own handler
        // waits in one, and monitoring must go on while the box is open.
        const QString text = errorBoxText(message);
        // An error that returns with each step would otherwise pile up boxes. The comparison uses
        // the final box text, so only an identical message is held back, and it may appear again
        // once the box has been closed.
        for (QWidget *open : QApplication::topLevelWidgets()) {
            const auto *box = qobject_cast<QMessageBox *>(open);
            if (box && box->objectName() == QLatin1String("errorBox") && box->isVisible() && box->text() == text)
                return; // the same news is still on screen
        }
        // The box has no parent and deletes itself on closing, so nothing has to keep the pointer.
        auto *box = new QMessageBox(QMessageBox::Critical, programTitle(QCoreApplication::applicationFilePath()),
                                    text, QMessageBox::Ok);
        box->setObjectName(QStringLiteral("errorBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    } catch (...) {
        // Nothing may cross into the event loop, not even from the box itself.
    }
}

// Asks the update question first, then creates the controller, its frames and the handlers, and
// lists the cameras at the end. An exception on the way leaves the later parts undone, which
// startStation allows for.
void TForm_main::FormCreate()
{
    generator.seed(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count()));
    // The bounds are inclusive, so the draw is one of 0, 1, 2, 3 and 4, and 3 comes up about one
    // time in five.
    const int draw = updateQuestionDraw ? updateQuestionDraw() : std::uniform_int_distribution<int>(0, 4)(generator);
    // A resumed station starts unattended: a question nobody answers would
    // hold up monitoring for good.
    const bool unattended = settings.resume || startOptions.resume;
    // The question comes last in the condition, so it is put only when the draw and an attended
    // start both allow it.
    if (draw == 3 && !unattended && askyesno(tr("是否到Korvanta软件工作室官方网站查看更新软件？")))
        shellopen(makerUrl(), QString(), ShowNormalWindow);

    campai = std::make_unique<Tqovpai>(this, pnl1);
    // CameraFrames works on the raw controller pointer and must not outlive it; FormClose and the
    // destructor reset it before campai for that reason.
    m_cameraFrames = std::make_unique<CameraFrames>(campai.get());
    run->setFrameSource(m_cameraFrames.get());
    campai->setStreamStoppedHandler([](const QString &message) {
        // Shown after the controller's own handling is complete.
        QTimer::singleShot(0, qApp, [message] { showErrorBox(message); });
    });
    // Nobody sees the preview of a locked screen: it is shut as when hidden.
    auto *screenLock = new ScreenLockWatcher(this);
    connect(screenLock, &ScreenLockWatcher::lockedChanged, this, [](bool locked) {
        if (campai)
            campai->setPreviewShut(locked);
    });
    QStringList cameras;
    campai->getcamera(cameras);
    CameraFollower::replaceItems(cbb1, cameras);
}

void TForm_main::FormClose()
{
    // No monitoring step may run once the controller is gone.
    Timer1->stop();
    // The source is taken away only when it is this window's own; a run that was given another
    // source keeps it.
    if (run->frameSource() == m_cameraFrames.get())
        run->setFrameSource(nullptr);
    m_cameraFrames.reset();
    campai.reset();
}

FrameSource *TForm_main::cameraFrames() const
{
    return m_cameraFrames.get();
}

// Binds the chosen camera and lists its formats. With a fleet it does neither itself: the choice
// is written to the shown machine's settings, and the rebuilt fleet takes it from there. An index
// below zero means that typed text matches no entry.
void TForm_main::cbb1Change()
{
    const int index = cbb1->currentIndex();
    if (index < 0 || !campai)
        return;
    if (fleet) {
        MachineCamera camera;
        camera.name = cbb1->itemText(index);
        const QStringList ids = campai->cameraIds();
        // The identities are taken to stand in the order of the list. A camera without one gets an
        // empty identity and is then known by its name.
        camera.id = index < ids.size() ? ids[index] : QString();
        changeMachineCamera(camera);
        return;
    }
    run->setCamera(cbb1->itemText(index));
    m_cameraFollower->cameraChosen();
    if (m_resume)
        m_resume->forgetAwaitedCamera(); // the user's choice wins over the remembered one
    QStringList formats;
    // The format list shows what the controller listed, also when it failed.
    const auto refill = qScopeGuard([&] { CameraFollower::replaceItems(cbb2, formats); });
    // If this throws, the guard above still refills cbb2, but the two calls below are skipped, so
    // a camera that could not be opened is not remembered.
    campai->getvidiosize(index, formats);
    m_cameraFollower->cameraBound();
    // The format is stored as empty, because the one remembered before was chosen for the camera
    // used until now.
    rememberChoice(cbb1->itemText(index), QString());
}

void TForm_main::cbb2Change()
{
    const int index = cbb2->currentIndex();
    if (index < 0 || !campai)
        return;
    if (fleet) {
        if (m_shown >= fleet->count())
            return;
        // Starts from the machine's present camera and changes only the format, so the identity,
        // address and login go along unchanged.
        MachineCamera camera = fleet->machine(m_shown).camera;
        camera.format = cbb2->itemText(index);
        changeMachineCamera(camera);
        return;
    }
    // A format that cannot be played throws here, before anything below has noted or stored it.
    campai->selectandplay(index);
    m_cameraFollower->formatChosen(cbb2->itemText(index));
    run->setCamera(run->camera());
    rememberChoice(run->camera(), cbb2->itemText(index));
}

// Toggles monitoring. With a fleet the button starts or stops the shown machine only, while Timer1
// is shared by them all; for a single machine Timer1 being active is itself the record that
// monitoring is on.
void TForm_main::btn1Click()
{
    if (fleet) {
        if (m_shown >= fleet->count())
            return;
        if (fleet->run(m_shown)->isRunning())
            fleet->stop(m_shown);
        else
            fleet->start(m_shown);
        // Timer1 has to run as long as any machine does. With two machines running, stopping one
        // leaves it active; stopping the second ends it.
        if (!fleet->anyRunning())
            Timer1->stop();
        else if (!Timer1->isActive())
            Timer1->start();
        btn1->setText(fleet->run(m_shown)->isRunning() ? tr("停止监视") : tr("开始监视"));
        return;
    }
    if (Timer1->isActive())
        Timer1->stop();
    else
        Timer1->start();
    // Timer1 was switched just above, so from here on isActive() gives the new state, not the one
    // before the click.
    btn1->setText(Timer1->isActive() ? tr("停止监视") : tr("开始监视"));
    // Cleared before the run starts or stops, so lines logged during that call remain in view.
    mmo1->clear();
    if (Timer1->isActive())
        run->start();
    else
        run->stop();
}

void TForm_main::Timer1Timer()
{
    if (fleet) {
        // A fault anywhere brings the window forward on that machine.
        // (Alarms that get answered sound by their machine's alarm.)
        if (const std::vector<int> alarms = fleet->step(); !alarms.empty() && !alarmAnswers->answersAlarms()) {
            // The step returns the machines whose alarm is due. Several at once bring up the first
            // and sound once: for {2, 0} machine 2 is shown.
            showMachine(alarms.front());
            soundAlarm();
        }
        return;
    }
    // The step logs and reports what it tells before the sound, which may
    // fail with an error box.
    if (MonitoringRun::soundsAlarm(run->step()) && !alarmAnswers->answersAlarms())
        soundAlarm();
}

// The file name is asked for at each alarm, so another choice takes effect at the next one. The
// silence check comes last, when the sound has been started and the window is already in front.
void TForm_main::soundAlarm()
{
    MediaPlayer1->setFileName(alarmFileName());
    MediaPlayer1->open();
    MediaPlayer1->play();
    showMainWindow();
    reportSilentAlarm();
}

void TForm_main::camerasChanged()
{
    m_cameraFollower->camerasChanged();
}

void TForm_main::cameraFramesStopped(bool stopped)
{
    m_cameraFollower->framesStopped(stopped);
}

// Connects the window with the services. The station is created first, then its listeners, and
// only then is it started; the picture menu, the alarm answers and the controller's handlers
// follow. Resuming comes last because it needs all of them.
void TForm_main::startStation()
{
    // Decided once, here. The single-machine station gets the window's own run; the other one gets
    // none, because the fleet brings its own.
    const bool several = !MachineList::of(settings).describedSingleMachine();
    station = several ? new Station(settingsKeeper, this) : new Station(run, settingsKeeper, this);
    journal = station->journal();
    // A fault's picture is the whole frame, decoded once for it.
    if (!several)
        station->pictures()->setFrameSource([this] { return run->frame(); });
    connect(station, &Station::problemOccurred, this, &TForm_main::showErrorBox);
    connect(this, &TForm_main::closing, station, &Station::shutdown);
    // The title stays the first line; publishing adds the broker's state.
    m_trayTitle = TrayIcon1->toolTip();
    if (several) {
        startMachines();
    } else {
        const auto showPublishing = [this](const QString &status) {
            m_publishingStatus = status;
            updateTrayTip();
        };
        connect(station->publisher(), &MqttPublisher::statusChanged, this, showPublishing);
        // statusChanged reports later changes, so the present state is put into the tip by hand.
        showPublishing(station->publisher()->statusText());
    }
    station->start();

    auto *menu = new PictureMenu(this);
    regionOverlay = menu->overlay();
    markLampsAction = menu->markLampsAction();
    findLampsAction = menu->findLampsAction();
    alarmAnswers = new AlarmAnswers(this);
    // followMachines has already shown this machine, but before the overlay and the alarm answers
    // existed. The call is repeated so that both receive its data.
    if (fleet)
        showMachine(m_shown); // its lamps outlined

    if (campai) {
        campai->setStartTimeoutMs(settings.cameraStartTimeoutS * 1000);
        connect(settingsKeeper, &SettingsKeeper::changed, this,
                [this] { campai->setStartTimeoutMs(settings.cameraStartTimeoutS * 1000); });
        campai->setDevicesChangedHandler([this] { handle(&TForm_main::camerasChanged); });
        campai->setFramesStoppedHandler([this](bool stopped, const QString &) { cameraFramesStopped(stopped); });
    }

    if (several) {
        // Each machine keeps its camera and format in its own entry: resuming
        // is starting them all.
        if (settings.resume || startOptions.resume)
            handle(&TForm_main::startAllClick);
        return;
    }
    // Used for a single machine only: it waits for the remembered camera and chooses it through
    // this window's functions, such as findCameras and chooseCamera.
    m_resume = new Resume(settingsKeeper, this, this);
    connect(m_resume, &Resume::problemOccurred, this, &TForm_main::showErrorBox);
    // Anything the user does meanwhile is their choice, not the remembered one.
    connect(cbb1, &QComboBox::activated, m_resume, &Resume::userActed);
    // activated does not fire when chooseCamera or chooseFormat set the list from code, so the
    // resuming does not mistake its own steps for the user's.
    connect(cbb2, &QComboBox::activated, m_resume, &Resume::userActed);
    connect(btn1, &QPushButton::clicked, m_resume, &Resume::userActed);
    if (settings.resume || startOptions.resume)
        m_resume->start();
}

void TForm_main::startMachines()
{
    fleet = new MachineFleet(station, this);
    // Queued, so the box opens after the fleet's own code has returned.
    connect(fleet, &MachineFleet::problemOccurred, this, &TForm_main::showErrorBox, Qt::QueuedConnection);
    connect(fleet, &MachineFleet::logLineDue, this, [this](int index, MonitorEvent::Kind kind, const QString &reason) {
        //: A log line of one of several machines: its name, then what happened.
        appendLog(tr("%1：%2").arg(fleet->machine(index).name, logText(kind, reason)));
    });
    connect(fleet, &MachineFleet::noteDue, this, [this](int index, const QString &text) {
        appendLog(tr("%1：%2").arg(fleet->machine(index).name, text));
    });
    connect(fleet, &MachineFleet::stateChanged, this, &TForm_main::machineStateChanged);

    tiles = new MachineTiles(this);
    static_cast<QVBoxLayout *>(layout())->insertWidget(1, tiles);
    // The window grows by the height of the tiles, so the picture above them keeps its size.
    resize(width(), height() + tiles->height());
    connect(tiles, &MachineTiles::chosen, this, &TForm_main::showMachine);
    connect(tiles->startAll, &QPushButton::clicked, this, [this] { handle(&TForm_main::startAllClick); });
    connect(tiles->stopAll, &QPushButton::clicked, this, [this] { handle(&TForm_main::stopAllClick); });

    // The machine shown is drawn from its camera's frames a few times a
    // second, and only while the window is on screen.
    machinePicture = named(new QLabel(pnl1), "machinePicture");
    machinePicture->setAlignment(Qt::AlignCenter);
    machinePicture->setAutoFillBackground(true);
    QPalette black = machinePicture->palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    machinePicture->setPalette(black);
    // Clicks fall through to pnl1, whose context menu would otherwise not open over the picture.
    machinePicture->setAttribute(Qt::WA_TransparentForMouseEvents);
    machinePicture->setGeometry(pnl1->contentsRect());
    // Lies above the controller's preview, which is also inside pnl1.
    machinePicture->raise();
    auto *pictureTimer = new QTimer(this);
    pictureTimer->setInterval(250);
    connect(pictureTimer, &QTimer::timeout, this, &TForm_main::refreshMachinePicture);
    pictureTimer->start();

    // An IP camera's address typed into the list and confirmed. Typed
    // without a login (another stream of the same camera), the machine's
    // stored one is kept, as the settings dialog keeps it.
    connect(cbb1->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        const QString text = cbb1->currentText().trimmed();
        if (!text.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive)
            && !text.startsWith(QLatin1String("rtsps://"), Qt::CaseInsensitive))
            return;
        if (!fleet || m_shown >= fleet->count())
            return;
        // The refused text is replaced by the address in use before the box opens, so a password
        // that was typed wrongly does not stay readable in the field.
        if (const CameraAddress typed(text); typed.hasStrayAt()) {
            showMachine(m_shown); // the address in use again, and nothing of what was typed
            showErrorBox(typed.problem());
            return;
        }
        const MachineCamera camera = MachineCamera::typedAddress(text, fleet->machine(m_shown).camera);
        {
            // The login typed leaves the list at once.
            const QSignalBlocker blockCameras(cbb1);
            // displayName() is shown in place of the typed text, which may contain a user name and
            // a password.
            cbb1->setEditText(camera.displayName());
        }
        changeMachineCamera(camera);
    });

    connect(settingsKeeper, &SettingsKeeper::changed, this, &TForm_main::followMachines);
    // The signal reports changes only; this first call builds the fleet from the settings already
    // loaded.
    followMachines();
}

void TForm_main::followMachines()
{
    // Does nothing while the machine entries are the same, so a change to some other setting does
    // not rebuild the fleet and interrupt its runs. An empty fleet is still built.
    if (!fleet || (settings.machines == m_fleetMachines && fleet->count() > 0))
        return;
    const MachineList list = MachineList::of(settings);
    // The window was laid out for several machines and is not turned back while it runs. The fleet
    // stays as it was until the next start.
    if (list.describedSingleMachine()) {
        showErrorBox(tr("设置中已没有机器：程序重新启动后按一台设备监视。"));
        return;
    }
    m_fleetMachines = settings.machines;
    fleet->build(list, settings.cameraStartTimeoutS * 1000);
    // The publishers of machines renamed or removed are gone now.
    station->retireGone();
    QStringList names;
    for (const Machine &machine : list.machines())
        names << machine.name;
    tiles->setMachines(names);
    // The tiles are new after setMachines and know no state yet; later changes reach them through
    // machineStateChanged.
    for (int i = 0; i < fleet->count(); ++i)
        tiles->setState(i, fleet->run(i)->state());
    if (MqttPublisher *publisher = station->publisher()) {
        connect(publisher, &MqttPublisher::statusChanged, this, [this](const QString &status) {
            m_publishingStatus = status;
            updateTrayTip();
        });
        m_publishingStatus = publisher->statusText();
    }
    // The rebuilt fleet may have lost its last running machine or contain one that goes on, so
    // Timer1 is matched to it again.
    if (fleet->anyRunning())
        Timer1->start();
    else
        Timer1->stop();
    if (alarmAnswers)
        alarmAnswers->bind();
    // Keeps the view on the same position where possible. If machine 3 was shown and two are left,
    // the index becomes 1. The inner max keeps the upper bound from falling below the lower one,
    // which clamp requires.
    showMachine(std::clamp(m_shown, 0, std::max(0, fleet->count() - 1)));
    updateTrayTip();
}

// Makes one machine the subject of the lists, button, overlay and picture. It only displays: the
// blockers and setCurrentIndex see to it that filling the lists chooses no camera. An index
// outside the fleet is ignored.
void TForm_main::showMachine(int index)
{
    if (!fleet || index < 0 || index >= fleet->count())
        return;
    m_shown = index;
    tiles->setShown(index);
    const MachineCamera &camera = fleet->machine(index).camera;
    const QSignalBlocker blockCameras(cbb1);
    const QSignalBlocker blockFormats(cbb2);
    QStringList formats;
    if (camera.isIp()) {
        // An IP camera is no entry of the list, so nothing is selected and its name stands in the
        // field as text.
        cbb1->setCurrentIndex(-1);
        cbb1->setEditText(camera.displayName());
    } else {
        // The list holds the cameras present now. One that is missing is shown by its stored name;
        // when several match, the first is taken.
        const QList<int> found = campai ? campai->camerasMatching(camera.id, camera.name) : QList<int>{};
        if (found.isEmpty()) {
            cbb1->setCurrentIndex(-1);
            cbb1->setEditText(camera.name);
        } else {
            cbb1->setCurrentIndex(found.first());
            try {
                campai->getvidiosize(found.first(), formats);
            } catch (const std::exception &) {
                // The list stays empty: the camera's own stream says what is wrong.
            }
        }
    }
    CameraFollower::replaceItems(cbb2, formats);
    // indexOf gives -1 for a format that is not listed, which selects nothing; the stored text is
    // then written into the field, so the setting stays visible.
    cbb2->setCurrentIndex(int(formats.indexOf(camera.format)));
    if (cbb2->currentIndex() < 0)
        cbb2->setEditText(camera.format);
    btn1->setText(fleet->run(index)->isRunning() ? tr("停止监视") : tr("开始监视"));
    if (regionOverlay) {
        const Machine &machine = fleet->machine(index);
        regionOverlay->showRegions(machine.judgesByRegions(), machine.regions().stack());
    }
    if (alarmAnswers)
        alarmAnswers->refresh();
    // Draws at once, so the former machine's picture does not stay until the next tick.
    refreshMachinePicture();
}

void TForm_main::machineStateChanged(int index, StationState state)
{
    tiles->setState(index, state);
    // The button speaks for the shown machine only; changes of the others appear in the tiles and
    // the tray tip.
    if (index == m_shown)
        btn1->setText(fleet->run(index)->isRunning() ? tr("停止监视") : tr("开始监视"));
    updateTrayTip();
}

void TForm_main::refreshMachinePicture()
{
    if (!fleet || !isVisible() || isMinimized() || m_shown >= fleet->count())
        return;
    // The label is in no layout, so its size is matched to the panel at each drawing, which also
    // covers a resized window.
    machinePicture->setGeometry(pnl1->contentsRect());
    QImage frame;
    // The pointer may be null and grab() may deliver nothing; in both cases the frame stays null
    // and the text below takes the picture's place.
    if (FrameSource *frames = fleet->frames(m_shown))
        frames->grab(frame);
    if (frame.isNull()) {
        machinePicture->setPixmap({});
        machinePicture->setText(tr("%1：没有画面").arg(fleet->machine(m_shown).name));
        return;
    }
    // The frame keeps its proportions and the label's black fills the rest: 1920 by 1080 in a
    // label of 480 by 360 becomes 480 by 270, with 45 pixels of black above and below.
    machinePicture->setPixmap(QPixmap::fromImage(
        frame.scaled(machinePicture->size(), Qt::KeepAspectRatio, Qt::FastTransformation)));
}

void TForm_main::updateTrayTip()
{
    QStringList lines{m_trayTitle};
    // The number appears for more than one machine, also when it is zero; the broker's state is
    // left out while empty.
    if (fleet && fleet->count() > 1)
        lines << tr("%1 台机器故障").arg(fleet->inFault());
    if (!m_publishingStatus.isEmpty())
        lines << m_publishingStatus;
    TrayIcon1->setToolTip(lines.join(QLatin1Char('\n')));
}

void TForm_main::changeMachineCamera(const MachineCamera &camera)
{
    if (!fleet || m_shown >= fleet->count())
        return;
    // The machines that share the camera. The change is written to these and no others, so the
    // shown machine has to be among them; fewer than two means that nobody else is affected and no
    // question is needed.
    const std::vector<int> mates = fleet->cameraMates(m_shown);
    const auto apply = [this, camera, mates] {
        // The copy is made when the change is applied, not when the question is asked, so settings
        // changed while the box was open are kept. camera and mates are captured by value because
        // the box outlives this call.
        StationSettings changed = settings;
        for (int mate : mates)
            for (Machine &entry : changed.machines)
                if (entry.name.trimmed() == fleet->machine(mate).name) {
                    entry.camera.name = camera.name;
                    entry.camera.id = camera.id;
                    entry.camera.url = camera.url;
                    entry.camera.format = camera.format;
                    // The login is replaced only by that of another IP camera; choosing a local
                    // camera leaves the stored one in place.
                    if (camera.isIp()) {
                        entry.camera.username = camera.username;
                        entry.camera.password = camera.password;
                    }
                }
        if (changed != settings)
            applySettings(changed);
    };
    if (mates.size() < 2) {
        apply();
        return;
    }
    QStringList names;
    for (int mate : mates)
        names << fleet->machine(mate).name;
    // No nested event loop: monitoring goes on while the question is open.
    auto *box = new QMessageBox(QMessageBox::Question, programTitle(QCoreApplication::applicationFilePath()),
                                tr("机器 %1 共用这个摄像头，更改摄像头或拍摄规格将对它们全部生效。是否继续？")
                                    .arg(names.join(QStringLiteral("、"))),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("sharedCameraQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the box in any way other than Yes counts as a refusal and changes nothing.
    connect(box, &QMessageBox::finished, this, [this, apply](int result) {
        if (result == QMessageBox::Yes)
            apply();
        else
            showMachine(m_shown); // the lists show the camera in use again
    });
    box->open();
}

void TForm_main::startAllClick()
{
    if (!fleet)
        return;
    for (int i = 0; i < fleet->count(); ++i)
        if (!fleet->run(i)->isRunning())
            fleet->start(i);
    // Timer1 is started only when it is idle, because starting an active timer begins its interval
    // anew.
    if (fleet->anyRunning() && !Timer1->isActive())
        Timer1->start();
    // Showing the machine again brings the button's text in line with its new state.
    showMachine(m_shown);
}

void TForm_main::stopAllClick()
{
    if (!fleet)
        return;
    Timer1->stop();
    for (int i = 0; i < fleet->count(); ++i)
        if (fleet->run(i)->isRunning())
            fleet->stop(i);
    showMachine(m_shown);
}

void TForm_main::applySettings(const StationSettings &changed)
{
    settingsKeeper->apply(changed);
}

void TForm_main::rememberChoice(const QString &camera, const QString &format)
{
    StationSettings changed = settings;
    changed.cameraName = camera;
    // The identity comes from the controller, so it is that of the camera bound now; the name is
    // the text of the list.
    changed.cameraId = campai ? campai->boundCameraId() : QString();
    changed.cameraFormat = format;
    // Also keeps a resumed start, which chooses the remembered camera again, from saving settings
    // that have not changed.
    if (changed != settings)
        applySettings(changed);
}

void TForm_main::reportSilentAlarm()
{
    // The flag is set only when silence was found, so an audible alarm leaves the check active.
    // After one report the window stays quiet about it.
    if (m_silenceReported || !MediaPlayer1->outputIsSilent())
        return;
    m_silenceReported = true;
    qCWarning(lcAlarm) << "the alarm" << MediaPlayer1->fileName() << "plays into no audio device";
    QTimer::singleShot(0, this, [] {
        showErrorBox(tr("报警声音无法被听到：没有可用的声音输出设备（电脑没有声卡或扬声器，"
                        "声音服务 PulseAudio / PipeWire 没有运行，或缺少 GStreamer 的声音输出组件"
                        " gstreamer1.0-pulseaudio / gstreamer1.0-alsa）。故障照常记录，窗口照常弹出"));
    });
}

bool TForm_main::hasCameraController() const
{
    return campai != nullptr;
}

QList<int> TForm_main::findCameras(const QString &id, const QString &name) const
{
    // The result is empty without a controller as well as without a match; hasCameraController()
    // tells the two apart.
    return campai ? campai->camerasMatching(id, name) : QList<int>{};
}

QString TForm_main::describeCamera(int index) const
{
    return campai ? campai->cameraDescription(index) : QString();
}

void TForm_main::chooseCamera(int index)
{
    cbb1->setCurrentIndex(index);
    // Setting the index emits no activated, so the handler is called directly, and through
    // handle(), so a camera that fails gives an error box and not an exception to the caller.
    handle(&TForm_main::cbb1Change);
}

int TForm_main::findFormat(const QString &format) const
{
    // Gives -1 when the text is not listed. cbb2 is filled by cbb1Change, so a camera has to be
    // chosen before its formats can be found.
    return cbb2->findText(format, Qt::MatchExactly);
}

void TForm_main::chooseFormat(int index)
{
    cbb2->setCurrentIndex(index);
    handle(&TForm_main::cbb2Change);
}

bool TForm_main::hasFrame() const
{
    // Fetches a whole picture just to see whether there is one; without a controller the image
    // stays null and the answer is false.
    QImage frame;
    if (campai)
        campai->pai(frame);
    return !frame.isNull();
}

bool TForm_main::isMonitoring() const
{
    return Timer1->isActive();
}

void TForm_main::startMonitoring()
{
    // btn1Click toggles, so calling this while monitoring is on would stop it. Callers have to ask
    // isMonitoring() first.
    handle(&TForm_main::btn1Click);
}

QString TForm_main::logText(MonitorEvent::Kind kind, const QString &reason)
{
    switch (kind) {
    case MonitorEvent::Kind::CameraLost: return tr("摄像头已断开");
    case MonitorEvent::Kind::CameraBack: return tr("摄像头已恢复");
    default: return logLine(kind, reason);
    }
}

void TForm_main::appendLog(const QString &text)
{
    // No blank is put between time and text: a lost camera at five past eight reads
    // "08:05:00摄像头已断开".
    mmo1->appendPlainText(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + text);
}

void TForm_main::mmo1Click()
{
    shellopen(makerUrl(), QString(), ShowNormalWindow);
}

void TForm_main::N1Click()
{
    showMainWindow();
}

void TForm_main::N2Click()
{
    close();
}

void TForm_main::showMainWindow()
{
    // The geometry saved by FormSysCommand is used only for a hidden window; one that is visible
    // stays where the user has put it.
    if (isHidden() && m_normalGeometry.isValid())
        setGeometry(m_normalGeometry);
    // The minimised state is removed before show(), which would otherwise bring the window back
    // minimised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm_main::FormSysCommand(quint32 command)
{
    // Without a notification area a hidden window could never come back.
    if (command != SysCommandMinimize || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // normalGeometry() gives the place of the window when it is not minimised, which
    // showMainWindow restores later. The minimised state is cleared before hiding, so the hidden
    // window comes back open.
    m_normalGeometry = normalGeometry();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    hide();
}

void TForm_main::closeEvent(QCloseEvent *event)
{
    // A close event can arrive again after the first, so the shutdown steps run once, guarded by
    // m_closed. Accepting and quitting are repeated harmlessly.
    if (!m_closed) {
        handle(&TForm_main::FormClose);
        if (fleet)
            fleet->clear();
        // Monitoring ends with the program: the journal and the broker hear
        // "stopped" before the station says "offline".
        run->stop();
        m_closed = true;
        // Emitted after the runs have stopped, because Station::shutdown is connected to it and
        // the last events must reach the services before they end.
        Q_EMIT closing();
        TrayIcon1->hide();
    }
    event->accept();
    QCoreApplication::quit();
}

void TForm_main::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        // Hidden once the window system has finished minimising.
        QTimer::singleShot(0, this, [this] {
            // Asked again, because the window may have been restored before this delayed call ran.
            if (isMinimized())
                FormSysCommand(SysCommandMinimize);
        });
}

bool TForm_main::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == cbb1 || watched == cbb2) && event->type() == QEvent::Wheel
        && !static_cast<QWidget *>(watched)->hasFocus()) {
        // Returning true keeps the wheel from the list, and ignoring the event lets Qt offer it to
        // the parent.
        event->ignore();
        return true;
    }
    // The release is only noticed, not consumed: the event still goes on to the text field, so
    // selecting and placing the cursor work as usual.
    if (watched == mmo1->viewport() && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        handle(&TForm_main::mmo1Click);
    return QWidget::eventFilter(watched, event);
}

#ifdef Q_OS_WIN
// Catches the minimise command before Windows carries it out, so the window is hidden without
// being minimised first; changeEvent handles a window that became minimised in another way.
// Without a tray the command goes on to Qt and minimises as usual.
bool TForm_main::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    const MSG *msg = static_cast<const MSG *>(message);
    if (eventType == "windows_generic_MSG" && msg->message == WM_SYSCOMMAND
        && static_cast<quint32>(msg->wParam) == SysCommandMinimize && QSystemTrayIcon::isSystemTrayAvailable()) {
        FormSysCommand(SysCommandMinimize);
        *result = 0;
        return true;
    }
    return QWidget::nativeEvent(eventType, message, result);
}
#endif
