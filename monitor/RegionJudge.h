#pragma once

#include "monitor/LampRegions.h"
#include "monitor/MonitorTypes.h"

#include <QCoreApplication>

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

class QImage;

/// Judges monitoring steps by the lamps' own regions: each lamp of
/// LampRegions::stack() is counted only in its region, in its colour, a
/// change must exceed `percent` % of the region's area and hold for `steps`
/// steps, and a blinking lamp counts as lit. Keeps the few steps of history
/// this needs; no widgets, no GStreamer.
///
/// A step may be judged from several samples (frames read since the last
/// step): its count for a lamp is the largest count among them, so a lamp
/// lit in any sample is lit for that step.
///
/// A lamp is "on" when its colour covers more than `percent` % of its region.
/// It is blinking when, over the samples of the reference and the last
/// blinkWindow steps, its on/off state changed at least twice and it was lit
/// at two separate times (one flash is not a blink).
///
/// Two rules make the verdicts. A red lamp meaning a fault and a green lamp
/// meaning running are judged against the reference taken at the start: a
/// red rise or a green fall by more than the percent is a fault, and a
/// blinking red lamp is a fault at once (a blinking green one counts as lit,
/// with the highest count it showed). The fault ends when every such lamp
/// is back at its reference state for `steps` steps: red no more than the
/// percent above its reference, green no more than the percent below it.
/// With one lamp of such a colour its reference is the one handed in; with
/// several, each lamp is judged against its own, the counts handed out are
/// their sums, and one lamp moving back does not end a fault while another
/// still shows it.
/// Every other lamp counts by its state: lit or blinking, its meaning
/// (fault, warning, attention) is present; present for `steps` steps in a
/// row, the reference being the first, raises it, absent as long clears it.
/// A fault lamp's fault is one fault with the reference rule's.
class RegionJudge
{
    Q_DECLARE_TR_FUNCTIONS(RegionJudge)

public:
    static constexpr int blinkWindow = 6;

    using Counts = monitoring::Counts;
    using Sample = monitoring::Sample;
    using Outcome = monitoring::Step;
    using Change = monitoring::Change;

    explicit RegionJudge(const LampRegions &regions);

    /// Empty when the region lies inside the frame and has a size; otherwise
    /// a message for the user naming the lamp ("绿灯" or "红灯").
    static QString problem(const QRectF &region, const QString &lamp);
    /// The problems of every lamp's region, or empty. The lamps of a stack
    /// are named by their place and colour ("第 2 个灯（黄灯）").
    static QString problems(const LampRegions &regions);
    /// "第 N 个灯（黄灯）" for lamp number `number` (from 1).
    static QString lampName(int number, LampColour colour);

    /// Counts the reference (each lamp in its region) and forgets earlier
    /// steps.
    Counts takeReference(const QImage &frame);
    /// Counts a fresh frame in the regions and judges it.
    Outcome step(const QImage &frame, bool infault, Counts reference);

    /// The same as takeReference and step, from counts already made on a
    /// frame of the given size (an invalid size: no frame).
    void restart(Counts reference, QSize frame);
    Outcome judge(bool infault, Counts reference, Counts now, QSize frame);

    /// The same from the samples of a stretch of time, oldest first: the
    /// reference, and each lamp's count at a step, are the largest among
    /// them. No sample at all is a step without a frame. Restarting forgets
    /// every verdict in force.
    Counts restart(const std::vector<Sample> &samples);
    Outcome judge(bool infault, Counts reference, const std::vector<Sample> &samples);

    /// The lamps' states after the latest reference or step: for the green
    /// and red lamps "red=on green=off", for a stack "<colour>=<state>" for
    /// each lamp in order, colours seen more than once numbered
    /// ("red1=on red2=off amber=blinking").
    QString lamps() const;
    /// Counts the frames handed to takeReference() and step() with every
    /// region moved by this much, in fractions of the frame (a camera that
    /// was knocked aside and is followed); (0, 0) at first.
    void setOffset(QPointF offset) { m_offset = offset; }
    /// Each lamp's state, lamp 1 first: "on", "off" or "blinking".
    QStringList states() const;

private:
    struct Seen
    {
        int count = 0;
        bool on = false;
    };
    struct Lamp
    {
        StackLamp lamp;
        // Judged against the reference, not by its state.
        bool byReference = false;
        // Given the reference handed in for its colour rather than its own.
        bool sharesReference = false;
        int reference = 0;
        // The samples of the reference, then of each step; at most blinkWindow + 1 entries.
        std::deque<std::vector<Seen>> history;
        bool blinking = false;
        void add(std::vector<Seen> seen);
        int litCount() const;
        bool on() const;
        bool shows() const { return on() || blinking; }
    };
    // A meaning told by the lamps' states: how long it has been present or
    // absent, and whether it is in force.
    struct Presence
    {
        int present = 0;
        int absent = 0;
        bool inForce = false;
    };
    using Areas = std::vector<qint64>;
    Areas areasAt(QSize frame) const;
    static QSize lastFrame(const std::vector<Sample> &samples);
    bool isOn(int count, qint64 area) const;
    int countOf(std::size_t lamp, const Sample &sample) const;
    /// Adds a step's samples to the lamps' history and returns each lamp's
    /// largest count among them, at the size of the frame the areas are given for.
    std::vector<int> see(const std::vector<Sample> &samples, const Areas &areas);
    Counts sums(const std::vector<int> &counts) const;
    /// Counts a step's observation of the meanings told by the lamps' states.
    void observe();
    bool shown(LampMeaning meaning, bool withAlarm) const;
    /// Raises or clears a meaning that held long enough.
    Change follow(Presence &presence) const;

    /// The lamps with their regions moved by the offset.
    std::vector<StackLamp> stackNow() const;

    LampRegions m_regions;
    QPointF m_offset;
    std::vector<Lamp> m_lamps;
    QSize m_referenceFrame;
    int m_held = 0;
    bool m_referenceFault = false;
    Presence m_fault;
    Presence m_warning;
    Presence m_attention;
};
