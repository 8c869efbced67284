// The file manager through org.freedesktop.FileManager1 on the session bus, content types and
// default applications through GIO.
#pragma once

#include <memory>

#include "platform/file_opener.h"

namespace tarno::linux_platform {

// Never fails: without a session bus nothing is selected; without GIO's data nothing opens.
std::unique_ptr<FileOpener> make_gio_file_opener();

}  // namespace tarno::linux_platform
