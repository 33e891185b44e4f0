#pragma once

#include "domain/LoadableValue.h"
#include "domain/PillStyle.h"
#include "ui/design/ChartGeometry.h"
#include "ui/design/DesignRules.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The design enumerations as QML names them (QML reads enum keys only when they start with a capital):
// `PillStyle.Earning`, `MirvoButtonStyle.Ghost`, `LoadableState.Stale`, `AxisTickFormat.Gigabytes`. Each value is the C++ case's.
namespace mirvo::qml {

namespace PillStyleValues {
Q_NAMESPACE
QML_NAMED_ELEMENT(PillStyle)
enum Value {
    Earning = int(PillStyle::earning),
    Idle = int(PillStyle::idle),
    Info = int(PillStyle::info),
    Paused = int(PillStyle::paused),
    Offline = int(PillStyle::offline),
    Warn = int(PillStyle::warn),
    Updating = int(PillStyle::updating),
    Waiting = int(PillStyle::waiting),
};
Q_ENUM_NS(Value)
} // namespace PillStyleValues

namespace ButtonStyleValues {
Q_NAMESPACE
QML_NAMED_ELEMENT(MirvoButtonStyle)
enum Variant { Primary = int(ButtonVariant::primary), Ghost = int(ButtonVariant::ghost), Warn = int(ButtonVariant::warn) };
Q_ENUM_NS(Variant)
enum Size { Sm = int(ButtonSize::sm), Regular = int(ButtonSize::regular), Lg = int(ButtonSize::lg) };
Q_ENUM_NS(Size)
} // namespace ButtonStyleValues

namespace LoadableStateValues {
Q_NAMESPACE
QML_NAMED_ELEMENT(LoadableState)
using Case = LoadableValue<int>::Case;
enum Value {
    Loaded = int(Case::loaded),
    Stale = int(Case::stale),
    Error = int(Case::error),
    Loading = int(Case::loading),
    Empty = int(Case::empty),
};
Q_ENUM_NS(Value)
} // namespace LoadableStateValues

namespace AxisTickFormatValues {
Q_NAMESPACE
QML_NAMED_ELEMENT(AxisTickFormat)
enum Value { Percent = int(AxisTickFormat::percent), Gigabytes = int(AxisTickFormat::gigabytes) };
Q_ENUM_NS(Value)
} // namespace AxisTickFormatValues

} // namespace mirvo::qml
