// The two origins the client's pages live on, as the native shell serves them: the app's own
// page on the first, plugin and artifact panes on the second. The shell holds the same two.

export const APP_ORIGIN = 'tarvo://localhost';
export const PLUGIN_ORIGIN = 'tarvo-plugin://localhost';

/** True when `url` is an address of the plugin-pane origin (a pane's mount or one of its files). */
export function isPluginPaneUrl(url: string): boolean {
  return url.startsWith(`${PLUGIN_ORIGIN}/`);
}
