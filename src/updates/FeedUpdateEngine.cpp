/*
 * Checks a signed feed for a newer release, downloads and unpacks it, and switches the
 * installation over to it. start() validates the options; check() fetches and verifies the feed
 * and offers its entry to m_driver, whose answer leads through answerOffer to download(), or
 * straight to install() when that version is already unpacked. download() ends in a second offer,
 * and accepting that installs. m_busy is set while this runs. The coroutines can outlive the
 * engine, so after each wait they test a QPointer before they touch a member.
 */
#include "updates/FeedUpdateEngine.h"
#include "domain/StringUtilities.h"

#include "config/AppSettings.h"
#include "config/UserDefaults.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateSignature.h"
#include "updates/UpdatesBuildConfig.h"
#include "updates/UpdatesLog.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QtConcurrentRun>

#include <memory>

using namespace Qt::StringLiterals;

namespace mirvo::updates {

namespace {

using Options = FeedUpdateEngine::Options;

// Only the path changes, so a query stays behind it: "/feed?a=1" becomes "/feed.sig?a=1".
QUrl signatureURL(QUrl url)
{
    url.setPath(url.path() + u".sig"_s);
    return url;
}

QNetworkRequest updateRequest(const QUrl& url, std::chrono::milliseconds idle)
{
    QNetworkRequest request(url);
    // Never somewhere else than asked: a redirect may stay on the same origin only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Limits the silence between bytes, not the whole transfer; a slow but steady transfer is
    // ended by TransferWatch's deadline.
    request.setTransferTimeout(int(idle.count()));
    return request;
}

// Rounds up and never says 0: 1500 ms reads as "2", 0 ms as "1".
QString seconds(std::chrono::milliseconds span)
{
    return QString::number(std::max<qint64>(1, (span.count() + 999) / 1000));
}

// One transfer's watch: its whole deadline, and why it was ended when we ended it.
struct TransferWatch {
    // Lets callers tell a transfer ended here from one that failed by itself, which Qt's error
    // code alone does not show.
    enum class Cut { none, deadline, tooLarge, writeFailed };
    Cut cut = Cut::none;
    std::unique_ptr<QTimer> timer;

    // The timer's lambda holds this object's address, so a watch must stay where it was built
    // while the timer runs. It must also go before the reply, which declaring it after the reply
    // ensures.
    TransferWatch(QNetworkReply* reply, std::chrono::milliseconds deadline) : timer(std::make_unique<QTimer>())
    {
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, reply, [this, reply] { end(reply, Cut::deadline); });
        timer->start(deadline);
    }
    void end(QNetworkReply* reply, Cut why)
    {
        // The first reason stays. It is set before abort(), because abort() makes the reply finish
        // and the waiting code then reads it.
        if (cut == Cut::none)
            cut = why;
        reply->abort();
    }
    // Why the transfer failed in words, or none when it did not. A reply ended by a time-out says so,
    // whatever status its headers carried.
    std::optional<QString> failure(QNetworkReply* reply, const Options::Deadlines& deadlines,
                                   std::chrono::milliseconds deadline) const
    {
        // Tested first, since our own abort also leaves an error code on the reply. The cuts
        // tooLarge and writeFailed have no words here; the callers report those themselves.
        if (cut == Cut::deadline)
            return u"timed out (not complete within %1 s)"_s.arg(seconds(deadline));
        const QNetworkReply::NetworkError error = reply->error();
        // A cancelled reply that nobody here cut was ended by Qt's transfer time-out.
        if (cut == Cut::none && (error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError))
            return u"timed out (nothing received for %1 s)"_s.arg(seconds(deadlines.idle));
        if (error != QNetworkReply::NoError)
            return withoutAddressSecrets(reply->errorString());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Other success codes count as failures too: a 204 is reported as "HTTP 204".
        if (status != 200)
            return u"HTTP %1"_s.arg(status);
        return std::nullopt;
    }
};

// A small body (feed or signature) fetched whole; longer than `limit` is refused.
QCoro::Task<std::expected<QByteArray, QString>> fetchSmall(QNetworkAccessManager* network, QUrl url, qint64 limit,
                                                           Options::Deadlines deadlines)
{
    std::unique_ptr<QNetworkReply> reply(network->get(updateRequest(url, deadlines.idle)));
    QNetworkReply* raw = reply.get();
    TransferWatch watch(raw, deadlines.feed);
    // Cuts the transfer while it runs, so an endless body cannot fill the memory: the reply
    // buffers what has not been read.
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, limit, &watch](qint64 received, qint64) {
        if (received > limit)
            watch.end(raw, TransferWatch::Cut::tooLarge);
    });
    co_await reply.get();
    watch.timer->stop();
    // The lambda refers to the watch, which is destroyed before the reply.
    QObject::disconnect(raw, &QNetworkReply::downloadProgress, nullptr, nullptr);
    // Comes before failure(), which would describe the abort instead of its cause.
    if (watch.cut == TransferWatch::Cut::tooLarge)
        co_return std::unexpected(u"%1 is too large"_s.arg(url.fileName()));
    if (const auto failure = watch.failure(raw, deadlines, deadlines.feed))
        co_return std::unexpected(u"%1 could not be fetched: %2"_s.arg(url.fileName(), *failure));
    const QByteArray body = reply->readAll();
    // The progress signals need not have covered the last bytes, so the length of the body itself
    // decides.
    if (body.size() > limit)
        co_return std::unexpected(u"%1 is too large"_s.arg(url.fileName()));
    co_return body;
}

// Size, SHA-256 and signature of the downloaded archive, off the main thread.
std::expected<void, QString> verifyArchive(const QString& path, const UpdateFeedEntry& entry,
                                           const QByteArray& signature, const QByteArray& publicKey)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(u"The downloaded update cannot be read."_s);
    // The cheapest test goes first, as it reads no content.
    if (file.size() != entry.size)
        return std::unexpected(u"The downloaded update has %1 bytes, not the %2 the feed announced."_s.arg(file.size())
                                   .arg(entry.size));
    // Mapped rather than read, so a large archive takes no heap memory. The mapping lasts until
    // the file closes on return.
    const uchar* bytes = file.map(0, file.size());
    if (!bytes)
        return std::unexpected(u"The downloaded update cannot be read."_s);
    const char* data = reinterpret_cast<const char*>(bytes);
    // The expected digest comes from the feed, whose own signature check() has already verified.
    if (QCryptographicHash::hash(QByteArrayView(data, file.size()), QCryptographicHash::Sha256) != entry.sha256)
        return std::unexpected(u"The downloaded update does not match the feed's SHA-256 digest."_s);
    if (!UpdateSignature::verify(data, file.size(), signature, publicKey))
        return std::unexpected(u"The downloaded update's signature does not verify."_s);
    return {};
}

// The default for Options::relaunch. A detached process goes on running when this one quits.
bool startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

} // namespace

// A key that does not decode becomes an empty array, which start() refuses.
QByteArray FeedUpdateEngine::builtInPublicKey()
{
    return UpdateSignature::decodePublicKey(QByteArray(build::updatePublicKey)).value_or(QByteArray());
}

FeedUpdateEngine::Options FeedUpdateEngine::optionsFromSettings(const UserDefaults& defaults, bool allowKeyOverride)
{
    Options options;
    const QString feed = defaults.string(AppSettings::updaterFeedURLKey).value_or(QString());
    // A setting that is missing and one that is empty both mean the default feed.
    options.feedURL = QUrl(feed.isEmpty() ? QString(defaultFeedURL) : feed);
    options.publicKey = builtInPublicKey();
    // Only a build that admits demo data trusts another key (tests, local runs).
    if (allowKeyOverride && defaults.contains(AppSettings::updaterPublicKeyKey)) {
        // An override that does not decode leaves the key empty instead of falling back to the
        // built-in one, so start() fails visibly.
        options.publicKey =
            UpdateSignature::decodePublicKey(defaults.string(AppSettings::updaterPublicKeyKey).value_or(QString()).toLatin1()).value_or(QByteArray());
    }
    return options;
}

// m_network is initialised from m_options, so m_options has to be declared before it in the class.
FeedUpdateEngine::FeedUpdateEngine(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_network(m_options.network)
{
    // The engine's own manager is its child and goes with it; one passed in the options is not
    // reparented here.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    // 0 stands for this process. install() hands the number to the new version.
    if (m_options.processID == 0)
        m_options.processID = QCoreApplication::applicationPid();
    if (!m_options.relaunch)
        m_options.relaunch = startDetached;
}

FeedUpdateEngine::~FeedUpdateEngine() = default;

// Returns the first refusal in words and sets m_started only when the address, the key and the
// version all pass.
std::expected<void, QString> FeedUpdateEngine::start()
{
    if (!isAllowedUpdateURL(m_options.feedURL))
        return std::unexpected(u"the update feed address %1 is not an https address"_s.arg(m_options.feedURL.toString()));
    if (m_options.publicKey.isEmpty())
        return std::unexpected(u"update checks are off: this build names no update signing key"_s);
    if (m_options.publicKey.size() != UpdateSignature::publicKeyBytes)
        return std::unexpected(u"the update signing key is not a 32-byte ed25519 key"_s);
    if (!isValidVersion(m_options.currentVersion))
        return std::unexpected(u"this build's version %1 is not a version number"_s.arg(m_options.currentVersion));
    m_started = true;
    return {};
}

// The task is not kept: the coroutine runs on by itself and reports through the driver.
void FeedUpdateEngine::checkForUpdates()
{
    if (canCheckForUpdates())
        check();
}

void FeedUpdateEngine::checkForUpdatesInBackground()
{
    if (canCheckForUpdates())
        check();
}

void FeedUpdateEngine::fail(const QString& message)
{
    // The cycle is closed before the driver hears of the failure, so whatever the driver does in
    // response comes after it.
    finishCycle();
    if (m_driver)
        m_driver->updaterError(message, {});
}

QCoro::Task<> FeedUpdateEngine::check()
{
    // Set before the first wait, while control is still with the caller.
    m_busy = true;
    QPointer<FeedUpdateEngine> self(this);
    const QUrl feedURL = m_options.feedURL;
    auto feed = co_await fetchSmall(m_network, feedURL, UpdateFeedEntry::maximumFeedBytes, m_options.deadlines);
    if (!self)
        co_return;
    if (!feed)
        co_return fail(u"The update feed could not be fetched: %1."_s.arg(feed.error()));
    auto signature = co_await fetchSmall(m_network, signatureURL(feedURL), UpdateSignature::maximumSignatureFileBytes,
                                         m_options.deadlines);
    if (!self)
        co_return;
    if (!signature)
        co_return fail(u"The update feed's signature could not be fetched: %1."_s.arg(signature.error()));
    // Nothing of the feed is read before its signature verified.
    if (!UpdateSignature::verify(*feed, *signature, m_options.publicKey))
        co_return fail(u"The update feed's signature does not verify."_s);
    auto entry = UpdateFeedEntry::parse(*feed, feedURL);
    if (!entry)
        co_return fail(entry.error());

    // Below 0 the feed is older, at 0 it is the same, above 0 it is newer. With 2.0.0 running, a
    // feed offering 1.9.0 ends in the error below.
    const int order = compareVersions(entry->version, m_options.currentVersion);
    if (order < 0) {
        // A signed feed never goes back: an older release is an attempt to downgrade, not "up to date".
        co_return fail(u"The update feed offers version %1, older than this one (%2)."_s.arg(entry->version,
                                                                                           m_options.currentVersion));
    }
    if (order == 0) {
        qCDebug(lcUpdateController).noquote() << "update feed: nothing newer than" << m_options.currentVersion;
        finishCycle();
        if (m_driver)
            m_driver->updateNotFound(u"Mirvo %1 is the newest version."_s.arg(m_options.currentVersion), {});
        co_return;
    }

    qCInfo(lcUpdateController).noquote() << "feed offers" << entry->version;
    // A release unpacked in an earlier cycle and not installed then is offered without another
    // download.
    const UpdateStage stage = m_options.layout.isPrepared(entry->version) ? UpdateStage::prepared
                                                                            : UpdateStage::notDownloaded;
    // With nobody to answer the offer, the cycle has to end here.
    if (!m_driver)
        co_return finishCycle();
    const UpdateItem item{entry->version, entry->build, entry->informationOnly, entry->notes};
    // The answer may come long after this coroutine has ended, so the callback owns a copy of the
    // entry. Until then the cycle stays open.
    m_driver->updateFound(item, stage, [self, offered = *entry](UpdateChoice choice) {
        if (self)
            self->answerOffer(offered, choice);
    });
}

// An entry that is for information only is never downloaded, whatever the answer. The disk is
// asked again, because the prepared folder may have come or gone since the offer.
void FeedUpdateEngine::answerOffer(const UpdateFeedEntry& entry, UpdateChoice choice)
{
    if (choice != UpdateChoice::install || entry.informationOnly)
        return finishCycle();
    if (m_options.layout.isPrepared(entry.version))
        return install(entry);
    download(entry);
}

// Takes the entry by value: a reference could dangle once the coroutine has suspended and its
// caller has returned. The steps are lock, transfer to a file, signature, then check and unpack on
// a worker thread, and last the rename to the final folder.
QCoro::Task<> FeedUpdateEngine::download(UpdateFeedEntry entry)
{
    m_busy = true;
    QPointer<FeedUpdateEngine> self(this);
    // A copy, so the paths remain usable after the engine is gone.
    const UserInstallLayout layout = m_options.layout;
    if (!QDir().mkpath(layout.versionsFolder()))
        co_return fail(u"The update cannot be stored: %1 cannot be made."_s.arg(layout.versionsFolder()));
    // Held until the update is unpacked or given up: a launch of another profile leaves its files alone.
    const auto lock = UserInstallLayout::UpdateLock::take(layout);
    if (!lock)
        co_return fail(u"The update cannot be stored: %1."_s.arg(lock.error()));

    if (m_driver) {
        m_driver->downloadInitiated();
        m_driver->expectedContentLength(quint64(entry.size));
    }
    // Named after the version folder with ".download" added, so it lies beside that folder.
    const QString archivePath = layout.versionFolder(entry.version) + u".download"_s;
    auto file = std::make_shared<QFile>(archivePath);
    // NewOnly below refuses a file that exists, so what an interrupted download left behind has to
    // go first.
    if (auto cleared = UserInstallLayout::clearOwnPlace(archivePath); !cleared)
        co_return fail(u"The update cannot be stored: %1."_s.arg(cleared.error()));
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        co_return fail(u"The update cannot be stored: %1 cannot be written."_s.arg(archivePath));
    // May be called after the archive has been removed; the second removal then merely fails.
    const auto discard = [file] {
        file->close();
        file->remove();
    };

    const Options::Deadlines deadlines = m_options.deadlines;
    std::unique_ptr<QNetworkReply> reply(m_network->get(updateRequest(entry.archiveURL, deadlines.idle)));
    QNetworkReply* raw = reply.get();
    TransferWatch watch(raw, deadlines.archive);
    // Takes each chunk out of the reply as it arrives, so the archive collects on disk and not in
    // memory.
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [&, raw] {
        const QByteArray chunk = raw->readAll();
        // Tested before writing: with 1000 bytes announced and 900 stored, a chunk of 200 ends the
        // transfer and the file never exceeds the announced size.
        if (file->size() + chunk.size() > entry.size)
            return watch.end(raw, TransferWatch::Cut::tooLarge);
        // A short write, as on a full disk, ends the transfer at once.
        if (file->write(chunk) != chunk.size())
            return watch.end(raw, TransferWatch::Cut::writeFailed);
        if (self && self->m_driver)
            self->m_driver->dataReceived(quint64(chunk.size()));
    });
    co_await raw;
    // This coroutine has more waits ahead, during which a running deadline would still fire on the
    // finished reply.
    watch.timer->stop();
    QObject::disconnect(raw, &QNetworkReply::readyRead, nullptr, nullptr);
    if (!self)
        co_return discard();
    const auto failure = watch.failure(raw, deadlines, deadlines.archive);
    // flush() comes last, so it runs only after a good transfer; it brings out write errors that
    // buffering had held back.
    if (watch.cut == TransferWatch::Cut::tooLarge || watch.cut == TransferWatch::Cut::writeFailed || failure
        || !file->flush()) {
        discard();
        if (watch.cut == TransferWatch::Cut::tooLarge)
            co_return fail(u"The downloaded update is larger than the feed announced."_s);
        // Without a transfer failure only flush() can have led here, so this is a storage error as
        // well.
        if (watch.cut == TransferWatch::Cut::writeFailed || !failure)
            co_return fail(u"The update cannot be stored: %1 cannot be written."_s.arg(archivePath));
        co_return fail(u"The update could not be downloaded: %1."_s.arg(*failure));
    }
    // The worker thread opens the archive by its path, so all bytes must have left this object's
    // buffer.
    file->close();

    auto signature = co_await fetchSmall(m_network, signatureURL(entry.archiveURL),
                                         UpdateSignature::maximumSignatureFileBytes, deadlines);
    if (!self)
        co_return discard();
    if (!signature) {
        discard();
        co_return fail(u"The update's signature could not be fetched: %1."_s.arg(signature.error()));
    }

    if (m_driver)
        m_driver->extractionStarted();
    // The worker's lambda captures copies only; it touches no member of the engine from its
    // thread.
    const QByteArray key = m_options.publicKey;
    const QString partial = layout.partialFolder(entry.version);
    const QString finished = layout.versionFolder(entry.version);
    // Checked whole before anything is unpacked; unpacked beside, then named once whole.
    auto unpacked = co_await QtConcurrent::run([archivePath, entry, sig = *signature, key, partial, finished]()
                                                   -> std::expected<void, QString> {
        if (auto verified = verifyArchive(archivePath, entry, sig, key); !verified)
            return verified;
        // A link in the way goes as a link: what it points to is never emptied.
        const auto clear = [](const QString& path, bool ownName) -> std::expected<void, QString> {
            const auto cleared = ownName ? UserInstallLayout::clearOwnPlace(path) : UserInstallLayout::clearPlace(path);
            if (!cleared)
                return std::unexpected(u"The update cannot be unpacked: %1."_s.arg(cleared.error()));
            return {};
        };
        if (auto cleared = clear(partial, true); !cleared)
            return cleared;
        if (auto result = UpdateArchive::unpack(archivePath, partial); !result)
            return result;
        // Unpacked, the archive is of no further use; gone before the folder is named, so a kill from here
        // on leaves at most the partial folder, which the next launch sweeps.
        QFile::remove(archivePath);
        // Both programs are checked while the folder still has its partial name, so a folder under
        // the final name holds them. A missing file counts as not executable.
        if (!QFileInfo(UserInstallLayout::executableIn(partial)).isExecutable()) {
            (void)UserInstallLayout::clearPlace(partial);
            return std::unexpected(u"The update archive holds no bin/mirvo."_s);
        }
        if (!QFileInfo(UserInstallLayout::audioDecoderIn(partial)).isExecutable()) {
            (void)UserInstallLayout::clearPlace(partial);
            return std::unexpected(u"The update archive holds no bin/mirvo-audio-decoder."_s);
        }
        // QDir::rename does not replace an existing folder, so an older one of the same version
        // has to go first.
        if (auto cleared = clear(finished, false); !cleared) {
            (void)UserInstallLayout::clearPlace(partial);
            return cleared;
        }
        // The version appears under its final name in one step, after all the checks.
        if (!QDir().rename(partial, finished)) {
            (void)UserInstallLayout::clearPlace(partial);
            return std::unexpected(u"The unpacked update could not be named %1."_s.arg(finished));
        }
        return {};
    });
    // Needed where the worker stopped before removing the archive, for example at a digest that
    // did not match.
    discard();
    if (!self)
        co_return;
    if (!unpacked)
        co_return fail(unpacked.error());
    qCInfo(lcUpdateController).noquote() << "update" << entry.version << "prepared in" << finished;
    offerReady(entry);
}

void FeedUpdateEngine::offerReady(const UpdateFeedEntry& entry)
{
    if (!m_driver)
        return finishCycle();
    // As with the first offer, the callback keeps its own copy of the entry, and the cycle stays
    // open until it is called.
    m_driver->readyToInstallAndRelaunch([self = QPointer(this), entry](UpdateChoice choice) {
        if (!self)
            return;
        if (choice == UpdateChoice::install)
            self->install(entry);
        else
            self->finishCycle(); // kept prepared for a later offer
    });
}

void FeedUpdateEngine::install(const UpdateFeedEntry& entry)
{
    m_busy = true;
    if (m_driver)
        m_driver->installing();
    const UserInstallLayout& layout = m_options.layout;
    // Remembered before the switch, to undo it if the new version does not start.
    const std::optional<QString> previous = layout.currentVersion();
    if (auto switched = layout.switchCurrent(entry.version); !switched)
        return fail(u"The update could not be installed: %1."_s.arg(switched.error()));
    // Only a warning: the relaunch below starts the current executable directly and does not go
    // through the launcher.
    if (auto launcher = layout.ensureLauncher(); !launcher)
        qCWarning(lcUpdateController).noquote() << "launcher not updated:" << launcher.error();
    // Tells the new process which one it replaces, for example "--wait-for-pid 4321".
    const QStringList arguments{u"--wait-for-pid"_s, QString::number(m_options.processID)};
    // The new version is started before this one quits, so a failed start leaves the user with a
    // running application and the previous version current again.
    if (!m_options.relaunch(layout.currentExecutable(), arguments)) {
        (void)layout.restoreCurrent(previous);
        return fail(u"Mirvo %1 could not be started; the running version stays."_s.arg(entry.version));
    }
    qCInfo(lcUpdateController).noquote() << "switched to" << entry.version << "and relaunched; quitting";
    // The last step, reached only once the new process has been started.
    if (m_options.quit)
        m_options.quit();
}

} // namespace mirvo::updates
