#pragma once

#include "FaultMonitor.h"
#include "LampRegions.h"

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <deque>
#include <vector>

class QImage;

/// Judges monitoring steps by the lamps' own regions: red is counted only in
/// the red lamp's region and green only in the green lamp's, a change must
/// exceed `percent` % of the region's area and hold for `steps` steps, and a
/// blinking lamp counts as lit. Keeps the few steps of history this needs;
/// no widgets, no GStreamer.
///
/// A step may be judged from several samples (frames read since the last
/// step): its count for a lamp is the largest count among them, so a lamp
/// lit in any sample is lit for that step.
///
/// A lamp is "on" when its colour covers more than `percent` % of its region,
/// the same amount whose rise or fall makes a fault. It is blinking when, over
/// the samples of the reference and the last blinkWindow steps, its on/off
/// state changed at least twice and it was lit at two separate times (one
/// flash is not a blink). A blinking red lamp is a fault at once; a blinking
/// green one counts as lit, with the highest count it showed in those steps.
class RegionJudge
{
public:
    static constexpr int blinkWindow = 6;

    explicit RegionJudge(const LampRegions &regions);

    /// Empty when the region lies inside the frame and has a size; otherwise
    /// a message for the user naming the lamp ("绿灯" or "红灯").
    static QString problem(const QRectF &region, const QString &lamp);
    /// The problems of both regions, or empty.
    static QString problems(const LampRegions &regions);
    /// The region in pixels of a frame of that size: inside the frame and at
    /// least one pixel each way (empty only for an empty frame).
    static QRect toPixels(const QRectF &region, QSize frame);

    struct Outcome
    {
        FaultMonitor::Counts counts;
        FaultMonitor::Verdict verdict = FaultMonitor::Verdict::None;
        /// "red=on green=off"; a blinking lamp shows as "blinking".
        QString lamps;
    };

    /// Counts the reference (red in the red region, green in the green one)
    /// and forgets earlier steps.
    FaultMonitor::Counts takeReference(const QImage &frame);
    /// Counts a fresh frame in the regions and judges it.
    Outcome step(const QImage &frame, bool infault, FaultMonitor::Counts reference);

    /// The same as takeReference and step, from counts already made on a
    /// frame of the given size (an invalid size: no frame).
    void restart(FaultMonitor::Counts reference, QSize frame);
    Outcome judge(bool infault, FaultMonitor::Counts reference, FaultMonitor::Counts now, QSize frame);

    /// The same from the samples of a stretch of time, oldest first: the
    /// reference, and each lamp's count at a step, are the largest among
    /// them. No sample at all is a step without a frame.
    FaultMonitor::Counts restart(const std::vector<FaultMonitor::Sample> &samples);
    Outcome judge(bool infault, FaultMonitor::Counts reference, const std::vector<FaultMonitor::Sample> &samples);

    /// The lamps' states after the latest reference or step.
    QString lamps() const;

private:
    struct Seen
    {
        int count = 0;
        bool on = false;
    };
    struct Lamp
    {
        // The samples of the reference, then of each step; at most blinkWindow + 1 entries.
        std::deque<std::vector<Seen>> history;
        bool blinking = false;
        void add(std::vector<Seen> seen);
        int litCount() const;
        bool on() const;
    };
    struct Areas
    {
        qint64 red = 0;
        qint64 green = 0;
    };
    Areas areasAt(QSize frame) const;
    static QSize lastFrame(const std::vector<FaultMonitor::Sample> &samples);
    bool isOn(int count, qint64 area) const;
    /// Adds a step's samples to the lamps' history and returns the largest
    /// counts among them, at the size of the frame the areas are given for.
    FaultMonitor::Counts see(const std::vector<FaultMonitor::Sample> &samples, const Areas &areas);

    LampRegions m_regions;
    QSize m_referenceFrame;
    Lamp m_red;
    Lamp m_green;
    int m_held = 0;
    bool m_heldInFault = false;
};
