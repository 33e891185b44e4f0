/*
 * Parses a whole answer body, turning a Qt parse error into a malformed JsonError with Qt's
 * message and no path.
 */
#include "account/WireRecord.h"

namespace mirvo::account::wire {

JsonResult<QJsonValue> parseDocument(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonValue value = QJsonValue::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(JsonError{JsonError::Kind::malformed, {}, error.errorString()});
    return value;
}

} // namespace mirvo::account::wire
