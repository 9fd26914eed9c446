// The attention ping: a short sound synthesised with the web audio interface when a session
// needs the person. Best effort: without audio, or with a context that will not wake, it stays
// silent and never throws. The level in force comes from the preferences store.

export const PING_SOUNDS = ['off', 'ping', 'chime', 'pop'] as const;
export type PingSound = (typeof PING_SOUNDS)[number];

export const PING_SOUND_LABELS: Record<PingSound, string> = {
  off: 'Off',
  ping: 'Ping',
  chime: 'Chime',
  pop: 'Pop',
};

export const PING_VOLUME_MAX = 100;
export const PING_VOLUME_DEFAULT = 50;
/** Peak gain of a note at the default level. */
export const PEAK_GAIN = 0.18;
const ATTACK_S = 0.01;
/** How long a suspended audio context gets to wake before a ping is dropped. */
export const RESUME_WINDOW_MS = 1000;

interface Note {
  wave: OscillatorType;
  fromHz: number;
  toHz: number;
  offset: number;
  length: number;
  peak: number;
}

const NOTES: Record<Exclude<PingSound, 'off'>, readonly Note[]> = {
  ping: [{ wave: 'sine', fromHz: 880, toHz: 880, offset: 0, length: 0.22, peak: PEAK_GAIN }],
  chime: [
    { wave: 'sine', fromHz: 784, toHz: 784, offset: 0, length: 0.28, peak: PEAK_GAIN },
    { wave: 'sine', fromHz: 1175, toHz: 1175, offset: 0.12, length: 0.28, peak: 0.8 * PEAK_GAIN },
  ],
  pop: [{ wave: 'sine', fromHz: 420, toHz: 160, offset: 0, length: 0.16, peak: 1.3 * PEAK_GAIN }],
};

/** The sound name when the value is one of the four, else "off". */
export function normalisePingSound(value: unknown): PingSound {
  return typeof value === 'string' && (PING_SOUNDS as readonly string[]).includes(value)
    ? (value as PingSound)
    : 'off';
}

/** A whole percent 0..100; anything that is not a finite number is the default. */
export function normalisePingVolume(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return PING_VOLUME_DEFAULT;
  return Math.min(PING_VOLUME_MAX, Math.max(0, Math.round(value)));
}

let levelInForce = PING_VOLUME_DEFAULT;

/** Sets the level every later ping plays at. */
export function setPingVolume(percent: unknown): void {
  levelInForce = normalisePingVolume(percent);
}

type AudioContextConstructor = new () => AudioContext;
let sharedContext: AudioContext | null = null;

function audioContext(): AudioContext | null {
  if (sharedContext) return sharedContext;
  if (typeof window === 'undefined') return null;
  const scope = window as unknown as {
    AudioContext?: AudioContextConstructor;
    webkitAudioContext?: AudioContextConstructor;
  };
  const Context = scope.AudioContext ?? scope.webkitAudioContext;
  if (!Context) return null;
  try {
    sharedContext = new Context();
  } catch {
    return null; // a later ping tries again
  }
  return sharedContext;
}

function isRunning(context: AudioContext): boolean {
  return context.state === 'running';
}

/** Resolves true when the context woke within the window, false otherwise. */
function wake(context: AudioContext): Promise<boolean> {
  return new Promise((resolve) => {
    let settled = false;
    const finish = (woke: boolean) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(woke);
    };
    const timer = setTimeout(() => finish(false), RESUME_WINDOW_MS);
    try {
      context.resume().then(
        () => finish(true),
        () => finish(false),
      );
    } catch {
      finish(false);
    }
  });
}

function schedule(context: AudioContext, notes: readonly Note[], level: number): void {
  const now = context.currentTime;
  for (const note of notes) {
    const start = now + note.offset;
    const end = start + note.length;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = note.wave;
    oscillator.frequency.setValueAtTime(note.fromHz, start);
    if (note.toHz !== note.fromHz)
      oscillator.frequency.exponentialRampToValueAtTime(note.toHz, end);
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(note.peak * (level / PING_VOLUME_DEFAULT), start + ATTACK_S);
    gain.gain.linearRampToValueAtTime(0, end);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.onended = () => {
      oscillator.disconnect();
      gain.disconnect();
    };
    oscillator.start(start);
    oscillator.stop(end);
  }
}

/** Plays the sound once at the level in force; silent on any failure. */
export async function playPing(sound: unknown): Promise<void> {
  const name = normalisePingSound(sound);
  const level = levelInForce;
  if (name === 'off' || level === 0) return;
  try {
    const context = audioContext();
    if (!context) return;
    // Notes are never queued on a suspended context: they would sound whenever it woke.
    if (!isRunning(context) && !((await wake(context)) && isRunning(context))) return;
    schedule(context, NOTES[name], level);
  } catch {
    // best effort
  }
}
