// The address-information record's field list, which the domain and the
// ping and traceroute records both nest and stream.
#ifndef PLUGINS_NET_DETECTOR_PUBLIC_IP_INFO_FIELDS_H_
#define PLUGINS_NET_DETECTOR_PUBLIC_IP_INFO_FIELDS_H_

#include "plugins/common/record_fields.h"
#include "plugins/net_detector/public/network_detect_records.h"

namespace zel::plugin::vespin_detector {

inline const auto kIpInfoFields = std::make_tuple(record_fields::Field{"city", &IpInfo::city},
                                                  record_fields::Field{"code", &IpInfo::code},
                                                  record_fields::Field{"country", &IpInfo::country},
                                                  record_fields::Field{"isp", &IpInfo::isp},
                                                  record_fields::Field{"province", &IpInfo::province});
inline const record_fields::KeyIndex kIpInfoKeys(kIpInfoFields);

}  // namespace zel::plugin::vespin_detector

#endif  // PLUGINS_NET_DETECTOR_PUBLIC_IP_INFO_FIELDS_H_
