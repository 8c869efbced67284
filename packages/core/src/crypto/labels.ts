// The fixed ASCII labels that device sync and file transfers mix into signatures, MACs, key
// derivations and additional data. Every device of a group must use the same bytes: once shipped,
// a value never changes, or old and new devices stop understanding each other.

/** Every label, by role; all distinct and none a prefix of another. */
export const WIRE_LABELS = {
  /** LAN hello signature and proof; followed by the device id. */
  lanPeer: "tarno-lan-peer-v1:",
  /** LAN discovery tag; followed by the group key's id. */
  lanDiscovery: "tarno-lan-discovery-v1:",
  /** Relay admission: the device signs this followed by the relay's challenge nonce. */
  relayAuth: "tarno-relay-auth-v1:",
  /** Relay group tag; followed by the group key's id. */
  relayGroup: "tarno-relay-group-v1:",
  /** Pair-key HKDF info; followed by the lower public key, "|" and the higher one. */
  pairKey: "tarno-sync-pair-v1|",
  /** Head of every sync frame's additional data; followed by sender ">" receiver. */
  frame: "tarno-sync-frame-v3:",
  /** Appended to a frame's additional data when it seals a raw blob header. */
  blobHeader: "|tarno-blob-header-v1",
  /** CPace key-confirmation HKDF info. */
  cpaceConfirm: "tarno-cpace-confirm-v1",
  /** CPace wrap-key HKDF info. */
  cpaceWrap: "tarno-cpace-wrap-v1",
  /** Signed text of version 2 invites and responses; followed by the kind. */
  pairingV2: "tarno-pairing-v2:",
  /** Signed text of version 3 invites and responses; followed by the kind. */
  pairingV3: "tarno-pairing-v3:",
  /** First of the eight ":"-joined parts of a signed group-key envelope. */
  pairingGroupKey: "tarno-pairing-group-key-v1",
  /** Mailbox slot names; followed by the session id, ":" and the kind. */
  pairingSlot: "tarno-pairing-slot-v1:",
  /** A pairing session's discovery tag; followed by the session id. */
  pairingDiscovery: "tarno-pairing-discovery-v1:",
  /** The per-device file-transfer key. */
  transferKey: "tarno-transfer-key-v1",
  /** The key of one transfer; followed by sender ">" receiver "|" transfer id. */
  transferDirection: "tarno-transfer-direction-v1:",
  /** The proof of a call; followed by sender ">" receiver "|" transfer id. */
  transferCall: "tarno-transfer-call-v1:",
  /** The proof of a call-back; followed by receiver ">" sender "|" transfer id. */
  transferCallBack: "tarno-transfer-call-back-v1:",
} as const;

export type WireLabel = keyof typeof WIRE_LABELS;
