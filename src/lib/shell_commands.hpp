#pragma once
#include <string>
#include <vector>

#include "platform/system.hpp"

namespace tw {

// The JSON text of get_disk_info: most free space first, equal ones in table order.
std::string disk_info_json(const std::vector<platform::FixedDrive>& drives);

}  // namespace tw
