#include "config/YamlLineEditor.h"

#include "config/WorkerConfigYAML.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace mirvo {
namespace {

using yaml::trimmed;

QString valueAfterColon(QStringView line)
{
    return trimmed(line.sliced(line.indexOf(u':') + 1)).toString();
}

// The index after the section that starts at header: the next top-level key line, or the end.
qsizetype sectionEnd(const QStringList& lines, qsizetype header)
{
    for (qsizetype i = header + 1; i < lines.size(); ++i) {
        if (yaml::isTopLevelKeyLine(lines[i]))
            return i;
    }
    return lines.size();
}

// A child key line of a section: "  key:" or any indented line whose trimmed text starts "key:".
qsizetype findChildKey(const QStringList& lines, qsizetype from, qsizetype to, QStringView key)
{
    const QString prefix = QStringLiteral("  ") + key + u':';
    const QString bare = key + u':';
    for (qsizetype i = from; i < to; ++i) {
        const QString& line = lines[i];
        if (line.startsWith(prefix) || (line.startsWith(u' ') && trimmed(line).startsWith(bare)))
            return i;
    }
    return -1;
}

QStringList gridRowLines(const GridRows& grid)
{
    QStringList out;
    for (const auto& row : grid) {
        QStringList cells;
        for (bool allowed : row)
            cells.append(allowed ? QStringLiteral("true") : QStringLiteral("false"));
        out.append(QStringLiteral("    - [") + cells.join(QStringLiteral(", ")) + u']');
    }
    return out;
}

// A value of a block grid row: quotes removed, cut at " #", as a boolean.
std::optional<bool> blockRowValue(QStringView text)
{
    return YamlLineEditor::toBool(trimmed(yaml::cutAt(yaml::stripQuotes(text), u" #")));
}

// The ":" that separates a flow pair's key from its value: the first one outside quotes and nested
// collections that is followed by a blank or the end, or that directly follows a quoted key; else
// the first one outside quotes and collections; -1 when there is none.
qsizetype pairSeparator(QStringView pair)
{
    qsizetype fallback = -1;
    int depth = 0;
    qsizetype i = 0;
    qsizetype quotedEnd = -1;
    while (i < pair.size()) {
        const QChar c = pair[i];
        if ((c == u'"' || c == u'\'') && yaml::quoteOpensScalar(pair, i)) {
            const auto end = yaml::quotedScalarEnd(pair, i);
            if (!end)
                return fallback;
            i = quotedEnd = *end;
            continue;
        }
        if (c == u'{' || c == u'[') {
            ++depth;
        } else if (c == u'}' || c == u']') {
            depth = std::max(0, depth - 1);
        } else if (c == u':' && depth == 0) {
            if (i + 1 == pair.size() || pair[i + 1] == u' ' || pair[i + 1] == u'\t' || i == quotedEnd)
                return i;
            if (fallback < 0)
                fallback = i;
        }
        ++i;
    }
    return fallback;
}

} // namespace

std::optional<bool> YamlLineEditor::toBool(QStringView text)
{
    const QString lower = text.toString().toLower();
    if (lower == u"true" || lower == u"yes" || lower == u"on" || lower == u"1")
        return true;
    if (lower == u"false" || lower == u"no" || lower == u"off" || lower == u"0")
        return false;
    return std::nullopt;
}

std::optional<qint64> YamlLineEditor::toInt(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits.
    qint64 value = 0;
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == min)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<double> YamlLineEditor::toDouble(QStringView text)
{
    qsizetype i = 0;
    auto digits = [&] {
        const qsizetype start = i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype mantissa = digits();
    if (i < text.size() && text[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    bool ok = false;
    const double value = text.toString().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<QString> YamlLineEditor::extractTopLevelString(QStringView key, QStringView yaml)
{
    return WorkerConfigYAML::topLevelScalarValue(key, yaml);
}

std::optional<QString> YamlLineEditor::extractTopLevelString(QStringView key, const QStringList& lines)
{
    return WorkerConfigYAML::topLevelScalarValue(key, lines);
}

std::optional<QString> YamlLineEditor::scalarFlat(QStringView key, QStringView yaml)
{
    const QStringList lines = ConfigLines::split(yaml).lines;
    const qsizetype at = yaml::findTopLevelKey(lines, key);
    if (at < 0)
        return std::nullopt;
    const QString raw = valueAfterColon(lines[at]);
    const QStringView value = trimmed(yaml::cutAt(yaml::stripQuotes(raw), u" #"));
    if (value.isEmpty())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> YamlLineEditor::scalarTop(QStringView section, QStringView key, QStringView yaml)
{
    return scalarTop(section, key, ConfigLines::split(yaml).lines);
}

std::optional<QString> YamlLineEditor::scalarTop(QStringView section, QStringView key, const QStringList& lines)
{
    const QString prefix = key + u':';
    bool inSection = false;
    for (const QString& line : lines) {
        if (yaml::isTopLevelKeyLine(line)) {
            inSection = yaml::topLevelKey(line) == section;
            continue;
        }
        if (!inSection || !yaml::isIndented(line))
            continue;
        const QStringView text = trimmed(line);
        if (text.startsWith(prefix)) {
            const QStringView rest = trimmed(text.sliced(prefix.size()));
            return trimmed(yaml::cutAt(yaml::stripQuotes(rest), u" #")).toString();
        }
    }
    return std::nullopt;
}

std::optional<QList<bool>> YamlLineEditor::parseFlowStyleWeeklyGridRow(QStringView line)
{
    const QStringView text = trimmed(line);
    if (!text.startsWith(u"- [") || !text.endsWith(u']'))
        return std::nullopt;
    QList<bool> row;
    for (const QStringView cell : text.sliced(3, text.size() - 4).split(u',')) {
        if (const auto value = toBool(trimmed(cell)))
            row.append(*value);
    }
    if (row.isEmpty())
        return std::nullopt;
    return row;
}

std::optional<std::pair<QList<bool>, qsizetype>>
YamlLineEditor::parseBlockStyleWeeklyGridRow(const QStringList& lines, qsizetype startIndex)
{
    if (startIndex < 0 || startIndex >= lines.size())
        return std::nullopt;
    const QStringView first = trimmed(lines[startIndex]);
    if (!first.startsWith(u'-'))
        return std::nullopt;
    const qsizetype base = yaml::indentation(lines[startIndex]);
    QList<bool> row;
    QStringView rest = trimmed(first.sliced(1));
    if (rest.startsWith(u'-'))
        rest = trimmed(rest.sliced(1));
    if (!rest.isEmpty()) {
        const auto value = blockRowValue(rest);
        if (!value)
            return std::nullopt;
        row.append(*value);
    }
    qsizetype i = startIndex + 1;
    for (; i < lines.size(); ++i) {
        const QStringView text = trimmed(lines[i]);
        if (text.isEmpty())
            continue;
        if (yaml::indentation(lines[i]) <= base || !text.startsWith(u'-'))
            break;
        const auto value = blockRowValue(trimmed(text.sliced(1)));
        if (!value)
            break;
        row.append(*value);
    }
    if (row.isEmpty())
        return std::nullopt;
    return std::pair{row, i};
}

std::optional<GridRows> YamlLineEditor::nestedWeeklyGrid(QStringView section, QStringView key, QStringView yaml)
{
    return nestedWeeklyGrid(section, key, ConfigLines::split(yaml).lines);
}

std::optional<GridRows> YamlLineEditor::nestedWeeklyGrid(QStringView section, QStringView key,
                                                         const QStringList& lines)
{
    const QString keyLine = key + u':';
    GridRows rows;
    bool inSection = false;
    bool keyFound = false;
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString& line = lines[i];
        if (yaml::isTopLevelKeyLine(line)) {
            if (yaml::topLevelKey(line) == section) {
                inSection = true;
                keyFound = false;
                ++i;
                continue;
            }
            if (inSection)
                break;
            ++i;
            continue;
        }
        if (!inSection) {
            ++i;
            continue;
        }
        const QStringView text = trimmed(line);
        if (!keyFound) {
            keyFound = text == keyLine;
            ++i;
            continue;
        }
        if (text.isEmpty()) {
            ++i;
            continue;
        }
        if (auto row = parseFlowStyleWeeklyGridRow(line)) {
            rows.append(std::move(*row));
            ++i;
            continue;
        }
        if (auto block = parseBlockStyleWeeklyGridRow(lines, i)) {
            rows.append(std::move(block->first));
            i = block->second;
            continue;
        }
        if (line.startsWith(u"  ") && !line.startsWith(u"    "))
            break;
        ++i;
    }
    if (rows.isEmpty())
        return std::nullopt;
    return rows;
}

std::optional<QString> YamlLineEditor::extractTranscribeQuantization(QStringView yaml)
{
    const QStringList lines = ConfigLines::split(yaml).lines;
    bool inHandlers = false;
    bool inTranscribe = false;
    for (const QString& line : lines) {
        const QStringView text = trimmed(line);
        if (text.isEmpty() || text.startsWith(u'#'))
            continue;
        qsizetype spaces = 0;
        while (spaces < line.size() && line[spaces] == u' ')
            ++spaces;
        if (spaces == 0) {
            inHandlers = text == u"handlers:";
            inTranscribe = false;
        } else if (inHandlers) {
            if (spaces == 2) {
                inTranscribe = text == u"transcribe:";
            } else if (spaces == 4 && inTranscribe && text.startsWith(u"quantization:")) {
                const QStringView rest = trimmed(text.sliced(13));
                if (rest.isEmpty())
                    return std::nullopt;
                return yaml::stripQuotes(rest).toString();
            }
        }
    }
    return std::nullopt;
}

std::expected<void, ConfigFileError> YamlLineEditor::setFlatScalar(QStringView key, QStringView value,
                                                                   QStringList& lines)
{
    if (auto valid = yaml::validateValue(value, key); !valid)
        return valid;
    const QString line = key + QStringLiteral(": ") + value;
    const qsizetype at = yaml::findTopLevelKey(lines, key);
    if (at >= 0)
        lines[at] = line;
    else
        lines.append(line);
    return {};
}

std::expected<void, ConfigFileError> YamlLineEditor::setNestedScalar(QStringView section, QStringView key,
                                                                     QStringView value, QStringList& lines)
{
    if (auto valid = yaml::validateValue(value, QString(section + u'.' + key)); !valid)
        return valid;
    const QString line = QStringLiteral("  ") + key + QStringLiteral(": ") + value;
    const qsizetype header = lines.isEmpty() ? -1 : yaml::findTopLevelKey(lines, section);
    if (header < 0) {
        lines.append(section + u':');
        lines.append(line);
        return {};
    }
    if (const auto expanded = normalizeSectionHeaderToBlock(section, header, lines)) {
        for (qsizetype i = 0; i < expanded->size(); ++i)
            lines.insert(header + 1 + i, expanded->at(i));
    }
    if (header == lines.size() - 1) {
        lines.append(line);
        return {};
    }
    const qsizetype end = sectionEnd(lines, header);
    const qsizetype at = findChildKey(lines, header + 1, end, key);
    if (at >= 0)
        lines[at] = line;
    else
        lines.insert(end, line);
    return {};
}

void YamlLineEditor::setNestedWeeklyGrid(QStringView section, QStringView key, const GridRows& grid,
                                         QStringList& lines)
{
    const QString keyLine = QStringLiteral("  ") + key + u':';
    const QStringList rows = gridRowLines(grid);
    const qsizetype header = lines.isEmpty() ? -1 : yaml::findTopLevelKey(lines, section);
    if (header < 0) {
        lines.append(section + u':');
        lines.append(keyLine);
        lines.append(rows);
        return;
    }
    if (const auto expanded = normalizeSectionHeaderToBlock(section, header, lines)) {
        for (qsizetype i = 0; i < expanded->size(); ++i)
            lines.insert(header + 1 + i, expanded->at(i));
    }
    if (header == lines.size() - 1) {
        lines.append(keyLine);
        lines.append(rows);
        return;
    }
    const qsizetype end = sectionEnd(lines, header);
    const qsizetype at = findChildKey(lines, header + 1, end, key);
    if (at < 0) {
        const QStringList block = QStringList{keyLine} + rows;
        for (qsizetype i = 0; i < block.size(); ++i)
            lines.insert(end + i, block[i]);
        return;
    }
    qsizetype gridEnd = at + 1;
    while (gridEnd < end && (lines[gridEnd].startsWith(u"    ") || trimmed(lines[gridEnd]).isEmpty()))
        ++gridEnd;
    lines.remove(at, gridEnd - at);
    const QStringList block = QStringList{keyLine} + rows;
    for (qsizetype i = 0; i < block.size(); ++i)
        lines.insert(at + i, block[i]);
}

std::optional<QStringList> YamlLineEditor::normalizeSectionHeaderToBlock(QStringView section, qsizetype headerIndex,
                                                                         QStringList& lines)
{
    if (headerIndex < 0 || headerIndex >= lines.size())
        return std::nullopt;
    const QString& header = lines[headerIndex];
    const qsizetype colon = header.indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const QStringView after = QStringView(header).sliced(colon + 1);
    const QStringView value = yaml::withoutComment(after);
    switch (yaml::valueShape(value)) {
    case yaml::ValueShape::Empty:
        // A header followed only by a comment keeps its comment.
        if (trimmed(after).isEmpty())
            lines[headerIndex] = section + u':';
        return std::nullopt;
    case yaml::ValueShape::FlowMapping: {
        // Keep the mapping's pairs (keys we do not own among them) as block lines.
        QStringList expanded = expandInlineMapping(value);
        lines[headerIndex] = section + u':';
        return expanded;
    }
    case yaml::ValueShape::Scalar:
        // null, "~", a sequence or another scalar cannot hold keys: the section becomes a mapping.
        lines[headerIndex] = section + u':';
        return std::nullopt;
    case yaml::ValueShape::Unknown:
        return std::nullopt;
    }
    return std::nullopt;
}

QStringList YamlLineEditor::expandInlineMapping(QStringView text)
{
    text = trimmed(text);
    if (!text.startsWith(u'{') || !text.endsWith(u'}'))
        return {};
    QStringList out;
    for (const QString& pair : splitInlineMappingPairs(text.sliced(1, text.size() - 2))) {
        const qsizetype colon = pairSeparator(pair);
        const QStringView key = trimmed(colon < 0 ? QStringView(pair) : QStringView(pair).left(colon));
        const QStringView value = colon < 0 ? QStringView() : trimmed(QStringView(pair).sliced(colon + 1));
        if (key.isEmpty())
            continue;
        // A key without a value is a null entry; it is kept as such.
        QString line = QStringLiteral("  ") + key + u':';
        if (!value.isEmpty())
            line += u' ' + value;
        out.append(line);
    }
    return out;
}

QStringList YamlLineEditor::splitInlineMappingPairs(QStringView text)
{
    QStringList pairs;
    QString current;
    int braces = 0;
    int brackets = 0;
    auto close = [&] {
        const QStringView pair = trimmed(current);
        if (!pair.isEmpty())
            pairs.append(pair.toString());
        current.clear();
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if ((c == u'"' || c == u'\'') && yaml::quoteOpensScalar(text, i)) {
            const qsizetype end = yaml::quotedScalarEnd(text, i).value_or(text.size());
            current.append(text.sliced(i, end - i));
            i = end;
            continue;
        }
        if (c == u'{')
            ++braces;
        else if (c == u'}')
            braces = std::max(0, braces - 1);
        else if (c == u'[')
            ++brackets;
        else if (c == u']')
            brackets = std::max(0, brackets - 1);
        else if (c == u',' && braces == 0 && brackets == 0) {
            close();
            ++i;
            continue;
        }
        current.append(c);
        ++i;
    }
    close();
    return pairs;
}

bool YamlLineEditor::scheduleHasQuietHours(const ScheduleGrid& grid)
{
    for (int day = 0; day < 7; ++day) {
        for (int hour = 0; hour < 24; ++hour) {
            if (!grid.isAllowed(day, hour))
                return true;
        }
    }
    return false;
}

std::expected<void, ConfigFileError> YamlLineEditor::writeAtomic(const QString& text, const QString& path)
{
    // A file the readers would refuse is never written: Mirvo could not read its own configuration.
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > configfile::maximumSize)
        return std::unexpected(ConfigFileError{ConfigFileError::Kind::TooLarge, path,
                                                QStringLiteral("%1 MiB").arg(configfile::maximumSize / (1024 * 1024))});
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return std::unexpected(
            ConfigFileError{ConfigFileError::Kind::CreateFolder, info.absolutePath(), QStringLiteral("mkdir failed")});
    if (auto written = writeFileAtomically(info.absoluteFilePath(), bytes, 0600); !written)
        return std::unexpected(ConfigFileError{ConfigFileError::Kind::WriteFile, path, written.error()});
    return {};
}

} // namespace mirvo
