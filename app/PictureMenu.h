#pragma once

#include <QObject>

class MonitoringRun;
class QAction;
class RegionMarking;
class RegionOverlay;
class TForm_main;

/// The right-click menu of the live picture: the journal's folder, the
/// downtime figures, the settings, marking the lamps, taking a new reference
/// and a test alarm, with the layer
/// over the picture where they are marked and outlined. Built once the
/// window's station exists.
class PictureMenu : public QObject
{
    Q_OBJECT

public:
    explicit PictureMenu(TForm_main *form);

    RegionOverlay *overlay() const { return m_overlay; }
    /// "标定指示灯位置…"
    QAction *markLampsAction() const { return m_markLamps; }
    /// "自动寻找指示灯…"
    QAction *findLampsAction() const { return m_findLamps; }

private:
    void addJournal();
    void addDowntime();
    void addSettings();
    void addRegions();
    void addFinding();
    /// The run of the machine the window shows: the window's own, or with
    /// several machines the one chosen by its tile.
    MonitoringRun *shownRun() const;
    void addTest();
    void addRecalibrate();
    /// Stops the monitoring of the machine shown, if it runs, and starts it.
    void restartShown();

    TForm_main *m_form;
    RegionOverlay *m_overlay = nullptr;
    RegionMarking *m_marking = nullptr;
    QAction *m_markLamps = nullptr;
    QAction *m_recalibrate = nullptr;
    // The lamps are being marked again after a new reference: monitoring
    // starts once more when they are saved.
    bool m_remarking = false;
    QAction *m_findLamps = nullptr;
};
