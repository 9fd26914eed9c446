// The way from a machine's page to a pane on that machine: the app publishes it (leaving Settings
// and focusing the pane through its pane links); the adapting rows' "Watch pane" uses it.

import { publishedValue } from './publishedValue';

/** Leaves Settings and brings the pane up; false when the pane is not in that machine's tree. */
export type WatchPane = (machineId: string, paneId: string) => boolean;

const watch = publishedValue<WatchPane | null>(null);

export const publishWatchPane = (link: WatchPane | null): void => watch.publish(link);

export const useWatchPane = (): WatchPane | null => watch.use();
