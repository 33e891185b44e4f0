#include "engines/parakeet/ParakeetHandler.h"
#include "engines/whisper/WhisperHandler.h"
#include "engines/whisper/WhisperImpl.h"
#include "modelstore/ModelCatalog.h"
#include "TestMain.h"

#include <QFile>
#include <QTest>

using namespace mirvo;
using namespace mirvo::engines;

namespace MIRVO_TEST_UNIT {

// The shipped catalog and the handlers must describe the same files: the handler loader fetches what
// the catalog says and the handler loads what it expects to find.
class CatalogHandlersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultWhisperEntryMatchesTheHandler()
    {
        const ModelHandlerType& whisper = WhisperHandler::handlerType();
        const auto modelSpec = ModelCatalog::shipped().modelSpec(whisper.identifier);
        QVERIFY2(modelSpec, qPrintable(modelKey(whisper.identifier)));
        QCOMPARE(modelSpec->expectedSizeBytes, whisper.downloadSizeBytes);
        QCOMPARE(modelSpec->category, whisper.category);
        QCOMPARE(modelSpec->filename, WhisperImpl::defaultModelFilename);
    }

    void catalogListsTheParakeetModel()
    {
        const ModelHandlerType& parakeet = ParakeetHandler::handlerType();
        QFile file(ModelCacheRegistry::resourcePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto models = ModelCacheRegistry::catalogModels(file.readAll());
        QVERIFY(models.has_value());
        const auto entry = std::find_if(models->cbegin(), models->cend(),
                                        [&](const auto& m) { return m.identifier == parakeet.identifier; });
        QVERIFY(entry != models->cend());
        QCOMPARE(entry->category, parakeet.category);
    }
};

} // namespace MIRVO_TEST_UNIT

MIRVO_TEST_MAIN(CatalogHandlersTest)
#include "tst_cataloghandlers.moc"
