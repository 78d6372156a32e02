/*
 * Pairs the library's error codes with display texts and hands the table to the runtime's facility
 * registry. Registration is a side effect of constructing one file-scope object, and withdrawal a
 * side effect of destroying it, so no caller has to start either. The table stands above that
 * object in the same file, so it is initialized before the constructor passes it on. The header
 * has to be included here, since without its extern declaration a const array at namespace scope
 * would be local to this file.
 */
#include "objects/ostrel_messages.h"

// Texts are shown to users as they stand, spelling included.
const DFacilityErrorInfo kOstrelMessages[kOstrelMessageCount] = {
    {(DResult)0x820F2710, "Document is not read"},
    {(DResult)0x820F2711, "Specified inforamtion tag is not set"},
    {(DResult)0x820F2712, "Buffer size is less then nessesary"},
    {(DResult)0x820F2716, "Required property is not set"},
    {(DResult)0x820F2717, "Invalid property type"},
    {(DResult)0x820F2718, "Invalid property value"},
    {(DResult)0x820F2719, "Invalid object number"},
    {(DResult)0x820F2718, "Invalid property value"},
    {(DResult)0x820F271A, "Property is not set"},
    {(DResult)0x820F271B, "Invalid property value"},
    {(DResult)0x820F271C, "Invalid PS operator"},
    {(DResult)0x820F271D, "Not enough data in stream"},
    {(DResult)0x820F271E, "Invalid color space"},
    {(DResult)0x820F271F, "Invalid acro form"},
    {(DResult)0x820F2720, "Invalid form field"},
    {(DResult)0x820F2773, "Invalid font structure"},
    {(DResult)0x820F2774, "Unsupported font type"},
    {(DResult)0x820F2787, "Unknown operator"},
    {(DResult)0x820F2788, "Invalid content state"},
    {(DResult)0x820F2788, "Invalid operator argument(s)"},
    {(DResult)0x820F27A5, "Error parsing token"},
    {(DResult)0x820F27A6, "End of data while parsing token"},
    {(DResult)0x820F27A7, "Input-output system is not initialized"},
    {(DResult)0x820F27A8, "No password set"},
    {(DResult)0x820F27A9, "Unknown crypt filter"},
    {(DResult)0x820F27AA, "Wrong password"},
    {(DResult)0x820F27AB, "Invalid object structure"},
    {(DResult)0x820F27AC, "Wrong encription dictionary"},
    {(DResult)0x820F27AD, "Document is encrypted"},
    {(DResult)0x820F27AE, "Document is NOT encrypted"},
    {(DResult)0x820F27AF, "Invalid object stream"},
    {(DResult)0x820F27B0, "Invalid document trailer"},
    {(DResult)0x820F27B1, "Invalid reference table (xref)"},
    {(DResult)0x820F27B2, "Wrong filter's decoding parameters"},
    {(DResult)0x820F27B3, "Reference table (xref) not found"},
    {(DResult)0x820F27B4, "Document is already read"},
    {(DResult)0x820F27B5, "Document is not read"},
    {(DResult)0x820F27B6, "Invalid object number"},
    {(DResult)0x820F27B7, "Invalid filter index"},
    {(DResult)0x820F27B8, "Invalid stream offset"},
};

namespace {

// Registers the table when libostrel.so is loaded and removes it when the
// library is unloaded. Nothing else happens at load time.
struct FacilityRegistration {
  // The row count travels with the pointer, so kOstrelMessageCount must match the rows: too few
  // would leave empty rows at the end, too many would not compile.
  FacilityRegistration() {
    RegisterFacilityErrorInfo(kOstrelFacility, kOstrelMessages, kOstrelMessageCount, "Ostrel");
  }
  // The facility number is the only key passed, so it must be the one the constructor used.
  ~FacilityRegistration() { UnRegisterFacilityErrorInfo(kOstrelFacility); }
};

// No code refers to this object by name; it exists for its constructor and destructor, and
// removing it would end the registration.
FacilityRegistration g_registration;

}  // namespace
