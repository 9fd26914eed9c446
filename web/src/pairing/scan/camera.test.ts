import { afterEach, describe, expect, it, vi } from 'vitest';
import { centreSquare, createCamera, type CameraEnv, type FramePixels } from './camera';
import type { ScanSession } from './scanSession';

class FakeTrack extends EventTarget {
  readyState: 'live' | 'ended' = 'live';
  stop() {
    this.readyState = 'ended';
  }
}

function fakeStream() {
  const track = new FakeTrack();
  const stream = {
    getTracks: () => [track],
    getVideoTracks: () => [track],
  } as unknown as MediaStream;
  return { stream, track };
}

/** A camera env on fake timers: `decodes` answers frame by frame, each taking `frameMs`. */
function setup(options: { decodes?: (string | null)[]; frameMs?: number; refuse?: boolean } = {}) {
  vi.useFakeTimers();
  const began = Date.now();
  const opened: FakeTrack[] = [];
  let hiddenListener: (() => void) | null = null;
  const published: (ScanSession | null)[] = [];
  const backs: { removed: boolean; press: () => void }[] = [];
  const grabs: number[] = [];
  const env: CameraEnv = {
    media: () => ({
      getUserMedia: () => {
        if (options.refuse) {
          const error = new Error('refused');
          error.name = 'NotAllowedError';
          return Promise.reject(error);
        }
        const { stream, track } = fakeStream();
        opened.push(track);
        return Promise.resolve(stream);
      },
    }),
    grab: () => {
      grabs.push(Date.now() - began);
      return { data: new Uint8ClampedArray(4), width: 1, height: 1 } as FramePixels;
    },
    decode: () => {
      // Decoding takes the frame's time on the page's clock.
      now += options.frameMs ?? 0;
      return options.decodes?.shift() ?? null;
    },
    now: () => now,
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    hidden: () => false,
    onHidden: (listener) => {
      hiddenListener = listener;
      return () => {
        hiddenListener = null;
      };
    },
    back: () => ({
      register: (press) => {
        const entry = { removed: false, press };
        backs.push(entry);
        return { remove: () => void (entry.removed = true) };
      },
    }),
    publish: (s) => void published.push(s),
  };
  let now = 0;
  const camera = createCamera(env);
  let cancels = 0;
  const request = { owner: 7, since: 0, cancelCount: () => cancels };
  const video = { srcObject: null, play: () => Promise.resolve() } as unknown as HTMLVideoElement;
  const attach = () => published.at(-1)?.attach(video);
  return {
    camera,
    opened,
    published,
    backs,
    grabs,
    request,
    attach,
    cancel: () => void (cancels += 1),
    hide: () => hiddenListener?.(),
    clock: () => now,
  };
}

afterEach(() => vi.useRealTimers());

describe('opening the camera', () => {
  it('a refusal answers denied', async () => {
    const t = setup({ refuse: true });
    expect(await t.camera.requestCamera(0, () => 0)).toBe('denied');
  });

  it('a cancel before the ask answers prompt and opens nothing', async () => {
    const t = setup();
    expect(await t.camera.requestCamera(0, () => 1)).toBe('prompt');
    expect(t.opened).toHaveLength(0);
  });

  it('a camera opened after a cancel is stopped at once', async () => {
    const t = setup();
    let cancels = 0;
    const asked = t.camera.requestCamera(0, () => cancels);
    cancels = 1;
    expect(await asked).toBe('granted');
    expect(t.opened[0]?.readyState).toBe('ended');
  });

  it('a primed camera is dropped after 3 s and reused before', async () => {
    const t = setup({ decodes: ['code'] });
    await t.camera.requestCamera(0, () => 0);
    vi.advanceTimersByTime(3001);
    expect(t.opened[0]?.readyState).toBe('ended');
    await t.camera.requestCamera(0, () => 0);
    const scan = t.camera.scanQr(t.request);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.opened).toHaveLength(2);
    t.attach();
    await vi.advanceTimersByTimeAsync(125);
    expect(await scan).toBe('code');
  });
});

describe('scanning', () => {
  it('frames wait the larger of 125 ms and twice the frame time', async () => {
    const t = setup({ decodes: [null, null, 'tarvo://pair'], frameMs: 100 });
    const scan = t.camera.scanQr(t.request);
    await vi.advanceTimersByTimeAsync(0);
    t.attach();
    await vi.advanceTimersByTimeAsync(125 + 200 + 200);
    expect(await scan).toBe('tarvo://pair');
    expect(t.grabs).toEqual([125, 325, 525]);
    expect(t.opened[0]?.readyState).toBe('ended');
    expect(t.published.at(-1)).toBeNull();
  });

  it('nothing read for 4 s adds the hint', async () => {
    const t = setup();
    void t.camera.scanQr(t.request);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.published.at(-1)?.hint).toBe(false);
    await vi.advanceTimersByTimeAsync(4000);
    expect(t.published.at(-1)?.hint).toBe(true);
    expect(t.published.at(-1)?.owner).toBe(7);
  });

  it.each<[string, (t: ReturnType<typeof setup>) => void]>([
    ['the page going to the background', (t) => t.hide()],
    ['the back button', (t) => t.backs[0]?.press()],
    ['Cancel in the sheet', (t) => t.published.at(-1)?.cancel()],
    ['a cancel of the scanner', (t) => t.camera.stopCamera()],
  ])('%s stops every track, clears the session and unregisters back', async (_name, act) => {
    const t = setup();
    const scan = t.camera.scanQr(t.request);
    await vi.advanceTimersByTimeAsync(0);
    act(t);
    expect(await scan).toBeNull();
    expect(t.opened.every((track) => track.readyState === 'ended')).toBe(true);
    expect(t.published.at(-1)).toBeNull();
    expect(t.backs[0]?.removed).toBe(true);
  });

  it('the camera track ending is a failure', async () => {
    const t = setup();
    const scan = t.camera.scanQr(t.request);
    await vi.advanceTimersByTimeAsync(0);
    t.opened[0]?.dispatchEvent(new Event('ended'));
    await expect(scan).rejects.toThrow('the camera stopped');
  });

  it('a newer scan supersedes an older one', async () => {
    const t = setup();
    const older = t.camera.scanQr(t.request);
    await vi.advanceTimersByTimeAsync(0);
    void t.camera.scanQr(t.request);
    expect(await older).toBeNull();
  });

  it('a cancel since the request stops it before the camera opens', async () => {
    const t = setup();
    t.cancel();
    expect(await t.camera.scanQr(t.request)).toBeNull();
    expect(t.opened).toHaveLength(0);
  });
});

describe('the centre square', () => {
  it.each([
    [1280, 720, { sx: 280, sy: 0, side: 720, out: 720 }],
    [1920, 1080, { sx: 420, sy: 0, side: 1080, out: 720 }],
    [480, 640, { sx: 0, sy: 80, side: 480, out: 480 }],
  ])('%i by %i', (w, h, square) => {
    expect(centreSquare(w, h)).toEqual(square);
  });
});
