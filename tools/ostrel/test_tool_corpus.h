// What the tool's corpus comparisons share.
#pragma once

#include <string>

namespace ostrel_tool_test {

// AES files, whose strings and streams the library does not decrypt. The
// manifests write "aes-128" or "AESv3".
inline bool IsAesEncrypted(const std::string& encryption) {
  return encryption.compare(0, 3, "aes") == 0 || encryption.compare(0, 3, "AES") == 0;
}

}  // namespace ostrel_tool_test
