// What the client knows about its own releases: the installed version, the change log's newer
// sections and the daemon release the manifest names. Read on mount, every four hours and on a
// window focus at least half an hour after the last read; never interrupting anything.

import { useCallback, useEffect, useRef, useState } from 'react';
import { UPDATE_FOCUS_MIN_MS, UPDATE_POLL_MS } from '../core/protocol';
import { changelogSource, sectionsNewestFirst, type ReleaseSection } from './changelog';
import { readInstalledVersion } from './installedVersion';
import { manifestSource } from './manifest';
import { compareVersions } from './versions';

export interface TarvoUpdate {
  installed: string | null;
  latest: string | null;
  sections: ReleaseSection[];
  daemonLatest: string | null;
  check: () => void;
  checking: boolean;
  checkedAt: number | null;
  feedReachable: boolean | null;
}

export type UpdateFacts = Omit<TarvoUpdate, 'check' | 'checking' | 'checkedAt'>;

/** The version of the change log's newest section, or null. */
export function latestVersion(sections: readonly ReleaseSection[]): string | null {
  return sections[0]?.version ?? null;
}

/** Both known and the newest section newer than the installed version. */
export function updateAvailable(
  installed: string | null,
  sections: readonly ReleaseSection[],
): boolean {
  const order = compareVersions(latestVersion(sections), installed);
  return installed !== null && order !== null && order > 0;
}

export interface UpdateSources {
  installed: () => Promise<string>;
  changelog: { loadStatus: ReturnType<typeof changelogSource>['loadStatus']; reset: () => void };
  manifest: ReturnType<typeof manifestSource>;
}

/** One read of all three, caches dropped first so a later read is never served the first one. */
export async function readUpdateFacts(sources: UpdateSources): Promise<UpdateFacts> {
  sources.changelog.reset();
  sources.manifest.reset();
  const [installed, log, manifest] = await Promise.all([
    sources.installed(),
    sources.changelog.loadStatus(),
    sources.manifest.loadStatus(),
  ]);
  const ordered = sectionsNewestFirst(log.sections);
  return {
    installed,
    latest: latestVersion(ordered),
    sections: ordered.filter((s) => (compareVersions(s.version, installed) ?? 0) > 0),
    daemonLatest: manifest.manifest?.daemon?.version ?? null,
    feedReachable: log.reachable,
  };
}

/** Whether an automatic check (interval or focus) reads: never within the gap of the last read. */
export function automaticCheckDue(checkedAt: number | null, now: number): boolean {
  return checkedAt === null || now - checkedAt >= UPDATE_FOCUS_MIN_MS;
}

const EMPTY: UpdateFacts = {
  installed: null,
  latest: null,
  sections: [],
  daemonLatest: null,
  feedReachable: null,
};

function defaultSources(): UpdateSources {
  return {
    installed: readInstalledVersion,
    changelog: changelogSource(),
    manifest: manifestSource(),
  };
}

/** Owned once by the application root. */
export function useTarvoUpdate(sources: () => UpdateSources = defaultSources): TarvoUpdate {
  const [facts, setFacts] = useState<UpdateFacts>(EMPTY);
  const [checking, setChecking] = useState(false);
  const [checkedAt, setCheckedAt] = useState<number | null>(null);
  const inFlight = useRef<Promise<void> | null>(null);
  const lastAt = useRef<number | null>(null);
  const sourcesRef = useRef(sources);
  const read = useCallback((): Promise<void> => {
    // A trigger during a read joins it.
    if (inFlight.current !== null) return inFlight.current;
    setChecking(true);
    const run = readUpdateFacts(sourcesRef.current())
      .then(setFacts, (error: unknown) => console.debug('tarvo: update check failed', error))
      .finally(() => {
        const at = Date.now();
        lastAt.current = at;
        inFlight.current = null;
        setCheckedAt(at);
        setChecking(false);
      });
    inFlight.current = run;
    return run;
  }, []);
  useEffect(() => {
    void read();
    const automatic = () => {
      if (automaticCheckDue(lastAt.current, Date.now())) void read();
    };
    const timer = setInterval(automatic, UPDATE_POLL_MS);
    window.addEventListener('focus', automatic);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', automatic);
    };
  }, [read]);
  const check = useCallback(() => void read(), [read]);
  return { ...facts, check, checking, checkedAt };
}
