// The fixed labels of file-transfer keys and proofs. The pages and every other device use the same
// bytes; once shipped they never change. Each is followed by the first device id, ">", the second
// device id, "|" and the transfer id.
#pragma once

#include <string_view>

namespace tarno {

// The AES-256-GCM key of one transfer (sender first).
inline constexpr std::string_view kTransferDirectionLabel = "tarno-transfer-direction-v1:";
// The proof a caller sends with a call (sender first).
inline constexpr std::string_view kTransferCallLabel = "tarno-transfer-call-v1:";
// The proof of a call-back (receiver first).
inline constexpr std::string_view kTransferCallBackLabel = "tarno-transfer-call-back-v1:";

}  // namespace tarno
