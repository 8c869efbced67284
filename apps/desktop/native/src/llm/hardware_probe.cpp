/*
 * Fills a hardware profile from procfs and sysfs text files whose locations the caller can
 * replace. Memory comes from one line of meminfo; adapters come from the card entries of the drm
 * directory, each named through the pci.ids databases where possible. What can't be read does not
 * fail the probe: memory falls back to 0, the adapter list to whatever was found, and a name to a
 * plainer one.
 */
#include "llm/hardware_probe.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace tarno {

namespace {

// Adapters beyond this many, and files beyond this size, are not read: sysfs is trusted but a
// fixture or an odd driver must not make the probe slow.
constexpr std::size_t kMaxAdapters = 16;
constexpr std::size_t kMaxSmallFile = 4096;

// Reads at most kMaxSmallFile bytes, cutting off the rest, and drops the line end that sysfs
// values carry, since parse_number accepts no trailing characters. Nullopt means the file could
// not be opened.
std::optional<std::string> read_small(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxSmallFile, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::optional<std::uint64_t> parse_number(std::string_view text, int base = 10) {
  // from_chars does not accept a "0x" prefix itself, so "0x1a2b" is read as "1a2b".
  if (base == 16 && text.starts_with("0x")) text.remove_prefix(2);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text has to be the number: an empty text, an overflow or something like "12x" gives
  // nullopt, not a partial value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t total_memory(const fs::path& meminfo) {
  std::ifstream in(meminfo);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("MemTotal:")) continue;
    // Skips the nine characters of "MemTotal:". A remainder of "16384 kB" yields 16384 * 1024 =
    // 16777216 bytes; a missing number or another unit yields 0, which stands for unknown.
    std::istringstream fields(line.substr(9));
    std::uint64_t kib = 0;
    std::string unit;
    if (fields >> kib >> unit && unit == "kB") return kib * 1024;
    return 0;
  }
  return 0;
}

// The device's name from pci.ids: "vendor" lines start in column 0, their devices after one tab.
std::optional<std::string> pci_name(const std::vector<fs::path>& databases, std::uint64_t vendor,
                                    std::uint64_t device) {
  char vendor_hex[8], device_hex[8];
  // The databases write ids as four lower-case hex digits, so the numbers are padded to match as
  // text: 0x1a becomes "001a".
  std::snprintf(vendor_hex, sizeof vendor_hex, "%04llx", static_cast<unsigned long long>(vendor));
  std::snprintf(device_hex, sizeof device_hex, "%04llx", static_cast<unsigned long long>(device));
  for (const auto& path : databases) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line, vendor_name;
    bool in_vendor = false;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line[0] != '\t') {
        // The next line in column 0 ends the vendor's block, so the device is not listed here and
        // the rest of the file needs no reading.
        if (in_vendor) break;
        // A vendor line is four digits, two spaces and the name, hence offset 6; a device line has
        // a tab in front, hence 7 below.
        if (line.starts_with(vendor_hex) && line.size() > 6) {
          in_vendor = true;
          vendor_name = line.substr(6);
        }
        continue;
      }
      // Lines with two tabs describe subsystems of a device and are skipped, as their ids could
      // otherwise match by accident.
      if (in_vendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device_hex) == 0)
        return vendor_name + " " + line.substr(7);
    }
    // The first database that knows the vendor decides, even without the device; later ones are
    // consulted only if the vendor was not found or the file did not open.
    if (in_vendor) return vendor_name + " device " + std::string(device_hex);
  }
  return std::nullopt;
}

std::vector<GpuAdapter> adapters(const HardwareProbePaths& paths) {
  std::vector<fs::path> cards;
  std::error_code ec;
  // The error code form does not throw: a missing directory gives no cards, and an error midway
  // keeps those already found.
  for (fs::directory_iterator it(paths.drm, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string leaf = it->path().filename().string();
    // card0, card1, ...; connectors (card0-HDMI-A-1) and render nodes are the same adapter.
    if (!leaf.starts_with("card") || leaf.size() == 4 ||
        !std::all_of(leaf.begin() + 4, leaf.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    cards.push_back(it->path());
  }
  // Directory order is unspecified, so sorting before the cut makes both the list and the choice
  // of adapters repeatable.
  std::sort(cards.begin(), cards.end());
  if (cards.size() > kMaxAdapters) cards.resize(kMaxAdapters);
  std::vector<GpuAdapter> out;
  for (const auto& card : cards) {
    const fs::path device = card / "device";
    const auto vendor = read_small(device / "vendor");
    const auto model = read_small(device / "device");
    std::optional<std::string> name;
    if (vendor && model) {
      const auto v = parse_number(*vendor, 16);
      const auto d = parse_number(*model, 16);
      if (v && d) name = pci_name(paths.pci_ids, *v, *d);
      // When the ids are not numbers or no database knows the vendor, the raw file texts serve as
      // the name, "0x" prefix included.
      if (!name) name = "PCI " + *vendor + ":" + *model;
    }
    if (!name) {
      // A platform device (no PCI identity): the driver's name is what there is.
      std::error_code link_error;
      auto driver = fs::read_symlink(device / "driver", link_error);
      // The driver entry is a symbolic link whose last path component is the driver's name. If it
      // can't be read, the card's own name, such as "card0", is used, so each adapter gets a name.
      name = link_error ? card.filename().string() : driver.filename().string();
    }
    std::uint64_t memory = 0;
    // amdgpu reports its dedicated memory; other drivers report none.
    if (auto vram = read_small(device / "mem_info_vram_total"))
      memory = parse_number(*vram).value_or(0);
    out.push_back({*name, memory});
  }
  return out;
}

}  // namespace

// Sets only memory and adapters; the acceleration flag and backend keep the defaults of the
// struct.
LlmHardwareProfile probe_llm_hardware(const HardwareProbePaths& paths) {
  LlmHardwareProfile profile;
  profile.memory_bytes = total_memory(paths.meminfo);
  profile.gpus = adapters(paths);
  return profile;
}

}  // namespace tarno
