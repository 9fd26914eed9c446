// This device's name on the host and its inline editor. The name is asked of the host once per
// resolver for the life of the page, so the answer survives the sheet closing and opening again;
// a build with nothing to ask answers at once, so the name is on screen from the first frame.

import { type KeyboardEvent, useCallback, useEffect, useRef, useState } from 'react';

export type DeviceNameResolver = () => string | Promise<string>;

interface Asked {
  name: string | null;
  pending: Promise<string> | null;
}

let asked = new WeakMap<DeviceNameResolver, Asked>();

/** Tests only: every resolver is asked again. */
export function forgetDeviceNamesForTests(): void {
  asked = new WeakMap();
}

function ask(resolve: DeviceNameResolver): Asked {
  const known = asked.get(resolve);
  if (known) return known;
  const entry: Asked = { name: null, pending: null };
  asked.set(resolve, entry);
  let answer: string | Promise<string>;
  try {
    answer = resolve();
  } catch {
    answer = '';
  }
  if (typeof answer === 'string') {
    entry.name = answer;
  } else {
    entry.pending = answer.then(
      (name) => (entry.name = name),
      () => (entry.name = ''),
    );
  }
  return entry;
}

export interface DeviceNameEdit {
  deviceName: string;
  chooseName: (name: string) => void;
  editingName: boolean;
  setEditingName: (editing: boolean) => void;
  onNameKeyDown: (event: KeyboardEvent<HTMLInputElement>) => void;
}

export function useDeviceNameEdit(resolve: DeviceNameResolver): DeviceNameEdit {
  const [entry] = useState(() => ask(resolve));
  const [deviceName, setDeviceName] = useState(entry.name ?? '');
  const [editingName, setEditingName] = useState(false);
  const typed = useRef(false);

  useEffect(() => {
    const pending = entry.pending;
    if (pending === null) return;
    let live = true;
    void pending.then((name) => {
      // A later answer is taken only while the person has not typed a name of their own.
      if (live && !typed.current) setDeviceName(name);
    });
    return () => {
      live = false;
    };
  }, [entry]);

  const chooseName = useCallback((name: string) => {
    typed.current = true;
    setDeviceName(name);
  }, []);

  // The typed text already is the name: Enter and Escape only close the editor.
  const onNameKeyDown = useCallback((event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' && event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    setEditingName(false);
  }, []);

  return { deviceName, chooseName, editingName, setEditingName, onNameKeyDown };
}

/** This device's name from the same single ask, or null while the host has not answered. */
export function useLocalDeviceName(resolve: DeviceNameResolver): string | null {
  const [entry] = useState(() => ask(resolve));
  const [name, setName] = useState(entry.name);
  useEffect(() => {
    const pending = entry.pending;
    if (pending === null) return;
    let live = true;
    void pending.then((answer) => {
      if (live) setName(answer);
    });
    return () => {
      live = false;
    };
  }, [entry]);
  return name;
}
