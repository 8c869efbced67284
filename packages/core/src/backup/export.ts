// What names a backup: the id of the computer that wrote it and the saved file's name.
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex } from "@noble/hashes/utils.js";
import { utf8Bytes } from "../crypto/bytes";

export const THIS_COMPUTER = "This computer";

/** The first 16 hex digits of the SHA-256 of the identity's public-key text, as stored. */
export function backupDeviceId(publicKey: string): string {
  return bytesToHex(sha256(utf8Bytes(publicKey))).slice(0, 16);
}

const two = (n: number) => String(n).padStart(2, "0");

/** "tarno-backup-2025-03-07-09-05-41.tarno", in the computer's local time. */
export function exportFileName(createdAt: string): string {
  const at = new Date(createdAt);
  const parts = [
    String(at.getFullYear()),
    two(at.getMonth() + 1),
    two(at.getDate()),
    two(at.getHours()),
    two(at.getMinutes()),
    two(at.getSeconds()),
  ];
  return `tarno-backup-${parts.join("-")}.tarno`;
}
