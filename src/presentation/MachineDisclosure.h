#pragma once

// The facts the coordinator keeps about this computer and shows its owner: a coarse weekly
// availability rhythm, the battery-protection policy and any performance trial. Fetched on demand
// (CoordinatorAPI::fetchMachineDisclosure<MachineDisclosure>) and never stored here.
//
// Decoding is strict: exact camel-case keys, enumeration texts exactly as listed (letter case too),
// whole numbers only where an Int is held; a missing or null optional is absent; unknown keys are
// ignored. Any other fault fails the whole document, with the path of the value at fault
// ("strategyExperiments.items[0].state"). Encoding leaves absent optionals out.

#include "domain/Json.h"
#include "domain/RawValue.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace mirvo::presentation {

struct AvailabilityWeekdayRhythm {
    enum class BusyLevel { low, medium, high };

    qint64 weekday = 0;  // identifies the row
    QString label;       // as the coordinator writes it
    BusyLevel busyLevel = BusyLevel::low;

    static JsonResult<AvailabilityWeekdayRhythm> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const AvailabilityWeekdayRhythm&) const = default;
};

struct AvailabilityDisclosure {
    enum class Status { empty, unavailable, populated };

    Status status = Status::empty;
    std::optional<QString> summary;
    QString disclaimer;
    QList<AvailabilityWeekdayRhythm> weekdayRhythm;  // in the order to show

    static JsonResult<AvailabilityDisclosure> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const AvailabilityDisclosure&) const = default;
};

struct BatteryProtectionDisclosure {
    enum class Status { empty, unavailable, populated };

    struct Fact {
        QString id;
        QString title;
        QString detail;

        static JsonResult<Fact> fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const Fact&) const = default;
    };

    Status status = Status::empty;
    std::optional<QString> summary;
    QList<Fact> facts;

    static JsonResult<BatteryProtectionDisclosure> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const BatteryProtectionDisclosure&) const = default;
};

struct StrategyExperimentsDisclosure {
    enum class Status { empty, unavailable, active, recent };

    struct Item {
        enum class State { active, recent };

        State state = State::active;
        QString purpose;
        QString timing;
        std::optional<QString> startedAt;  // as written, not read as a date
        std::optional<QString> endsAt;

        static JsonResult<Item> fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const Item&) const = default;
    };

    Status status = Status::empty;
    std::optional<QString> summary;
    QString disclaimer;
    QList<Item> items;

    static JsonResult<StrategyExperimentsDisclosure> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const StrategyExperimentsDisclosure&) const = default;
};

struct MachineDisclosure {
    QString workerId;
    AvailabilityDisclosure availability;
    BatteryProtectionDisclosure batteryProtection;
    StrategyExperimentsDisclosure strategyExperiments;

    static JsonResult<MachineDisclosure> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const MachineDisclosure&) const = default;
};

// The disclosure sheet's section titles and bodies. A body is the coordinator's summary when there is
// one, else the status's fixed text; an empty availability always shows its fixed text.
namespace MachineDisclosurePresentation {

QString availabilityTitle(const AvailabilityDisclosure& section);
QString availabilityBody(const AvailabilityDisclosure& section);
QString batteryProtectionTitle(const BatteryProtectionDisclosure& section);
QString batteryProtectionBody(const BatteryProtectionDisclosure& section);
QString strategyExperimentsTitle(const StrategyExperimentsDisclosure& section);
QString strategyExperimentsBody(const StrategyExperimentsDisclosure& section);

} // namespace MachineDisclosurePresentation

} // namespace mirvo::presentation

template <>
struct mirvo::RawValues<mirvo::presentation::AvailabilityDisclosure::Status> {
    using E = mirvo::presentation::AvailabilityDisclosure::Status;
    static constexpr std::array table{
        std::pair{E::empty, QLatin1StringView("empty")},
        std::pair{E::unavailable, QLatin1StringView("unavailable")},
        std::pair{E::populated, QLatin1StringView("populated")},
    };
};

template <>
struct mirvo::RawValues<mirvo::presentation::BatteryProtectionDisclosure::Status> {
    using E = mirvo::presentation::BatteryProtectionDisclosure::Status;
    static constexpr std::array table{
        std::pair{E::empty, QLatin1StringView("empty")},
        std::pair{E::unavailable, QLatin1StringView("unavailable")},
        std::pair{E::populated, QLatin1StringView("populated")},
    };
};

template <>
struct mirvo::RawValues<mirvo::presentation::StrategyExperimentsDisclosure::Status> {
    using E = mirvo::presentation::StrategyExperimentsDisclosure::Status;
    static constexpr std::array table{
        std::pair{E::empty, QLatin1StringView("empty")},
        std::pair{E::unavailable, QLatin1StringView("unavailable")},
        std::pair{E::active, QLatin1StringView("active")},
        std::pair{E::recent, QLatin1StringView("recent")},
    };
};

template <>
struct mirvo::RawValues<mirvo::presentation::StrategyExperimentsDisclosure::Item::State> {
    using E = mirvo::presentation::StrategyExperimentsDisclosure::Item::State;
    static constexpr std::array table{
        std::pair{E::active, QLatin1StringView("active")},
        std::pair{E::recent, QLatin1StringView("recent")},
    };
};

template <>
struct mirvo::RawValues<mirvo::presentation::AvailabilityWeekdayRhythm::BusyLevel> {
    using E = mirvo::presentation::AvailabilityWeekdayRhythm::BusyLevel;
    static constexpr std::array table{
        std::pair{E::low, QLatin1StringView("low")},
        std::pair{E::medium, QLatin1StringView("medium")},
        std::pair{E::high, QLatin1StringView("high")},
    };
};
