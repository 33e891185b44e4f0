#pragma once

// Worker IDs and display names: the three-word generator, its word lists, and the rules a typed ID
// and name must meet.

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <variant>

namespace mirvo::onboarding {

enum class WorkerIDWordSlot : int { adjective = 0, color = 1, feature = 2 };
inline constexpr std::array allWorkerIDWordSlots{WorkerIDWordSlot::adjective, WorkerIDWordSlot::color,
                                                 WorkerIDWordSlot::feature};

struct WorkerIDWordLists {
    QStringList adjectives;
    QStringList colors;
    QStringList features;

    const QStringList& words(WorkerIDWordSlot slot) const;
    // An object with exactly these three arrays of strings; none when any is missing, not an array of
    // strings, or empty.
    static std::optional<WorkerIDWordLists> decode(const QByteArray& json);
    bool operator==(const WorkerIDWordLists&) const = default;
};

namespace WorkerIDWordListLoader {
// The built-in lists, as stored (unsorted).
const WorkerIDWordLists& fallback();
WorkerIDWordLists sorted(WorkerIDWordLists lists);
// "WorkerIDWords.json" of the resources, else the fallback; sorted.
WorkerIDWordLists load(const QString& path);
} // namespace WorkerIDWordListLoader

struct WorkerIDNameGenerator {
    quint64 seed = 0;

    // The process's lists, loaded once on first use.
    static const WorkerIDWordLists& wordLists();
    static QString name(quint64 seed, const WorkerIDWordLists& lists = wordLists());
    QString nextName(int startingAt, const QSet<QString>& avoiding, int maxAttempts,
                     const WorkerIDWordLists& lists = wordLists()) const;

    static constexpr quint64 golden = 0x9E3779B97F4A7C15ULL;
};

struct WorkerIDValidation {
    bool isValid = false;
    std::optional<QString> message;

    static constexpr int maximumLength = 64;
    static WorkerIDValidation validate(const QString& id);
    static QString sanitized(const QString& raw);
};

struct WorkerDisplayNameValidation {
    bool isValid = false;
    std::optional<QString> message;
    std::optional<QString> normalizedName;

    static constexpr int maximumLength = 80;
    static WorkerDisplayNameValidation validate(const QString& raw, const QString& workerID);
};

// What to send of the display name when an existing credential is reused.
struct ExistingCredentialDisplayNamePlan {
    struct Keep {
        bool operator==(const Keep&) const = default;
    };
    struct Push {
        QString name;
        bool operator==(const Push&) const = default;
    };
    struct Reject {
        QString message;
        bool operator==(const Reject&) const = default;
    };
    std::variant<Keep, Push, Reject> value;

    static ExistingCredentialDisplayNamePlan plan(const QString& rawDisplayName, const QString& workerID,
                                                  bool hasCustomized);
};

} // namespace mirvo::onboarding
