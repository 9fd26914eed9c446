import { writeFileSync } from 'node:fs';
import QRCode from 'qrcode';

/**
 * A video for Chromium's fake camera (`--use-file-for-fake-video-capture`): a second and a half
 * of a blank frame, so the camera sheet stays up for a moment, then `text` as a QR code, dark on
 * light or (`inverted`) light on dark as a terminal draws it; `codeless` keeps the blank frame
 * throughout, a camera pointed at nothing readable. Grey frames in the Y4M format.
 */
export function writeQrVideo(
  path: string,
  text: string,
  options: { inverted?: boolean; codeless?: boolean } = {},
): void {
  const width = 480;
  const height = 360;
  const { modules } = QRCode.create(text, { errorCorrectionLevel: 'M' });
  const cell = Math.floor((height - 40) / (modules.size + 8));
  const side = cell * (modules.size + 8);
  const left = Math.floor((width - side) / 2);
  const top = Math.floor((height - side) / 2);
  const [dark, light] = options.inverted ? [235, 16] : [16, 235];
  const blank = Buffer.alloc(width * height, 128);
  const code = Buffer.alloc(width * height, options.inverted ? 16 : 235);
  for (let y = 0; y < side; y += 1) {
    for (let x = 0; x < side; x += 1) {
      const row = Math.floor(y / cell) - 4;
      const col = Math.floor(x / cell) - 4;
      const on = row >= 0 && col >= 0 && row < modules.size && col < modules.size && modules.get(row, col) === 1;
      code[(top + y) * width + left + x] = on ? dark : light;
    }
  }
  const chroma = Buffer.alloc((width / 2) * (height / 2) * 2, 128);
  const frame = (luma: Buffer) => Buffer.concat([Buffer.from('FRAME\n'), luma, chroma]);
  const frames = [...Array<Buffer>(15).fill(frame(blank)), ...Array<Buffer>(15).fill(frame(options.codeless ? blank : code))];
  writeFileSync(path, Buffer.concat([Buffer.from(`YUV4MPEG2 W${width} H${height} F10:1 Ip A1:1 C420jpeg\n`), ...frames]));
}
