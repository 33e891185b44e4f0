#include "platform/HardwareInfo.h"

#include "platform/SysFs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace mirvo {

using namespace Qt::StringLiterals;

namespace {

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(1 << 20);
}

// Device-tree strings end in NUL.
QString deviceTreeString(const QByteArray& bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul >= 0 ? bytes.left(nul) : bytes).trimmed();
}

} // namespace

namespace {

// The running machine, with its installed memory read once: counting the memory blocks reads a file for
// each (a couple of hundred on a large machine, some 5 ms), and a launch asks several times before its
// first shard. Memory added while Mirvo runs shows at its next launch.
class SystemHardwareInfo final : public HardwareInfo {
public:
    QString processorBrand() const override { return m_machine.processorBrand(); }
    QString hardwareModel() const override { return m_machine.hardwareModel(); }
    std::optional<quint64> installedMemoryBytes() const override
    {
        static const std::optional<quint64> bytes = m_machine.installedMemoryBytes();
        return bytes;
    }

private:
    LinuxHardwareInfo m_machine;
};

} // namespace

const HardwareInfo& HardwareInfo::system()
{
    static const SystemHardwareInfo instance;
    return instance;
}

LinuxHardwareInfo::LinuxHardwareInfo(QString root) : m_root(std::move(root))
{
    if (!m_root.endsWith(QLatin1Char('/')))
        m_root += QLatin1Char('/');
}

QString LinuxHardwareInfo::path(const char* relative) const
{
    return m_root + QLatin1String(relative);
}

QString LinuxHardwareInfo::deviceTreeModel() const
{
    for (const char* candidate : {"proc/device-tree/model", "sys/firmware/devicetree/base/model"}) {
        const QString model = deviceTreeString(readSmallFile(path(candidate)));
        if (!model.isEmpty())
            return model;
    }
    return {};
}

QString LinuxHardwareInfo::processorBrand() const
{
    const QByteArray cpuinfo = readSmallFile(path("proc/cpuinfo"));
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "model name")
            continue;
        const QString brand = QString::fromUtf8(line.mid(colon + 1)).trimmed();
        if (!brand.isEmpty())
            return brand;
    }

    // ARM boards name no processor in /proc/cpuinfo; Apple boards name their chip in the model text,
    // e.g. "Apple MacBook Pro (14-inch, M1 Pro, 2021)".
    const QString model = deviceTreeModel();
    if (model.startsWith("Apple "_L1)) {
        static const QRegularExpression chip(u"\\b(M\\d+(?: (?:Pro|Max|Ultra))?)\\b"_s);
        const auto match = chip.match(model, 6);
        if (match.hasMatch())
            return "Apple "_L1 + match.captured(1);
    }
    return model;
}

QString LinuxHardwareInfo::hardwareModel() const
{
    const QString product = QString::fromUtf8(readSmallFile(path("sys/class/dmi/id/product_name"))).trimmed();
    if (!product.isEmpty())
        return product;
    return deviceTreeModel();
}

std::optional<quint64> LinuxHardwareInfo::installedMemoryBytes() const
{
    bool ok = false;
    const quint64 blockSize =
        readSmallFile(path("sys/devices/system/memory/block_size_bytes")).trimmed().toULongLong(&ok, 16);
    if (ok && blockSize > 0) {
        const QDir dir(path("sys/devices/system/memory"));
        quint64 online = 0;
        for (const QString& name : dir.entryList({u"memory*"_s}, QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (readSmallFile(dir.filePath(name + "/online"_L1)).trimmed() == "1")
                ++online;
        }
        if (online > 0)
            return blockSize * online;
    }

    const QByteArray meminfo = readSmallFile(path("proc/meminfo"));
    const auto total = sysfs::kilobyteField(std::string_view(meminfo.constData(), std::size_t(meminfo.size())), "MemTotal");
    if (total && *total > 0)
        return *total;
    return std::nullopt;
}

} // namespace mirvo
