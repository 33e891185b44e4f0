#pragma once

// What the controller's own files use beyond its header: the Whisper pool, the full worker API and the
// result bodies.

#include "engines/whisper/WhisperContextPool.h"
#include "worker/WorkerController.h"
#include "worker/WorkerResultBodies.h"
#include "workerapi/ResultBodies.h"
#include "workerapi/WorkerHTTPClientProtocol.h"

namespace mirvo::worker {

// What the controller reports when the coordinator refuses the worker's credential.
inline const QString rejectedCredentialText = QStringLiteral("Worker credential was revoked or is no longer valid");

} // namespace mirvo::worker
