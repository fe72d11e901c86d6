#pragma once
// A name from /etc/hosts that maps to a non-public address. The system resolver answers it
// from the file, so tests can use it without any name server being asked.

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "net/public_address.h"
#include "sync_oauth/instance_addresses.h"

namespace feruna::testing_support {

struct HostsEntry {
  std::string name;
  std::string address;  // standard text form
};

inline std::optional<IpAddress> read_address(const std::string& text) {
  if (text.find(':') != std::string::npos) {
    auto ipv6 = parse_ipv6(text);
    return ipv6 ? std::optional<IpAddress>(ipv6.value()) : std::nullopt;
  }
  auto ipv4 = parse_ipv4(text);
  return ipv4 ? std::optional<IpAddress>(ipv4.value()) : std::nullopt;
}

// Skips localhost names, which are refused before resolution.
inline std::optional<HostsEntry> private_hosts_entry() {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string address, name;
    fields >> address;
    const std::optional<IpAddress> parsed = read_address(address);
    if (!parsed || is_public_address(*parsed)) continue;
    while (fields >> name) {
      if (name == "localhost" || name.ends_with(".localhost")) continue;
      if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string::npos) {
        continue;
      }
      return HostsEntry{name, address_text(*parsed)};
    }
  }
  return std::nullopt;
}

}  // namespace feruna::testing_support
