// Command-line splitter (placeholder).
#include "TwParameter.h"

#include "platform/Process.h"

namespace tw {

TParamClass::TParamClass(const TCharSet& parameterzeichen, bool parameterInGbS)
    : TParamClass(plat::Arguments(), parameterzeichen, parameterInGbS,
                  plat::Conventions().OptionArgumentIsWhole) {}

TParamClass::TParamClass(const std::vector<std::u16string>&, const TCharSet&, bool, bool) {}

std::u16string TParamClass::GetDateien(int index) const {
  return index < 1 || index > GetDateienCount() ? std::u16string() : FDateien[index - 1];
}
std::u16string TParamClass::GetParameter(int index) const {
  return index < 1 || index > GetParameterCount() ? std::u16string() : FParameter[index - 1];
}

}  // namespace tw
