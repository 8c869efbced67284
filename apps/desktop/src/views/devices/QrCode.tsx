// A QR code drawn as SVG: level M, one square per dark module inside a quiet zone of four modules.
import { useMemo } from "react";
import QRCode from "qrcode";

const QUIET = 4;
export const QR_UNAVAILABLE = "QR unavailable";

/** The dark modules as one path in units of modules, or null when the text cannot be encoded. */
export function qrPath(text: string): { size: number; path: string } | null {
  let modules: { size: number; get(row: number, col: number): number };
  try {
    modules = QRCode.create(text, { errorCorrectionLevel: "M" }).modules;
  } catch {
    return null;
  }
  const parts: string[] = [];
  for (let row = 0; row < modules.size; row++) {
    for (let col = 0; col < modules.size; col++) {
      if (modules.get(row, col)) parts.push(`M${col + QUIET} ${row + QUIET}h1v1h-1z`);
    }
  }
  return { size: modules.size + 2 * QUIET, path: parts.join("") };
}

export function QrCode({ text, size }: { text: string; size: number }) {
  const drawn = useMemo(() => qrPath(text), [text]);
  if (!drawn) {
    return (
      <div className="qr-code qr-unavailable" style={{ width: size, height: size }}>
        {QR_UNAVAILABLE}
      </div>
    );
  }
  return (
    <svg
      className="qr-code"
      role="img"
      aria-label="Pairing QR code"
      width={size}
      height={size}
      viewBox={`0 0 ${drawn.size} ${drawn.size}`}
      shapeRendering="crispEdges"
    >
      <rect width={drawn.size} height={drawn.size} fill="#ffffff" />
      <path d={drawn.path} fill="#0f1a26" />
    </svg>
  );
}
