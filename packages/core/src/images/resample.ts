// Area-average resampling of RGBA pixels: each output pixel is the weighted mean of the input it covers.

import type { RgbaImage } from "./png";

/** Weights of one axis: for each output index, the covered input indices and their shares. */
function axisWeights(
  from: number,
  to: number,
): { index: Int32Array; weight: Float64Array; start: Int32Array } {
  const scale = from / to;
  const start = new Int32Array(to + 1);
  const indices: number[] = [];
  const weights: number[] = [];
  for (let o = 0; o < to; o += 1) {
    start[o] = indices.length;
    const lo = o * scale;
    const hi = (o + 1) * scale;
    for (let i = Math.floor(lo); i < Math.min(from, Math.ceil(hi)); i += 1) {
      const w = Math.min(hi, i + 1) - Math.max(lo, i);
      if (w > 0) {
        indices.push(i);
        weights.push(w / scale);
      }
    }
  }
  start[to] = indices.length;
  return { index: Int32Array.from(indices), weight: Float64Array.from(weights), start };
}

/** Scales an image to the given size; averages premultiplied colour so transparent pixels do not bleed. */
export function resampleRgba(image: RgbaImage, width: number, height: number): RgbaImage {
  const { width: sw, height: sh, data } = image;
  if (sw === width && sh === height) return { width, height, data: new Uint8ClampedArray(data) };
  const xs = axisWeights(sw, width);
  const ys = axisWeights(sh, height);
  // Horizontal pass into premultiplied floating-point rows.
  const mid = new Float64Array(width * sh * 4);
  for (let y = 0; y < sh; y += 1) {
    for (let x = 0; x < width; x += 1) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      for (let k = xs.start[x] as number; k < (xs.start[x + 1] as number); k += 1) {
        const s = (y * sw + (xs.index[k] as number)) * 4;
        const w = xs.weight[k] as number;
        const alpha = (data[s + 3] as number) * w;
        r += (data[s] as number) * alpha;
        g += (data[s + 1] as number) * alpha;
        b += (data[s + 2] as number) * alpha;
        a += alpha;
      }
      const o = (y * width + x) * 4;
      mid[o] = r;
      mid[o + 1] = g;
      mid[o + 2] = b;
      mid[o + 3] = a;
    }
  }
  const out = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      for (let k = ys.start[y] as number; k < (ys.start[y + 1] as number); k += 1) {
        const s = ((ys.index[k] as number) * width + x) * 4;
        const w = ys.weight[k] as number;
        r += (mid[s] as number) * w;
        g += (mid[s + 1] as number) * w;
        b += (mid[s + 2] as number) * w;
        a += (mid[s + 3] as number) * w;
      }
      const o = (y * width + x) * 4;
      if (a > 0) {
        out[o] = Math.round(r / a);
        out[o + 1] = Math.round(g / a);
        out[o + 2] = Math.round(b / a);
      }
      out[o + 3] = Math.round(a);
    }
  }
  return { width, height, data: out };
}
