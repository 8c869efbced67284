// Until the command catalogue exists every name is unknown.
#include "bridge/dispatcher.h"

namespace tarno {

void dispatch_command(Services&, CommandCall call) {
  call.responder.respond(ErrorReply{"Command " + call.name + " not found"});
}

}  // namespace tarno
