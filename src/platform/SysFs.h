#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small, allocation-light reads of /proc and /sys files. These files report a size of 0, so every read
// goes until end of file. Paths are byte strings: the kernel's names are not always valid UTF-8.
namespace mirvo::sysfs {

// A root folder ("/" or a fixture tree) as a prefix for absolute paths: "" for "/", no trailing slash.
std::string rootPrefix(const QString& root);

std::optional<std::string> readFile(const std::string& path, std::size_t limit = 1 << 20);
// The first line without its line break and surrounding blanks.
std::optional<std::string> readLine(const std::string& path);
// A whole file holding one decimal integer (surrounding blanks allowed).
std::optional<std::int64_t> readInteger(const std::string& path);
std::optional<std::uint64_t> readUnsigned(const std::string& path);

// A process's name from /proc/<pid>/comm: the text without its final line feed, nothing trimmed
// (a name may end in blanks).
std::optional<std::string> readProcessName(const std::string& commPath);
// A /proc folder name as a process id: all digits, within 1...INT_MAX; none otherwise.
std::optional<int> processIDFromName(std::string_view name);

// Names in a folder, without "." and "..". Empty when the folder cannot be read.
std::vector<std::string> listDirectory(const std::string& path);

// The "<key>:   1234 kB" line of /proc/meminfo or /proc/<pid>/status, in bytes (1234 × 1024); none
// for a missing key, another unit, or a value beyond 64 bits.
std::optional<std::uint64_t> kilobyteField(std::string_view text, std::string_view key);

// Parses a decimal number at the start of text (after blanks); advances text past it.
std::optional<std::uint64_t> parseUnsigned(std::string_view& text);
std::optional<std::int64_t> parseInteger(std::string_view& text);

// The kernel's CPU list format: "0-3,8,10-11". Nullopt when malformed.
std::optional<std::vector<int>> parseCpuList(std::string_view text);

// The number at the end of a name with a given prefix ("hwmon12" → 12), or nullopt.
std::optional<int> indexAfterPrefix(std::string_view name, std::string_view prefix);

} // namespace mirvo::sysfs
