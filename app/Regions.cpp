// Judging by lamp regions: the picture menu's entry, the layer where the lamps
// are marked and outlined, and the monitor following the settings.
#include "Unit_main.h"

#include "AppTitle.h"
#include "FaultMonitor.h"
#include "RegionOverlay.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QImage>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

Q_LOGGING_CATEGORY(lcRegions, "lampwatch.regions")

void TForm_main::startRegions()
{
    // The overlay is built before anything that uses it: the connections below and
    // followRegionSettings at the end of this method both go through regionOverlay.
    regionOverlay = new RegionOverlay(pnl1);
    regionOverlay->setFrameSizeSource([this] {
        // While monitoring, the monitor has just seen a frame: no extra copy.
        if (Timer1->isActive() && monitor->frameSize().isValid())
            return monitor->frameSize();
        // Without a frame the image stays null and its size is 0 by 0.
        QImage frame;
        currentFrame(frame);
        return frame.size();
    });
    // The change is made on a copy of the settings, and marking also switches the regions on.
    // Neither the monitor nor the outlines are touched here: followRegionSettings does that when
    // settingsChanged comes.
    connect(regionOverlay, &RegionOverlay::marked, this, [this](const QRectF &green, const QRectF &red) {
        StationSettings changed = settings;
        changed.regionsEnabled = true;
        changed.greenRegion = green;
        changed.redRegion = red;
        qCInfo(lcRegions, "lamps marked: green %s, red %s", qUtf8Printable(Settings::regionText(green)),
               qUtf8Printable(Settings::regionText(red)));
        applySettings(changed);
        // The running monitoring keeps the reference it took; mixing a
        // whole-picture reference with region counts would raise false alarms.
        if (Timer1->isActive())
            QTimer::singleShot(0, this, [this] {
                // exec() runs an event loop of its own, so the zero timer lets the signal's
                // handler return first. With this as its context the call is dropped if the window
                // goes before it.
                QMessageBox box(QMessageBox::Information, programTitle(QCoreApplication::applicationFilePath()),
                                QStringLiteral("指示灯区域已保存，将在下次开始监视时生效。"), QMessageBox::Ok, this);
                box.exec();
            });
    });

    markLampsAction = pictureMenu->addAction(QStringLiteral("标定指示灯位置…"));
    markLampsAction->setObjectName(QStringLiteral("markLampsAction"));
    connect(markLampsAction, &QAction::triggered, this, [this] { handle(&TForm_main::markLampsClick); });

    connect(this, &TForm_main::settingsChanged, this, [this] { followRegionSettings(false); });
    // The first call must not be skipped as unchanged: with the regions off, the text to compare
    // is empty, just like a fresh m_regionsFollowed.
    followRegionSettings(true);
}

void TForm_main::markLampsClick()
{
    QImage frame;
    currentFrame(frame);
    if (frame.isNull()) {
        showErrorBox(QStringLiteral("画面上还没有图像：请先选择摄像头和拍摄规格，待画面出现后再标定指示灯位置。"));
        return;
    }
    regionOverlay->startMarking(frame.size());
}

// Condenses the region settings into one text and compares it with the last one followed. A
// percentage of 30 and 3 steps end it in "|30|3"; with the regions off it is empty.
void TForm_main::followRegionSettings(bool atStart)
{
    const StationSettings &s = settings;
    const QString followed = s.regionsEnabled
                                 ? QStringLiteral("%1|%2|%3|%4")
                                       .arg(Settings::regionText(s.greenRegion), Settings::regionText(s.redRegion))
                                       .arg(s.regionsPercent)
                                       .arg(s.regionsSteps)
                                 : QString();
    // Other parts of the settings change too; say nothing twice.
    if (!atStart && followed == m_regionsFollowed)
        return;
    // Kept before the monitor is asked, so that settings it refuses are reported once and not
    // again at each unrelated change.
    m_regionsFollowed = followed;

    // Stays empty with the regions off, and the monitor is told that too.
    std::optional<LampRegions> regions;
    if (s.regionsEnabled)
        regions = LampRegions{s.greenRegion, s.redRegion, s.regionsPercent, s.regionsSteps};
    const QString problem = monitor->useRegions(regions);
    regionOverlay->showRegions(s.regionsEnabled && problem.isEmpty(), s.greenRegion, s.redRegion);
    if (!problem.isEmpty()) {
        const QString message = QStringLiteral("指示灯区域的设置无法使用：\n%1\n程序按整幅画面监视。请在画面上点右键，"
                                               "选“标定指示灯位置…”重新标定。")
                                    .arg(problem);
        qCWarning(lcRegions, "%s", qUtf8Printable(message));
        // Shown from the event loop, after the caller has finished; the text is captured by copy
        // because this method has returned by then.
        QTimer::singleShot(0, this, [message] { showErrorBox(message); });
    } else if (regions && Timer1->isActive()) {
        qCInfo(lcRegions, "new lamp regions take effect when monitoring starts again");
    }
}
