#pragma once
// The IP address held in a socket address, as getaddrinfo and libcurl hand them over.

#include <cstddef>
#include <optional>

#include "net/ip_address.h"

namespace feruna {

// The address of an AF_INET or AF_INET6 socket address `length` bytes long; nothing for any
// other family or for a length too short for the family.
std::optional<IpAddress> ip_address_from_socket(int family, const void* address, size_t length);

}  // namespace feruna
