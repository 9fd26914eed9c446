import { describe, expect, it, vi } from 'vitest';

const camera = vi.hoisted(() => ({
  scanQr: vi.fn(() => Promise.resolve('scanned')),
  requestCamera: vi.fn(() => Promise.resolve('granted')),
  stopCamera: vi.fn(),
}));
vi.mock('./camera', () => camera);

const { qrScanner } = await import('./scanner');

describe('the scanner', () => {
  it('a cancel before the camera module loaded still counts', async () => {
    const scan = qrScanner.scan(1);
    qrScanner.cancel();
    expect(await scan).toBeNull();
    expect(camera.scanQr).not.toHaveBeenCalled();
  });

  it('a later scan goes through with the count it was asked at', async () => {
    expect(await qrScanner.scan(2)).toBe('scanned');
    expect(camera.scanQr).toHaveBeenCalledWith(expect.objectContaining({ owner: 2, since: 1 }));
  });

  it('a cancel once loaded closes the camera', () => {
    qrScanner.cancel();
    expect(camera.stopCamera).toHaveBeenCalled();
  });
});
