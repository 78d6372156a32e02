// Builds a dictionary and a string and looks up a message through the
// library's error registry.
#include <ostrel/ostrel.h>

#include <cstdio>

int main() {
  DPDFDictionary dict(nullptr);
  DPDFString title((const unsigned char*)"Hello", 5);
  DPDFVariant value;
  value.SetValue(&title);
  dict.Set((const unsigned char*)"Title", 5, &value);
  const char* msg = GetFacilityErrorMessage(ostrel_code::kDocumentEncrypted);
  std::printf("entries %u, message \"%s\"\n", dict.GetCount(), msg ? msg : "(none)");
  return dict.GetCount() == 1 && msg ? 0 : 1;
}
