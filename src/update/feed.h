#pragma once
// The update feed: what a publisher uploads beside the installer, and whether it names an update.
//   {"version":"1.3.0","installer":"Quillmarsh-1.3.0-setup.exe","sha256":"<64 lowercase hex>","size":<bytes>}
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "update/version.h"

namespace qm {

inline constexpr std::size_t maxFeedBytes = 64 * 1024;
inline constexpr std::uint64_t maxInstallerBytes = 16 * 1024 * 1024;
// The feed is one flat object; later feeds may add members, but never deep ones.
inline constexpr std::size_t maxFeedDepth = 16;

struct update {
  std::string versionText;  // as the feed spells it, for the player
  versionNumber version;
  std::string installerAddress;
  std::array<std::uint8_t, 32> sha256{};
  std::uint64_t size = 0;
};

enum class feedRefusal {
  tooLarge,
  malformedJson,
  notAnObject,
  tooDeep,
  duplicateKey,
  missingKey,
  wrongType,
  badVersion,
  notNewer,
  badSha256,
  badSize,
  badInstallerAddress,
};

// A short English text for the log.
std::string_view describe(feedRefusal reason);

using feedDecision = std::variant<update, feedRefusal>;

// What a fetched feed means for the running program. feedAddress is where it was fetched from
// (after redirects), against which a plain installer file name is resolved.
feedDecision decideUpdate(std::string_view feed, std::string_view feedAddress, const versionNumber& running);

}  // namespace qm
