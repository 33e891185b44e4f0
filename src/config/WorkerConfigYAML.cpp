#include "config/WorkerConfigYAML.h"

#include "config/WorkerConfigFile.h"

namespace mirvo {

std::optional<QString> WorkerConfigYAML::topLevelScalarValue(QStringView key, QStringView text)
{
    return topLevelScalarValue(key, ConfigLines::split(text).lines);
}

std::optional<QString> WorkerConfigYAML::topLevelScalarValue(QStringView key, const QStringList& lines)
{
    const qsizetype at = yaml::findTopLevelKey(lines, key);
    if (at < 0)
        return std::nullopt;
    const QStringView line = lines[at];
    QStringView value = yaml::trimmed(line.sliced(line.indexOf(u':') + 1));
    value = yaml::trimmed(yaml::cutAt(value, u"#"));
    value = yaml::stripQuotes(value);
    if (value.isEmpty())
        return std::nullopt;
    return value.toString();
}

QString WorkerConfigYAML::boolValue(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace mirvo
