/*
 * Checks the registry through its public calls, first with the tables the runtime registers from a
 * static object, then with tables of its own. The slots are shared by the whole process, so the
 * second test unregisters its facility and confirms that the runtime's rows survived.
 */
#include "platform/runtime/facility_registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/runtime/runtime_messages.h"

namespace {

// Gives null a printable text, since building a std::string from a null pointer is undefined.
std::string Message(DResult code) {
  const char* m = GetFacilityErrorMessage(code);
  return m ? m : "(none)";
}

TEST(FacilityRegistry, RuntimeCodesAreKnownFromLoad) {
  struct Case {
    DResult code;
    const char* text;
  } cases[] = {
      {(DResult)0x820203EA, "Not enough data available"},
      {ostrel_code::kRtOutOfMemory, "Not enough memory"},
      {ostrel_code::kRtIOError, "Input-output error"},
      {ostrel_code::kRtDiskFull, "Not enough space on the disk"},
      {ostrel_code::kRtAccessDenied, "Operation not allowed on this stream"},
      {(DResult)(0x83F40000u | ENOMEM), "Not enough memory for a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.code), c.text);
  EXPECT_STREQ(GetFacilityName(2), "Ostrel runtime");
  EXPECT_EQ(Message((DResult)0x820203EB), "(none)");
  // The facility bits are 2 here as well, so the runtime table is scanned, but the top bits differ
  // from 0x820203EA and no row matches.
  EXPECT_EQ(Message((DResult)0x420203EA), "(none)") << "the code must match, not only the number";
  // Every row of the table has its own code, so no row hides another.
  for (uint32_t i = 0; i < kRuntimeMessageCount; ++i)
    EXPECT_STREQ(GetFacilityErrorMessage(kRuntimeMessages[i].code), kRuntimeMessages[i].message);
}

TEST(FacilityRegistry, RegisterReplaceAndUnregister) {
  const uint32_t kFacility = 0x77;
  // Static, because the registry keeps the pointer and a failed ASSERT would leave the test before
  // it unregisters.
  static const DFacilityErrorInfo first[] = {
      {(DResult)0x82770001, "one"},
      {(DResult)0x82770002, "two"},
      {(DResult)0x82770002, "shadowed"},
  };
  static const DFacilityErrorInfo second[] = {{(DResult)0x82770003, "three"}};
  ASSERT_EQ(RegisterFacilityErrorInfo(kFacility, first, 3, "Test"), 0);
  EXPECT_EQ(Message((DResult)0x82770002), "two") << "the first matching row wins";
  EXPECT_STREQ(GetFacilityName(kFacility), "Test");
  ASSERT_EQ(RegisterFacilityErrorInfo(kFacility, second, 1, "Again"), 0);
  // The slot now holds only the second table: rows are replaced, not merged.
  EXPECT_EQ(Message((DResult)0x82770001), "(none)");
  EXPECT_EQ(Message((DResult)0x82770003), "three");
  ASSERT_EQ(UnRegisterFacilityErrorInfo(kFacility), 0);
  EXPECT_EQ(Message((DResult)0x82770003), "(none)");
  EXPECT_EQ(GetFacilityName(kFacility), nullptr);
  // Other facilities are untouched.
  EXPECT_EQ(Message((DResult)0x820203EA), "Not enough data available");

  EXPECT_EQ(RegisterFacilityErrorInfo(kFacility, nullptr, 2, "Bad"), ostrel_code::kRtInvalidArg);
  // 256 is the first number past the slots; rejected calls return before they touch one.
  EXPECT_EQ(RegisterFacilityErrorInfo(256, first, 1, "Bad"), ostrel_code::kRtInvalidArg);
  EXPECT_EQ(UnRegisterFacilityErrorInfo(256), ostrel_code::kRtInvalidArg);
  EXPECT_EQ(GetFacilityName(9999), nullptr);
}

}  // namespace
