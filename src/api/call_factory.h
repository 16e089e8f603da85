// How the call manager makes its calls: with the call controller.
#pragma once

#include "sdk/channel/call_control.h"

namespace plax::api {

CallFactory MakeCallFactory();

}  // namespace plax::api
