/*
 * Converts between permission words and the bits of /P, and names an encryption handler's cipher
 * and key size. The word list and kBits are parallel arrays: a word's index selects its bit
 * number, so both must change together. Parsing and listing go through the same index, which makes
 * them inverses for the eight listed words.
 */
#include "tools/ostrel/encrypt_options.h"

#include <sstream>

#include "security/encrypt.h"

namespace ostrel_tool {

namespace {

// Bit numbers (from 1) of /P for each word of PermissionWords.
constexpr int kBits[] = {3, 4, 5, 6, 9, 10, 11, 12};
// Every bit set except 1 and 2, which must be 0: everything allowed.
constexpr uint32_t kAllAllowed = 0xFFFFFFFCu;

// Bit numbers start at 1, so "print", bit 3, becomes 1 << 2, which is 4.
uint32_t BitOf(size_t word) { return 1u << (kBits[word] - 1); }

}  // namespace

const std::vector<std::string>& PermissionWords() {
  static const std::vector<std::string> words = {"print",    "modify",     "copy",
                                                 "annotate", "fill-forms", "accessibility",
                                                 "assemble", "print-high"};
  return words;
}

bool ParsePermissions(const std::string& list, int32_t& P, std::string& why) {
  uint32_t p = kAllAllowed;
  if (list.empty()) {
    P = (int32_t)p;
    return true;
  }
  const auto& words = PermissionWords();
  // Only the eight named bits are cleared and the other high bits stay set. They add up to 3900,
  // so "none" gives -4 - 3900 = -3904.
  for (size_t i = 0; i < words.size(); ++i) p &= ~BitOf(i);
  if (list != "none") {
    std::stringstream in(list);
    std::string word;
    // An empty word, as in ",copy", matches nothing and is refused. "none" counts only as the
    // whole list; "print,none" fails.
    while (std::getline(in, word, ',')) {
      size_t i = 0;
      while (i < words.size() && words[i] != word) ++i;
      if (i == words.size()) {
        // P is not written on failure, so the caller's value stays as it was.
        why = "unknown permission \"" + word + "\"";
        return false;
      }
      p |= BitOf(i);
    }
  }
  P = (int32_t)p;
  return true;
}

std::vector<std::string> AllowedBy(int32_t P) {
  std::vector<std::string> out;
  const auto& words = PermissionWords();
  for (size_t i = 0; i < words.size(); ++i)
    if ((uint32_t)P & BitOf(i)) out.push_back(words[i]);
  return out;
}

std::string MethodOf(const Encrypt& e) {
  // Streams and strings can have different methods, and the stronger one names the pair: AESV2
  // with RC4 gives "AESV2".
  for (pdfEncryptMethod m : {e.stmMethod, e.strMethod}) {
    if (m == emAESV3) return "AESV3";
  }
  for (pdfEncryptMethod m : {e.stmMethod, e.strMethod}) {
    if (m == emAESV2) return "AESV2";
  }
  if (e.stmMethod == emRC4 || e.strMethod == emRC4) return "RC4";
  return "none";
}

int KeyBitsOf(const Encrypt& e) {
  std::string m = MethodOf(e);
  if (m == "AESV3") return 256;
  if (m == "AESV2") return 128;
  // RC4 has no single key size, so the handler's own length is used; "none" also ends here.
  return e.Length;
}

}  // namespace ostrel_tool
