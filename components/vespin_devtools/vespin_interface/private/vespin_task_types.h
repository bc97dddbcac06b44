#ifndef COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_PRIVATE_VESPIN_TASK_TYPES_H_
#define COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_PRIVATE_VESPIN_TASK_TYPES_H_

#include <cstdint>
#include <memory>

#include "components/vespin_devtools/vespin_interface/private/vespin_task.h"

namespace vespin_interface {

// The table of task types: the parameter object and the task of each type.
// An unknown type gives a plain parameter object and no task.
std::unique_ptr<VespinTaskParams> MakeTaskParamsOfType(int32_t task_type, int32_t task_id);
std::unique_ptr<VespinTask> MakeTaskOfType(const VespinTaskParams& params);

}  // namespace vespin_interface

#endif  // COMPONENTS_VESPIN_DEVTOOLS_VESPIN_INTERFACE_PRIVATE_VESPIN_TASK_TYPES_H_
