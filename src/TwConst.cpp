// Program constants.
#include "TwConst.h"

namespace tw {

#define TW_STR2(x) #x
// The extra step expands the argument first; TW_STR2(__GNUC__) alone would quote the macro's name,
// not its number.
#define TW_STR(x) TW_STR2(x)

const char16_t* BuildTag() {
#if defined(__clang__)
  // Clang usually defines __GNUC__ too, so its branch must precede the g++ one.
  static constexpr char16_t tag[] = u"clang++ " TW_STR(__clang_major__) "." TW_STR(
      __clang_minor__) "." TW_STR(__clang_patchlevel__);
#elif defined(__GNUC__)
  static constexpr char16_t tag[] =
      u"g++ " TW_STR(__GNUC__) "." TW_STR(__GNUC_MINOR__) "." TW_STR(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
  static constexpr char16_t tag[] = u"MSVC " TW_STR(_MSC_VER);
#else
  static constexpr char16_t tag[] = u"C++";
#endif
  // The array is static, so the pointer stays valid after the return.
  return tag;
}

}  // namespace tw
