/*
 * Carries the manager's only data member, flags, through construction and copying; it starts at 0,
 * which hands over no device family.
 */
#include "colour/dpdf_color_manager.h"

DPDF_ColorManager::DPDF_ColorManager() : flags(0) {}

DPDF_ColorManager::DPDF_ColorManager(const DPDF_ColorManager& other) : flags(other.flags) {}

DPDF_ColorManager& DPDF_ColorManager::operator=(const DPDF_ColorManager& other) {
  flags = other.flags;
  return *this;
}

DPDF_ColorManager::~DPDF_ColorManager() = default;

void DPDF_ColorManager::Reserved() {}
