import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The page here has no web audio: a small stand-in records what the ping schedules.
class FakeParam {
  events: Array<[string, number, number]> = [];
  setValueAtTime(v: number, t: number) {
    this.events.push(['set', v, t]);
  }
  linearRampToValueAtTime(v: number, t: number) {
    this.events.push(['linear', v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.events.push(['exponential', v, t]);
  }
}
class FakeNode {
  outputs: unknown[] = [];
  connect(node: unknown) {
    this.outputs.push(node);
  }
  disconnect() {
    this.outputs = [];
  }
}
class FakeOscillator extends FakeNode {
  type = '';
  frequency = new FakeParam();
  onended: (() => void) | null = null;
  startAt = -1;
  stopAt = -1;
  start(t: number) {
    this.startAt = t;
  }
  stop(t: number) {
    this.stopAt = t;
  }
}
class FakeGain extends FakeNode {
  gain = new FakeParam();
}
class FakeContext {
  static made: FakeContext[] = [];
  static initialState = 'running';
  static resumeAfterMs: number | null = 0; // null: never settles
  state = FakeContext.initialState;
  currentTime = 10;
  destination = { kind: 'destination' };
  oscillators: FakeOscillator[] = [];
  gains: FakeGain[] = [];
  constructor() {
    FakeContext.made.push(this);
  }
  resume() {
    const after = FakeContext.resumeAfterMs;
    return new Promise<void>((resolve) => {
      if (after === null) return;
      setTimeout(() => {
        this.state = 'running';
        resolve();
      }, after);
    });
  }
  createOscillator() {
    const o = new FakeOscillator();
    this.oscillators.push(o);
    return o;
  }
  createGain() {
    const g = new FakeGain();
    this.gains.push(g);
    return g;
  }
}

type PingModule = typeof import('./attentionPing');
let ping: PingModule;

beforeEach(async () => {
  vi.resetModules();
  FakeContext.made = [];
  FakeContext.initialState = 'running';
  FakeContext.resumeAfterMs = 0;
  (window as unknown as { AudioContext?: unknown }).AudioContext = FakeContext;
  ping = await import('./attentionPing');
});

afterEach(() => {
  delete (window as unknown as { AudioContext?: unknown }).AudioContext;
  vi.useRealTimers();
});

const context = () => FakeContext.made[0]!;
const r6 = (x: number) => Math.round(x * 1e6) / 1e6;
const peakOf = (g: FakeGain) => g.gain.events[1]?.[1];

describe('normalising', () => {
  it.each([
    ['40', 50],
    [49.5, 50],
    [-3, 0],
    [250, 100],
    [Number.NaN, 50],
    [Infinity, 50],
    [null, 50],
    [73.2, 73],
  ])('volume %j gives %i', (value, level) => {
    expect(ping.normalisePingVolume(value)).toBe(level);
  });

  it.each([
    ['ping', 'ping'],
    ['chime', 'chime'],
    ['pop', 'pop'],
    ['off', 'off'],
    ['Chime', 'off'],
    [3, 'off'],
    [undefined, 'off'],
  ])('sound %j gives %j', (value, sound) => {
    expect(ping.normalisePingSound(value)).toBe(sound);
  });

  it('labels every sound in order', () => {
    expect(ping.PING_SOUNDS.map((s) => ping.PING_SOUND_LABELS[s])).toEqual([
      'Off',
      'Ping',
      'Chime',
      'Pop',
    ]);
  });
});

describe('playPing', () => {
  it('schedules the notes of each sound at the default level', async () => {
    await ping.playPing('chime');
    const c = context();
    expect(c.oscillators.map((o) => [o.type, r6(o.startAt), r6(o.stopAt)])).toEqual([
      ['sine', 10, 10.28],
      ['sine', 10.12, 10.4],
    ]);
    expect(c.oscillators.map((o) => o.frequency.events.map(([k, v, t]) => [k, v, r6(t)]))).toEqual([
      [['set', 784, 10]],
      [['set', 1175, 10.12]],
    ]);
    expect(peakOf(c.gains[0]!)).toBeCloseTo(0.18);
    expect(peakOf(c.gains[1]!)).toBeCloseTo(0.144);
    // gain 0 at start, the peak after the attack, back to 0 at the end
    expect(c.gains[0]!.gain.events.map(([kind, , t]) => [kind, r6(t)])).toEqual([
      ['set', 10],
      ['linear', 10.01],
      ['linear', 10.28],
    ]);
    expect(c.gains[0]!.gain.events[2]![1]).toBe(0);
    expect(c.oscillators[0]!.outputs).toEqual([c.gains[0]]);
    expect(c.gains[0]!.outputs).toEqual([c.destination]);
  });

  it('glides the pop and releases its nodes when it ends', async () => {
    await ping.playPing('pop');
    const c = context();
    const o = c.oscillators[0]!;
    expect(o.frequency.events.map(([k, v, t]) => [k, v, r6(t)])).toEqual([
      ['set', 420, 10],
      ['exponential', 160, 10.16],
    ]);
    expect(peakOf(c.gains[0]!)).toBeCloseTo(0.234);
    o.onended?.();
    expect(o.outputs).toEqual([]);
    expect(c.gains[0]!.outputs).toEqual([]);
  });

  it.each([
    [100, 0.36],
    [25, 0.09],
    [50, 0.18],
  ])('level %i gives the ping a peak of %f', async (level, peak) => {
    ping.setPingVolume(level);
    await ping.playPing('ping');
    expect(peakOf(context().gains[0]!)).toBeCloseTo(peak);
  });

  it('plays nothing at level 0 or for off, and makes no context for it', async () => {
    ping.setPingVolume(0);
    await ping.playPing('pop');
    ping.setPingVolume(80);
    await ping.playPing('off');
    await ping.playPing('Chime');
    expect(FakeContext.made).toEqual([]);
  });

  it('keeps one context for the page', async () => {
    await ping.playPing('ping');
    await ping.playPing('ping');
    expect(FakeContext.made).toHaveLength(1);
    expect(context().oscillators).toHaveLength(2);
  });

  it('plays once a suspended context wakes within the window', async () => {
    vi.useFakeTimers();
    FakeContext.initialState = 'suspended';
    FakeContext.resumeAfterMs = 200;
    const played = ping.playPing('ping');
    await vi.advanceTimersByTimeAsync(199);
    expect(context().oscillators).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await played;
    expect(context().oscillators).toHaveLength(1);
  });

  it.each([[null], [1500]])(
    'drops the ping when the context stays asleep (wakes after %j ms)',
    async (after) => {
      vi.useFakeTimers();
      FakeContext.initialState = 'suspended';
      FakeContext.resumeAfterMs = after;
      const played = ping.playPing('ping');
      await vi.advanceTimersByTimeAsync(2000);
      await played;
      expect(context().oscillators).toHaveLength(0);
    },
  );

  it('stays silent without audio, and tries again later', async () => {
    delete (window as unknown as { AudioContext?: unknown }).AudioContext;
    const error = vi.spyOn(console, 'error');
    await expect(ping.playPing('ping')).resolves.toBeUndefined();
    (window as unknown as { AudioContext?: unknown }).AudioContext = class {
      constructor() {
        throw new Error('no audio device');
      }
    };
    await expect(ping.playPing('ping')).resolves.toBeUndefined();
    (window as unknown as { AudioContext?: unknown }).AudioContext = FakeContext;
    await ping.playPing('ping');
    expect(context().oscillators).toHaveLength(1);
    expect(error).not.toHaveBeenCalled();
  });

  it('swallows a scheduling failure', async () => {
    await ping.playPing('ping');
    context().createOscillator = () => {
      throw new Error('broken');
    };
    await expect(ping.playPing('chime')).resolves.toBeUndefined();
  });
});
