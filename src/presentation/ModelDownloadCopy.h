#pragma once

#include <QString>

#include <optional>

namespace mirvo::presentation {

// Texts of a model download shared by the popover and the dashboard.
namespace ModelDownloadCopy {

// "46%": the floor of min(fraction, 1) × 100; 0 when the fraction is absent, not a number or not above 0.
QString percentText(std::optional<double> fraction);

} // namespace ModelDownloadCopy
} // namespace mirvo::presentation
