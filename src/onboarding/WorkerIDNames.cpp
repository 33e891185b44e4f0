/*
 * Makes three-word worker IDs from a number and checks or cleans the IDs and display names a user
 * types. Word lists come from a JSON resource or the built-in set and are sorted on loading,
 * because a seed picks words by index. nextName tries seeds in a fixed sequence until a name is
 * free. The validators return their message as a value, and the plan for an existing credential
 * builds on the display name check.
 */
#include "onboarding/WorkerIDNames.h"

#include "domain/AppResourceBundle.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace mirvo::onboarding {

namespace {

std::optional<QStringList> wordArray(const QJsonObject& object, QLatin1StringView key)
{
    const auto value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    QStringList words;
    for (const auto& entry : value.toArray()) {
        // One entry of another type rejects the whole array; toString would turn it into an empty
        // word.
        if (!entry.isString())
            return std::nullopt;
        words.append(entry.toString());
    }
    // A slot without words could make no name at all.
    if (words.isEmpty())
        return std::nullopt;
    return words;
}

bool isWorkerIDCharacter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
}

} // namespace

const QStringList& WorkerIDWordLists::words(WorkerIDWordSlot slot) const
{
    switch (slot) {
    case WorkerIDWordSlot::adjective:
        return adjectives;
    case WorkerIDWordSlot::color:
        return colors;
    case WorkerIDWordSlot::feature:
        break;
    }
    // The feature slot breaks out of the switch to here, so a value outside the enum also gets a
    // list.
    return features;
}

std::optional<WorkerIDWordLists> WorkerIDWordLists::decode(const QByteArray& json)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const auto object = document.object();
    auto adjectives = wordArray(object, "adjectives"_L1);
    auto colors = wordArray(object, "colors"_L1);
    auto features = wordArray(object, "features"_L1);
    // The lists are taken together or not at all, so load never mixes a file's words with the
    // built-in ones.
    if (!adjectives || !colors || !features)
        return std::nullopt;
    return WorkerIDWordLists{std::move(*adjectives), std::move(*colors), std::move(*features)};
}

const WorkerIDWordLists& WorkerIDWordListLoader::fallback()
{
    static const WorkerIDWordLists lists{
        {u"swift"_s, u"quiet"_s, u"bright"_s, u"steady"_s, u"crisp"_s},
        {u"amber"_s, u"cobalt"_s, u"slate"_s, u"cedar"_s, u"flint"_s},
        {u"node"_s, u"relay"_s, u"core"_s, u"beam"_s, u"edge"_s},
    };
    return lists;
}

WorkerIDWordLists WorkerIDWordListLoader::sorted(WorkerIDWordLists lists)
{
    // The order decides which word a seed picks; sorting makes the names independent of the order
    // in the file.
    std::ranges::sort(lists.adjectives);
    std::ranges::sort(lists.colors);
    std::ranges::sort(lists.features);
    return lists;
}

WorkerIDWordLists WorkerIDWordListLoader::load(const QString& path)
{
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
        if (auto lists = WorkerIDWordLists::decode(file.readAll()))
            return sorted(std::move(*lists));
    }
    // Reached for an empty path, a file that does not open and contents that decode rejects.
    return sorted(fallback());
}

const WorkerIDWordLists& WorkerIDNameGenerator::wordLists()
{
    static const WorkerIDWordLists lists =
        WorkerIDWordListLoader::load(AppResourceBundle::url(u"WorkerIDWords"_s, u"json"_s).value_or(QString()));
    return lists;
}

QString WorkerIDNameGenerator::name(quint64 seed, const WorkerIDWordLists& lists)
{
    const quint64 a = quint64(lists.adjectives.size());
    const quint64 c = quint64(lists.colors.size());
    const quint64 f = quint64(lists.features.size());
    // An empty list would mean a division by zero below. The built-in lists all have words, so
    // this calls itself only once.
    if (a == 0 || c == 0 || f == 0)
        return name(seed, WorkerIDWordListLoader::sorted(WorkerIDWordListLoader::fallback()));
    // The seed is read as a number with one digit per list, the adjective lowest. With the sorted
    // built-in lists, seed 38 gives the digits 3, 2 and 1: steady-cobalt-core. Names repeat after
    // a × c × f seeds, here 125.
    return lists.adjectives.at(qsizetype(seed % a)) + u'-' + lists.colors.at(qsizetype((seed / a) % c)) + u'-'
        + lists.features.at(qsizetype((seed / (a * c)) % f));
}

QString WorkerIDNameGenerator::nextName(int startingAt, const QSet<QString>& avoiding, int maxAttempts,
                                        const WorkerIDWordLists& lists) const
{
    const quint64 offset = quint64(std::max(startingAt, 0));
    const quint64 attempts = quint64(std::max(maxAttempts, 0));
    // The unsigned arithmetic wraps at 64 bits by definition, and the odd multiplier gives each k
    // a different seed, though different seeds can still make the same name.
    const auto candidate = [&](quint64 k) { return name(seed + k * golden, lists); };
    for (quint64 i = 0; i < attempts; ++i) {
        auto id = candidate(offset + i);
        if (!avoiding.contains(id))
            return id;
    }
    // Once the attempts are used up, the next candidate is returned without a look at `avoiding`,
    // so the name may already be taken.
    return candidate(offset + attempts);
}

WorkerIDValidation WorkerIDValidation::validate(const QString& id)
{
    const auto fail = [](QString message) { return WorkerIDValidation{false, std::move(message)}; };
    // The first broken rule decides the message, so the order of these checks matters.
    if (id.isEmpty())
        return fail(u"Enter a Worker ID."_s);
    // Characters as the user sees them: code points, not UTF-16 units.
    if (id.toUcs4().size() > maximumLength)
        return fail(u"Use "_s + QString::number(maximumLength) + u" characters or fewer."_s);
    if (id.startsWith(u'-') || id.endsWith(u'-'))
        return fail(u"Worker ID cannot start or end with a hyphen."_s);
    if (id.contains(u"--"_s))
        return fail(u"Use single hyphens between words."_s);
    for (const char32_t c : id.toUcs4()) {
        if (!isWorkerIDCharacter(c) && c != U'-')
            return fail(u"Use lowercase letters, numbers, and hyphens only."_s);
    }
    return {true, std::nullopt};
}

QString WorkerIDValidation::sanitized(const QString& raw)
{
    QString out;
    bool previousWasOther = false;
    for (const char32_t c : raw.toLower().toUcs4()) {
        // The limit applies before the outer hyphens are trimmed, so a cut ID can end up shorter
        // than the maximum.
        if (out.size() >= maximumLength)
            break;
        if (isWorkerIDCharacter(c)) {
            out.append(QChar(char16_t(c)));
            previousWasOther = false;
        } else {
            // A run of other characters, hyphens included, becomes one hyphen: "My  Node_1!" gives
            // "my-node-1-", then "my-node-1" after trimming. Input with no usable character gives
            // an empty string, which validate rejects.
            if (!previousWasOther)
                out.append(u'-');
            previousWasOther = true;
        }
    }
    while (out.startsWith(u'-'))
        out.remove(0, 1);
    while (out.endsWith(u'-'))
        out.chop(1);
    return out;
}

WorkerDisplayNameValidation WorkerDisplayNameValidation::validate(const QString& raw, const QString& workerID)
{
    // Control characters are looked for before trimming, so a trailing tab or newline is refused
    // and not silently dropped.
    for (const char32_t c : raw.toUcs4()) {
        if (c < 32 || c == 127)
            return {false, u"Remove unsupported characters."_s, std::nullopt};
    }
    const auto trimmed = raw.trimmed();
    if (trimmed.toUcs4().size() > maximumLength)
        return {false, u"Use "_s + QString::number(maximumLength) + u" characters or fewer."_s, std::nullopt};
    return {true, std::nullopt, trimmed.isEmpty() ? workerID : trimmed};
}

ExistingCredentialDisplayNamePlan ExistingCredentialDisplayNamePlan::plan(const QString& rawDisplayName,
                                                                          const QString& workerID, bool hasCustomized)
{
    // A name the user has not customized is kept without being validated.
    if (!hasCustomized)
        return {Keep{}};
    const auto validation = WorkerDisplayNameValidation::validate(rawDisplayName, workerID);
    if (validation.isValid)
        return {Push{validation.normalizedName.value_or(workerID)}};
    return {Reject{validation.message.value_or(u"Invalid worker name."_s)}};
}

} // namespace mirvo::onboarding
