/*
 * Holds the version, the switch names and a brand name as compile-time constants. Switch names
 * carry no leading dashes: "brand" is what HasSwitch looks up for --brand=x on the command line.
 */
#ifndef CURAVEL_APP_CONSTANTS_H_
#define CURAVEL_APP_CONSTANTS_H_

namespace curavel {

inline constexpr char kVersion[] = "1.10.0.12";

inline constexpr char kSwitchBrand[] = "brand";
inline constexpr char kSwitchLang[] = "lang";
inline constexpr char kSwitchDisplayName[] = "display-name";
inline constexpr char kSwitchGeo[] = "geo";
inline constexpr char kSwitchPreviousPid[] = "previous-pid";
inline constexpr char kSwitchDiagnoseOnStart[] = "diagnose-on-start";
inline constexpr char kSwitchMsgHandle[] = "msg-handle";
inline constexpr char kSwitchMsgId[] = "msg-id";

inline constexpr char kStandaloneBrand[] = "standalone";

}  // namespace curavel

#endif  // CURAVEL_APP_CONSTANTS_H_
