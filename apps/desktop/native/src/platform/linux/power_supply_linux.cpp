/*
 * Works out whether the machine is on mains and how full its battery is, from small text files
 * under one root folder. read() sorts the supplies and passes over them once, combining the online
 * state of the mains and USB supplies and taking battery data from the first usable battery. The
 * helpers return no value for a missing or malformed file, and read() decides what that means in
 * each case.
 */
#include "platform/linux/power_supply_linux.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace tarno::linux_platform {

namespace {

std::optional<std::string> value_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

std::optional<int> number_of(const std::filesystem::path& file) {
  const auto text = value_of(file);
  if (!text) return std::nullopt;
  const char* first = text->c_str();
  const char* last = first + text->size();
  int value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // The whole line must be a number that fits an int: "85" gives 85, while "85%" or an empty line
  // gives no value.
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

std::optional<PowerReading> SysfsPowerStatus::read() const {
  std::error_code error;
  std::vector<std::filesystem::path> supplies;
  for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
    supplies.push_back(entry.path());
  }
  if (error) return std::nullopt;
  // Directory order is unspecified; sorting makes the choice of battery repeatable, BAT0 before
  // BAT1.
  std::sort(supplies.begin(), supplies.end());

  PowerReading reading;
  bool saw_mains = false;
  bool mains_online = false;
  std::optional<std::string> battery_status;
  for (const auto& supply : supplies) {
    const auto type = value_of(supply / "type");
    if (!type) continue;
    if (*type == "Mains" || type->starts_with("USB")) {
      saw_mains = true;
      mains_online = mains_online || number_of(supply / "online").value_or(0) == 1;
    } else if (*type == "Battery" && !reading.has_battery) {
      // A peripheral's battery (scope Device) says nothing about the machine.
      if (value_of(supply / "scope").value_or("System") == "Device") continue;
      // A missing or malformed file counts as present; only a 0 rules the battery out.
      if (number_of(supply / "present").value_or(1) == 0) continue;
      const auto capacity = number_of(supply / "capacity");
      if (!capacity || *capacity < 0 || *capacity > 100) continue;
      // Set only once the capacity has passed, so a rejected battery leaves the place to the next
      // one.
      reading.has_battery = true;
      reading.battery_percent = *capacity;
      battery_status = value_of(supply / "status");
    }
  }
  if (saw_mains) {
    reading.on_mains = mains_online;
  } else {
    // No mains supply listed: only a battery that says it is discharging rules mains out.
    reading.on_mains = !(reading.has_battery && battery_status == "Discharging");
  }
  return reading;
}

}  // namespace tarno::linux_platform
