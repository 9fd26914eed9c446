// The client's installed version: the shell's application version, asked once per run, else the
// version the bundle was stamped with (a plain browser, or a shell that does not answer).

import { useEffect, useState } from 'react';
import { hasShell, pluginInvoke } from '@appshell/index';
import { WEB_BUILD_VERSION } from '../core/protocol';

let asked: Promise<string> | null = null;

export function readInstalledVersion(): Promise<string> {
  asked ??= hasShell()
    ? pluginInvoke<unknown>('app', 'version').then(
        (answer) => (typeof answer === 'string' && answer !== '' ? answer : WEB_BUILD_VERSION),
        () => WEB_BUILD_VERSION,
      )
    : Promise.resolve(WEB_BUILD_VERSION);
  return asked;
}

/** The installed version once read; null before. */
export function useInstalledVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void readInstalledVersion().then((v) => {
      if (live) setVersion(v);
    });
    return () => {
      live = false;
    };
  }, []);
  return version;
}
