// Operations of the updater area.
#include "framework/operation_handlers.h"

namespace ardel::framework::ops {

CommandReply updater_check(OperationCall& call) { return unsupported(call); }
CommandReply updater_download(OperationCall& call) { return unsupported(call); }
CommandReply updater_install(OperationCall& call) { return unsupported(call); }
CommandReply updater_download_and_install(OperationCall& call) { return unsupported(call); }

}  // namespace ardel::framework::ops
