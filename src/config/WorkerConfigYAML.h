#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace mirvo {

// The reader of the configuration file's top-level identity keys (worker_id, coordinator_url,
// onboarding_completed_at), shared by the enrolment record, the setup writer and the identity file.
struct WorkerConfigYAML {
    WorkerConfigYAML() = delete;

    // The first top-level line with this key decides: its value, cut at the first "#", trimmed and
    // with one pair of surrounding quotes removed; none when that leaves nothing.
    static std::optional<QString> topLevelScalarValue(QStringView key, QStringView text);
    // The same over the text's lines (ConfigLines).
    static std::optional<QString> topLevelScalarValue(QStringView key, const QStringList& lines);

    // A boolean as the file writes it: "true" or "false".
    static QString boolValue(bool value);
};

} // namespace mirvo
