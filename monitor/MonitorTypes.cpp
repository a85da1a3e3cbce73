/*
 * Holds the rules that turn pixel counts into a verdict and a step's results into an ordered list
 * of events; both depend only on their arguments.
 */
#include "monitor/MonitorTypes.h"

namespace monitoring {

std::vector<Told> told(const Step &step, bool infault)
{
    using Kind = MonitorEvent::Kind;
    std::vector<Told> told;
    // A verdict that does not fit `infault` tells nothing, so a fault is not raised twice.
    if (!infault && step.verdict == Verdict::Fault)
        told.push_back({Kind::Fault, step.faultAlarm});
    else if (infault && step.verdict == Verdict::Cleared)
        told.push_back({Kind::Cleared, false});
    if (step.warning != Change::None)
        told.push_back({step.warning == Change::Raised ? Kind::Warning : Kind::WarningCleared, step.warningAlarm});
    if (step.attention != Change::None)
        told.push_back(
            {step.attention == Change::Raised ? Kind::Attention : Kind::AttentionCleared, step.attentionAlarm});
    return told;
}

Verdict judge(bool infault, Counts reference, Counts now)
{
    // The comparison is strict: against a red reference of 500, a count of 600 is still None and
    // 601 is a Fault.
    if (!infault)
        return now.red - reference.red > changeThreshold || reference.green - now.green > changeThreshold
                   ? Verdict::Fault
                   : Verdict::None;
    return reference.red - now.red > changeThreshold || now.green - reference.green > changeThreshold
               ? Verdict::Cleared
               : Verdict::None;
}

} // namespace monitoring
