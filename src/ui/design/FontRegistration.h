#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace mirvo::MirvoFontDiagnostics {

// What one check did; the lines are also logged.
struct Report {
    QStringList registered;   // font files registered by this call, in order
    QStringList failures;     // "Mirvo font registration failed for <file>: …" lines
    QString smokeLine;        // "Mirvo font smoke test: <name> [<family>], …"
    std::optional<QString> missingLine; // "Mirvo font smoke test failed: Bundled fonts missing after launch: …"
};

// Once at launch, and by renders: when a required face is missing, registers the font files of the
// first "Fonts" folder among the resource roots; then logs which faces resolve and which do not.
Report verifyBundledFonts();
Report verifyBundledFonts(const QStringList& resourceRoots);

// The required faces (by name, in list order) that the font database does not hold.
QStringList missingFaces();

// The first "<root>/Fonts" folder that exists.
std::optional<QString> fontFolder(const QStringList& resourceRoots);

// Registers the ".ttf" files (any case) directly inside the folder, hidden ones skipped, in path
// order; each path is tried once per process.
Report registerFontFiles(const QString& folder);

} // namespace mirvo::MirvoFontDiagnostics
