#include "ui/design/FontFaces.h"

#include <QFont>

namespace mirvo::FontFaces {

namespace {

using L = QLatin1StringView;

enum Face { newsRegular, newsMedium, newsSemiBold, geistRegular, geistMedium, geistSemiBold, geistBold,
            monoRegular, monoMedium, monoSemiBold };

const std::array<FontFace, 10> kFaces{{
    {L("Newsreader16pt-Regular"), L("Newsreader"), L("Regular"), QFont::Normal},
    {L("Newsreader16pt-Medium"), L("Newsreader"), L("Medium"), QFont::Medium},
    {L("Newsreader16pt-SemiBold"), L("Newsreader"), L("SemiBold"), QFont::DemiBold},
    {L("Geist-Regular"), L("Geist"), L("Regular"), QFont::Normal},
    {L("Geist-Medium"), L("Geist"), L("Medium"), QFont::Medium},
    {L("Geist-SemiBold"), L("Geist"), L("SemiBold"), QFont::DemiBold},
    {L("Geist-Bold"), L("Geist"), L("Bold"), QFont::Bold},
    {L("JetBrainsMono-Regular"), L("JetBrains Mono"), L("Regular"), QFont::Normal},
    {L("JetBrainsMono-Medium"), L("JetBrains Mono"), L("Medium"), QFont::Medium},
    {L("JetBrainsMono-SemiBold"), L("JetBrains Mono"), L("SemiBold"), QFont::DemiBold},
}};

} // namespace

const FontFace& face(FontFamily family, int weight)
{
    const bool medium = weight == QFont::Medium;
    const bool semiBold = weight == QFont::DemiBold;
    const bool boldOrHeavier = weight == QFont::Bold || weight == QFont::ExtraBold || weight == QFont::Black;
    switch (family) {
    case FontFamily::sans:
        return kFaces[medium ? geistMedium : semiBold ? geistSemiBold : boldOrHeavier ? geistBold : geistRegular];
    case FontFamily::mono:
        return kFaces[medium ? monoMedium : (semiBold || boldOrHeavier) ? monoSemiBold : monoRegular];
    case FontFamily::serif:
        return kFaces[medium ? newsMedium : (semiBold || boldOrHeavier) ? newsSemiBold : newsRegular];
    }
    return kFaces[geistRegular];
}

const std::array<FontFace, 10>& smokeTestFaces()
{
    return kFaces;
}

} // namespace mirvo::FontFaces
