#pragma once

#include "monitor/MonitorEvent.h"

#include <QSize>
#include <QString>

#include <vector>

/// The values a monitoring step is made of, shared by the judges, the
/// sampler and the run.
namespace monitoring {

/// Margin by which a colour must exceed the others to count.
inline constexpr int colourMargin = 30;
/// A change counts when it is strictly greater than this many pixels.
inline constexpr int changeThreshold = 100;

struct Counts
{
    int red = 0;
    int green = 0;
    friend bool operator==(const Counts &, const Counts &) = default;
};

/// One frame's counts, with lamp regions red in the red lamp's region and
/// green in the green lamp's, read from a frame of `frame` size (invalid: no
/// frame).
struct Sample
{
    Counts counts;
    QSize frame;
    /// Each lamp's count in its region and colour, in the order of
    /// LampRegions::stack(). Empty: counts.red and counts.green stand for the
    /// red and the green lamp, and any other lamp saw nothing.
    std::vector<int> lamps = {};
};

enum class Verdict { None, Fault, Cleared };
/// A warning or an attention call raised or cleared by a step.
enum class Change { None, Raised, Cleared };

struct Step
{
    Counts counts;
    Verdict verdict = Verdict::None;
    /// With lamp regions, the lamps' states ("red=on green=off"); empty otherwise.
    QString lamps;
    Change warning = Change::None;
    Change attention = Change::None;
    /// Whether what this step raised sounds the alarm and brings the window
    /// forward: a lamp with the alarm raised it. A fault by the whole
    /// picture, or by the red and green lamps' reference, sounds when any
    /// fault lamp has the alarm or no lamp means a fault.
    bool faultAlarm = true;
    bool warningAlarm = false;
    bool attentionAlarm = false;
};

/// An event a step tells, and whether it sounds the alarm and brings the
/// window forward.
struct Told
{
    MonitorEvent::Kind kind = MonitorEvent::Kind::Fault;
    bool alarm = false;
    friend bool operator==(const Told &, const Told &) = default;
};

/// The events a step tells a station that is in fault or not, in the order
/// they are told: the fault raised or cleared, then the warning, then the
/// attention call.
std::vector<Told> told(const Step &step, bool infault);

/// The described whole-picture rule: while not in fault, a rise of red or a
/// fall of green by more than the threshold is a fault (red tested first);
/// while in fault, the mirror test ends it. One test per step.
Verdict judge(bool infault, Counts reference, Counts now);

} // namespace monitoring
