// What a command handler answers. A handler gives no value at all for a name that is not its own ("not mine");
// for its own names it gives a Reply: a JSON value, or an error text for the user. A handler that answers may
// have changed the model it was given.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace commands {

using Reply = core::Result<nlohmann::json>;

}  // namespace commands
