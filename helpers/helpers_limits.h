// Limits of the document helpers. Field trees come from the file, so every
// walk over them is bounded by these.
#pragma once

#include <cstdint>

namespace ostrel_limit {

// Levels of a form's field tree that the walks descend: real forms nest a
// handful of levels; a kid deeper than this is not visited, which bounds
// the loop check along the current path and the length of built names.
constexpr uint32_t kMaxFieldTreeDepth = 256;

// Bytes of fully qualified names one form walk may store: every record
// keeps its own copy of its name, so a long partial name high up a wide
// tree would otherwise be copied once per descendant. Far above any real
// form (100 000 fields of 100 bytes use 10 MB); past it the walk ends.
constexpr uint64_t kMaxFieldNameBytes = 256ull << 20;

// Levels of a page tree followed up from a page when the old tree is set
// apart from what is copied: real trees are a few levels deep; the reader's
// walk has ended looping trees already.
constexpr uint32_t kMaxPageTreeDepth = 256;

// Levels of an outline kept when pages are copied (deeper items are left
// out): bounds the recursion over the outline's levels.
constexpr uint32_t kMaxOutlineDepth = 128;

// Stream data copied into an assembled document is kept in memory up to
// this size per stream instead of one temporary file each: a merge of
// many files would otherwise hold a file descriptor per copied stream and
// run out of them; larger data keeps its temporary file.
constexpr int64_t kAssemblyMemoryStream = 1 << 20;

// Window onto the assembly's spool of copied stream data: the bytes a
// window shows count as the process's memory while it is mapped, and the
// spool is read and written in order, so a small one costs nothing.
constexpr uint32_t kAssemblySpoolWindow = 64 << 10;

}  // namespace ostrel_limit
