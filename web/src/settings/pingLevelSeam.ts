// Where the preferences store hands the person's sound level. The attention ping connects its
// level setter here; until it does, the last level is held and given to it on connecting.

type LevelSetter = (percent: number) => void;

let setter: LevelSetter | null = null;
let lastLevel = 50;

export function handPingLevel(percent: number): void {
  lastLevel = percent;
  setter?.(percent);
}

/** Connects the ping's level setter (called at once with the level in force); answers its disposer. */
export function connectPingLevel(next: LevelSetter): () => void {
  setter = next;
  next(lastLevel);
  return () => {
    if (setter === next) setter = null;
  };
}
