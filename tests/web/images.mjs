// Pictures for the browser test: PNG screenshots decoded (8-bit RGB or
// RGBA, not interlaced: what the browser writes), PPM frames of the native
// build read, and the comparison of two RGB pictures of one size.
import { inflateSync } from 'node:zlib';

// {width, height, rgb}: rgb holds width * height * 3 bytes, top row first.
export function decodePng(buffer) {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  signature.forEach((b, i) => { if (buffer[i] !== b) throw new Error('not a PNG file'); });
  let pos = 8, width = 0, height = 0, colourType = 0;
  const idat = [];
  while (pos < buffer.length) {
    const length = buffer.readUInt32BE(pos);
    const type = buffer.toString('latin1', pos + 4, pos + 8);
    const data = buffer.subarray(pos + 8, pos + 8 + length);
    pos += 12 + length;
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const depth = data[8], interlace = data[12];
      colourType = data[9];
      if (depth !== 8 || (colourType !== 2 && colourType !== 6) || interlace !== 0)
        throw new Error(`PNG of depth ${depth}, colour type ${colourType}, interlace ${interlace}: not read here`);
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'IEND') {
      break;
    }
  }
  const bpp = colourType === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  const out = new Uint8Array(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = out.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? out.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    for (let x = 0; x < stride; ++x) {
      const a = x >= bpp ? row[x - bpp] : 0, b = up[x], c = x >= bpp ? up[x - bpp] : 0;
      let p;
      switch (filter) {
        case 0: p = 0; break;
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) >> 1; break;
        case 4: {
          const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`PNG filter ${filter}`);
      }
      row[x] = (line[x] + p) & 0xff;
    }
  }
  if (bpp === 3) return {width, height, rgb: out};
  const rgb = new Uint8Array(width * height * 3);
  for (let i = 0, j = 0; i < out.length; i += 4, j += 3) {
    rgb[j] = out[i];
    rgb[j + 1] = out[i + 1];
    rgb[j + 2] = out[i + 2];
  }
  return {width, height, rgb};
}

// Every binary PPM (P6, maximum 255) in the buffer, in order.
export function readPpmFrames(buffer) {
  const frames = [];
  let pos = 0;
  const token = () => {
    while (pos < buffer.length && /\s/.test(String.fromCharCode(buffer[pos]))) ++pos;
    const start = pos;
    while (pos < buffer.length && !/\s/.test(String.fromCharCode(buffer[pos]))) ++pos;
    return buffer.toString('latin1', start, pos);
  };
  while (pos < buffer.length) {
    if (token() !== 'P6') throw new Error('not a binary PPM frame');
    const width = Number(token()), height = Number(token()), max = Number(token());
    if (max !== 255) throw new Error(`PPM maximum ${max}`);
    ++pos;   // the one white-space byte before the pixels
    const size = width * height * 3;
    frames.push({width, height, rgb: new Uint8Array(buffer.subarray(pos, pos + size))});
    pos += size;
  }
  return frames;
}

// Whether the pixel at byte offset i differs: a channel by more than
// tolerance.
function differs(a, b, i, tolerance) {
  return Math.abs(a[i] - b[i]) > tolerance || Math.abs(a[i + 1] - b[i + 1]) > tolerance ||
         Math.abs(a[i + 2] - b[i + 2]) > tolerance;
}

// Counts the differing pixels of the pictures, over the whole picture less
// the pixels `skip(x, y)` leaves out, or within the box
// {x0, y0, x1, y1} (inclusive, top row 0) when given.
export function countDifferences(a, b, {tolerance = 8, skip = () => false, box = null} = {}) {
  if (a.width !== b.width || a.height !== b.height)
    throw new Error(`pictures of ${a.width} x ${a.height} and ${b.width} x ${b.height}`);
  const {x0, y0, x1, y1} = box || {x0: 0, y0: 0, x1: a.width - 1, y1: a.height - 1};
  let differing = 0, compared = 0;
  for (let y = y0; y <= y1; ++y)
    for (let x = x0; x <= x1; ++x) {
      if (skip(x, y)) continue;
      ++compared;
      if (differs(a.rgb, b.rgb, (y * a.width + x) * 3, tolerance)) ++differing;
    }
  return {differing, compared};
}

// The pixels of the box that differ from the colour `background` (by more
// than tolerance in a channel): how many, and their centre (pixel centres,
// top row 0).
export function blob(picture, box, background, tolerance = 8) {
  let n = 0, sx = 0, sy = 0;
  const bg = Uint8Array.from(background);
  for (let y = box.y0; y <= box.y1; ++y)
    for (let x = box.x0; x <= box.x1; ++x) {
      const i = (y * picture.width + x) * 3;
      const p = picture.rgb;
      if (Math.abs(p[i] - bg[0]) > tolerance || Math.abs(p[i + 1] - bg[1]) > tolerance ||
          Math.abs(p[i + 2] - bg[2]) > tolerance) {
        ++n;
        sx += x + 0.5;
        sy += y + 0.5;
      }
    }
  return {n, cx: n ? sx / n : NaN, cy: n ? sy / n : NaN};
}
