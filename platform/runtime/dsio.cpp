#include "dsio.h"

// Out of line so the vtable has one home.
DSIO::~DSIO() = default;
