/*
 * Ties the disclosure records to their JSON keys and picks the words the disclosure sheet shows
 * for them. Each record has a Fields table that pairs a key with the member holding its value, and
 * the wire record macros below use these tables to give the records the fromJson and toJson their
 * header declares. The presentation functions then work on a decoded section: the title follows
 * from the status alone, the body from the status and the optional summary. They keep no state, so
 * they can be called in any order.
 */
#include "presentation/MachineDisclosure.h"

#include "account/WireRecord.h"

using namespace Qt::StringLiterals;

namespace mirvo::account::wire {

namespace p = mirvo::presentation;

// A specialisation has to be declared before anything instantiates Fields for its record, so these
// tables stand ahead of the macros that use them.
template <>
struct Fields<p::AvailabilityWeekdayRhythm> {
    // The key is spelled out apart from the member pointer, so renaming a member leaves the JSON
    // as it is, while changing a key changes the wire format.
    static inline const std::tuple fields{
        field("weekday"_L1, &p::AvailabilityWeekdayRhythm::weekday),
        field("label"_L1, &p::AvailabilityWeekdayRhythm::label),
        field("busyLevel"_L1, &p::AvailabilityWeekdayRhythm::busyLevel),
    };
};

template <>
struct Fields<p::AvailabilityDisclosure> {
    static inline const std::tuple fields{
        field("status"_L1, &p::AvailabilityDisclosure::status),
        field("summary"_L1, &p::AvailabilityDisclosure::summary),
        field("disclaimer"_L1, &p::AvailabilityDisclosure::disclaimer),
        field("weekdayRhythm"_L1, &p::AvailabilityDisclosure::weekdayRhythm),
    };
};

// A fact needs its own table because the facts list of the record below holds whole objects, not
// plain texts.
template <>
struct Fields<p::BatteryProtectionDisclosure::Fact> {
    static inline const std::tuple fields{
        field("id"_L1, &p::BatteryProtectionDisclosure::Fact::id),
        field("title"_L1, &p::BatteryProtectionDisclosure::Fact::title),
        field("detail"_L1, &p::BatteryProtectionDisclosure::Fact::detail),
    };
};

template <>
struct Fields<p::BatteryProtectionDisclosure> {
    static inline const std::tuple fields{
        field("status"_L1, &p::BatteryProtectionDisclosure::status),
        field("summary"_L1, &p::BatteryProtectionDisclosure::summary),
        field("facts"_L1, &p::BatteryProtectionDisclosure::facts),
    };
};

template <>
struct Fields<p::StrategyExperimentsDisclosure::Item> {
    static inline const std::tuple fields{
        field("state"_L1, &p::StrategyExperimentsDisclosure::Item::state),
        field("purpose"_L1, &p::StrategyExperimentsDisclosure::Item::purpose),
        field("timing"_L1, &p::StrategyExperimentsDisclosure::Item::timing),
        field("startedAt"_L1, &p::StrategyExperimentsDisclosure::Item::startedAt),
        field("endsAt"_L1, &p::StrategyExperimentsDisclosure::Item::endsAt),
    };
};

template <>
struct Fields<p::StrategyExperimentsDisclosure> {
    static inline const std::tuple fields{
        field("status"_L1, &p::StrategyExperimentsDisclosure::status),
        field("summary"_L1, &p::StrategyExperimentsDisclosure::summary),
        field("disclaimer"_L1, &p::StrategyExperimentsDisclosure::disclaimer),
        field("items"_L1, &p::StrategyExperimentsDisclosure::items),
    };
};

// The root of the document: the worker's id and the three sections, each of which is a record with
// a table of its own above.
template <>
struct Fields<p::MachineDisclosure> {
    static inline const std::tuple fields{
        field("workerId"_L1, &p::MachineDisclosure::workerId),
        field("availability"_L1, &p::MachineDisclosure::availability),
        field("batteryProtection"_L1, &p::MachineDisclosure::batteryProtection),
        field("strategyExperiments"_L1, &p::MachineDisclosure::strategyExperiments),
    };
};

} // namespace mirvo::account::wire

namespace mirvo::presentation {

namespace wire = account::wire;

// A record added to the header needs both a Fields table above and a line here. Nested records
// such as Fact are named through the struct that holds them.
MIRVO_WIRE_RECORD(AvailabilityWeekdayRhythm)
MIRVO_WIRE_RECORD(AvailabilityDisclosure)
MIRVO_WIRE_RECORD(BatteryProtectionDisclosure::Fact)
MIRVO_WIRE_RECORD(BatteryProtectionDisclosure)
MIRVO_WIRE_RECORD(StrategyExperimentsDisclosure::Item)
MIRVO_WIRE_RECORD(StrategyExperimentsDisclosure)
MIRVO_WIRE_RECORD(MachineDisclosure)

namespace MachineDisclosurePresentation {

// The summary plays no part in a title, so text from the coordinator can change the body but not
// the heading above it.
QString availabilityTitle(const AvailabilityDisclosure& section)
{
    switch (section.status) {
    case AvailabilityDisclosure::Status::empty:
        return u"No availability rhythm yet"_s;
    case AvailabilityDisclosure::Status::unavailable:
        return u"Availability rhythm unavailable"_s;
    case AvailabilityDisclosure::Status::populated:
        return u"Weekly availability rhythm"_s;
    }
    // Reached only by a value outside the enumeration. With no default case, a compiler that
    // checks switches can point out a status added later but not handled here.
    return {};
}

// The summary is read inside the cases, not ahead of the switch as in the other two bodies,
// because the empty status has to ignore it.
QString availabilityBody(const AvailabilityDisclosure& section)
{
    switch (section.status) {
    case AvailabilityDisclosure::Status::empty:
        // Never the coordinator's summary: an empty rhythm must not read as a verdict of inactivity.
        return u"Mirvo has not yet built a coarse weekly availability summary for this computer. "
               u"This is not the same as \u201Cno activity.\u201D"_s;
    case AvailabilityDisclosure::Status::unavailable:
        // The fixed text stands in only for an absent summary. One that is present but has no
        // characters is returned as it is.
        return section.summary.value_or(u"A weekly availability rhythm is not available for this computer yet."_s);
    case AvailabilityDisclosure::Status::populated:
        return section.summary.value_or(u"Coarse weekly availability rhythm is available."_s);
    }
    return {};
}

QString batteryProtectionTitle(const BatteryProtectionDisclosure& section)
{
    switch (section.status) {
    case BatteryProtectionDisclosure::Status::empty:
        return u"Battery protection policy"_s;
    case BatteryProtectionDisclosure::Status::unavailable:
        return u"Battery protection unavailable"_s;
    case BatteryProtectionDisclosure::Status::populated:
        return u"Battery protection"_s;
    }
    return {};
}

QString batteryProtectionBody(const BatteryProtectionDisclosure& section)
{
    // The summary is tested before the status, so it wins even when the status is empty. The
    // switch below is reached only without one.
    if (section.summary)
        return *section.summary;
    switch (section.status) {
    case BatteryProtectionDisclosure::Status::empty:
        return u"Battery protection policy is active; live battery stats have not been reported yet."_s;
    case BatteryProtectionDisclosure::Status::unavailable:
        return u"Battery protection details are not available for this computer."_s;
    case BatteryProtectionDisclosure::Status::populated:
        return u"Battery protection policy and the latest owner-visible power stats for this computer."_s;
    }
    return {};
}

QString strategyExperimentsTitle(const StrategyExperimentsDisclosure& section)
{
    switch (section.status) {
    case StrategyExperimentsDisclosure::Status::empty:
        return u"No active or recent performance trials"_s;
    case StrategyExperimentsDisclosure::Status::unavailable:
        return u"Performance trials unavailable"_s;
    // Active and recent differ in the title alone; without a summary their bodies are the same.
    case StrategyExperimentsDisclosure::Status::active:
        return u"Active performance trial"_s;
    case StrategyExperimentsDisclosure::Status::recent:
        return u"Recent performance trial"_s;
    }
    return {};
}

QString strategyExperimentsBody(const StrategyExperimentsDisclosure& section)
{
    if (section.summary)
        return *section.summary;
    switch (section.status) {
    case StrategyExperimentsDisclosure::Status::empty:
        return u"This computer is not in an active or recent performance trial."_s;
    case StrategyExperimentsDisclosure::Status::unavailable:
        return u"Mirvo cannot yet determine whether this computer is part of a performance trial."_s;
    // Both cases share one text that names no time, so it holds for a running trial as well as for
    // a finished one.
    case StrategyExperimentsDisclosure::Status::active:
    case StrategyExperimentsDisclosure::Status::recent:
        return u"A performance trial applies to this computer."_s;
    }
    return {};
}

} // namespace MachineDisclosurePresentation

} // namespace mirvo::presentation
