#pragma once

#include "domain/AnyError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace mirvo {

class DiskSpaceGuard;

// Which addresses a download may reach, also after redirects.
enum class DownloadSchemes {
    secure, // https, or http on a loopback address (tests, local runs)
    web,    // http or https; never from https down to http
};

// One file to fetch. Its bytes go into `partialPath`; with `finalPath`, the file is moved there once it
// is complete and verified, else the caller takes it from `partialPath`.
struct DownloadTarget {
    QUrl source = {};
    QString partialPath = {};
    QString finalPath = {};
    // The size the file must have. Fewer bytes is an incomplete download (kept for resuming when
    // resumable), more is a wrong file. None: whatever the server announces.
    std::optional<quint64> expectedSizeBytes = {};
    QString sha256 = {}; // hexadecimal, any case; empty: no digest check
    // Resumable: the partial file's length is the resume offset across attempts and launches, and a
    // failure keeps the bytes. Otherwise every attempt starts afresh in a new file (created exclusively),
    // and a failure removes it.
    bool resumable = true;
    DownloadSchemes schemes = DownloadSchemes::secure;
    // Sent as a bearer token, only to https or loopback http, and never after a redirect to another origin.
    QByteArray bearerToken = {};
    int fileMode = 0644;
};

// What the server said about the finished file.
struct DownloadedFile {
    quint64 bytes = 0;
    QByteArray contentType;
    QByteArray contentDisposition;
};

struct DownloadOptions {
    // Time allowed without any data.
    std::chrono::milliseconds transferTimeout{60000};
    int maxRedirects = 10;
    // Largest piece written (and space-checked) at once.
    qint64 chunkBytes = 256 * 1024;
    // Most bytes held in memory while the disk lags behind the network.
    qint64 readBufferBytes = 4 * 1024 * 1024;
    // For files that are never web pages (shard audio): a 2xx answer that is not the audio host's own
    // (a page or text, see ReplyOrigin) fails as CacheError::webPage before anything is written.
    bool refuseWebPages = false;
};

// Called on the calling thread with the bytes of the whole file so far and the total when known: once
// before the request (the resume offset and the expected size), then after every written chunk.
using DownloadProgress = std::function<void(quint64 bytes, std::optional<quint64> total)>;

// Tests that `bytes` more can be written into `folder` while the disk keeps its reserve; its error
// ends the download unchanged.
using RoomCheck = std::function<std::expected<void, AnyError>(const QString& folder, quint64 bytes)>;
// The disk budget's test: the write plus the budget's reserve must be free. The guard must outlive it.
RoomCheck reserveCheck(const DiskSpaceGuard& guard);

// The one download of the application (model weights, their auxiliary artefacts, shard audio, Parakeet
// weights): the address rules above, resuming with a Range request, a room check before the request,
// against the announced length and before every chunk, and the size and SHA-256 checks. Failures are a
// CacheError or the room check's error (an error status with the code of the server's own error body,
// read up to a few KiB, see ReplyOrigin::serverErrorCode); a digest mismatch or a file larger than expected removes the
// bytes. A stop cancels the transfer. Runs on the thread of `network`; hashing runs on a worker thread.
QCoro::Task<std::expected<DownloadedFile, AnyError>> downloadFile(QNetworkAccessManager& network, RoomCheck room,
                                                                  DownloadTarget target, DownloadProgress onProgress,
                                                                  std::stop_token stop = {},
                                                                  DownloadOptions options = {});

// The same against the disk budget.
QCoro::Task<std::expected<DownloadedFile, AnyError>> downloadFile(QNetworkAccessManager& network,
                                                                  const DiskSpaceGuard& guard, DownloadTarget target,
                                                                  DownloadProgress onProgress, std::stop_token stop = {},
                                                                  DownloadOptions options = {});

} // namespace mirvo
