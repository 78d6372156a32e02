// The one export macro of Ostrel's three shared libraries. Everything is
// built with hidden visibility; only what carries OSTREL_API is exported.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define OSTREL_API __attribute__((visibility("default")))
#else
#define OSTREL_API
#endif
