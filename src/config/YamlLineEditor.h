#pragma once

// The line-level readers and editors through which the configuration store reads and rewrites the
// keys it owns in config.yaml. Readers look one key up in the text; editors change only the lines
// of the key they set and keep every other line as it was. Lines are those of ConfigLines.

#include "config/WorkerConfigFile.h"
#include "domain/ScheduleGrid.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <expected>
#include <optional>
#include <utility>

namespace mirvo {

using GridRows = ScheduleGrid::Rows;

struct YamlLineEditor {
    YamlLineEditor() = delete;

    // --- Conversions -------------------------------------------------------------------------
    // "true", "yes", "on", "1" / "false", "no", "off", "0", in any letter case.
    static std::optional<bool> toBool(QStringView text);
    // The whole text as a decimal integer with an optional sign; none on anything else or overflow.
    static std::optional<qint64> toInt(QStringView text);
    // The whole text as a finite decimal number ("12", "-3.5", "1e3"); none for NaN, infinity,
    // hex or surrounding blanks.
    static std::optional<double> toDouble(QStringView text);
    static QStringView stripQuotes(QStringView text) { return yaml::stripQuotes(text); }
    static qsizetype leadingWhitespaceCount(QStringView line) { return yaml::indentation(line); }

    // --- Readers -----------------------------------------------------------------------------
    // Each reader takes the text, or its lines (ConfigLines) when one text is read many times.
    // Same rules as WorkerConfigYAML::topLevelScalarValue.
    static std::optional<QString> extractTopLevelString(QStringView key, QStringView yaml);
    static std::optional<QString> extractTopLevelString(QStringView key, const QStringList& lines);
    // A top-level key's value: trimmed, quotes removed, then cut at the first " #".
    static std::optional<QString> scalarFlat(QStringView key, QStringView yaml);
    // A key inside a top-level section; the first match wins and may be empty text.
    static std::optional<QString> scalarTop(QStringView section, QStringView key, QStringView yaml);
    static std::optional<QString> scalarTop(QStringView section, QStringView key, const QStringList& lines);
    // The rows of a weekly grid under section/key, in flow or block form; none when there are none.
    // The caller normalises them to 7 x 24.
    static std::optional<GridRows> nestedWeeklyGrid(QStringView section, QStringView key, QStringView yaml);
    static std::optional<GridRows> nestedWeeklyGrid(QStringView section, QStringView key, const QStringList& lines);
    static std::optional<QList<bool>> parseFlowStyleWeeklyGridRow(QStringView line);
    // The row starting at startIndex and the index of the first line after it.
    static std::optional<std::pair<QList<bool>, qsizetype>>
    parseBlockStyleWeeklyGridRow(const QStringList& lines, qsizetype startIndex);
    // handlers.transcribe.quantization, found by space indentation (0, 2, 4).
    static std::optional<QString> extractTranscribeQuantization(QStringView yaml);

    // --- Editors -----------------------------------------------------------------------------
    // Values are written as given (the caller quotes); each is validated first and refused with an
    // error when it could add lines, keys or a comment, leaving the lines untouched.
    static std::expected<void, ConfigFileError> setFlatScalar(QStringView key, QStringView value, QStringList& lines);
    static std::expected<void, ConfigFileError> setNestedScalar(QStringView section, QStringView key,
                                                                QStringView value, QStringList& lines);
    static void setNestedWeeklyGrid(QStringView section, QStringView key, const GridRows& grid, QStringList& lines);
    static void setNestedWeeklyGrid(QStringView section, QStringView key, const ScheduleGrid& grid,
                                    QStringList& lines)
    {
        setNestedWeeklyGrid(section, key, grid.weeklyGrid, lines);
    }
    // Turns the header at headerIndex into a bare "section:" when its inline value is not a block
    // mapping; for a flow mapping returns the block lines of its pairs to insert after the header.
    static std::optional<QStringList> normalizeSectionHeaderToBlock(QStringView section, qsizetype headerIndex,
                                                                    QStringList& lines);
    // "{a: 1, b: x}" -> "  a: 1", "  b: x"; empty for anything that is not a flow mapping.
    static QStringList expandInlineMapping(QStringView text);
    // The top-level pairs of a flow mapping's inside, trimmed, empty ones dropped.
    static QStringList splitInlineMappingPairs(QStringView text);

    // Whether some hour of the week is not allowed.
    static bool scheduleHasQuietHours(const ScheduleGrid& grid);

    // Replaces the file atomically (temp file 0600 beside it, fsync, rename), creating its folder.
    static std::expected<void, ConfigFileError> writeAtomic(const QString& text, const QString& path);
};

} // namespace mirvo
