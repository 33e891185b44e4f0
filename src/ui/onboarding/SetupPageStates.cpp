/*
 * Gives the identity step a copier that replaces the clipboard's contents with the given text, and
 * does nothing when no clipboard is available.
 */
#include "ui/onboarding/SetupPageStates.h"

#include <QClipboard>
#include <QGuiApplication>

namespace mirvo::onboarding {

IdentityStepModel::IdentityStepModel(QObject* parent) : IdentityStepState(parent)
{
    setCopier([](const QString& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(text);
        }
    });
}

} // namespace mirvo::onboarding
