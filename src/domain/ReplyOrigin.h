#pragma once

// Whose word an HTTP answer is: the service's own, or something in front of it (a proxy, a captive
// portal, a gateway). One rule for every client that talks to a service of the network: the worker
// API, the account API and the hosts that serve shard audio. What an answer means is each client's
// business; whether it may mean anything at all is decided here.
//
// The coordinator answers in JSON: the worker API with an object, the account API with any JSON (a
// body labelled JSON is its own, even empty or unreadable, and fails to decode there). With no body it
// answers 204, or a bare error status (a 401, a 404 …): such an answer is read for what its status
// says, but it shows no more than that something answered with that status, so it neither starts nor
// ends an outage. A 2xx with no body other than 204, and any body that is not JSON, is not its word.
//
// An audio host answers a fetch with audio, and an error with its own body naming its code (an object
// store's XML "<Error><Code>NoSuchKey</Code>…", or a JSON error naming one). A success that is a web
// page or text is not audio, whatever its type says; an error with a page, plain text or no body is not
// in the host's own words. Either is a failure of the path to the host.

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace mirvo {

class ReplyOrigin {
public:
    enum class Service { workerAPI, accountAPI, audioHost };

    enum class Verdict {
        own,  // the service's own word: read for what it says
        bare, // an error status with no body: read for its status; no sign of who answered
        path, // not the service's word: a failure of the path to it (its outage)
    };

    struct Judgement {
        Verdict verdict = Verdict::own;
        // Why an answer is not the service's own (for the log); empty otherwise.
        QString why;
        bool isOwn() const { return verdict == Verdict::own; }
        bool isPath() const { return verdict == Verdict::path; }
    };

    // Bytes of an audio answer's start looked at to tell audio from a page or text.
    static constexpr qsizetype audioStartBytes = 512;

    // `body`: the whole answer for the coordinator; for the audio host, the error answer's start (a few
    // KiB), or a success's first audioStartBytes (all of it when shorter).
    static Judgement judge(Service service, int status, QByteArrayView contentType, QByteArrayView body);

    // An HTML type ("text/html", "application/xhtml+xml").
    static bool isWebPageType(QByteArrayView contentType);
    // A web page: an HTML type, or a body that opens as an HTML document ("<!DOCTYPE html", "<html",
    // after white space or a UTF-8 byte order mark).
    static bool isWebPage(QByteArrayView contentType, QByteArrayView start);
    // Text, not audio: the start opens with an ASCII character and holds no control byte but white
    // space. Every audio container opens with binary bytes (sizes, versions, flags) or with a frame
    // sync byte (0xFF).
    static bool isText(QByteArrayView start);
    // The code an error answer names in a body of the server's own: an object store's XML error
    // ("application/xml" or "text/xml") or a JSON error naming its code ({"code": "…"},
    // {"error": {"status": "…"}} or its first {"reason": "…"}). None for anything else. A code is one
    // word of at most 64 letters, digits, "_", "." or "-".
    static std::optional<QString> serverErrorCode(QByteArrayView contentType, QByteArrayView body);
};

} // namespace mirvo
