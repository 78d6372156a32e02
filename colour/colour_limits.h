// Limits of the colour code. Colour-space arrays and profiles come from
// files; past a limit Init fails (or the profile is left out, as noted) and
// no space is cached.
#pragma once

#include <cstdint>

namespace ostrel_limit {

// Separation alternates and Indexed bases nested inside each other,
// counting the outermost. Real files nest at most three (an Indexed space
// over a Separation over its alternate); the bound keeps an alternate that
// leads back to its own array from recursing through the document's cache.
// Deeper nesting fails with kInvalidObjectStructure.
constexpr uint32_t kMaxColorSpaceNesting = 8;

// Components of any space that a Separation alternate or an Indexed base
// may have. The families that can be bases have at most four; the bound
// lets the conversions keep their component buffers on the stack.
constexpr uint32_t kMaxColorComponents = 32;

// Largest ICC profile kept in memory. Real profiles, printer profiles with
// large tables included, stay below a few megabytes; a larger one is left
// out without an error, as a profile with a wrong size field is, and the
// alternate space converts.
constexpr uint32_t kMaxIccProfileBytes = 16u << 20;

}  // namespace ostrel_limit
