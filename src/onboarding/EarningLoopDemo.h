#pragma once

#include <QObject>

namespace mirvo::onboarding {

// What the setup model drives of the done step's earning-loop demonstration; the demonstration's own
// controller implements it.
class EarningLoopDemo : public QObject {
    Q_OBJECT

public:
    enum class CompletionResult { completed, skipped };

    using QObject::QObject;
    ~EarningLoopDemo() override = default;

    virtual void start() = 0;
    // One phase further; nothing once it reached its last phase.
    virtual void advance() = 0;
    virtual bool isInLastPhase() const = 0;
    virtual bool isFinished() const = 0;
    virtual bool isCancelled() const = 0;
    virtual void complete(CompletionResult result) = 0;
    virtual void cancel() = 0;
};

} // namespace mirvo::onboarding
