// The commands through which the pages send, accept, decline and cancel file transfers.
#pragma once

namespace tarno::bridge {
class CommandRegistry;
}

namespace tarno {

// transfer_send, transfer_accept, transfer_decline, transfer_cancel, transfer_set_keys,
// transfer_open_folder, transfer_default_directory, transfer_file_sizes, transfer_pick_files and
// transfer_pick_folder; installs the
// handlers of transfer connections in the local-network service.
void register_transfer_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
