// Builds without the call controller: every start of a call is refused.
#include "api/call_factory.h"

namespace plax::api {

CallFactory MakeCallFactory() {
  return {};
}

}  // namespace plax::api
