#pragma once

#include <QString>

#include <optional>

namespace mirvo::appstate {

// The one model download that the interface shows.
struct ModelDownloadProgress {
    struct Phase {
        enum class Kind { downloading, failed, notStarted, ready };
        Kind kind = Kind::notStarted;
        quint64 bytes = 0;              // downloading: received so far
        std::optional<quint64> total;   // downloading: expected size
        QString description;            // failed: shown to the owner, in full (where, how much)
        QString summary;                // failed: the short sentence a status line has room for; empty: the description

        static Phase downloading(quint64 bytes, std::optional<quint64> total) { return {Kind::downloading, bytes, total, {}, {}}; }
        static Phase failed(QString description, QString summary = {})
        {
            return {Kind::failed, 0, std::nullopt, std::move(description), std::move(summary)};
        }
        static Phase notStarted() { return {}; }
        static Phase ready() { return {Kind::ready, 0, std::nullopt, {}, {}}; }
        // What a status line says of a failure.
        const QString& statusLine() const { return summary.isEmpty() ? description : summary; }
        bool operator==(const Phase&) const = default;
    };

    QString modelDisplayName;
    Phase phase;
    std::optional<quint64> resumedFromBytes;
    std::optional<double> bytesPerSecond;

    bool operator==(const ModelDownloadProgress&) const = default;

    // bytes / total while downloading with a known, non-zero total, at most 1.
    std::optional<double> fractionComplete() const
    {
        if (phase.kind != Phase::Kind::downloading || !phase.total || *phase.total == 0)
            return std::nullopt;
        return std::min(1.0, double(phase.bytes) / double(*phase.total));
    }
    bool isVisible() const { return phase.kind == Phase::Kind::downloading || phase.kind == Phase::Kind::failed; }
    std::optional<double> estimatedSecondsRemaining() const
    {
        if (phase.kind != Phase::Kind::downloading || !phase.total || phase.bytes >= *phase.total || !bytesPerSecond ||
            !(*bytesPerSecond > 0))
            return std::nullopt;
        return double(*phase.total - phase.bytes) / *bytesPerSecond;
    }
};

} // namespace mirvo::appstate
