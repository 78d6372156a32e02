#include "helpers/dobj_helper.h"

DObjHelper::~DObjHelper() = default;

DResult DObjHelper::Parse() { return 0; }
