#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <cmath>
#include <functional>
#include <vector>

namespace mirvo::test {

enum class WavSamples { Int16, Float32, Float64 };

// A RIFF WAV header as a writer put it, however implausible its fields (a rate of 0 or 1 Hz, no channels,
// more data than follows).
inline QByteArray wavHeader(quint32 rate, quint16 channels, WavSamples kind, quint32 dataBytes)
{
    const quint16 bytesPerSample = kind == WavSamples::Int16 ? 2 : kind == WavSamples::Float32 ? 4 : 8;
    QByteArray out;
    auto u16 = [&](quint16 v) { out.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 2); };
    auto u32 = [&](quint32 v) { out.append(reinterpret_cast<const char*>(&(v = qToLittleEndian(v))), 4); };
    out.append("RIFF");
    u32(36 + dataBytes);
    out.append("WAVEfmt ");
    u32(16);
    u16(kind == WavSamples::Int16 ? 1 : 3);
    u16(channels);
    u32(rate);
    u32(rate * channels * bytesPerSample);
    u16(quint16(channels * bytesPerSample));
    u16(quint16(bytesPerSample * 8));
    out.append("data");
    u32(dataBytes);
    return out;
}

// Writes interleaved samples as a RIFF WAV file (PCM 16-bit or IEEE float).
inline bool writeWav(const QString& path, int rate, int channels, WavSamples kind, const std::vector<float>& interleaved)
{
    const int bytesPerSample = kind == WavSamples::Int16 ? 2 : kind == WavSamples::Float32 ? 4 : 8;
    QByteArray out = wavHeader(quint32(rate), quint16(channels), kind, quint32(interleaved.size() * size_t(bytesPerSample)));
    for (float s : interleaved) {
        if (kind == WavSamples::Int16) {
            const auto v = qint16(std::lround(std::clamp(s, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
            out.append(reinterpret_cast<const char*>(&v), 2);
        } else if (kind == WavSamples::Float32) {
            out.append(reinterpret_cast<const char*>(&s), 4);
        } else {
            const double d = s;
            out.append(reinterpret_cast<const char*>(&d), 8);
        }
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

// frames x channels interleaved samples of f(time in seconds, channel).
inline std::vector<float> synthesize(int rate, int channels, double seconds, const std::function<float(double, int)>& f)
{
    const auto frames = size_t(std::llround(seconds * rate));
    std::vector<float> samples(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * size_t(channels) + size_t(c)] = f(double(i) / rate, c);
    return samples;
}

// Runs the ffmpeg tool quietly; true when it succeeded.
inline bool runFfmpeg(const QStringList& arguments, QString* errors = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                                                        QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                        QStringLiteral("-y")}
                                                + arguments);
    if (!process.waitForFinished(120000))
        return false;
    if (errors)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace mirvo::test
