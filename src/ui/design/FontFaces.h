#pragma once

#include <QLatin1StringView>

#include <array>

namespace mirvo {

// The three typefaces of the interface: Geist for text, JetBrains Mono for figures and times,
// Newsreader (16 pt optical size) for titles and large figures.
enum class FontFamily { sans, mono, serif };

// One of the ten faces the application carries.
struct FontFace {
    QLatin1StringView name;   // the face's name in the smoke line and in failures
    QLatin1StringView family; // as QFontDatabase lists it
    QLatin1StringView style;
    int weight;               // QFont::Weight of the face
};

namespace FontFaces {

// The face drawn for a requested weight (a QFont::Weight value): Geist has a bold face, the other
// two take their semibold one for bold and heavier; weights other than medium, semibold, bold,
// extra bold and black take the regular face.
const FontFace& face(FontFamily family, int weight);

// The ten required faces, in the order of every check and log line.
const std::array<FontFace, 10>& smokeTestFaces();

} // namespace FontFaces
} // namespace mirvo
