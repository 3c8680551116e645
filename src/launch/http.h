#pragma once
// Fetching over WinHTTP (Windows only): the system's proxy settings, 30-second timeouts, and
// redirects followed here one by one, each target judged by the update address rule
// (https, or http to this machine), at most a few in a row.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

inline constexpr int httpTimeoutMs = 30'000;
inline constexpr int maxRedirects = 5;

// Streams the body of a 200 answer into sink in pieces, at most maxBytes in all. The address
// the body came from (after redirects) when the whole body arrived within the bound and sink
// took every piece; nothing otherwise.
std::optional<std::string> httpGet(std::string_view address, std::uint64_t maxBytes,
                                   const std::function<bool(std::string_view)>& sink);

}  // namespace qm
