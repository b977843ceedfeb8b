/** Pictures made in the browser tests: PNG files written byte by byte, without an image library. */
import { deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An RGB PNG of `width` × `height` pixels, each coloured by `pixel`. */
function encode(width: number, height: number, pixel: (x: number, y: number, channel: number) => number): Buffer {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      for (let c = 0; c < 3; c++) raw[row + 1 + x * 3 + c] = pixel(x, y, c);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk('IHDR', header), pngChunk('IDAT', deflateSync(raw, { level: 0 })), pngChunk('IEND', Buffer.alloc(0))]);
}

/** An RGB PNG; `noise` fills it with pseudo-random pixels so that it hardly compresses. */
export function png(width: number, height: number, color: [number, number, number], noise = false): Buffer {
  let seed = 12345;
  return encode(width, height, (_x, _y, c) => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return noise ? (seed >>> 16) & 0xff : color[c]!;
  });
}

/** The colours of the nine bands of `bandedPng`, top to bottom: strong hues that no text of a sheet takes. */
export const BANDS: ReadonlyArray<readonly [number, number, number]> = [
  [220, 30, 30], [240, 140, 0], [220, 200, 0], [30, 170, 60], [0, 170, 170], [30, 80, 220], [130, 40, 200], [210, 30, 160], [140, 70, 10],
];

/** A PNG of nine horizontal bands of equal height, in the colours of `BANDS`: what of it a print crops shows by the bands it lacks. */
export function bandedPng(width: number, height: number): Buffer {
  return encode(width, height, (_x, y, c) => BANDS[Math.min(BANDS.length - 1, Math.floor((y * BANDS.length) / height))]![c]!);
}
