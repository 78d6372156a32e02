/*
 * Blanks the trailer values at construction and whenever XRefRepair resets the table.
 */
#include "reader/trailer.h"

Trailer::Trailer() { Init(); }

Trailer::~Trailer() = default;

void Trailer::Init() {
  size = 0;
  prev = 0;
  rootRef = {0, 0};
  infoRef = {0, 0};
  encryptRef = {0, 0};
  idRef = {0, 0};
  id0.Set(nullptr, 0);
  id1.Set(nullptr, 0);
}
