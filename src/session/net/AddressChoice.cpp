/*
 * Walks the resolver's list once, returning at the first IPv4 entry, otherwise the first IPv6
 * entry remembered; the result still belongs to the list.
 */
#include "AddressChoice.h"

namespace qx::net {

const addrinfo* chooseAddress(const addrinfo* answers) {
    const addrinfo* firstIpv6 = nullptr;
    for (const addrinfo* answer = answers; answer != nullptr; answer = answer->ai_next) {
        if (answer->ai_family == AF_INET) {
            return answer;
        }
        if (answer->ai_family == AF_INET6 && firstIpv6 == nullptr) {
            firstIpv6 = answer;
        }
    }
    return firstIpv6;
}

} // namespace qx::net
