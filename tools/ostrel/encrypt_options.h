// What the tool needs to encrypt a file: permissions as words and as the
// /P bits, and the name and key size of a handler's method.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Encrypt;

namespace ostrel_tool {

// The words of --permissions, in the order `info` lists them.
const std::vector<std::string>& PermissionWords();

// /P for a comma list of PermissionWords, or "none"; an empty list allows
// everything. False (and why) for an unknown word.
bool ParsePermissions(const std::string& list, int32_t& P, std::string& why);

// The words that P allows (bits 3 to 6 and 9 to 12).
std::vector<std::string> AllowedBy(int32_t P);

// "RC4", "AESV2", "AESV3" (or "none" when nothing is ciphered), and the
// key length in bits that goes with it.
std::string MethodOf(const Encrypt& e);
int KeyBitsOf(const Encrypt& e);

}  // namespace ostrel_tool
