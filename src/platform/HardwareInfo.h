#pragma once

#include <QString>

#include <optional>

namespace mirvo {

// Facts about the machine's hardware: the processor brand, the hardware model name and the installed
// memory. Every call reads the system again, except the running machine's installed memory (system()),
// read once a process.
class HardwareInfo {
public:
    virtual ~HardwareInfo() = default;

    // Processor brand text, e.g. "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz" or "Apple M2 Pro"; empty when
    // unreadable.
    virtual QString processorBrand() const = 0;
    // Hardware model identifier, e.g. "MacBookPro15,1" or "ThinkPad X1 Carbon"; empty when unreadable.
    virtual QString hardwareModel() const = 0;
    // Installed memory in bytes; none when unreadable.
    virtual std::optional<quint64> installedMemoryBytes() const = 0;

    // The running machine.
    static const HardwareInfo& system();
};

// Reads /proc/cpuinfo, /sys/class/dmi/id, the device tree and /sys/devices/system/memory under `root`
// ("/" for the running machine, a fixture tree in tests).
//  - brand: the first "model name" of /proc/cpuinfo; else (ARM) the device tree's model, where an Apple
//    board's "M<n> [Pro|Max|Ultra]" chip becomes "Apple M<n> …";
//  - model: /sys/class/dmi/id/product_name, else the device tree's model;
//  - memory: block size × online blocks, else MemTotal (which leaves out memory the kernel reserved).
class LinuxHardwareInfo final : public HardwareInfo {
public:
    explicit LinuxHardwareInfo(QString root = QStringLiteral("/"));

    QString processorBrand() const override;
    QString hardwareModel() const override;
    std::optional<quint64> installedMemoryBytes() const override;

private:
    QString path(const char* relative) const;
    QString deviceTreeModel() const;

    QString m_root;
};

// Fixed answers for tests.
class FakeHardwareInfo final : public HardwareInfo {
public:
    QString brand;
    QString model;
    std::optional<quint64> memoryBytes;

    QString processorBrand() const override { return brand; }
    QString hardwareModel() const override { return model; }
    std::optional<quint64> installedMemoryBytes() const override { return memoryBytes; }
};

} // namespace mirvo
