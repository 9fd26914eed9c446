// What the failure notice needs from the diagnostics ring, the clipboard and the reload guard.
// The page's own modules plug themselves in with `setFailureServices`; the stand-ins below keep
// the notice working (and honest) until they do.

export interface RecordedIncident {
  id: string;
  component?: string;
  stage?: string;
}

export interface FailureServices {
  /** Records a draw failure in the diagnostics ring; answers the entry, or null when it could not. */
  recordRenderFailure(error: unknown, component: string | null): RecordedIncident | null;
  /** The sanitised diagnostic report, as About copies it. */
  diagnosticReport(): string;
  /** Writes text to the clipboard; answers whether it happened. Never rejects. */
  copyText(text: string): Promise<boolean>;
  /** Reload times within the last minute. */
  recentReloads(now: number): number[];
  noteReload(now: number): void;
}

const RELOADS_KEY = 'tarvo.appReloads';
const RELOAD_WINDOW_MS = 60_000;
const ID_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';
const recorded: { id: string; at: number; code: string; component?: string; stage: string }[] = [];

function randomText(length: number): string {
  const bytes = new Uint8Array(length);
  try {
    crypto.getRandomValues(bytes);
  } catch {
    for (let i = 0; i < length; i++) bytes[i] = Math.floor(Math.random() * 256);
  }
  return [...bytes].map((byte) => ID_ALPHABET[byte % 36]).join('');
}

function platformName(): string {
  const platform = typeof navigator === 'undefined' ? '' : navigator.platform;
  if (/^win/i.test(platform)) return 'Windows';
  if (/android/i.test(platform)) return 'Android';
  if (/^mac/i.test(platform)) return 'macOS';
  if (/linux/i.test(platform)) return 'Linux';
  return 'unknown';
}

function sessionStore(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

const standIns: FailureServices = {
  recordRenderFailure(_error, component) {
    const entry = {
      id: `inc_${randomText(10)}`,
      at: Date.now(),
      code: 'render_failed',
      stage: 'render',
    };
    recorded.push(component ? { ...entry, component } : entry);
    return recorded[recorded.length - 1] ?? null;
  },
  diagnosticReport() {
    return JSON.stringify(
      { client: null, daemon: null, platform: platformName(), protocol: null, errors: recorded },
      null,
      2,
    );
  },
  async copyText(text) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  },
  recentReloads(now) {
    try {
      const stored: unknown = JSON.parse(sessionStore()?.getItem(RELOADS_KEY) ?? '[]');
      if (!Array.isArray(stored)) return [];
      return stored.filter(
        (at): at is number =>
          typeof at === 'number' && Number.isFinite(at) && at <= now && now - at < RELOAD_WINDOW_MS,
      );
    } catch {
      return [];
    }
  },
  noteReload(now) {
    try {
      sessionStore()?.setItem(RELOADS_KEY, JSON.stringify([...this.recentReloads(now), now]));
    } catch {
      // Only the count is lost, never the reload.
    }
  },
};

let services: FailureServices = standIns;

/** Plugs in the page's own services; answers the function that restores the previous ones. */
export function setFailureServices(next: Partial<FailureServices>): () => void {
  const previous = services;
  services = { ...services, ...next };
  return () => {
    services = previous;
  };
}

export function failureServices(): FailureServices {
  return services;
}
